// split_test.cpp - the split driver with the hash and crypto actors: where
// each entry goes (checked against an independent script of the hash), the
// bytes of the output files, and the failures with their line numbers.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <set>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "admin/cmdtools/tests/cmdtools_test_util.h"
#include "splitsetup/include/dd_referrals.h"
#include "splitsetup/include/hash_actor.h"
#include "splitsetup/include/ldif_split.h"
#include "splitsetup/include/split_run.h"
#include "splitsetup/tests/split_test_util.h"

namespace {

PropertyGroups servers(const std::vector<std::string>& files) {
  PropertyGroups g;
  int i = 0;
  for (const std::string& f : files) g.push_back({{"url", "ldap://h" + std::to_string(++i)}, {"file", f}});
  return g;
}

// The partition numbers the independent script computes for the RDNs.
std::vector<int> scriptPartitions(int n, const std::vector<std::string>& rdns) {
  std::string cmd = "python3 " + std::string(WEV_SPLIT_TEST_DIR) + "/elf_hash.py " + std::to_string(n);
  for (const std::string& r : rdns) cmd += " '" + r + "'";
  std::string out;
  EXPECT_EQ(wevtest::runCommand(cmd, &out), 0) << out;
  std::istringstream in(out);
  std::vector<int> v;
  int x;
  while (in >> x) v.push_back(x);
  return v;
}

std::vector<std::string> filesOf(LdifActor& a, const std::string& dn) {
  std::unique_ptr<std::vector<std::string>> f(a.getOutputFilename(dn));
  return *f;
}

TEST(DnHelpers, ParentsAncestorsAndGeneratedNames) {
  std::unique_ptr<std::string> p(nLdifActor::getParent("uid=1, ou=people,o=example"));
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, "OU=people,O=example");
  EXPECT_EQ(nLdifActor::getParent("o=example"), nullptr);
  p.reset(nLdifActor::getParent("cn=a\\,b,o=x"));
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, "O=x");
  p.reset(nLdifActor::getParent("cn=a+sn=b,ou=c\\,d,o=x"));
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, "OU=c\\,d,O=x");

  LdifEntry e;
  e.setName("uid=1,ou=people,o=example");
  EXPECT_TRUE(e.hasAncestor("o=example"));
  EXPECT_TRUE(e.hasAncestor("OU=people, o=example"));
  EXPECT_FALSE(e.hasAncestor("uid=1,ou=people,o=example"));
  EXPECT_FALSE(e.hasAncestor("o=other"));
  EXPECT_TRUE(e.hasParent("ou=people,o=example"));
  EXPECT_FALSE(e.hasParent("o=example"));
  EXPECT_FALSE(e.hasParent(static_cast<const char*>(nullptr)));

  // The copy-free parent agrees with the library's on every form, and an
  // escaped comma ends no RDN.
  for (const std::string ndn : {"CN=a,O=x", "O=x", "", "CN=a\\,b,O=x", "CN=a\\\\,O=x", "CN=a\\", "CN=a,",
                                "CN=a+SN=b,OU=c\\,d,O=x"}) {
    std::unique_ptr<std::string> lib(nLdifActor::getParentOfNormalized(ndn));
    EXPECT_EQ(std::string(nLdifActor::parentView(ndn)), lib ? *lib : "") << ndn;
  }
  EXPECT_TRUE(nLdifActor::isBelowNormalized("CN=a,OU=b,O=x", "O=x"));
  EXPECT_TRUE(nLdifActor::isBelowNormalized("CN=a,OU=b,O=x", "OU=b,O=x"));
  EXPECT_FALSE(nLdifActor::isBelowNormalized("CN=a\\,OU=b,O=x", "OU=b,O=x"));
  EXPECT_FALSE(nLdifActor::isBelowNormalized("OU=b,O=x", "OU=b,O=x"));
  EXPECT_FALSE(nLdifActor::isBelowNormalized("OU=b,O=x", "CN=a,OU=b,O=x"));

  EXPECT_EQ(nLdifActor::generateOutputFilename(3), "server03.ldif");
  EXPECT_EQ(nLdifActor::generateOutputFilename(123), "server12.ldif");
  std::string bad = "not a dn";
  EXPECT_EQ(nLdifActor::normalizeDn(bad), "");
}

