// file_test.cpp - the entry tree, the file object and its saves: a file
// with every kind of line round-trips; reloads notice changes made within
// the same second; saves are atomic, keep the mode of the file they
// replace and create new files private; the backup holds the previous
// version; add, modify and erase; invalid lines; the tree view.
#include "config/model/ldif_file.h"
#include "config/tests/test_env.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using cfgtest::innermost;
using cfgtest::raised;
using wevtest::makeTempDir;
using wevtest::removeTree;
using wevtest::runCommand;

std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void spit(const std::string &path, const std::string &text) {
  std::ofstream(path, std::ios::binary) << text;
}

LDIF_DN dn(const char *text) { return LDIF_DN(cisString(text)); }

class FileTest : public ::testing::Test {
protected:
  void SetUp() override {
    dir = makeTempDir("ldifconf-file");
    path = dir + "/orvslapd.conf";
    backupPath = dir + "/orvslapd.conf.bak";
  }
  void TearDown() override { removeTree(dir); }
  std::string dir, path, backupPath;
};

// Every kind of line the format has, in the layout the writer produces.
const char *kCanonical = "# leading comment\n"
                         "charset: ISO-8859-1\n"
                         "version: 1\n"
                         "\n"
                         "# about the configuration\n"
                         "dn: cn=Configuration\n"
                         "cn: Configuration\n"
                         "objectclass: top\n"
                         "objectclass: orv-slapdTop\n"
                         "# the port\n"
                         "orv-slapdPort: 389\n"
                         "\n"
                         "DN: cn=SSL, cn=Configuration\n"
                         "cn: SSL\n"
                         "\n"
                         "dn: cn=x, cn=missing, cn=Configuration\n"
                         "cn: x\n"
                         "\n"
                         "# trailing\n";

TEST_F(FileTest, CanonicalFileRoundTripsAndBackupHoldsThePreviousVersion) {
  spit(path, kCanonical);
  LDIF_File f(path, backupPath, nullptr);
  EXPECT_EQ(f.text(), kCanonical);
  ASSERT_NE(f.root.find(dn("cn=x, cn=missing, cn=Configuration")), nullptr);
  EXPECT_EQ(f.root.find(dn("cn=missing, cn=Configuration")), nullptr);

  LDAPMod *none[] = {nullptr};
  f.add(dn("cn=New, cn=Configuration"), none);
  f.flush();
  EXPECT_EQ(slurp(backupPath), kCanonical);
  std::string after = slurp(path);
  EXPECT_NE(after.find("dn: cn=New, cn=Configuration\n"), std::string::npos);

  LDIF_File again(path, "", nullptr);
  EXPECT_EQ(again.text(), after) << "what was written reads back the same";
}

TEST_F(FileTest, ReadingNormalisesLayout) {
  spit(path, "dn: cn=b,cn=a\r\ncn: b\n\ndn: cn=a\ncn: a\n  continued\nbad line\n");
  LDIF_File f(path, "", nullptr);
  EXPECT_EQ(f.text(), "charset: ISO-8859-1\nversion: 1\n\n"
                      "dn: cn=a\ncn: a continued\norv-slapdInvalidLine: bad line: \n\n"
                      "dn: cn=b, cn=a\ncn: b\n\n");
  EXPECT_EQ(slurp(path), f.text()) << "the invalid line made the loader rewrite the file";
}

TEST_F(FileTest, InvalidLinesAreKeptAsAttributesAndTheFileRewritten) {
  spit(path, "dn: cn=a\ncn: a\nno colon here\n\n");
  LDIF_File f(path, backupPath, nullptr);
  EXPECT_EQ(slurp(path), "charset: ISO-8859-1\nversion: 1\n\ndn: cn=a\ncn: a\n"
                         "orv-slapdInvalidLine: no colon here: \n\n");
  EXPECT_EQ(slurp(backupPath), "dn: cn=a\ncn: a\nno colon here\n\n");
}

TEST_F(FileTest, LoadFailuresNameTheLine) {
  struct Case {
    const char *text;
    int ldap;
    int line;
  } cases[] = {
      {"version: 1\nfoo: bar\n", 65, 2},
      {"version: 1\nversion: 2\n", 65, 2},
      {"dn: cn=a\ncn: a\n\ncn: stray\n", 65, 4},
      {"nonsense\n", 65, 1},
  };
  for (const Case &c : cases) {
    spit(path, c.text);
    LDIF_Exception e = raised([&] { LDIF_File f(path, "", nullptr); });
    EXPECT_EQ(e.ldapErr, c.ldap) << c.text;
    EXPECT_EQ(e.cfgLine, c.line) << c.text;
    EXPECT_EQ(e.cfgFile, path);
  }
  EXPECT_EQ(raised([&] { LDIF_File f(dir + "/absent", "", nullptr); }).ldapErr, 91);
  EXPECT_EQ(raised([&] { LDIF_File f("", "", nullptr); }).extErr, 1001);
}

