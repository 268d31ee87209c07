// trace_wiring_test.cpp - with debug-text tracing on, the library's debug
// texts reach the debug log through the trace facility; with it off they
// are not formatted at all. Runs in a private IPC namespace, so the trace
// buffer of the machine is never touched.
#include "security/include/pwd_format.h"
#include "security/tests/kit_home.h"
#include "support/include/debuglog.h"
#include "tests/support/sandbox.h"
#include "tests/support/slapd_peer.h"
#include "trace/include/trcbuf.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TraceWiring, DebugTextsReachTheDebugLog) {
  ASSERT_TRUE(wevtest::Sandbox::available()) << "needs root for private namespaces";
  std::string dir = wevtest::makeTempDir("secdebug");
  wevtest::Sandbox box;
  box.privateIpc = true;
  box.run([&] {
    const std::string log = dir + "/debug.log";
    ASSERT_EQ(setDebugFileName(log.c_str()), 0);
    write_ldap_debug(-1);
    trcEvents = 0;
    EXPECT_EQ(check_format("{unknown}", 9), 1);
    trcEvents = 0x4000000;
    EXPECT_EQ(check_format("{other}x", 8), 1);
    trcEvents = 0;
    ldap_debug_file_close();
    std::string text = sectest::readFile(log);
    EXPECT_NE(text.find("CheckFormat:UNKNOWN pwd encoding,assume unencrypted"), std::string::npos) << text;
    EXPECT_EQ(text.find("CheckFormat:UNKNOWN pwd encoding,assume unencrypted",
                        text.find("CheckFormat:UNKNOWN") + 1),
              std::string::npos)
        << "only the text written while tracing was on";
  });
  wevtest::removeTree(dir);
}

} // namespace
