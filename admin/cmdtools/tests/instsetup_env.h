// instsetup_env.h - the sandbox of the instance set-up tests: an
// installation at /opt/ORV/ldap/V6.0 of the build's templates (copied, so
// that a test may take one away), its libraries, server and script runner,
// an init table, and the owner inst1.
#ifndef WEV_ADMIN_CMDTOOLS_TESTS_INSTSETUP_ENV_H
#define WEV_ADMIN_CMDTOOLS_TESTS_INSTSETUP_ENV_H

#include "admin/cmdtools/tests/instance_env.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

namespace setuptest {

inline const std::string kInstall = "/opt/ORV/ldap/V6.0";
inline const std::string kShipped = kInstall + "/etc/SchemaV6.0";

inline std::string buildRoot() { return std::string(getenv("WEV_BUILD_LIB")) + "/.."; }

inline bool exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

inline void writeFile(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  ASSERT_TRUE(out.good()) << path;
}

// The sandbox with an installation of the build's templates (copied, so a
// test may take one away), its libraries, its script runner and server
// (copies: the tools give the server a file capability, which stays in the
// sandbox), an init table and the owner inst1 (home /home/inst1, with the
// skeleton .profile).
inline void withInstall(const std::function<void()> &body, const std::function<void()> &before = {}) {
  // A network of its own: the servers a test starts (on fixed ports) meet
  // no other test's.
  insttest::inSandbox([&] {
    if (before) ASSERT_NO_FATAL_FAILURE(before());
    const std::string b = buildRoot();
    ASSERT_EQ(wevtest::runCommand("mkdir -p " + kInstall + "/etc " + kInstall + "/sbin/32 && cp -r " + b +
                                  "/etc/SchemaV6.0 " + kInstall + "/etc/ && ln -s " + b + "/lib " + kInstall +
                                  "/lib && cp " + b + "/sbin/32/scriptrunner " + b + "/sbin/orvslapd " + kInstall +
                                  "/sbin/32/ && mv " + kInstall + "/sbin/32/orvslapd " + kInstall +
                                  "/sbin/ && chmod -R a+rX /opt/ORV"),
              0);
    setenv("WEV_LDAP_HOME", kInstall.c_str(), 1);
    ASSERT_NO_FATAL_FAILURE(writeFile("/etc/inittab", "id:2:initdefault:\n"));
    ASSERT_EQ(wevtest::runCommand("getent passwd inst1 >/dev/null || useradd -m -s /bin/sh inst1"), 0);
    body();
  }, true);
}

} // namespace setuptest

#endif
