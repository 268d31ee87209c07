// The schema libraries' trace points reach a live trace: scope records of
// the schema manager and the symbol table, the debug text of a failed read
// and the error exit with its code. Runs in a private IPC namespace, so
// the machine's trace is never touched.
#include "schema/include/schemamanager.h"
#include "tests/support/sandbox.h"
#include "tests/support/slapd_peer.h"
#include "trace/include/traceapi.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace {

TEST(SchemaTrace, ScopesAndDebugTextsReachTheTrace) {
  const char *bin = std::getenv("WEV_BUILD_BIN");
  ASSERT_NE(nullptr, bin);
  std::string tracectl = std::string(bin) + "/tracectl";
  wevtest::Sandbox box;
  box.privateIpc = true;
  box.run([&] {
    std::string out;
    ASSERT_EQ(0, wevtest::runCommand(tracectl + " on", &out)) << out;
    ldtr_init();
    SchemaManager m("/nonexistent-schema-dir");
    EXPECT_EQ(1, m.readFile("V3.user.at"));
    out.clear();
    ASSERT_EQ(0, wevtest::runCommand(tracectl + " fmt", &out)) << out;
    // Entry of readFile (0x53051000), a symbol-table insert (0x42040A00),
    // the debug text, and the exit of kind 11 with the code 1.
    EXPECT_NE(std::string::npos, out.find("(3.32.83.5.16.0)")) << out;
    EXPECT_NE(std::string::npos, out.find("(3.32.66.4.10.0)")) << out;
    EXPECT_NE(std::string::npos, out.find("readFile: Could not open file to be parsed")) << out;
    size_t exit = out.find("(3.11.83.5.16.0)");
    ASSERT_NE(std::string::npos, exit) << out;
    EXPECT_NE(std::string::npos, out.find("rc = 1", exit)) << out;
  });
}

} // namespace
