// The parse phase's edge cases, one row each: what the counters, the
// messages and the load files show for an input.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "offline/massimport/tests/loader_env.h"

namespace {

// Feeds small LDIF inputs to the loader's parse phase and compares the outcome of each run with
// what is expected. The helpers below build inputs, options and expected rows, cases() joins them
// into a table, and the first test walks that table. The later tests cover what a row cannot
// express: a run that ends the process, a search inside a load file, a run whose output feeds the
// next, and a lowered descriptor limit. kUnits supplies the parents for the entries under test; it
// has to stay an array, because one case uses sizeof kUnits - 1 to cut it off again.
const char kUnits[] =
    "dn: o=example\nobjectclass: organization\no: example\n\n"
    "dn: ou=units,o=example\nobjectclass: organizationalUnit\nou: units\n\n";

// Builds one complete record. The last newline is the blank line that ends it, so more must hold
// whole lines that each end in a newline; otherwise the next record would run into this one. The
// case of the missing blank line is therefore written out by hand.
std::string person(const std::string& cn, const std::string& more = "") {
  return "dn: cn=" + cn + ",ou=units,o=example\nobjectclass: person\ncn: " + cn + "\nsn: s\n" + more + "\n";
}

struct Case {
  const char* name;
  std::string ldif;
  mitest::Options options;
  // Not derivable from nerror: a rejected boolean gives 0 with one error, a member value over its
  // column gives 65, and a second suffix entry gives -1.
  int rc;
  // Both count entries, and the two of kUnits are included: an input of kUnits and one rejected
  // person expects 1 and 2.
  int nerror, nsuccess;
  // Searched for anywhere in the error output, so further messages do not fail a row.
  std::vector<std::string> messages;  // identifiers that must be printed
  // load file -> its whole text; "-" the file must not be there
  std::vector<std::pair<std::string, std::string>> files;
  // Set for the localhost case, whose input has four records but expects two attempts: the
  // localhost entries are left out of the counts.
  int attempts = -1;  // -1: not checked
};

// With maxErrors at 1 the run ends at the first rejected entry. A row that expects entries after a
// bad one to load has to raise it, as the rows with opt(0, 5) do. A schemaCheck of 2 is the mode
// that checks and writes no load file.
mitest::Options opt(int schemaCheck = 0, int maxErrors = 1, int processAcl = 1) {
  mitest::Options o;
  o.schemaCheck = schemaCheck;
  o.maxErrors = maxErrors;
  o.processAcl = processAcl;
  // Identifiers are handed out in input order, so o=example is 100, ou=units is 101 and the first
  // entry after kUnits is 102. The expected rows spell these numbers out; changing this value or
  // the entries of kUnits means changing them all.
  o.firstEid = 100;
  return o;
}

// While tags are off, a tagged attribute rejects its entry: with "sn;lang-de: s" the person fails
// and only the two kUnits entries succeed.
mitest::Options noLangTags() {
  mitest::Options o = opt();
  o.langTags = 0;
  return o;
}

// The text holds a UUID and a time for each entry, in input order. The case with three pairs
// spoils the third time, so the two kUnits entries load and the person fails.
mitest::Options stamps(const std::string& text) {
  mitest::Options o = opt();
  o.timestamps = text;
  return o;
}

// A group holding the one member value v, and the row the loader writes
// for it (entry 102): the value, its first 240 bytes, its reversed tail and
// the LDIF line of v, or nothing where that line overflows the column.
std::string groupWith(const std::string& v) {
  // Returns a whole input, kUnits included, which is what makes the group entry 102. Joining two
  // results would repeat the suffix, so the case that does this removes the prefix from the second
  // one.
  return std::string(kUnits) + "dn: cn=g,ou=units,o=example\nobjectclass: groupOfNames\ncn: g\nmember: " + v +
         "\n\n";
}
std::string memberRow(const std::string& norm, size_t truncated, const std::string& v) {
  // norm must already be in the stored form, upper case with the delimiter doubled, and must not
  // be shorter than truncated, or the subtraction wraps and substr throws. With 240 bytes the tail
  // is the whole value; with 241 it starts at byte 1, so the leading C of "CN=" is missing from
  // the reversed column.
  const std::string tail = norm.substr(norm.size() - truncated);
  char* line = ldif_type_and_value("member", v.c_str(), static_cast<int>(v.size()));
  // The limit applies to the whole LDIF line, not to the value. A value of 1000 bytes still fits
  // its own column, but "member: " in front takes the line past 1000, so the last column is left
  // empty and the row ends in a comma.
  std::string given = line && strlen(line) <= 1000 ? "|" + std::string(line) + "|" : "";
  free(line);
  return "102,|" + norm + "|,|" + norm.substr(0, truncated) + "|,|" + std::string(tail.rbegin(), tail.rend()) + "|," +
         given + "\n";
}

// A nested group below ou=units naming the groups of children.
std::string nested(const std::string& cn, std::vector<std::string> children = {}) {
  // A group's identifier follows from its place in the input. In the diamond p, a, b, d become 102
  // to 105, and the expected ldap_grp_desc row "102,105,2" reads as ancestor, descendant and
  // number of paths, here one through a and one through b.
  std::string out = "dn: cn=" + cn + ",ou=units,o=example\nobjectclass: container\nobjectclass: orv-nestedGroup\ncn: " + cn +
                    "\n";
  // A child may be named before its own record appears; the parents-first case relies on this. A
  // link that closes a cycle rejects the entry that brings it, be it the group itself or a later
  // one.
  for (const std::string& c : children) out += "orv-memberGroup: cn=" + c + ",ou=units,o=example\n";
  return out + "\n";
}

std::vector<Case> cases() {
  const std::string dn1001 = "cn=" + std::string(997, 'x') + ",o=example";  // 1001 normalised
  // The single b at the front shows which end a column loses. At 240 bytes the reversed column
  // still ends in B; at 241 the truncated column keeps B and drops the last A, while the reversed
  // one holds 240 A and no B.
  const std::string t240 = "b" + std::string(239, 'a'), t241 = "b" + std::string(240, 'a');
  return {
      {"parent after its child", std::string(kUnits) +
           "dn: cn=y,ou=x,o=example\nobjectclass: person\ncn: y\nsn: s\n\n"
           "dn: ou=x,o=example\nobjectclass: organizationalUnit\nou: x\n\n",
       opt(0, 5), 0, 1, 3, {"QMZBLK070E", "QMZBLK003E"}, {}},
      {"suffix twice", std::string(kUnits) + "dn: o=example\nobjectclass: organization\no: example\n\n", opt(), -1,
       1, 0, {"QMZRDB051E", "QMZBLK044I"}, {{"ldap_entry", "-"}}},
      {"one DN twice", std::string(kUnits) + person("a") + person("a"), opt(0, 5), 0, 1, 3,
       {"QMZBLK059E"}, {}},
      {"a DN of 1001 characters", "dn: " + dn1001 + "\nobjectclass: person\ncn: x\nsn: s\n\n", opt(), -1, 1, 0,
       {"QMZBLK052E"}, {{"ldap_entry", "-"}, {"ldap_desc", "-"}}},
      {"a missing blank line", std::string(kUnits) +
           "dn: cn=a,ou=units,o=example\nobjectclass: person\ncn: a\nsn: s\n"
           "dn: cn=b,ou=units,o=example\nobjectclass: person\ncn: b\nsn: s\n\n",
       opt(0, 5), 0, 1, 2, {"QMZBLK046E"}, {}},
      {"the localhost DNs", std::string(kUnits) +
           "dn: cn=localhost\nobjectclass: container\ncn: localhost\n\n"
           "dn: cn=crypto,cn=localhost\nobjectclass: container\ncn: crypto\n\n",
       opt(), 0, 0, 2, {}, {}, 2},
      {"an operational attribute twice", std::string(kUnits) +
           person("a", "creatorsName: cn=x\ncreatorsName: cn=y\n") + person("b"),
       opt(0, 5), 0, 1, 3, {"QMZBLK153E", "QMZBLK152E"}, {}},
      {"an invalid operational attribute", std::string(kUnits) + person("a", "modifyTimestamp: yesterday\n"),
       opt(0, 5), 0, 1, 2, {"QMZBLK154E", "QMZBLK152E"}, {}},
      {"a failed entry's operational attributes stay with it",
       std::string(kUnits) + person("a", "creatorsName: cn=x\nnoSuchType: 1\n") +
           person("b", "creatorsName: cn=z\n"),
       opt(0, 5), 0, 1, 3, {"QMZBLK065E"}, {}},
      {"-E 5 stops at the fifth error", std::string(kUnits) + person("e1", "bad1: x\n") + person("e2", "bad2: x\n") +
           person("ok1") + person("e3", "bad3: x\n") + person("e4", "bad4: x\n") + person("e5", "bad5: x\n") +
           person("late"),
       opt(0, 5), 0, 5, 3, {"QMZBLK065E"}, {}},
      {"-S only checks and writes nothing",
       std::string(kUnits) + person("a", "userpassword: s1\n") + person("b", "pwdMustChange: yes\n") +
           person("c", "description: " + std::string(1025, 'd') + "\n"),
       opt(2, 5), 0, 2, 3, {"QMZBLK046E", "QMZBLK068E", "QMZBLK003E"},
       {{"ldap_entry", "-"}, {"ldap_desc", "-"}, {"aclsrc", "-"}, {"cn", "-"}, {"objectClass", "-"}}},
      {"-A no: no ACL rows, sources -1",
       std::string(kUnits) + person("a", "aclentry: group:CN=ANYBODY:normal:rsc\nentryowner: access-id:CN=ADMIN\n"),
       opt(0, 1, 0), 0, 0, 3, {},
       {{"aclperm", "-"}, {"aclprop", "-"}, {"entryowner", "-"}, {"aclsrc", "100,-1,-1\n101,-1,-1\n102,-1,-1\n"}}},
      {"boolean, integer and time rows", std::string(kUnits) +
           person("a", "pwdMustChange: TRUE\nuidNumber: -7\nchangeTime: 20240102030405.5Z\n") +
           person("b", "pwdMustChange: false\nuidNumber:\nchangeTime: 20240102030405.0000001Z\n"),
       opt(), 0, 0, 4, {},
       {{"pwdMustChange", "102,1\n103,0\n"}, {"uidNumber", "102,-7\n103,0\n"},
        {"changeTime", "102,2024-01-02-03.04.05.500000\n103,2024-01-02-03.04.05.000000\n"}}},
      {"a boolean that is no boolean", std::string(kUnits) + person("a", "pwdMustChange: yes\n"), opt(), 0, 1, 2,
       {"QMZBLK003E"}, {}},
      {"a boolean given twice", std::string(kUnits) + person("a", "pwdMustChange: TRUE\npwdMustChange: FALSE\n"),
       opt(), 0, 1, 2, {"QMZBLK003E"}, {}},
      {"240 and 241 bytes of text", std::string(kUnits) + person("a", "description: " + t240 + "\n") +
           person("b", "description: " + t241 + "\n"),
       opt(), 0, 0, 4, {},
       {{"description", "102,|" + std::string("B") + std::string(239, 'A') + "|,|B" + std::string(239, 'A') + "|,|" +
                            std::string(239, 'A') + "B|\n103,|B" + std::string(240, 'A') + "|,|B" +
                            std::string(239, 'A') + "|,|" + std::string(240, 'A') + "|\n"}}},
      // mail is kept reversed: its table has no truncated column however
      // long the value (schema checking off: person does not allow mail).
      {"a value of a reversed type over 240 bytes", std::string(kUnits) +
           person("a", "mail: " + std::string(245, 'm') + "@x.org\n"),
       opt(), 0, 0, 3, {},
       {{"mail", "102,|" + std::string(245, 'M') + "@X.ORG|,|GRO.X@" + std::string(245, 'M') + "|\n"}}},
      {"propagation without an ACL", std::string(kUnits) + person("a", "aclpropagate: FALSE\n"), opt(), 0, 1, 2,
       {"QMZBLK049E"}, {}},
      {"a classic and a filter ACL together", std::string(kUnits) +
           person("a", "aclentry: group:CN=ANYBODY:normal:rsc\n"
                       "orv-filteraclentry: group:CN=ANYBODY:(cn=a):normal:rsc\n"),
       opt(), 0, 1, 2, {"QMZBLK049E"}, {}},
      {"a subject DN holding the delimiter", std::string(kUnits) +
           person("a", "aclentry: access-id:CN=X|Y,O=EXAMPLE:normal:rsc\nentryowner: access-id:CN=X|Y,O=EXAMPLE\n"),
       opt(), 0, 0, 3, {},
       {{"aclperm", "102,|CN=X||Y,O=EXAMPLE|,|CN=X||Y,O=EXAMPLE|,1,1,13,||,0,||\n"},
        {"entryowner", "102,|CN=X||Y,O=EXAMPLE|,|CN=X||Y,O=EXAMPLE|,1\n"}}},
      {"a language tag while the tags are off", std::string(kUnits) + person("a", "sn;lang-de: s\n"), noLangTags(), 0,
       1, 2, {"QMZCOM013E", "QMZBLK003E"}, {}},
      {"member rows: every value in the file, the first one in the entry",
       std::string(kUnits) + "dn: cn=g,ou=units,o=example\nobjectclass: groupOfNames\ncn: g\n"
                             "member: cn=a,ou=units,o=example\nmember: CN=B|C, OU=units,o=example\n\n" +
           "dn: cn=u,ou=units,o=example\nobjectclass: groupOfUniqueNames\ncn: u\n"
           "uniquemember: cn=a,ou=units,o=example\n\n",
       opt(), 0, 0, 4, {},
       {{"member", "102,|CN=A,OU=UNITS,O=EXAMPLE|,|CN=A,OU=UNITS,O=EXAMPLE|,|ELPMAXE=O,STINU=UO,A=NC|,"
                   "|member: cn=a,ou=units,o=example\n|\n"
                   "102,|CN=B||C,OU=UNITS,O=EXAMPLE|,|CN=B||C,OU=UNITS,O=EXAMPLE|,|ELPMAXE=O,STINU=UO,C||B=NC|,"
                   "|member: CN=B||C, OU=units,o=example\n|\n"},
        {"uniqueMember", "103,|CN=A,OU=UNITS,O=EXAMPLE|,|CN=A,OU=UNITS,O=EXAMPLE|,|ELPMAXE=O,STINU=UO,A=NC|,"
                         "|uniquemember: cn=a,ou=units,o=example\n|\n"}}},
      {"a member value of 240 bytes", groupWith("cn=" + std::string(237, 'm')), opt(), 0, 0, 3, {},
       {{"member", memberRow("CN=" + std::string(237, 'M'), 240, "cn=" + std::string(237, 'm'))}}},
      {"a member value of 241 bytes", groupWith("cn=" + std::string(238, 'm')), opt(), 0, 0, 3, {},
       {{"member", memberRow("CN=" + std::string(238, 'M'), 240, "cn=" + std::string(238, 'm'))}}},
      {"a member value as long as its column", groupWith("cn=" + std::string(997, 'm')), opt(), 0, 0, 3, {},
       {{"member", memberRow("CN=" + std::string(997, 'M'), 240, "cn=" + std::string(997, 'm'))}}},
      {"a member value one byte over its column", groupWith("cn=" + std::string(998, 'm')), opt(), 65, 1, 2,
       {"QMZBLK068E", "QMZBLK116E"}, {}},
      {"-S only checks member values and writes nothing",
       groupWith("cn=a,ou=units,o=example") + groupWith("cn=" + std::string(998, 'm')).substr(sizeof kUnits - 1),
       opt(2), 65, 1, 3, {"QMZBLK068E"}, {}},
      {"nested groups loaded children first", std::string(kUnits) + nested("d") + nested("c", {"d"}) + nested("p", {"c"}),
       opt(), 0, 0, 5, {}, {{"ldap_grp_desc", "103,102,1\n104,102,1\n104,103,1\n"}}},
      {"nested groups loaded parents first", std::string(kUnits) + nested("p", {"c"}) + nested("c", {"d"}) + nested("d"),
       opt(), 0, 0, 5, {}, {{"ldap_grp_desc", "102,103,1\n102,104,1\n103,104,1\n"}}},
      {"a diamond counts two paths", std::string(kUnits) + nested("p", {"a", "b"}) + nested("a", {"d"}) +
           nested("b", {"d"}) + nested("d"),
       opt(), 0, 0, 6, {},
       {{"ldap_grp_desc", "102,103,1\n102,104,1\n102,105,2\n103,105,1\n104,105,1\n"}}},
      {"a group naming itself", std::string(kUnits) + nested("p", {"p"}), opt(), 0, 1, 2, {"QMZBLK003E"},
       {{"ldap_grp_desc", "-"}}},
      {"a cycle closed when its group arrives", std::string(kUnits) + nested("a", {"b"}) + nested("b", {"a"}),
       opt(), 0, 1, 3, {"QMZBLK003E"}, {}},
      {"a member with a language tag", std::string(kUnits) +
           "dn: cn=g,ou=units,o=example\nobjectclass: groupOfNames\ncn: g\nmember;lang-de: cn=a\n\n",
       opt(), 0, 1, 2, {"QMZBLK126E"}, {{"member", "-"}}},
      {"an entry UUID shorter than 36 characters", std::string(kUnits) + person("a", "orv-entryUUID: 1234\n"), opt(),
       0, 1, 2, {"QMZBLK046E"}, {}},
      {"a time stamp token over 26 characters",
       std::string(kUnits) + person("a"),
       stamps("00000000-0000-4000-8000-000000000001 2024-01-01-00.00.00.000000\n"
              "00000000-0000-4000-8000-000000000002 2024-01-01-00.00.00.000000\n"
              "00000000-0000-4000-8000-000000000003 2024-01-01-00.00.00.0000000000\n"),
       0, 1, 2, {"QMZBLK003E"}, {}},
      {"a Latin-1 input", "version: 1\ncharset: ISO-8859-1\n\n" + std::string(kUnits) +
           person("a", "description: caf\xe9\n"),
       opt(), 0, 0, 3, {}, {{"description", "102,|CAF\xc3\x89|,|CAF\xc3\x89|,|\xc3\x89" "FAC|\n"}}},
      // mail's column is longer than 240 bytes, but it has a reverse
      // index: the store's table holds the value and that reversed only.
      {"a reverse-indexed type with a long column", std::string(kUnits) + person("a", "mail: Ann@Example.COM\n"),
       opt(), 0, 0, 3, {}, {{"mail", "102,|ANN@EXAMPLE.COM|,|MOC.ELPMAXE@NNA|\n"}}},
      {"an unknown charset", "version: 1\ncharset: NO-SUCH\n\n" + std::string(kUnits), opt(), 0, 0, 2,
       {"QMZBLK011E"}, {}},
  };
}

TEST(ParseEdges, TableOfCases) {
  for (const Case& c : cases()) {
    // The checks below do not stop the loop, so this name is what ties a failure to its row.
    SCOPED_TRACE(c.name);
    mitest::Run r = mitest::parse(c.ldif, c.options);
    EXPECT_EQ(r.rc, c.rc) << r.stderrText;
    EXPECT_EQ(r.nerror, c.nerror) << r.stderrText;
    EXPECT_EQ(r.nsuccess, c.nsuccess) << r.stderrText;
    if (c.attempts >= 0) EXPECT_EQ(r.nattempt, c.attempts);
    for (const std::string& m : c.messages) EXPECT_NE(r.stderrText.find(m), std::string::npos) << m << "\n" << r.stderrText;
    // A load file that a row does not list goes unchecked, and an absent file that should have
    // text is seen as empty and fails the comparison.
    for (const auto& [file, text] : c.files) {
      if (text == "-")
        EXPECT_EQ(r.files.count(file), 0u) << file;
      else
        EXPECT_EQ(r.files[file], text) << file;
    }
    // Covers files the row did not think of. Rows in this mode may list files only with "-", since
    // the lookup by operator[] above would add an entry to the map and make it non-empty. The name
    // is read only when the check fails, so begin() is not dereferenced on an empty map.
    if (c.options.schemaCheck == 2) EXPECT_TRUE(r.files.empty()) << r.files.begin()->first;
  }
}

// With nested groups switched off, a group link in the input ends the run
// with 53 (its message goes to the run's captured error stream); groups
// without links load as before.
TEST(ParseEdges, NestedGroupsSwitchedOff) {
  mitest::Options off = opt();
  off.nestedGroups = 0;
  mitest::Run r = mitest::parse(std::string(kUnits) + nested("d"), off);
  EXPECT_EQ(r.nsuccess, 3) << r.stderrText;
  EXPECT_EQ(r.files.count("ldap_grp_desc"), 0u);
  // Has to be set before EXPECT_EXIT. This style starts the test program afresh for the child,
  // which runs this test again up to the statement, instead of continuing from a bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The empty pattern matches any error text, so only the exit code is checked.
  EXPECT_EXIT(mitest::parse(std::string(kUnits) + nested("d") + nested("c", {"d"}), off),
              ::testing::ExitedWithCode(53), "");
}

// The operational attributes of an entry that failed before its rows were
// written do not carry over: the next entry names its own creator.
TEST(ParseEdges, TheNextEntryKeepsItsOwnCreator) {
  // The bad attribute comes after creatorsName, so the creator has been read by the time cn=a is
  // rejected. The error limit of 5 lets the run go on to cn=b.
  mitest::Run r = mitest::parse(std::string(kUnits) + person("a", "creatorsName: cn=x\nnoSuchType: 1\n") +
                                    person("b", "creatorsName: cn=z\n"),
                                opt(0, 5));
  // The creator column directly follows the DN column, so this one string ties CN=Z to the entry
  // of cn=b.
  EXPECT_NE(r.files["ldap_entry"].find("|CN=B,OU=UNITS,O=EXAMPLE|,|CN=Z|"), std::string::npos) << r.files["ldap_entry"];
  EXPECT_EQ(r.files["ldap_entry"].find("CN=X"), std::string::npos);
}

// The -o file of one run, given to the next with -t, repeats the entry
// UUIDs and times exactly.
TEST(ParseEdges, TheOutputFileOfOneRunFixesTheNext) {
  // One entry brings its own UUID and the others leave theirs to the loader, so both origins pass
  // through the file.
  const std::string ldif = std::string(kUnits) + person("a") + person("b", "orv-entryUUID: "
                                                                          "00000000-0000-4000-8000-00000000000b\n");
  const std::string out = wevtest::makeTempDir("miout-") + "/opattrs";
  mitest::Options first = opt();
  first.opOut = out;
  mitest::Run r1 = mitest::parse(ldif, first);
  ASSERT_EQ(r1.nsuccess, 4) << r1.stderrText;
  const std::string tokens = wevtest::readFile(out);
  // Four entries with two lines each, the UUID and the time.
  EXPECT_EQ(std::count(tokens.begin(), tokens.end(), '\n'), 8) << tokens;
  EXPECT_NE(tokens.find("00000000-0000-4000-8000-00000000000b\n"), std::string::npos) << tokens;
  sleep(1);  // a later clock: only the file can give the same times
  mitest::Run r2 = mitest::parse(ldif, stamps(tokens));
  ASSERT_EQ(r2.nsuccess, 4) << r2.stderrText;
  EXPECT_EQ(r2.files["ldap_entry"], r1.files["ldap_entry"]);
  EXPECT_EQ(r2.files["orv-entryUUID"], r1.files["orv-entryUUID"]);
}

// With fewer file descriptors than the input has attribute types, the
// loader closes its files and reopens them as it goes: every row is there.
TEST(ParseEdges, FewFileDescriptorsLoseNoRow) {
  std::string ldif = kUnits;
  const char* types[] = {"description", "telephoneNumber", "title", "l", "st", "street", "postalCode",
                         "postOfficeBox", "businessCategory", "seeAlso", "facsimileTelephoneNumber",
                         "physicalDeliveryOfficeName", "destinationIndicator", "registeredAddress",
                         "preferredDeliveryMethod", "internationaliSDNNumber", "x121Address", "teletexTerminalIdentifier"};
  // Each entry gives every type one short value, so each type's load file must end up with exactly
  // 40 lines.
  const int kEntries = 40;
  for (int i = 0; i < kEntries; ++i) {
    std::string more;
    for (const char* t : types) more += std::string(t) + ": v" + std::to_string(i) + "\n";
    ldif += person("p" + std::to_string(i), more);
  }
  // The store's tables first, so that the limited run only parses.
  mitest::Run warm = mitest::parse(ldif, opt());
  // The two extra entries are those of kUnits. This run also serves as the reference for the
  // limited one.
  ASSERT_EQ(warm.nsuccess, kEntries + 2) << warm.stderrText;

  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  int highest = 0;
  for (const std::string& fd : mitest::listDir("/proc/self/fd")) highest = std::max(highest, atoi(fd.c_str()));
  struct rlimit low = old;
  // The limit is one more than the highest descriptor number allowed. If the highest open one is
  // 9, the limit is 16 and the numbers 10 to 15 remain for the loader, against 18 types in the
  // list alone.
  low.rlim_cur = static_cast<rlim_t>(highest + 1 + 6);  // far fewer than the attribute types
  // Without this a small limit in the environment could leave nothing lowered, and the test would
  // prove nothing.
  ASSERT_LT(low.rlim_cur, old.rlim_cur);
  // Only the soft limit changes; the hard one stays as it was, which is what allows the old value
  // to be set again without privileges.
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  mitest::Options o = opt();
  o.firstEid = 100;
  mitest::Run r = mitest::parse(ldif, o);
  // Comes before any check on the run, because an ASSERT that fails returns at once and would
  // leave the rest of the process with the low limit.
  setrlimit(RLIMIT_NOFILE, &old);
  EXPECT_EQ(r.nsuccess, kEntries + 2) << r.stderrText;
  EXPECT_EQ(r.nerror, 0) << r.stderrText;
  for (const char* t : types) {
    auto it = r.files.find(t);
    ASSERT_NE(it, r.files.end()) << t;
    EXPECT_EQ(std::count(it->second.begin(), it->second.end(), '\n'), kEntries) << t;
    // Equal text also means equal order: a file that was closed and reopened must continue after
    // its earlier rows, neither truncating nor repeating them.
    EXPECT_EQ(it->second, warm.files[t]) << t;
  }
}

}  // namespace