// The light normal form upper-cases types and keeps values, so CN=abc and
// CN=ABC hash differently; every entry below one child of the base goes
// where that child goes; the base and what lies above it go everywhere.
TEST(HashActor, RoutesByTheHashOfTheRdnBelowTheBase) {
  HashActor four("O=corp", servers({"1", "2", "3", "4"}));
  HashActor three("OU=b,O=corp", servers({"1", "2", "3"}));
  EXPECT_EQ(filesOf(four, "cn=abc,o=corp"), std::vector<std::string>{"3"});
  EXPECT_EQ(filesOf(four, "cn=ABC,o=corp"), std::vector<std::string>{"1"});
  EXPECT_EQ(filesOf(three, "ou=sales,ou=b,o=corp"), std::vector<std::string>{"3"});
  EXPECT_EQ(filesOf(four, "cn=x,cn=abc,o=corp"), std::vector<std::string>{"3"});
  EXPECT_EQ(filesOf(four, "cn=y,cn=z,cn=abc,o=corp"), std::vector<std::string>{"3"});
  EXPECT_EQ(filesOf(four, "O=corp"), (std::vector<std::string>{"1", "2", "3", "4"}));
  EXPECT_EQ(filesOf(three, "o=corp"), (std::vector<std::string>{"1", "2", "3"}));
  // Outside the subtree (never handed over by the driver): one empty name.
  EXPECT_EQ(filesOf(three, "cn=q,o=other"), std::vector<std::string>{""});

  // A table of RDNs, bytes above 0x7F among them, against the script.
  const std::vector<std::string> rdns = {"CN=a", "CN=Zoe", "UID=user0042", "CN=\xc3\xa9t\xc3\xa9",
                                         "OU=sales", "CN=a very long value that rotates the hash many times",
                                         "CN=x\\,y"};
  for (int n : {1, 3, 4, 7}) {
    SCOPED_TRACE(n);
    std::vector<std::string> files;
    for (int i = 1; i <= n; ++i) files.push_back(std::to_string(i));
    HashActor a("O=corp", servers(files));
    // The library takes the RDN from the last comma before the base, an
    // escaped one too: "CN=x\\,y" hashes as "y".
    std::vector<std::string> hashed;
    for (const std::string& r : rdns) hashed.push_back(r.substr(r.rfind(',') + 1));
    const std::vector<int> expected = scriptPartitions(n, hashed);
    ASSERT_EQ(expected.size(), rdns.size());
    for (size_t i = 0; i < rdns.size(); ++i)
      EXPECT_EQ(filesOf(a, rdns[i] + ",O=corp"), std::vector<std::string>{std::to_string(expected[i])}) << rdns[i];
  }
}

class Split : public splittest::InTempDir {
 protected:
  // Splits input.ldif with the actors of the factory over bases.
  void split(const std::string& input, const std::vector<std::pair<std::string, std::vector<std::string>>>& bases,
             int startLine = 0) {
    write("input.ldif", input);
    actors.clear();
    owned.clear();
    std::set<std::string> all;
    for (const auto& [base, files] : bases) {
      std::string b = base;
      nLdifActor::normalizeDn(b);
      owned.push_back(std::make_unique<HashActor>(b, servers(files)));
      actors[b] = owned.back().get();
      all.insert(files.begin(), files.end());
    }
    owned.push_back(std::make_unique<CryptoActor>(cryptoDN, std::vector<std::string>(all.begin(), all.end())));
    actors[cryptoDN] = owned.back().get();
    ldifsplit::ldifSplit("input.ldif", actors, "parent.ldif", "", startLine);
  }
  std::map<std::string, LdifActor*> actors;
  std::vector<std::unique_ptr<LdifActor>> owned;
};

TEST_F(Split, WritesEachEntryToItsFilesWithTheHeaderAndOneBlankLineBetween) {
  split("version: 1\n\n# a comment\ndn: o=corp\nobjectclass: organization\n\n"
        "dn: ou=b,o=corp\nou: b\n# inside\n\n"
        "dn: cn=abc,\n ou=b,o=corp\ncn: abc\ndescription: one\n two\n three\n\n"
        "dn:: Y249w6l0w6ksb3U9YixvPWNvcnA=\ncn:: w6l0w6k=\r\n\n"
        "dn: CN=LOCALHOST\ncn: localhost\n\n"
        "dn: cn=key,CN=LOCALHOST\ncn: key\n",
        {{"ou=b,o=corp", {"s1", "s2", "s3"}}, {"o=x", {"s1", "x2"}}});
  const std::vector<int> p = scriptPartitions(3, {"CN=abc", "CN=\xc3\xa9t\xc3\xa9"});
  ASSERT_EQ(p.size(), 2u);
  const std::string local = "\ndn: CN=LOCALHOST\ncn: localhost\n\ndn: cn=key,CN=LOCALHOST\ncn: key\n";
  // Every file ends with an empty line after its last entry.
  EXPECT_EQ(read("parent.ldif"), "version: 1\n\n\ndn: o=corp\nobjectclass: organization\n\n");
  for (int s = 1; s <= 3; ++s) {
    SCOPED_TRACE(s);
    std::string expected = "version: 1\n\n\ndn: ou=b,o=corp\nou: b\n";
    if (p[0] == s) expected += "\ndn: cn=abc,ou=b,o=corp\ncn: abc\ndescription: one\n two\n three\n";
    // A DN given in base64 stays base64 (its bytes are no safe string).
    if (p[1] == s) expected += "\ndn:: Y249w6l0w6ksb3U9YixvPWNvcnA=\ncn:: w6l0w6k=\r\n";
    EXPECT_EQ(read("s" + std::to_string(s)), expected + local + "\n");
  }
  // The file of the other base got only the server-local entries; s1 holds
  // them once although both bases name it.
  EXPECT_EQ(read("x2"), "version: 1\n\n" + local + "\n");
}

