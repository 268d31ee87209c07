// Event notification in the server program on the relational store: the
// client of notify_wire.py (LDAP over a socket, the event operations'
// values with pyasn1) against an instance that scripts/instance.py brings
// up with --events, in the sandbox (the instance's account and the
// machine's instance repository stay private): scopes, change kinds,
// moves, read rights, the registration table, the limits and their
// messages, unbind and a dropped connection, the idle thread and a client
// that stops reading. A sanitizer build runs the server with the
// sanitizer: a notification written to a connection that is gone fails it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/support/peer_skip.h"
#include "tests/support/sandbox.h"
#include "tests/support/test_util.h"

namespace {

TEST(NotifyWire, RegisteredClientsAreToldOfTheChangesTheyMayRead) {
  if (wevtest::runCommand("/usr/bin/python3 -c 'import pyasn1' 2>/dev/null") != 0)
    WEV_SKIP_PEER_ABSENT("python3-pyasn1");
  const std::string dir = wevtest::makeTempDir("notify-wire");
  ASSERT_EQ(chmod(dir.c_str(), 0711), 0);  // the instance's owner passes through
  wevtest::Sandbox box = wevtest::instanceScriptSandbox(WEV_BUILD_DIR);
  box.privateNet = true;
  box.run([&] {
    wevtest::privateInstanceOwner("wevldap");
    setenv("LD_LIBRARY_PATH", WEV_SLAPD_RUN_PATH, 1);
#if defined(__SANITIZE_ADDRESS__)
    // The instance script loads the build's libraries into the interpreter;
    // the sanitizer's runtime must come first there (the server gets its
    // own environment without it).
    setenv("LD_PRELOAD", WEV_ASAN_RUNTIME, 1);
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
#endif
    std::string out;
    int rc = wevtest::runCommand(std::string("/usr/bin/python3 ") + WEV_NOTIFY_WIRE_SCRIPT + " " +
                                     WEV_INSTANCE_SCRIPT + " " + WEV_BUILD_DIR + " " + dir + " 2>&1",
                                 &out);
    EXPECT_EQ(rc, 0) << out;
  });
  if (!::testing::Test::HasFailure()) wevtest::removeTree(dir);
}

}  // namespace
