// sec_lib_test.cpp - the library search path, the cipher-spec
// fix-up, the password prompt, and the private loader routines.
#include "security/include/sec_lib.h"
#include "security/src/loadlib.h"
#include "security/tests/kit_home.h"
#include "tests/support/slapd_peer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

TEST(SecLib, DefaultLibraryPath) {
  struct {
    const char *before, *after;
  } cases[] = {{nullptr, "/usr/lib"},
               {"/opt/a:/usr/lib", "/opt/a:/usr/lib"},
               {"/opt/a", "/opt/a:/usr/lib"},
               {"/usr/lib/64", "/usr/lib/64:/usr/lib"},
               {"/usr/lib", "/usr/lib"}};
  for (auto &c : cases) {
    if (c.before)
      setenv("LD_LIBRARY_PATH", c.before, 1);
    else
      unsetenv("LD_LIBRARY_PATH");
    setDefLibpath();
    const char *v = getenv("LD_LIBRARY_PATH");
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v, c.after) << (c.before ? c.before : "(unset)");
  }
  std::string tooLong(2100, 'a');
  setenv("LD_LIBRARY_PATH", tooLong.c_str(), 1);
  setDefLibpath();
  EXPECT_EQ(std::string(getenv("LD_LIBRARY_PATH")), tooLong);
  unsetenv("LD_LIBRARY_PATH");
}

TEST(SecLib, CipherSpecFixup) {
  struct {
    const char *in, *out;
  } cases[] = {{"0905040A", "0A0905040A"}, {"05090A", "050A090A"}, {"0A0905", "0A0905"},
               {"0905", "0905"},           {"", ""},               {"350A2F", "350A2F"}};
  for (auto &c : cases) {
    char buf[80] = {};
    strcpy(buf, c.in);
    fixupCipherSpecs(buf);
    EXPECT_STREQ(buf, c.out) << c.in;
  }
  fixupCipherSpecs(nullptr);
  std::string longSpec = "09" + std::string(60, '1') + "0A"; // 64 characters: left alone
  char buf[80] = {};
  strcpy(buf, longSpec.c_str());
  fixupCipherSpecs(buf);
  EXPECT_EQ(std::string(buf), longSpec);
}

// Runs getPassword with standard input read from a file; its result and
// what it wrote on standard output come back through files.
std::string promptWith(const std::string &input, std::string *shown) {
  std::string dir = wevtest::makeTempDir("prompt");
  std::string in = dir + "/in", out = dir + "/out", res = dir + "/res";
  FILE *f = fopen(in.c_str(), "wb");
  fwrite(input.data(), 1, input.size(), f);
  fclose(f);
  fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    int i = open(in.c_str(), O_RDONLY), o = open(out.c_str(), O_WRONLY | O_CREAT, 0600);
    dup2(i, 0);
    dup2(o, 1);
    char *p = getPassword();
    FILE *r = fopen(res.c_str(), "wb");
    if (p)
      fputs(p, r);
    fclose(r);
    fflush(stdout);
    _exit(p ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  *shown = sectest::readFile(out);
  std::string got = sectest::readFile(res);
  wevtest::removeTree(dir);
  return got;
}

TEST(SecLib, PasswordPrompt) {
  std::string shown;
  EXPECT_EQ(promptWith("hunter2\nrest\n", &shown), "hunter2");
  EXPECT_EQ(shown, "Enter password ==> \n");
  EXPECT_EQ(promptWith("no line end", &shown), "no line end");
  // A long line: the 254 characters read are all kept.
  EXPECT_EQ(promptWith(std::string(300, 'p') + "\n", &shown), std::string(254, 'p'));
  EXPECT_EQ(promptWith("", &shown), "");
}

TEST(SecLib, LoaderRoutines) {
  EXPECT_EQ(defFlags, 0x102);
  EXPECT_EQ(ldapGetSymAddress(nullptr, "KRX_Init"), nullptr);
  void *h = ldapLoadLib(sectest::KitHome::builtKit().c_str(), 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(ldapGetSymAddress(h, nullptr), nullptr);
  EXPECT_NE(ldapGetSymAddress(h, "KRX_Init"), nullptr);
  EXPECT_EQ(ldapGetSymAddress(h, "KRX_NoSuchThing"), nullptr);
  EXPECT_EQ(ldapUnloadLib(h), 0);
  EXPECT_EQ(ldapUnloadLib(nullptr), 80);
  EXPECT_EQ(ldapLoadLib("/nonexistent/libnothing.so", 0), nullptr);
}

} // namespace
