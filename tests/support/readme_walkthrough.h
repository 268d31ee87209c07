// readme_walkthrough.h - a walkthrough of the README run as written: the
// indented block after its marker line, as a bash script from the source
// tree, in the instance script's sandbox (e2e::sandboxed), with a work
// folder and ports of the test's own; the instances it started are
// stopped afterwards, also when it failed part-way.
#ifndef WEV_TESTS_SUPPORT_README_WALKTHROUGH_H
#define WEV_TESTS_SUPPORT_README_WALKTHROUGH_H

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>

#include "tests/support/instance_run.h"
#include "tests/support/test_util.h"

namespace e2e {

// The source tree (the instance script's parent's parent).
inline std::string sourceTree() {
  const std::string script = WEV_INSTANCE_SCRIPT;
  return script.substr(0, script.rfind("/scripts/"));
}

// The script: the indented lines (blank ones kept) after the line that is
// the marker, the indentation taken off; empty when the README holds no
// such block.
inline std::string walkthrough(const std::string& readme, const std::string& marker) {
  std::istringstream in(readme);
  std::string line, script;
  bool marked = false, inBlock = false;
  while (std::getline(in, line)) {
    if (!marked) {
      marked = line == marker;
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

// Runs script with bash -e -x from the source tree, WORK=<dir>/work, the
// build, and vars ("NAME=VALUE ..."), for at most seconds (scaled); the
// exit status, its output (the trace too) in out. Each instance named in
// stopAfter ("a" for WORK/a.pid) that the script left running is then
// stopped as its users stop it.
inline int runWalkthrough(const std::string& dir, const std::string& script, const std::string& vars, int seconds,
                          std::initializer_list<const char*> stopAfter, std::string* out) {
  std::ofstream(dir + "/walkthrough.sh") << script;
  // The library path the instance script's interpreter needs, as the
  // other instance tests give it (and under the address sanitizer its
  // runtime, preloaded there).
  std::string env = "LD_LIBRARY_PATH=" WEV_SLAPD_RUN_PATH;
#if defined(__SANITIZE_ADDRESS__)
  env += " LD_PRELOAD=" WEV_ASAN_RUNTIME " ASAN_OPTIONS=detect_leaks=0";
#endif
  const int rc = wevtest::runCommand("cd " + sourceTree() + " && env " + env + " WORK=" + dir +
                                         "/work BUILD=" WEV_BUILD_DIR " " + vars + " timeout " +
                                         std::to_string(seconds * wevtest::timeScale()) + " bash -e -x " + dir +
                                         "/walkthrough.sh 2>&1",
                                     out);
  for (const char* inst : stopAfter) {
    const pid_t pid = atoi(readFile(dir + "/work/" + inst + ".pid").c_str());
    if (pid > 0 && kill(pid, 0) == 0) {
      kill(pid, SIGTERM);
      wevtest::waitFor([&] { return kill(pid, 0) != 0; }, std::chrono::seconds(60));
    }
  }
  return rc;
}

// "NAME=<a free loopback port> ..." for each name.
inline std::string freePorts(std::initializer_list<const char*> names) {
  std::string vars;
  for (const char* name : names) vars += std::string(name) + "=" + std::to_string(wevtest::freeLoopbackPort()) + " ";
  return vars;
}

}  // namespace e2e

#endif
