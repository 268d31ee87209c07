// kit_home.cpp - see kit_home.h. The main test program installs the kit
// for all its tests through a global environment.
#include "security/tests/kit_home.h"
#include "security/src/sec_trace.h"
#include "tests/support/slapd_peer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

namespace sectest {

namespace {
std::mutex gMu;
std::vector<std::string> gTexts;
void sink(unsigned, const char *text) {
  std::lock_guard<std::mutex> lock(gMu);
  gTexts.emplace_back(text);
}
} // namespace

KitHome::KitHome(bool withKit) : home_(wevtest::makeTempDir("kithome")) {
  std::string dir = home_ + "/lib/krx/krxlib";
  for (std::string p : {home_ + "/lib", home_ + "/lib/krx", dir})
    mkdir(p.c_str(), 0755);
  if (withKit)
    install(builtKit());
  setenv("WEV_LDAP_HOME", home_.c_str(), 1);
}

KitHome::~KitHome() { wevtest::removeTree(home_); }

void KitHome::install(const std::string &library) const {
  unlink(kitPath().c_str());
  if (symlink(library.c_str(), kitPath().c_str()) != 0)
    ADD_FAILURE() << "cannot link the kit at " << kitPath();
}

std::string KitHome::builtKit() {
  const char *lib = getenv("WEV_BUILD_LIB");
  return std::string(lib ? lib : ".") + "/libvkt7krxs.so";
}

DebugCapture::DebugCapture() {
  std::lock_guard<std::mutex> lock(gMu);
  gTexts.clear();
  secutil::setDebugSink(sink);
}
DebugCapture::~DebugCapture() { secutil::setDebugSink(nullptr); }

std::vector<std::string> DebugCapture::texts() const {
  std::lock_guard<std::mutex> lock(gMu);
  return gTexts;
}

bool DebugCapture::has(const std::string &fragment) const {
  for (const auto &t : texts())
    if (t.find(fragment) != std::string::npos)
      return true;
  return false;
}

std::string readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

} // namespace sectest