// What is not a regular file, or cannot be read whole, fails the load:
// taken for an empty or short file, it would be saved over the real one.
TEST_F(FileTest, OnlyAWholeRegularFileLoads) {
  std::string fifo = dir + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string &p : {dir, fifo, std::string("/dev/zero"), std::string("/dev/null")}) {
    LDIF_Exception e = raised([&] { LDIF_File f(p, "", nullptr); });
    EXPECT_EQ(e.ldapErr, 91) << p;
    EXPECT_EQ(innermost(e).cfgFile, p);
  }
}

// A NUL cut the line at the converter, and a save wrote the cut text (here
// a new top-level entry "cn=N"): such a line fails the load as other
// unusable text does, and the file stays as it was.
TEST_F(FileTest, ANulByteFailsTheLoadAndLeavesTheFile) {
  using namespace std::string_literals;
  const std::string text = "dn: cn=Configuration\ncn: Configuration\n\n"
                           "dn: cn=N\0X, cn=Configuration\ncn: N\n\nbad line\n"s;
  spit(path, text);
  LDIF_Exception e = raised([&] { LDIF_File f(path, backupPath, nullptr); });
  EXPECT_EQ(e.ldapErr, 162);
  EXPECT_EQ(e.cfgLine, 4);
  EXPECT_EQ(slurp(path), text);
  EXPECT_NE(::access(backupPath.c_str(), F_OK), 0);
}

TEST_F(FileTest, AFailedReloadKeepsTheLastGoodTree) {
  spit(path, "dn: cn=a\ncn: a\n\n");
  LDIF_File f(path, "", nullptr);
  spit(path, "version: 1\nfoo: bar\n");
  EXPECT_EQ(raised([&] { f.refresh(); }).ldapErr, 65);
  EXPECT_NE(f.root.find(dn("cn=a")), nullptr);
}

TEST_F(FileTest, ChangesWithinOneSecondAreNoticed) {
  spit(path, "dn: cn=a\ncn: a\n\n");
  LDIF_File f(path, "", nullptr);
  EXPECT_FALSE(f.refresh());
  for (int i = 0; i < 3; ++i) {
    LDIF_File other(path, "", nullptr);
    std::string name = "cn=n" + std::to_string(i);
    LDAPMod *none[] = {nullptr};
    other.add(dn(name.c_str()), none);
    other.flush();
    EXPECT_TRUE(f.refresh()) << "save " << i << " went unnoticed";
    EXPECT_NE(f.root.find(dn(name.c_str())), nullptr);
  }
}

