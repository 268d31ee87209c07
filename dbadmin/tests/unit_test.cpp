/*
 * unit_test.cpp - what needs no instance: the two log paths, the status
 * check and its log entries, the level parser, the alias test of a
 * listing, the check of program values, and the refusals that come before
 * any RDBMS work.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "dbadmin/dbadmin_int.h"
#include "dbadmin/tests/debug_capture.h"
#include "tests/support/read_file.h"
#include "tests/support/test_util.h"

namespace {

using wevtest::readFile;

// Builds a status block that is zero apart from the code and the state. Exactly five bytes are
// copied and no terminator is added, so state must point to at least five characters.
sqlca status(int code, const char* state) {
  sqlca ca{};
  ca.sqlcode = code;
  std::memcpy(ca.sqlstate, state, 5);
  return ca;
}

}  // namespace

// The two paths are kept between calls, so the opening checks hold only while nothing run earlier
// in the process has left a path set. Passing null brings back the default, and the test ends with
// both paths reset for the tests after it.
TEST(DbAdminLogs, PathsDefaultToDevNullAndClear) {
  EXPECT_STREQ(getQX7LogFile(), "/dev/null");
  EXPECT_STREQ(getQX7CommandLogFile(), "/dev/null");
  setQX7CommandLogFile("/tmp/x.log");
  EXPECT_STREQ(getQX7CommandLogFile(), "/tmp/x.log");
  setQX7CommandLogFile(nullptr);
  EXPECT_STREQ(getQX7CommandLogFile(), "/dev/null");
  setQX7LogFile("/tmp/y.log");
  EXPECT_STREQ(getQX7LogFile(), "/tmp/y.log");
  setQX7LogFile(nullptr);
  EXPECT_STREQ(getQX7LogFile(), "/dev/null");
}

// Walks the outcomes in turn: a null block gives 89, code 100 gives 0 and logs nothing, a positive
// warning such as 20189 gives 0 but is logged, and a negative code gives 80 and is logged. The
// empty read after code 100 must come before the warning, since the log is read as a whole.
TEST(DbAdminLogs, StatusCheckLogsWarningsAndErrorsOnly) {
  // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
  // not a pointer to a literal.
  char dir[] = "/tmp/dbadmin_logXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string log = std::string(dir) + "/qx7cli.log";
  setQX7LogFile(log.c_str());
  EXPECT_EQ(checkSQLStatus(nullptr), 89);
  sqlca ca = status(100, "02000");
  EXPECT_EQ(checkSQLStatus(&ca), 0);
  EXPECT_EQ(readFile(log), "");
  ca = status(20189, "01000");
  EXPECT_EQ(checkSQLStatus(&ca), 0);
  ca = status(-1026, "QX026");
  EXPECT_EQ(checkSQLStatus(&ca), 80);
  const std::string text = readFile(log);
  EXPECT_NE(text.find("native retcode = 20189; state = \"01000\""), std::string::npos) << text;
  // The message identifier carries the code without its sign: -1026 appears as SQL1026N. The
  // pattern stops there, leaving the wording after it open.
  EXPECT_NE(text.find("native retcode = -1026; state = \"QX026\"; message = \"SQL1026N"), std::string::npos) << text;
  // A lower bound: one line for each of the two logged statuses, with room for message text that
  // spans several lines.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n') >= 2, true);
  // The path is reset first so that no later status check logs to the deleted file. The file then
  // goes before its directory, because rmdir removes only an empty one.
  setQX7LogFile(nullptr);
  unlink(log.c_str());
  rmdir(dir);
}

TEST(DbAdminHelpers, LevelIsTheWholeNumber) {
  // The expected level is the number between the v and the first dot, read whole: v10.5.0 gives
  // 10, not 1. A version with no quote anywhere in the output gives 0, yet the quote may stand on
  // an earlier line than the version, as with v8.2 and v11. Of the quoted v3 and v4, the later one
  // counts.
  struct Case {
    const char* output;
    int level;
  } cases[] = {
      {"qx7level: QX7 database stand-in on PostgreSQL 15.4\nProduct level: \"QX7 v9.1.0\", build \"20261221\".\n", 9},
      {"Product level: \"QX7 v10.5.0\"\n", 10},
      {"Product \"QX7 Server\"\nInformational tokens are v8.2\n", 8},
      {"Product \"QX7 Server\"\nlevel 7\nv11 fix\n", 11},
      {"QX7 v9 without a quote\n", 0},
      {"", 0},
      {"x\n\"QX7 v3\"\n\"QX7 v4\"\n", 4},
  };
  for (const auto& c : cases) EXPECT_EQ(dbadm::parseQX7Level(c.output), c.level) << c.output;
}

TEST(DbAdminHelpers, AliasMatchesTheWholeField) {
  const std::string listing =
      "# qx7 system database directory: instance=qxinst1 entries=2\n"
      "alias=DIRDB\tdatabase=DIRDB\ttype=indirect\tpath=/var/qxdata\tnode=\tauthentication=server\tcomment=\n"
      "alias=LDAPQX7B\tdatabase=DIRDB\ttype=remote\tpath=\tnode=LDAPQX7N\tauthentication=server\tcomment=LDAPQX7C\n";
  // The listing holds this alias in capitals, so the comparison must ignore case.
  EXPECT_TRUE(dbadm::listingHasAlias(listing, "ldapqx7b"));
  EXPECT_TRUE(dbadm::listingHasAlias(listing, "DIRDB"));
  // These do occur in the listing, but as the start or end of an alias, or as a node, a comment or
  // the instance in the header line. A plain substring search would wrongly accept them.
  for (const char* absent : {"LDAPQX7", "QX7B", "DIR", "LDAPQX7N", "LDAPQX7C", "qxinst1", ""})
    EXPECT_FALSE(dbadm::listingHasAlias(listing, absent)) << absent;
}

TEST(DbAdminHelpers, ProgramValuesArePlainWords) {
  // A dash is accepted inside a word, as in x-y, but refused in front, as in -f, where a program
  // would take it for an option.
  for (const char* ok : {"qxinst1", "DIRDB", "TCPIP", "a_b.c", "x-y"}) EXPECT_TRUE(dbadm::programValueOk(ok)) << ok;
  for (const char* bad : {"a;b", "a b", "-f", "", "$(id)", "a\nb", "a|b", "a\tb", "`x`"})
    EXPECT_FALSE(dbadm::programValueOk(bad)) << bad;
  EXPECT_FALSE(dbadm::programValueOk(nullptr));
}

TEST(DbAdminHelpers, ListingsKeepTheirNonBlankLines) {
  EXPECT_EQ(dbadm::nonEmptyLines("a\n\nb\n\n"), (std::vector<std::string>{"a", "b"}));
  // The last line counts even when no newline ends it.
  EXPECT_EQ(dbadm::nonEmptyLines("last line without newline"),
            (std::vector<std::string>{"last line without newline"}));
  EXPECT_TRUE(dbadm::nonEmptyLines("\n\n").empty());
  std::string many;
  for (int i = 0; i < 60; ++i) many += "inst" + std::to_string(i) + "\n";
  EXPECT_EQ(dbadm::nonEmptyLines(many).size(), 60u) << "no fixed number of slots";
}

TEST(DbAdminHelpers, FieldsLoseTheirTrailingBlanks) {
  // The second argument is the field width. A value that fills it, like the eight letters below,
  // has no blank to stop at and must come back whole.
  EXPECT_EQ(dbadm::trimmedField("DIRDB   ", 8), "DIRDB");
  EXPECT_EQ(dbadm::trimmedField("ABCDEFGH", 8), "ABCDEFGH");
  EXPECT_EQ(dbadm::trimmedField("        ", 8), "");
}

// Bad arguments are refused with the operation's null result before any
// RDBMS call or program.
TEST(DbAdminRefusals, NullAndUnsafeArguments) {
  // The refusal value follows the return type: 89 for most calls that return a code, false for
  // those that return a bool, and a null pointer for those that return text.
  EXPECT_EQ(createQX7Instance(nullptr, "u"), 89);
  EXPECT_EQ(createQX7Instance("a;b", "u"), 89);
  EXPECT_EQ(createQX7Instance("inst", "-x"), 89);
  EXPECT_EQ(dropQX7Instance(nullptr, true), 89);
  EXPECT_EQ(setQX7Instance(nullptr), 89);
  EXPECT_FALSE(startQX7Instance(nullptr));
  EXPECT_FALSE(stopQX7Instance(nullptr));
  EXPECT_EQ(attachQX7Instance("n", nullptr, "p"), 89);
  EXPECT_FALSE(catalogNodeTCPIP(nullptr, "ldapqx7n", "svc"));
  EXPECT_FALSE(catalogInstanceNode(nullptr));
  EXPECT_FALSE(catalogRemoteNode("host", nullptr));
  EXPECT_FALSE(uncatalogNodename(nullptr));
  EXPECT_FALSE(doesNodeExist("own;er", "x"));
  EXPECT_FALSE(setQX7COMM("owner", "inst", "TCPIP;id"));
  EXPECT_FALSE(setQX7COMM("owner", nullptr, "TCPIP"));
  EXPECT_FALSE(setNullQX7COMM(nullptr, "inst"));
  EXPECT_FALSE(callQx7empfa("inst", "DB;x", "u", "p"));
  EXPECT_FALSE(catalogDatabase("DIR;DB", "ALIAS", "ldapqx7n", "owner", "/loc"));
  EXPECT_FALSE(catalogDatabase("DIRDB", "ALIAS", "ldapqx7n", "owner", nullptr));
  EXPECT_FALSE(removeLocalLoopbackChglog("owner", "a b"));
  EXPECT_FALSE(addLocalLoopback("owner", "DIRDB", nullptr, "/loc", "ldapqx7b"));
  // A null alias means there is nothing to remove, which counts as success, whereas a null
  // instance on the next line is refused.
  EXPECT_TRUE(removeLocalLoopback("inst", nullptr));
  EXPECT_FALSE(removeLocalLoopback(nullptr, "ldapqx7b"));
  EXPECT_EQ(createDatabase("inst", "DB", nullptr, "u", "p", nullptr, true, false), 89);
  EXPECT_EQ(catalogRemoteDatabase("inst", "DB", "A", "u", nullptr, "/loc"), 89);
  EXPECT_FALSE(dropDatabase(nullptr, "DB"));
  EXPECT_FALSE(updateDatabase("inst", "DB", "u", nullptr, true));
  EXPECT_FALSE(create32kTablespace("inst", "DB", "u", nullptr, true));
  EXPECT_EQ(form32kContDir(nullptr, "DB"), nullptr);
  EXPECT_EQ(getDatabaseLocation("inst", nullptr), nullptr);
  EXPECT_FALSE(doesDatabaseExist(nullptr, "DB"));
  EXPECT_FALSE(isDatabaseUTF8(nullptr));
  EXPECT_FALSE(connectToDatabase("i", "d", "u", nullptr));
  // The marker -5 shows that a refused call leaves the caller's level untouched. The code here is
  // 80, not 89.
  int level = -5;
  EXPECT_EQ(getQX7Level(&level, nullptr), 80);
  EXPECT_EQ(getQX7Level(&level, "a;b"), 80);
  EXPECT_EQ(level, -5);
  // An address that is only compared, never dereferenced. It shows that a refused backup does not
  // store anything in the output pointer, not even null.
  char* stamp = reinterpret_cast<char*>(0x1);
  EXPECT_EQ(backupDatabase("i", "DB", "u", "p", nullptr, &stamp, nullptr), 89);
  EXPECT_EQ(stamp, reinterpret_cast<char*>(0x1));
  // Over-long values are refused as well as null ones: a password of 100 characters here, then a
  // database name of 19 and a path of 216. The temporary string lives until the whole check has
  // finished, so its c_str() stays valid during the call.
  EXPECT_EQ(backupDatabase("i", "DB", "u", std::string(100, 'p').c_str(), "/b", &stamp, nullptr), 89);
  EXPECT_EQ(backupDatabase("i", "DATABASENAMETOOLONG", "u", "p", "/b", &stamp, nullptr), 89);
  EXPECT_EQ(backupDatabase("i", "DB", "u", "p", std::string(216, 'd').c_str(), &stamp, nullptr), 89);
  EXPECT_EQ(stamp, reinterpret_cast<char*>(0x1));
  EXPECT_EQ(restoreDatabase("i", "i", "DB", "DB", "u", nullptr, "/b", "20261221000000"), 89);
  EXPECT_EQ(restoreDatabase("i", "i", "DB", "DB", std::string(17, 'u').c_str(), "p", "/b", "20261221000000"), 89);
  // These arguments are well formed, but the two instance names differ, and on the next line the
  // two database names. That gives 19, which sets a mismatch apart from a bad argument.
  EXPECT_EQ(restoreDatabase("i", "other", "DB", "DB", "u", "p", "/b", "20261221000000"), 19);
  EXPECT_EQ(restoreDatabase("i", "i", "DB", "OTHERDB", "u", "p", "/b", "20261221000000"), 19);
  EXPECT_EQ(sqlExecDirect(0, const_cast<char*>("SELECT 1")) != 0, true);
  long s = 0, c = 0, e = 0;
  // Releasing handles that are all zero must be harmless and leave them zero.
  sqlReleaseHandles(&s, &c, &e);
  EXPECT_EQ(s + c + e, 0);
  qx7_db_descriptor d;
  // Filling the structure with a pattern that matches none of the expected defaults exposes a
  // field the initialiser fails to set.
  std::memset(&d, 0x55, sizeof d);
  EXPECT_EQ(Init_dbDescriptor_defaults(&d), &d);
  // Compared by length, so the eight characters need no terminator after them.
  EXPECT_EQ(std::string(d.eyecatcher, 8), "SQLDBD02");
  EXPECT_EQ(d.collate, 0);
  EXPECT_EQ(d.numsegs, -1);
  EXPECT_EQ(d.extent, -1);
}

// The refusals name the operation and the trouble in the debug log.
TEST(DbAdminRefusals, DebugTextsNameTheOperation) {
  const std::string dir = wevtest::makeTempDir("dbadmin-debug");
  {
    // The inner block ends the capture before the directory holding its file is removed.
    dbadmtest::DebugCapture log(dir + "/debug.log");
    checkSQLStatus(nullptr);
    createQX7Instance(nullptr, "u");
    setQX7Instance(nullptr);
    catalogNodeTCPIP(nullptr, "n", "s");
    catalogRemoteNode(nullptr, "1");
    doesNodeExist(nullptr, "x");
    // Every argument is non-null here, so this reaches the check of the value itself and logs a
    // different text from the null refusals.
    setQX7COMM("owner", "inst", "TCPIP;id");
    int level = 0;
    getQX7Level(&level, nullptr);
    char* stamp = nullptr;
    backupDatabase("i", "DB", "u", std::string(100, 'p').c_str(), "/b", &stamp, nullptr);
    addLocalLoopbackChglog("o", "d", nullptr, "/l", "a");
    for (const char* line :
         {"checkSQLStatus: passed a null pointer.\n", "createQX7Instance: passed a null pointer.\n",
          "setQX7Instance: passed a null pointer.\n", "catalogNodeTCPIP: passed a null pointer.\n",
          "catalogRemoteNode: passed a null pointer.\n", "doesNodeExist: passed a null pointer.\n",
          "setQX7COMM: refused a value that is not a plain word.\n", "getQX7Level: instance name is NULL.\n",
          "backupDatabase: the password is too long.\n", "addLocalLoopbackChglog: passed a null pointer.\n"})
      EXPECT_TRUE(log.has(line)) << line << log.text();
    EXPECT_EQ(log.text().find(std::string(100, 'p')), std::string::npos) << "no password in the debug log";
  }
  wevtest::removeTree(dir);
}
