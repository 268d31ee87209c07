/*
 * admin_env.cpp - installation, users and program runs for the
 * administrative tests (see admin_env.h).
 */
#include "platform/qx7/admin/tests/admin_env.h"

#include <crypt.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/qx7/admin/include/qx7adm.h"
#include "platform/qx7/admin/src/osrun.h"

namespace qx7admtest {

wevtest::Sandbox sandbox() {
  wevtest::Sandbox box;
  // addUser runs useradd, which changes the account files under /etc, so those changes go to the
  // copy.
  box.copyOnWrite = {"/etc"};
  box.empty = {"/home", "/opt/ORV", "/var/qxdata"};
  // The instances' servers and database clusters end with the body.
  box.privatePids = true;
  return box;
}

namespace {
// The first directory on the way to path that other users cannot pass
// ("" when there is none): the instance owners run the built programs
// from the build tree itself.
std::string unreachableByOthers(const std::string& path) {
  std::string at;
  // Stops at each slash and at the end, so "/home/b/bin" is tested as "/home", "/home/b" and
  // "/home/b/bin". Starting at 1 skips the leading slash, which would give an empty prefix.
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    at = path.substr(0, i);
    struct stat st;
    // On a directory the execute bit means permission to pass through. Only the bit for others
    // counts, because a new instance owner need not share the directory's group.
    if (stat(at.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && !(st.st_mode & S_IXOTH)) return at;
  }
  return "";
}
}  // namespace

void makeInstall() {
  const char* bin = getenv("WEV_BUILD_BIN");
  const char* lib = getenv("WEV_BUILD_LIB");
  ASSERT_TRUE(bin && lib) << "WEV_BUILD_BIN and WEV_BUILD_LIB must name the build's programs and libraries "
                             "(ctest sets them)";
  for (const char* dir : {bin, lib}) {
    char real[4096];
    // Links are resolved first, so the walk tests the directories that really lead to the
    // programs.
    ASSERT_NE(realpath(dir, real), nullptr) << dir;
    const std::string closed = unreachableByOthers(real);
    ASSERT_EQ(closed, "") << "the instance owners run the built programs from " << real << ", but " << closed
                          << " (mode 0" << std::oct << [&] {
                               struct stat st;
                               stat(closed.c_str(), &st);
                               return st.st_mode & 07777;
                             }() << std::dec
                          << ") lets no other user through: build in a directory others can reach, or chmod o+x it";
  }
  const std::string in = kInstall;
  for (const char* d : {"bin", "adm", "instance", "lib", "cfg"}) ASSERT_TRUE(qx7adm::makeDirs(in + "/" + d, 0755));
  const std::pair<const char*, const char*> links[] = {
      {"bin/qx7", "qx7"},           {"bin/qx7ilist", "qx7ilist"},   {"bin/qx7empfa", "qx7empfa"},   {"bin/qx7level", "qx7level"},
      {"instance/qx7icrt", "qx7icrt"}, {"instance/qx7idrop", "qx7idrop"}, {"adm/qx7set", "qx7set"},
      {"adm/qx7start", "qx7start"}, {"adm/qx7stop", "qx7stop"}};
  // symlink fails on a name that exists, so this function can succeed only once in a sandbox.
  for (const auto& l : links)
    ASSERT_EQ(symlink((std::string(bin) + "/" + l.second).c_str(), (in + "/" + l.first).c_str()), 0) << l.first;
  ASSERT_EQ(symlink((std::string(lib) + "/libqx7.so").c_str(), (in + "/lib/libqx7.so").c_str()), 0);
  // An inherited value could lead the programs to another installation, as instance_test does on
  // purpose with /var/qxdata/bare.
  unsetenv("WEV_LDAP_HOME");
  chmod("/home", 0755);
}

void addUser(const std::string& name, const std::string& password) {
  struct crypt_data cd;
  std::memset(&cd, 0, sizeof cd);
  // The "$6$" prefix selects SHA-512 crypt. The returned hash points into cd, which therefore has
  // to live until useradd has run.
  const char* hash = crypt_r(password.c_str(), "$6$qx7testsalt$", &cd);
  ASSERT_NE(hash, nullptr);
  std::string out;
  // useradd stores the -p value as it is, so it must be the hash and not the password.
  ASSERT_EQ(run({"/usr/sbin/useradd", "-m", "-s", "/bin/sh", "-p", hash, name}, {"PATH=/usr/sbin:/usr/bin:/bin"}, &out),
            0)
      << out;
}

int run(const std::vector<std::string>& argv, const std::vector<std::string>& env, std::string* out) {
  // With the process's own effective ids as the owner, the program runs as the current user. Name
  // and home stay empty.
  qx7adm::Owner me;
  me.uid = geteuid();
  me.gid = getegid();
  std::string err;
  int rc = qx7adm::runAs(me, argv, env, out, &err);
  // Error output follows all of the standard output, not interleaved with it. Without out it is
  // dropped.
  if (out) *out += err;
  return rc;
}

std::vector<std::string> instanceEnv(const std::string& instance) {
  return {"QX7INSTANCE=" + instance, "PATH=/usr/bin:/bin", "LANG=C", "HOME=/root"};
}

StopAtEnd::~StopAtEnd() {
  // makeInstance sets the variable before it starts the server, so when it is unset there is
  // nothing to stop.
  if (!getenv("QX7INSTANCE")) return;
  sqlca ca;
  // Results are ignored here, since the body may already have detached, stopped or even dropped
  // the instance.
  qxleave(&ca);
  qx7_stop_options force{};
  force.option = 1;
  qxmgroff(&force, &ca);
}

void makeInstance(const std::string& name, const std::string& password) {
  ASSERT_NO_FATAL_FAILURE(makeInstall());
  addUser(name, password);
  std::string out;
  ASSERT_EQ(run({std::string(kInstall) + "/instance/qx7icrt", "-w", "64", "-u", name, name}, {"PATH=/usr/bin:/bin"},
                &out),
            0)
      << out;
  // Must precede the administrative calls below, which act on the current instance. It also lets
  // StopAtEnd clean up when a later step fails.
  setenv("QX7INSTANCE", name.c_str(), 1);
  sqlca ca;
  ASSERT_EQ(qxmgron(nullptr, &ca), 0) << std::string(ca.sqlerrmc, ca.sqlerrml);
  ASSERT_EQ(qxjoin(name.c_str(), name.c_str(), password.c_str(), &ca), 0) << std::string(ca.sqlerrmc, ca.sqlerrml);
  qx7adm::Owner o;
  ASSERT_TRUE(qx7adm::lookupOwner(name, o));
  // The database files are created under this directory as the owner, so it has to be writable for
  // that user before qxdbnew; instance_test gets -1326 for a location that is not.
  ASSERT_EQ(chown("/var/qxdata", o.uid, o.gid), 0);
  ASSERT_EQ(qxdbnew("DIRDB", nullptr, "/var/qxdata", nullptr, "UTF-8", 0, nullptr, &ca), 0)
      << std::string(ca.sqlerrmc, ca.sqlerrml);
}

}  // namespace qx7admtest
