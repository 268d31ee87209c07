// Dynamic loading and the path services: file names built and changed,
// plug-in argument words, the loader over a real plug-in library, and the
// configuration file named by the environment (not honoured by a process
// running with another effective user).
#include "client/include/ldap_plugin.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

namespace {

struct Freed {
  void operator()(char *p) const { std::free(p); }
};
using Text = std::unique_ptr<char, Freed>;

std::string str(const Text &t) { return t ? std::string(t.get()) : std::string("<null>"); }

TEST(Paths, ChangeExtensionStripAndJoin) {
  struct Case {
    const char *name;
    char sep;
    const char *ext;
    const char *want;
  } cases[] = {
      {"libx.sl", '.', "so", "libx.so"}, {"libx", '.', "so", "libx.so"},
      {"a", 0, "b", "ab"},               {"d/libx.a", '.', "so", "d/libx.so"},
      {"a.b.c", '.', "x", "a.b.x"},      {nullptr, '.', "so", "<null>"},
      {"a", '.', nullptr, "<null>"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(str(Text(ldap_change_extension(c.name, c.sep, c.ext))), c.want)
        << (c.name ? c.name : "null");

  char abc[] = "/a/b/c", plain[] = "c";
  EXPECT_STREQ(ldap_strip_to_basename(abc, '/'), "c");
  EXPECT_EQ(ldap_strip_to_basename(plain, '/'), nullptr);
  EXPECT_EQ(ldap_strip_to_basename(nullptr, '/'), nullptr);

  char x[] = "x", y[] = "y";
  char *subs[] = {x, y, nullptr};
  char *none[] = {nullptr};
  EXPECT_EQ(str(Text(ldap_construct_fullpath("/d", subs, "f"))), "/d/x/y/f");
  EXPECT_EQ(str(Text(ldap_construct_fullpath("/d", none, "f"))), "/d/f");
  EXPECT_EQ(str(Text(ldap_construct_fullpath("/d", subs, nullptr))), "/d/x/y");
  EXPECT_EQ(str(Text(ldap_construct_fullpath("/d", nullptr, nullptr))), "/d");
  EXPECT_EQ(ldap_construct_fullpath(nullptr, subs, "f"), nullptr);

  for (int c : {' ', '\t', '\n', '\r'})
    EXPECT_EQ(ldap_isspace(c), 1) << c;
  for (int c : {'\v', '\f', 'a', '\0'})
    EXPECT_EQ(ldap_isspace(c), 0) << c;
}

TEST(Paths, ConvertToArgSplitsWordsIntoOneCopy) {
  char *argv[65];
  int argc = -1;
  ASSERT_EQ(ldap_convert_to_arg("  \t-a  -b\n", 64, &argc, argv), 0);
  ASSERT_EQ(argc, 2);
  EXPECT_STREQ(argv[0], "-a");
  EXPECT_STREQ(argv[1], "-b");
  EXPECT_EQ(argv[2], nullptr);
  std::free(argv[0]);

  std::string many;
  for (int i = 0; i < 65; ++i)
    many += "w" + std::to_string(i) + " ";
  ASSERT_EQ(ldap_convert_to_arg(many.c_str(), 64, &argc, argv), 0);
  EXPECT_EQ(argc, 64);
  EXPECT_STREQ(argv[63], "w63");
  EXPECT_EQ(argv[64], nullptr);
  std::free(argv[0]);

  // No words: nothing allocated; no text: 1.
  EXPECT_EQ(ldap_convert_to_arg(" \t\n", 64, &argc, argv), 0);
  EXPECT_EQ(argc, 0);
  EXPECT_EQ(argv[0], nullptr);
  EXPECT_EQ(ldap_convert_to_arg(nullptr, 64, &argc, argv), 1);
  EXPECT_EQ(argc, 0);
}

TEST(Loader, LoadsResolvesAndUnloads) {
  std::string lib = std::string(WEVTEST_PLUGIN_DIR) + "/wevtest_saslplug1.so";
  LDAPLibHandle *h = ldapLoadLib(lib.c_str(), 0);
  ASSERT_NE(h, nullptr);
  EXPECT_NE(ldapGetSymAddress(h, "ldap_plugin_init"), nullptr);
  EXPECT_EQ(ldapGetSymAddress(h, "no_such_symbol"), nullptr);
  EXPECT_EQ(ldapGetSymAddress(h, nullptr), nullptr);
  EXPECT_EQ(ldapGetSymAddress(nullptr, "ldap_plugin_init"), nullptr);
  EXPECT_EQ(ldapUnloadLib(h), 0);
  EXPECT_EQ(ldapUnloadLib(nullptr), 80);
  EXPECT_EQ(ldapLoadLib((std::string(WEVTEST_PLUGIN_DIR) + "/missing.so").c_str(), 0), nullptr);
  EXPECT_EQ(ldapLoadLib(nullptr, 0), nullptr);
}

TEST(Paths, FileExistsAndClock) {
  std::string dir = wevtest::makeTempDir("wevpaths");
  std::string f = dir + "/f";
  EXPECT_EQ(ldap_file_exists(f.c_str()), 0);
  std::ofstream(f) << "x";
  EXPECT_EQ(ldap_file_exists(f.c_str()), 1);
  EXPECT_EQ(ldap_file_exists(nullptr), 0);
  struct timeval tv {};
  EXPECT_EQ(ldap_gettime(&tv), 0);
  EXPECT_GT(tv.tv_sec, 0);
  wevtest::removeTree(dir);
}

class ConfigFile : public ::testing::Test {
protected:
  void SetUp() override {
    dir_ = wevtest::makeTempDir("wevconf");
    chmod(dir_.c_str(), 0755);
  }
  void TearDown() override {
    unsetenv("ORVLDAP_CONF");
    wevtest::removeTree(dir_);
  }
  std::string dir_;
};

TEST_F(ConfigFile, LooksOnlyWhereTheVariablePoints) {
  unsetenv("ORVLDAP_CONF");
  EXPECT_EQ(ldap_locate_config_file(), nullptr);
  setenv("ORVLDAP_CONF", dir_.c_str(), 1);
  EXPECT_EQ(ldap_locate_config_file(), nullptr); // no file there
  std::ofstream(dir_ + "/orvldap_r.conf") << "# none\n";
  EXPECT_EQ(str(Text(ldap_locate_config_file())), dir_ + "/orvldap_r.conf");
}

// A process whose effective user differs from its real one (as in a
// set-user-id program) must not let its caller's environment pick the
// file that names the libraries it loads.
TEST_F(ConfigFile, IgnoredInAPrivilegedProcess) {
  ASSERT_EQ(geteuid(), 0u) << "needs root to change the effective user";
  std::ofstream(dir_ + "/orvldap_r.conf") << "# none\n";
  chmod((dir_ + "/orvldap_r.conf").c_str(), 0644);
  setenv("ORVLDAP_CONF", dir_.c_str(), 1);
  EXPECT_EXIT(
      {
        // Real user 0, effective user nobody: the file is still readable.
        if (seteuid(65534) != 0)
          std::_Exit(3);
        char *p = ldap_locate_config_file();
        std::_Exit(p ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
  // The same file is found when the ids agree.
  EXPECT_EQ(str(Text(ldap_locate_config_file())), dir_ + "/orvldap_r.conf");
}

} // namespace
