// The README's replication walkthrough run as written: the indented
// block after its marker, as a bash script from the source tree, in the
// instance sandbox, on ports and a work folder of the test's own.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/instance_run.h"
#include "tests/support/test_util.h"

namespace {

// The script: the indented lines (blank ones kept) after the marker, the
// indentation taken off; empty when the README holds no such block.
std::string walkthrough(const std::string& readme) {
  std::istringstream in(readme);
  std::string line, script;
  bool marked = false, inBlock = false;
  while (std::getline(in, line)) {
    if (!marked) {
      marked = line == "<!-- replication walkthrough -->";
      continue;
    }
    if (line.rfind("    ", 0) == 0) {
      inBlock = true;
      script += line.substr(4) + "\n";
    } else if (line.empty()) {
      if (inBlock) script += "\n";
    } else if (inBlock) {
      break;
    }
  }
  return script;
}

TEST(ReplicaReadme, TheReplicationWalkthroughRunsAsWritten) {
  const std::string source = std::string(WEV_INSTANCE_SCRIPT).substr(0, std::string(WEV_INSTANCE_SCRIPT).rfind("/scripts/"));
  const std::string script = walkthrough(e2e::readFile(source + "/README.md"));
  ASSERT_NE(script.find("scripts/instance.py"), std::string::npos) << script;
  e2e::sandboxed("replreadme", [&](const std::string& dir, int) {
    wevtest::privateInstanceOwner("insta");
    wevtest::privateInstanceOwner("instb");
    std::ofstream(dir + "/walkthrough.sh") << script;
    std::string ports;
    for (const char* name : {"PORT_A", "SECURE_A", "PORT_B", "SECURE_B"})
      ports += std::string(name) + "=" + std::to_string(wevtest::freeLoopbackPort()) + " ";
    std::string out;
    // The library path the instance script's interpreter needs, as the
    // other instance tests give it (and under the address sanitizer its
    // runtime, preloaded there).
    std::string env = "LD_LIBRARY_PATH=" WEV_SLAPD_RUN_PATH;
#if defined(__SANITIZE_ADDRESS__)
    env += " LD_PRELOAD=" WEV_ASAN_RUNTIME " ASAN_OPTIONS=detect_leaks=0";
#endif
    const int rc = wevtest::runCommand("cd " + source + " && env " + env + " WORK=" + dir +
                                           "/work BUILD=" WEV_BUILD_DIR " " + ports + "timeout " +
                                           std::to_string(600 * wevtest::timeScale()) + " bash -e -x " + dir +
                                           "/walkthrough.sh 2>&1",
                                       &out);
    // A script that failed part-way may leave its instances running:
    // each is stopped as its users stop it.
    for (const char* inst : {"a", "b"}) {
      const pid_t pid = atoi(e2e::readFile(dir + "/work/" + inst + ".pid").c_str());
      if (pid > 0 && kill(pid, 0) == 0) {
        kill(pid, SIGTERM);
        wevtest::waitFor([&] { return kill(pid, 0) != 0; }, std::chrono::seconds(60));
      }
    }
    EXPECT_EQ(rc, 0) << out << "\nA:\n" << e2e::readFile(dir + "/work/a.log") << "\nB:\n"
                     << e2e::readFile(dir + "/work/b.log");
    // What the script's last searches printed: the entry made on A is on
    // B, and the agreement is ready with nothing pending or failed.
    EXPECT_NE(out.find("dn: cn=first,o=sample\nsn: one"), std::string::npos) << out;
    EXPECT_NE(out.find("orv-replicationState: ready"), std::string::npos) << out;
  });
}

}  // namespace
