// cmdtools_test_env.cpp - every test of the tool library reads the message
// catalogs this build compiled (the "C" language), as an installed tool
// reads its own, under a UTF-8 locale.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

namespace {

class CatalogsOfTheBuild : public ::testing::Environment {
public:
  void SetUp() override {
    const char *lib = getenv("WEV_BUILD_LIB");
    ASSERT_NE(lib, nullptr) << "WEV_BUILD_LIB must name the build's libraries (ctest sets it)";
    setenv("NLSPATH", (std::string(lib) + "/../share/msg/%L/%N").c_str(), 1);
    for (const char *v : {"LC_ALL", "LC_MESSAGES"}) unsetenv(v);
    // String inserts are printed in the code page of the locale, which the
    // configuration access sets anew from the environment.
    setenv("LANG", "C.UTF-8", 1);
    ASSERT_NE(std::setlocale(LC_ALL, ""), nullptr) << "no C.UTF-8 locale";
  }
};

const auto *gEnv = ::testing::AddGlobalTestEnvironment(new CatalogsOfTheBuild);

} // namespace
