/*
 * load_test.cpp - the library as the command utilities bind it: opened by
 * file name with every symbol bound at once, and each entry point they
 * resolve found by its name.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

// The names in the order the command utilities resolve them.
const char* const kResolved[] = {
    "doesQX7InstanceExist", "getQX7LogFile",         "setQX7LogFile",         "getQX7CommandLogFile",
    "setQX7CommandLogFile", "createQX7Instance",     "dropQX7Instance",       "startQX7Instance",
    "stopQX7Instance",      "catalogInstanceNode",   "catalogRemoteNode",     "uncatalogRemoteNode",
    "uncatalogInstanceNode", "setNullQX7COMM",       "updateDatabaseManager", "callQx7empfa",
    "regTCPIPServices",     "unregTCPIPServices",    "doesDatabaseExist",     "isDatabaseUTF8",
    "getDatabaseLocation",  "createDatabase",        "dropDatabase",          "updateDatabase",
    "addLocalLoopback",     "removeLocalLoopback",   "addLocalLoopbackChglog", "removeLocalLoopbackChglog",
    "backupDatabase",       "restoreDatabase",       "setQX7Instance",        "catalogDatabase",
    "uncatalogDatabase",    "catalogRemoteDatabase", "setQX7COMM"};

}  // namespace

TEST(DbAdminLoad, EveryResolvedNameIsThere) {
  const char* lib = getenv("WEV_BUILD_LIB");
  ASSERT_NE(lib, nullptr);
  const std::string path = std::string(lib) + "/libdbadmin.so";
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
  ASSERT_NE(h, nullptr) << dlerror();
  // Each is part of the library's declared interface (its exports list),
  // once, and bound by its plain C name.
  const char* src = getenv("WEV_SOURCE_DIR");
  ASSERT_NE(src, nullptr);
  std::ifstream in(std::string(src) + "/dbadmin/libdbadmin.exports");
  ASSERT_TRUE(in) << "no exports list";
  std::set<std::string> declared;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream names(line);
    for (std::string n; std::getline(names, n, '|');) declared.insert(n);
  }
  std::set<std::string> seen;
  for (const char* name : kResolved) {
    EXPECT_TRUE(seen.insert(name).second) << name << " listed twice";
    EXPECT_TRUE(declared.count(name)) << name << " is not in libdbadmin.exports";
    EXPECT_NE(dlsym(h, name), nullptr) << name;
  }
  // The one the relational store links, and the C++ helpers.
  EXPECT_NE(dlsym(h, "create32kTablespace"), nullptr);
  EXPECT_NE(dlsym(h, "_Z13sqlExecDirectlPc"), nullptr);
  EXPECT_NE(dlsym(h, "_Z17sqlReleaseHandlesPlS_S_"), nullptr);
  // Nothing internal leaks out.
  EXPECT_EQ(dlsym(h, "_ZN5dbadm10runProgramEmPKcRKNS_7ProgramE"), nullptr);
  using GetLog = const char* (*)();
  auto getLog = reinterpret_cast<GetLog>(dlsym(h, "getQX7CommandLogFile"));
  ASSERT_NE(getLog, nullptr);
  EXPECT_STREQ(getLog(), "/dev/null");
  // Left loaded, as the command utilities leave it: the globals its
  // libraries set up at load stay reachable.
}
