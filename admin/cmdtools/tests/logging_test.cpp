// logging_test.cpp - the log files of a tool run in a sandbox (private
// /etc, empty /opt/ORV, /home and /var/wevldap): the administration logs
// with their directory and owners, an instance's logs with the configured
// tool and call-level logs, a log its owner may not write, and links or a
// directory planted by the owner, which root does not follow.
#include "admin/cmdtools/include/cmdtools.h"

#include "admin/cmdtools/tests/cmdtools_test_util.h"
#include "admin/confadmin/tests/confadmin_env.h"
#include "admin/instance/include/instutils.h"
#include "security/include/aes_keydata.h"
#include "security/include/aes_keygen.h"
#include "support/include/catmsg.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

namespace {

using cmdtest::StderrCapture;

struct Owners {
  uid_t uid;
  gid_t gid;
  mode_t mode;
};
Owners ownersOf(const std::string &path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return {st.st_uid, st.st_gid, st.st_mode & 07777};
}
uid_t uidOf(const char *user) {
  struct passwd *p = getpwnam(user);
  return p ? p->pw_uid : static_cast<uid_t>(-1);
}
gid_t primaryGidOf(const char *user) {
  struct passwd *p = getpwnam(user);
  return p ? p->pw_gid : static_cast<gid_t>(-1);
}
gid_t gidOf(const char *group) {
  struct group *g = getgrnam(group);
  return g ? g->gr_gid : static_cast<gid_t>(-1);
}

// The body runs in the sandbox with the accounts wevldap and inst1, and
// with the build's libdbadmin.so in the installation directory (the crypto
// kit's, which the configuration tests' environment set up), loaded.
void inSandbox(const std::function<void()> &body) {
  wevtest::Sandbox box;
  box.copyOnWrite = {"/etc"};
  box.empty = {"/opt/ORV", "/home", "/var/wevldap"};
  // The instances' servers and database clusters end with the body.
  box.privatePids = true;
  box.run([&] {
    ASSERT_EQ(wevtest::runCommand("(getent group wevldap >/dev/null || groupadd wevldap) && "
                                  "(getent passwd wevldap >/dev/null || useradd -M -g wevldap wevldap) && "
                                  "useradd -m -s /bin/sh inst1"),
              0);
    const char *install = getenv("WEV_LDAP_HOME");
    ASSERT_NE(install, nullptr);
    ASSERT_EQ(wevtest::runCommand(std::string("mkdir -p ") + install + "/lib && ln -sf " +
                                  getenv("WEV_BUILD_LIB") + "/libdbadmin.so " + install + "/lib/libdbadmin.so"),
              0);
    InitPrintMessage();
    ASSERT_EQ(loadDbUtilsShared(), 0);
    body();
  });
}

TEST(CommandLogging, AdministrationLogsWithoutAnInstance) {
  inSandbox([] {
    const std::string base = "/var/wevldap/V6.0";
    ASSERT_NE(access(base.c_str(), F_OK), 0);
    ASSERT_EQ(setCommandLogging(nullptr, nullptr), 0);
    const Owners dir = ownersOf(base);
    EXPECT_EQ(dir.uid, uidOf("wevldap"));
    EXPECT_EQ(dir.gid, gidOf("wevldap"));
    EXPECT_EQ(dir.mode, 0755u);
    const struct {
      const char *file;
      gid_t gid;
    } files[] = {{"wevadm.log", primaryGidOf("root")},
                 {"wevadmqx7.log", primaryGidOf("root")},
                 {"wevadmqx7cmds.log", gidOf("wevldap")}};
    for (const auto &f : files) {
      const Owners o = ownersOf(base + "/" + f.file);
      EXPECT_EQ(o.uid, 0u) << f.file;
      EXPECT_EQ(o.gid, f.gid) << f.file;
      EXPECT_EQ(o.mode, 0660u) << f.file;
    }
    EXPECT_STREQ(read_g_errorFile(), (base + "/wevadm.log").c_str());
    EXPECT_STREQ(cmdGetQX7LogFile(), (base + "/wevadmqx7.log").c_str());
    EXPECT_STREQ(cmdGetQX7CommandLogFile(), (base + "/wevadmqx7cmds.log").c_str());
    // A second run finds them and keeps them.
    ASSERT_EQ(chmod((base + "/wevadm.log").c_str(), 0640), 0);
    EXPECT_EQ(setCommandLogging(nullptr, nullptr), 0);
    EXPECT_EQ(ownersOf(base + "/wevadm.log").mode, 0640u);
  });
}

const char kHome[] = "/home/inst1/wevslapd-inst1";
const char kLogs[] = "/home/inst1/wevslapd-inst1/logs";

// inst1 registered at /home/inst1, its etc and logs owned by it, its key
// stash, and a configuration that names its own tool and call-level logs.
void makeInstance() {
  ASSERT_EQ(mkdir("/opt/ORV/ldap", 0755), 0);
  {
    WEVInstanceUtils::ServerInstanceRepository r;
    ASSERT_EQ(r.addServerInstance("inst1", "/home/inst1", "6.0", "logging"), 0);
  }
  const std::string etc = std::string(kHome) + "/etc";
  ASSERT_EQ(wevtest::runCommand(std::string("mkdir -p ") + etc + " " + kLogs + " && chown -R inst1 " + kHome +
                                " && chmod 0770 " + etc + " " + kLogs),
            0);
  char *sync = nullptr;
  ASSERT_EQ(createKeyStashFiles((etc + "/orvslapdcfg.ksf").c_str(), (etc + "/orvslapddir.ksf").c_str(),
                                "logging-test-seed", &sync),
            0);
  free(sync);
  aes_key_data *kd = nullptr;
  ASSERT_EQ(setAESKeyData((etc + "/orvslapdcfg.ksf").c_str(), &kd), 0);
  {
    catest::ConfigFile file(catest::sampleEntries(), kd);
    ASSERT_EQ(file.replace("cn=Tools, cn=Log Management, cn=Configuration", "orv-slapdLog",
                           {std::string(kLogs) + "/mytools.log"}),
              0);
    ASSERT_EQ(file.replace("cn=QX7CLI, cn=Log Management, cn=Configuration", "orv-slapdLog",
                           {std::string(kLogs) + "/mycli.log"}),
              0);
    std::ofstream(etc + "/orvslapd.conf") << file.text();
  }
  freeAesKeyData(kd);
}

TEST(CommandLogging, AnInstancesConfiguredLogsMadeAsItsOwner) {
  inSandbox([] {
    ASSERT_NO_FATAL_FAILURE(makeInstance());
    const std::string tool = std::string(kLogs) + "/mytools.log", cli = std::string(kLogs) + "/mycli.log",
                      cmds = std::string(kLogs) + "/qx7clicmds.log";
    ASSERT_EQ(setCommandLogging("inst1", nullptr), 0);
    for (const std::string &f : {tool, cli, cmds}) {
      const Owners o = ownersOf(f);
      EXPECT_EQ(o.uid, uidOf("inst1")) << f;
      EXPECT_EQ(o.gid, primaryGidOf("inst1")) << f;
      EXPECT_EQ(o.mode, 0600u) << f;
    }
    EXPECT_STREQ(read_g_errorFile(), tool.c_str());
    EXPECT_STREQ(cmdGetQX7LogFile(), cli.c_str());
    EXPECT_STREQ(cmdGetQX7CommandLogFile(), cmds.c_str()) << "the command log has no configured place";
    EXPECT_EQ(access((std::string(kLogs) + "/wevtools.log").c_str(), F_OK), -1) << "the default is not used";
    EXPECT_EQ(setCommandLogging("nobody", nullptr), 80);
  });
}

TEST(CommandLogging, ALogTheOwnerCannotWriteOrAPlantedLinkStopsTheRun) {
  inSandbox([] {
    ASSERT_NO_FATAL_FAILURE(makeInstance());
    const std::string tool = std::string(kLogs) + "/mytools.log", cli = std::string(kLogs) + "/mycli.log",
                      cmds = std::string(kLogs) + "/qx7clicmds.log";
    ASSERT_EQ(setCommandLogging("inst1", nullptr), 0);
    write_g_errorFile("/var/wevldap/before.log");
    auto refused = [](const std::string &path) {
      StderrCapture err;
      EXPECT_EQ(setCommandLogging("inst1", nullptr), 50) << path;
      EXPECT_EQ(err.text(), "QMZCTL073E The log file, '" + path +
                                "', cannot be written to. You do not have authority to write to the log and run "
                                "this command.\n");
      EXPECT_STREQ(read_g_errorFile(), "/var/wevldap/before.log") << "the message library's log is unchanged";
    };
    // The call-level log read-only.
    ASSERT_EQ(chmod(cli.c_str(), 0440), 0);
    refused(cli);
    ASSERT_EQ(chmod(cli.c_str(), 0660), 0);
    // The tool log a link to a file of root's.
    {
      std::ofstream("/etc/wevtest-target") << "kept\n";
    }
    ASSERT_EQ(unlink(tool.c_str()), 0);
    ASSERT_EQ(symlink("/etc/wevtest-target", tool.c_str()), 0);
    refused(tool);
    EXPECT_EQ(wevtest::readFile("/etc/wevtest-target"), "kept\n");
    ASSERT_EQ(unlink(tool.c_str()), 0);
    // A dangling link in the command log's place.
    ASSERT_EQ(unlink(cmds.c_str()), 0);
    ASSERT_EQ(symlink("/etc/made-by-link", cmds.c_str()), 0);
    refused(cmds);
    EXPECT_NE(access("/etc/made-by-link", F_OK), 0);
    // The logs directory itself a link to /etc: nothing is made there.
    ASSERT_EQ(wevtest::runCommand(std::string("rm -rf ") + kLogs), 0);
    ASSERT_EQ(symlink("/etc", kLogs), 0);
    refused(tool);
    EXPECT_NE(access("/etc/mytools.log", F_OK), 0);
  });
}

} // namespace
