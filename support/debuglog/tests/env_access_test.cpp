// env_access_test.cpp - environment access: reads, tests and assignments,
// what reaches the debug log (never a secret's value), and path lists.
#include <stdlib.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "support/debuglog/tests/child_process.h"
#include "support/include/debuglog.h"

using debuglogtest::readFile;
using debuglogtest::TempDir;

namespace {

// Collects the debug output of one test (trace and error levels).
class EnvLog : public ::testing::Test {
protected:
  void SetUp() override {
    path = dir.file("env.log");
    ASSERT_EQ(setDebugFileName(path.c_str()), 0);
    write_ldap_debug(LDAP_DEBUG_TRACE | LDAP_DEBUG_ERROR);
  }
  void TearDown() override {
    write_ldap_debug(0);
    setDebugFileName("stderr");
  }
  std::string log() const { return readFile(path); }
  TempDir dir;
  std::string path;
};

TEST_F(EnvLog, GetenvReturnsACopyAndLogsTheValue) {
  setenv("WEVT_LANG", "en_US", 1);
  char *v = ldap_getenv("WEVT_LANG");
  ASSERT_NE(v, nullptr);
  EXPECT_STREQ(v, "en_US");
  // The returned text is the caller's own copy and must be freed, unlike the pointer getenv gives.
  free(v);
  unsetenv("WEVT_UNSET");
  // Unset, empty and null names all give a null result; an unset variable is still logged, with
  // NULL as its value.
  EXPECT_EQ(ldap_getenv("WEVT_UNSET"), nullptr);
  EXPECT_EQ(ldap_getenv(""), nullptr);
  EXPECT_EQ(ldap_getenv(nullptr), nullptr);
  std::string text = log();
  EXPECT_NE(text.find(" ldap_getenv: WEVT_LANG=en_US\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" ldap_getenv: WEVT_UNSET=NULL\n"), std::string::npos) << text;
}

// The name alone decides whether a value is hidden, and letter case does not matter, as
// wevt_userpwd and WEVT_KeyLabel show. The last two names are the counter-check that ordinary
// values are still logged in full.
TEST_F(EnvLog, SecretValuesNeverReachTheLog) {
  struct Case {
    const char *name;
    bool secret;
  } cases[] = {
      {"WEVT_DB_PASSWORD", true}, {"wevt_userpwd", true}, {"WEVT_SECRET", true},
      {"WEVT_KeyLabel", true},    {"WEVT_TOKEN", true},   {"WEVT_CREDENTIALS", true},
      {"WEVT_STASH_FILE", true},  {"WEVT_PATHX", false},  {"WEVT_HOME", false},
  };
  for (const Case &c : cases) {
    // Building the value from the name makes it unique, so a value found in the log can be traced
    // to one variable.
    std::string value = std::string("value-of-") + c.name;
    setenv(c.name, value.c_str(), 1);
    char *v = ldap_getenv(c.name);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(value, v); // the caller still gets the value
    free(v);
  }
  // An assignment of a secret is logged without its value too.
  static char assignment[] = "WEVT_BIND_PASSWD=s3cr3t-assigned";
  EXPECT_EQ(ldap_putenv(assignment), 0);

  std::string text = log();
  for (const Case &c : cases) {
    std::string value = std::string("value-of-") + c.name;
    std::string hidden = std::string(" ldap_getenv: ") + c.name + "=pw(***)\n";
    std::string shown = std::string(" ldap_getenv: ") + c.name + "=" + value + "\n";
    // Checks both directions: a secret's value must be absent from the whole log, and an ordinary
    // one must be present.
    EXPECT_EQ(text.find(value) == std::string::npos, c.secret) << c.name;
    EXPECT_NE(text.find(c.secret ? hidden : shown), std::string::npos) << c.name << "\n" << text;
  }
  EXPECT_EQ(text.find("s3cr3t"), std::string::npos) << text;
  EXPECT_NE(text.find(" ldap_putenv: WEVT_BIND_PASSWD=pw(***)\n"), std::string::npos) << text;
}

TEST_F(EnvLog, ChkenvTellsWhetherAVariableIsSet) {
  setenv("WEVT_EMPTY", "", 1);
  unsetenv("WEVT_ABSENT");
  // A variable set to the empty string counts as set; only a missing one, or an empty or null
  // name, gives 0.
  EXPECT_EQ(ldap_chkenv("WEVT_EMPTY"), 1);
  EXPECT_EQ(ldap_chkenv("WEVT_ABSENT"), 0);
  EXPECT_EQ(ldap_chkenv(""), 0);
  EXPECT_EQ(ldap_chkenv(nullptr), 0);
  std::string text = log();
  EXPECT_NE(text.find(" ldap_chkenv: environment variable WEVT_EMPTY is set\n"), std::string::npos);
  EXPECT_NE(text.find(" ldap_chkenv: environment variable WEVT_ABSENT is NOT set\n"),
            std::string::npos);
  EXPECT_NE(text.find(" ldap_chkenv: environment variable NULL is NOT set\n"), std::string::npos);
}

TEST_F(EnvLog, PutenvRefusesWhatIsNoAssignment) {
  // The text passed to ldap_putenv becomes part of the environment, so it must outlive the test;
  // static arrays do, local ones would leave a dangling entry.
  static char good[] = "WEVT_PUT=1";
  static char empty[] = "";
  static char noEquals[] = "WEVT_PUT";
  static char noName[] = "=1";
  EXPECT_EQ(ldap_putenv(good), 0);
  EXPECT_STREQ(getenv("WEVT_PUT"), "1");
  EXPECT_EQ(ldap_putenv(nullptr), -1);
  EXPECT_EQ(ldap_putenv(empty), -1);
  EXPECT_EQ(ldap_putenv(noEquals), -1);
  EXPECT_EQ(ldap_putenv(noName), -1);
  EXPECT_STREQ(getenv("WEVT_PUT"), "1"); // the refused texts changed nothing
  std::string text = log();
  EXPECT_NE(text.find(" ldap_putenv: WEVT_PUT=1\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" Error - ldap_putenv: invalid input\n"), std::string::npos) << text;
}

TEST(EnvPut, TextsStayOwnedByTheEnvironmentWhenReplaced) {
  // Heap texts replaced by later ones are never freed (a reader may still
  // hold one) and stay reachable: the sanitizer build's leak check sees it.
  for (int i = 0; i < 4; ++i) {
    // Each pass hands over a new heap block under the same name, so the block before it is
    // replaced. Ownership passes with the call, which is why nothing is freed here.
    char *text = strdup(("WEVT_REPLACED=" + std::to_string(i)).c_str());
    ASSERT_EQ(ldap_putenv(text), 0);
    EXPECT_STREQ(getenv("WEVT_REPLACED"), std::to_string(i).c_str());
  }
  static char again[] = "WEVT_STATIC=1";
  EXPECT_EQ(ldap_putenv(again), 0);
  // Handing over the same static text again must work too, so a replaced text may not be assumed
  // to come from the heap.
  EXPECT_EQ(ldap_putenv(again), 0);
  unsetenv("WEVT_REPLACED");
}

// With where 1 the element goes to the end; with 0 or 2 it goes to the front, so "/b:/c" becomes
// "/a:/b:/c". A list that already holds it stays as it was, even if spelled "/A" or "\\A", but
// "/ab" does not count as "/a". An unset or empty list becomes just "/a", without a separator.
TEST(EnvPathList, ChangeEnvVarAddsAnElementOnce) {
  struct Case {
    const char *before; // null: unset
    int where;
    const char *after;
  } cases[] = {
      {nullptr, 0, "/a"},       {"", 0, "/a"},             {"/b", 0, "/a:/b"},
      {"/B:/A", 0, "/B:/A"},    {"/ab:/a", 0, "/ab:/a"},   {"/b", 1, "/b:/a"},
      {"/ab", 1, "/ab:/a"},     {"/b:/c", 2, "/a:/b:/c"},  {"\\A", 0, "\\A"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.before ? c.before : "unset");
    if (c.before)
      setenv("PATHX", c.before, 1);
    else
      unsetenv("PATHX");
    EXPECT_EQ(ldap_change_env_var(c.where, "PATHX", ':', "/a"), 0);
    ASSERT_NE(getenv("PATHX"), nullptr);
    EXPECT_STREQ(getenv("PATHX"), c.after);
  }
  unsetenv("PATHX");
}

TEST(EnvPathList, ChangeEnvVarReportsFailures) {
  // A null name or value is reported as 89, while an assignment the environment refuses gives 82.
  EXPECT_EQ(ldap_change_env_var(0, nullptr, ':', "/a"), 89);
  EXPECT_EQ(ldap_change_env_var(0, "PATHX", ':', nullptr), 89);
  // "=/a" is no assignment: the environment refuses it, and so must we.
  EXPECT_EQ(ldap_change_env_var(0, "", ':', "/a"), 82);
}

// An item must match a whole element: "/a" is not found in "/ab" or "x/a". A space ends an element
// as well, so "/a /b" holds "/a" even though the separator is a colon. With ';' as separator the
// colon in "c:\\x" stays part of its element. A null list or item is simply not found.
TEST(EnvPathList, MembershipIgnoresCaseAndSlashKind) {
  struct Case {
    char sep;
    const char *list;
    const char *item;
    int found;
  } cases[] = {
      {':', "/b:/a", "/a", 1},  {':', "/ab:/a", "/a", 1}, {':', "/ab", "/a", 0},
      {':', "/A", "/a", 1},     {':', "\\a", "/A", 1},    {':', "/a /b", "/a", 1},
      {':', "x/a", "/a", 0},    {';', "c:\\x;d:\\y", "D:/Y", 1}, {':', "/a", "/a/b", 0},
      {':', nullptr, "/a", 0},  {':', "/a", nullptr, 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(ldap_path_is_found(c.sep, c.list, c.item), c.found)
        << (c.list ? c.list : "NULL") << " " << (c.item ? c.item : "NULL");
  char text[] = "c:\\Dir\\x.so";
  // The text is changed in place, so it has to be a writable array; letters become upper case and
  // backslashes become slashes, and the length stays the same.
  ldap_normalize_path(text);
  EXPECT_STREQ(text, "C:/DIR/X.SO");
}

} // namespace