TEST_F(FileTest, SavesKeepTheModeOfTheFileAndCreateNewFilesPrivate) {
  spit(path, "dn: cn=a\ncn: a\n\n");
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  LDIF_File f(path, backupPath, nullptr);
  f.flush();
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  ASSERT_EQ(::stat(backupPath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  ASSERT_EQ(::unlink(path.c_str()), 0);
  f.backupFileName.clear();
  mode_t old = ::umask(0);
  f.flush();
  ::umask(old);
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // No temporary file is left behind.
  std::string listing;
  runCommand("ls -A " + dir, &listing);
  EXPECT_EQ(listing, "orvslapd.conf\norvslapd.conf.bak\n");
}

TEST_F(FileTest, AddModifyEraseFollowTheTree) {
  spit(path, "dn: cn=Configuration\ncn: Configuration\norv-slapdPort: 389\n\n"
             "dn: cn=SSL, cn=Configuration\ncn: SSL\n\n");
  LDIF_File f(path, "", nullptr);
  char *cnX[] = {const_cast<char *>("x"), nullptr};
  LDAPMod addCn = {LDAP_MOD_ADD, const_cast<char *>("cn"), {cnX}, nullptr};
  LDAPMod *mods[] = {&addCn, nullptr};
  f.add(dn("cn=x, cn=missing, cn=Configuration"), mods);
  const LDIF_Entry *cfg = f.root.find(dn("cn=Configuration"));
  ASSERT_NE(cfg, nullptr);
  ASSERT_EQ(cfg->children.size(), 2u);
  EXPECT_EQ(cfg->children[1].relativeDn.str(), "cn=x, cn=missing");
  f.add(dn("cn=SSL, cn=Configuration"), mods); // merges
  EXPECT_EQ(f.root.find(dn("cn=SSL, cn=Configuration"))->attributes.find("cn")->values.values.size(),
            2u);

  char *bogus[] = {const_cast<char *>("1234"), nullptr};
  LDAPMod delPort = {LDAP_MOD_DELETE, const_cast<char *>("orv-slapdPort"), {bogus}, nullptr};
  LDAPMod *del[] = {&delPort, nullptr};
  f.modify(dn("cn=Configuration"), del); // absent value: nothing happens
  EXPECT_NE(cfg->attributes.find("orv-slapdPort"), cfg->attributes.attrs.end());
  char *p389[] = {const_cast<char *>("389"), nullptr};
  delPort.mod_values = p389;
  f.modify(dn("cn=Configuration"), del); // last value: attribute goes
  EXPECT_EQ(cfg->attributes.find("orv-slapdPort"), cfg->attributes.attrs.end());
  LDIF_Exception e = raised([&] { f.modify(dn("cn=Configuration"), del); });
  EXPECT_EQ(e.ldapErr, 16);
  EXPECT_EQ(e.attrValue, "389");

  LDAPMod repNone = {LDAP_MOD_REPLACE, const_cast<char *>("orv-slapdPort"), {nullptr}, nullptr};
  LDAPMod *rep[] = {&repNone, nullptr};
  f.modify(dn("cn=Configuration"), rep);
  EXPECT_EQ(cfg->attributes.find("orv-slapdPort"), cfg->attributes.attrs.end());
  char *p70000[] = {const_cast<char *>("70000"), nullptr};
  repNone.mod_values = p70000;
  LDIF_Exception range = raised([&] { f.modify(dn("cn=Configuration"), rep); });
  EXPECT_EQ(range.ldapErr, 21);
  EXPECT_EQ(range.extErr, 1015);
  EXPECT_EQ(raised([&] { f.modify(dn("cn=absent"), rep); }).ldapErr, 32);
  LDAPMod odd = {7, const_cast<char *>("cn"), {nullptr}, nullptr};
  LDAPMod *oddMods[] = {&odd, nullptr};
  EXPECT_EQ(raised([&] { f.modify(dn("cn=Configuration"), oddMods); }).extErr, 1010);

  EXPECT_EQ(raised([&] { f.erase(dn("cn=Configuration"), false); }).ldapErr, 66);
  f.erase(dn("cn=x, cn=missing, cn=Configuration"), false); // below its nearest ancestor
  EXPECT_EQ(cfg->children.size(), 1u);
  EXPECT_EQ(raised([&] { f.erase(dn("cn=nothing, cn=Configuration"), false); }).ldapErr, 32);
  EXPECT_NE(raised([&] { f.erase(dn(""), true); }).ldapErr, 0);
  f.erase(dn("cn=Configuration"), true);
  EXPECT_TRUE(f.root.children.empty());

  // Attributes other than version and charset never reach the top level.
  EXPECT_EQ(raised([&] { f.add(dn(""), mods); }).ldapErr, 65);
}

TEST(EntryTree, AncestorsArrivingLateAdoptTheirDescendants) {
  LDIF_Entry root;
  LDIF_Entry a(dn("cn=a, cn=b")), b(dn("cn=b")), x(dn("cn=x, cn=y, cn=z")), z(dn("cn=z"));
  root += a;
  root += b;
  ASSERT_EQ(root.children.size(), 1u);
  EXPECT_EQ(root.children[0].children.at(0).relativeDn.str(), "cn=a");
  root += z;
  root += x;
  EXPECT_EQ(root.find(dn("cn=x, cn=y, cn=z"))->relativeDn.str(), "cn=x, cn=y");
  EXPECT_EQ(root.find(dn("cn=y, cn=z")), nullptr);
  LDIF_Entry stray(dn("cn=q"));
  EXPECT_EQ(raised([&] { root.children[0] += stray; }).ldapErr, 80);
  LDIF_Line notDn;
  notDn.kind = LDIF_Line::comment;
  EXPECT_EQ(raised([&] { LDIF_Entry e(notDn, LDIF_Comment()); }).msg,
            "Illegal constructor LDIF_Entry( LDIF_Line::comment );");
}

TEST_F(FileTest, TreeViewInBothDrawings) {
  spit(path, "dn: cn=Configuration\n\ndn: cn=SSL, cn=Configuration\n\n"
             "dn: cn=Front End, cn=Configuration\n\n"
             "dn: cn=x, cn=y, cn=Front End, cn=Configuration\n\n");
  LDIF_File f(path, "", nullptr);
  EXPECT_EQ(f.treeView(false), "\n- cn=Configuration (suffix)\n"
                               "    |\n    +- cn=SSL\n"
                               "    |\n    +- cn=Front End\n"
                               "         |\n         +- cn=x, cn=y *\n"
                               "\n* the following entries are undefined:\n"
                               "cn=y, cn=Front End, cn=Configuration\n");
  std::string oem = f.treeView(true);
  EXPECT_NE(oem.find("\xC4 cn=Configuration (suffix)\n"), std::string::npos);
  EXPECT_NE(oem.find("    \xC3\xC4 cn=SSL\n"), std::string::npos);
  EXPECT_NE(oem.find("    \xC0\xC4 cn=Front End\n"), std::string::npos);
  EXPECT_EQ(oem.find("|"), std::string::npos);
}

} // namespace
