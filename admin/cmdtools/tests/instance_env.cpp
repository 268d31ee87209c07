// instance_env.cpp - server instances in a sandbox for the tool-library
// tests.
#include "admin/cmdtools/tests/instance_env.h"

#include "admin/confadmin/tests/confadmin_env.h"
#include "admin/instance/include/instutils.h"
#include "security/include/aes_keydata.h"
#include "security/include/aes_keygen.h"
#include "support/include/catmsg.h"
#include "tests/support/sandbox.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace insttest {

// Gives tests a private machine state and populates it with server instances. inSandbox comes
// first, since makeInstance adds accounts and writes below /home; both use fatal assertions, which
// leave only the current function, so a caller wraps makeInstance in ASSERT_NO_FATAL_FAILURE.
// makeInstance goes from account to registration, directory tree, key stashes and configuration
// file, each step relying on the ones before. The remaining helpers supply a process with a chosen
// name and look up owners and ids for comparison.
void inSandbox(const std::function<void()> &body, bool privateNet) {
  wevtest::Sandbox box;
  box.privateNet = privateNet;
  box.copyOnWrite = {"/etc"};
  box.empty = {"/opt/ORV", "/home", "/var/wevldap"};
  // The instances' servers and database clusters end with the body.
  box.privatePids = true;
  box.run([&] {
    ASSERT_EQ(wevtest::runCommand("(getent group wevldap >/dev/null || groupadd wevldap) && "
                                  "(getent passwd wevldap >/dev/null || useradd -M -g wevldap wevldap)"),
              0);
    ASSERT_EQ(mkdir("/opt/ORV/ldap", 0755), 0);
    InitPrintMessage();
    body();
  });
}

std::string homeOf(const std::string &name) { return "/home/" + name + "/wevslapd-" + name; }
std::string etcOf(const std::string &name) { return homeOf(name) + "/etc"; }

void makeInstance(const InstanceSpec &spec) {
  const std::string &n = spec.name;
  ASSERT_EQ(wevtest::runCommand("getent passwd " + n + " >/dev/null || useradd -m -s /bin/sh " + n), 0);
  {
    WEVInstanceUtils::ServerInstanceRepository r;
    ASSERT_EQ(r.addServerInstance(n.c_str(), ("/home/" + n).c_str(), spec.version.c_str(), "test instance"), 0);
  }
  const std::string home = homeOf(n), etc = etcOf(n);
  ASSERT_EQ(wevtest::runCommand("mkdir -p " + etc + " " + home + "/logs " + home + "/tmp && chown -R " + n + ": " +
                                home + " && chmod 0700 " + home + " " + etc + " " + home + "/logs " + home + "/tmp"),
            0);
  // The sync value handed back must be freed here, so it is copied first. The same value goes into
  // orv-slapdCryptoSync below, which ties the configuration file to these stashes.
  char *sync = nullptr;
  ASSERT_EQ(createKeyStashFiles((etc + "/orvslapdcfg.ksf").c_str(), (etc + "/orvslapddir.ksf").c_str(),
                                ("seed-for-instance-" + n).c_str(), &sync),
            0);
  const std::string cryptoSync = sync;
  free(sync);
  aes_key_data *kd = nullptr;
  ASSERT_EQ(setAESKeyData((etc + "/orvslapdcfg.ksf").c_str(), &kd), 0);
  {
    // The block ends the ConfigFile, which was given kd, before kd is freed.
    catest::ConfigFile file(catest::sampleEntries(), kd);
    const char *config = "cn=Configuration";
    ASSERT_EQ(file.replace(config, "orv-slapdCryptoSync", {cryptoSync}), 0);
    ASSERT_EQ(file.replace(config, "orv-slapdPort", {std::to_string(spec.port)}), 0);
    ASSERT_EQ(file.replace(config, "orv-slapdServerBackend", {spec.serverBackend}), 0);
    ASSERT_EQ(file.replace("cn=SSL, cn=Configuration", "orv-slapdSecurePort", {std::to_string(spec.securePort)}), 0);
    ASSERT_EQ(file.replace("cn=Admin, cn=Configuration", "orv-slapdPort", {std::to_string(spec.adminPort)}), 0);
    ASSERT_EQ(file.replace("cn=Admin, cn=Configuration", "orv-slapdSecurePort",
                           {std::to_string(spec.adminSecurePort)}),
              0);
    if (!spec.addresses.empty()) {
      ASSERT_EQ(file.replace(config, "orv-slapdIpAddress", spec.addresses), 0);
    }
    if (!spec.dbInstance.empty()) {
      ASSERT_EQ(file.replace(catest::kRdbm, "orv-slapdDbInstance", {spec.dbInstance}), 0);
    }
    std::ofstream(etc + "/orvslapd.conf") << file.text();
  }
  freeAesKeyData(kd);
  // The stashes and the configuration file were written after the first chown, so ownership is set
  // again and their mode narrowed to 0600.
  ASSERT_EQ(wevtest::runCommand("chown -R " + n + ": " + etc + " && chmod 0600 " + etc + "/*"), 0);
}

// The pipe makes the constructor wait until the child has renamed itself, so a caller never sees
// the old name. The kernel keeps at most 15 characters of it. If fork fails, no writer is left and
// the read returns at once.
NamedProcess::NamedProcess(const char *program) {
  int ready[2];
  if (pipe(ready) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    prctl(PR_SET_NAME, program, 0, 0, 0);
    close(ready[0]);
    (void)!write(ready[1], "x", 1);
    for (;;) pause();
  }
  close(ready[1]);
  char c;
  (void)!read(ready[0], &c, 1);
  close(ready[0]);
}

// A pid of -1 must not reach kill, where it means every process that may be signalled.
NamedProcess::~NamedProcess() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

// lstat reports on a link itself, and the mask drops the file type, leaving values such as 0600.
Owners ownersOf(const std::string &path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return {st.st_uid, st.st_gid, st.st_mode & 07777};
}
// An unknown user gives -1 converted to uid_t, not 0, which would pass for root.
uid_t uidOf(const char *user) {
  struct passwd *p = getpwnam(user);
  return p ? p->pw_uid : static_cast<uid_t>(-1);
}
gid_t primaryGidOf(const char *user) {
  struct passwd *p = getpwnam(user);
  return p ? p->pw_gid : static_cast<gid_t>(-1);
}

} // namespace insttest