TEST_F(Split, EmptyAndCommentOnlyInputsCreateNoFile) {
  for (const char* input : {"", "# only\n# comments\n\n\n", "version: 1\n"}) {
    split(input, {{"o=x", {"a"}}});
    EXPECT_FALSE(exists("a"));
    EXPECT_FALSE(exists("parent.ldif"));
  }
}

// Failures carry the number of the last physical line of the logical line
// that failed; a rejected line prints message 33, an empty DN does not.
TEST_F(Split, FailuresReportTheirLine) {
  struct Case {
    const char* what;
    std::string input;
    int line;
    bool message33;
  };
  const Case cases[] = {
      {"line without a colon", "dn: o=a\ncn: a\nbroken line\n", 3, true},
      {"folded attribute line in error", "dn: o=a\ncn: a\nbad type!: x\n y\n z\n", 5, true},
      {"bad base64", "dn: o=a\ncn:: %%%%\n", 2, true},
      {"empty dn", "# c\n\ndn:\ncn: a\n", 3, false},
      {"dn that is no DN", "dn: just text\n", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cmdtest::StderrCapture err;
    try {
      split(c.input, {{"o=x", {"a"}}});
      ADD_FAILURE() << "no exception";
    } catch (const ldifsplit::LdifSplitException& e) {
      EXPECT_EQ(e.line, c.line);
      EXPECT_EQ(e.message, "Invalid LDIF line detected");
    }
    const std::string text = err.text();
    const std::string m33 = "QMZDDS033E Invalid line: '" + std::to_string(c.line) + "' in LDIF File: 'input.ldif'.";
    EXPECT_EQ(text.find(m33) != std::string::npos, c.message33) << text;
  }
  try {
    ldifsplit::ldifSplit("nosuch.ldif", {}, "parent.ldif", "", 0);
    ADD_FAILURE();
  } catch (const ldifsplit::LdifSplitException& e) {
    EXPECT_EQ(e.line, 0);
    EXPECT_EQ(e.message, "Error opening input file");
  }
  // An output that cannot be created.
  try {
    split("dn: o=a\n", {{"o=x", {"a"}}});
    ldifsplit::ldifSplit("input.ldif", {}, "nodir/parent.ldif", "", 0);
    ADD_FAILURE();
  } catch (const ldifsplit::LdifSplitException& e) {
    EXPECT_EQ(e.line, 0);
    EXPECT_EQ(e.message, "error opening nodir/parent.ldif: permission denied or does not exist");
  }
}

TEST_F(Split, AFullDeviceIsAWriteFailureOfThatFile) {
  ASSERT_EQ(access("/dev/full", W_OK), 0) << "no /dev/full to write to";
  ASSERT_EQ(symlink("/dev/full", "full.ldif"), 0);
  try {
    split("dn: o=a\ncn: a\n", {});
    ldifsplit::ldifSplit("input.ldif", {}, "full.ldif", "", 0);
    ADD_FAILURE() << "a lost write reported as success";
  } catch (const ldifsplit::LdifSplitException& e) {
    // The header of a new file.
    EXPECT_EQ(e.message, "full.ldif");
  } catch (const ldifsplit::SplitOutputException& e) {
    EXPECT_EQ(e.message, "full.ldif");
  }
}

TEST_F(Split, EntriesBeforeTheStartLineAreSkipped) {
  split("dn: o=a\ncn: a\n\ndn: o=b\ncn: b\n\ndn: o=c\ncn: c\n", {}, 7);
  EXPECT_EQ(read("parent.ldif"), "version: 1\n\n\ndn: o=c\ncn: c\n\n");
}

class FileHelpers : public splittest::InTempDir {};

TEST_F(FileHelpers, HeadersExceptionsAndModes) {
  write("helper.ldif", "old");
  fclose(openNewLdif<SplitSetupConfigException>("helper.ldif"));
  EXPECT_EQ(wevtest::readFile("helper.ldif"), "version: 1\n\n");
  chmod("helper.ldif", 0600);
  EXPECT_TRUE(isFileReadWritable("helper.ldif"));
  chmod("helper.ldif", 0400);
  EXPECT_FALSE(isFileReadWritable("helper.ldif"));
  unlink("helper.ldif");
  EXPECT_FALSE(isFileReadWritable("helper.ldif"));
  EXPECT_FALSE(isFileReadWritable(nullptr));
  try {
    throwFileOpenException<DDReferralsException>("out.ldif");
  } catch (const DDReferralsException& e) {
    EXPECT_EQ(e.line, 0);
    EXPECT_EQ(e.message, "error opening out.ldif: permission denied or does not exist");
  }
}

class Iterate : public splittest::InTempDir {};

// The actor's own pass: entries end at an empty line or at the end of the
// file; a second dn line drops the undelivered entry; -2 lines are skipped.
TEST_F(Iterate, DeliversCompleteEntries) {
  struct Collect : LdifActor {
    std::vector<std::string> got;
    std::vector<std::string>* doGetOutputFilename(const std::string&) override { return nullptr; }
    void receiveEntry(const LdifEntry& e) override {
      std::string s = e.name();
      for (const auto& [t, v] : const_cast<LdifEntry&>(e).attributes()) s += "|" + t + "=" + v;
      got.push_back(s);
    }
  } a;
  write("in.ldif", "version: 1\n\ndn: o=a\ncn: a\ndn: o=b\ncn: b\n\n# c\ndn: o=c\ncn:: Yw==\n");
  a.doLdifIterate("in.ldif");
  EXPECT_EQ(a.got, (std::vector<std::string>{"O=b|cn=b", "O=c|cn=c"}));
  write("bad.ldif", "dn: o=a\ncn: a\n\ndn: o=b\nno colon here\n");
  try {
    a.doLdifIterate("bad.ldif");
    ADD_FAILURE();
  } catch (const LdifIterateException& e) {
    EXPECT_EQ(e.line, 5);
  }
  EXPECT_THROW(a.doLdifIterate("nosuch.ldif"), LdifIterateException);
}

class Referrals : public splittest::InTempDir {};

TEST_F(Referrals, EachServerFileGetsAReferralToEveryOtherServer) {
  for (const char* f : {"a.ldif", "b.ldif", "c.ldif"}) write(f, "");
  const std::map<std::string, std::string> servers = {
      {"ldap://a", "a.ldif"}, {"ldap://b", "b.ldif"}, {"ldap://c", "c.ldif"}};
  const std::map<std::string, std::string> firstLines = {
      {"dn: ou=a,o=x", "ldap://a"}, {"dn: ou=b,o=x", "ldap://b"}, {"dn: ou=c,o=x", "ldap://c"}};
  cmdtest::StderrCapture err;
  addReferrals(servers, firstLines);
  auto ref = [](const char* x) {
    return std::string("dn: ou=") + x + ",o=x\nobjectclass: referral\nref: ldap://" + x + "\n\n";
  };
  EXPECT_EQ(read("a.ldif"), ref("b") + ref("c"));
  EXPECT_EQ(read("b.ldif"), ref("a") + ref("c"));
  EXPECT_EQ(read("c.ldif"), ref("a") + ref("b"));
  const std::string text = err.text();
  for (const char* f : {"a.ldif", "b.ldif", "c.ldif"})
    EXPECT_NE(text.find(std::string("QMZDDS043I Referral objects successfully written to file '") + f), std::string::npos)
        << text;

  // One server: nothing to write, one message.
  write("a.ldif", "");
  cmdtest::StderrCapture one;
  addReferrals({{"ldap://a", "a.ldif"}}, {});
  EXPECT_EQ(read("a.ldif"), "");
  EXPECT_NE(one.text().find("QMZDDS043I"), std::string::npos);
  one.restore();

  // A missing file stops the writer before that round writes anything.
  unlink("b.ldif");
  write("a.ldif", "");
  write("c.ldif", "");
  cmdtest::StderrCapture missing;
  EXPECT_THROW(addReferrals(servers, firstLines), DDReferralsException);
  EXPECT_NE(missing.text().find("QMZDDS040E Unable to write referral objects to file 'b.ldif'"), std::string::npos);
  EXPECT_EQ(read("a.ldif"), "");
  EXPECT_EQ(read("c.ldif"), "");
}

}  // namespace
