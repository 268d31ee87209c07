// The load files of a reference LDIF, parsed with a time-stamp file so
// that entry UUIDs and times are fixed, compared byte for byte with the
// files kept beside this test, and read back with Python's csv module
// (the delimiter as quote character, doubled inside a field) to the
// values of the input.
#include <gtest/gtest.h>

#include <string>

#include "offline/massimport/tests/loader_env.h"
#include "offline/massimport/tests/reference_ldif.h"

namespace {

std::string goldenDir() {
  const char* src = getenv("WEV_SOURCE_DIR");
  return std::string(src ? src : ".") + "/offline/massimport/tests/golden/";
}

// A password value's stored form carries a fresh salt: its lines (the
// value folded over several) are checked on their own and left out of the
// byte comparison.
std::string withoutPasswords(const std::string& text) {
  std::string out;
  bool inPassword = false;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size() - 1;
    std::string line = text.substr(at, nl - at + 1);
    at = nl + 1;
    if (inPassword && !line.empty() && line[0] == ' ') continue;
    inPassword = false;
    size_t p = line.find("userpassword:");
    if (p != std::string::npos) {
      EXPECT_EQ(line.find("secret"), std::string::npos) << "a clear password: " << line;
      EXPECT_EQ(line.compare(p, 15, "userpassword: {"), 0) << "no stored form: " << line;
      out += line.substr(0, p) + "userpassword: *****\n";
      inPassword = true;
      continue;
    }
    out += line;
  }
  return out;
}

TEST(ParseGolden, ReferenceLdifGivesTheKeptLoadFiles) {
  mitest::Options o;
  o.timestamps = mitest::referenceStamps();
  o.firstEid = 1000;
  mitest::Run r = mitest::parse(mitest::referenceLdif(), o);
  ASSERT_EQ(r.rc, 0) << r.stderrText;
  EXPECT_EQ(r.nerror, 0) << r.stderrText;
  EXPECT_EQ(r.nsuccess, mitest::kReferenceEntries) << r.stderrText;
  EXPECT_EQ(r.nattempt, mitest::kReferenceEntries);

  // Passwords: a row per person in their table (which keeps only the
  // identifier), and the stored form, never the clear one, in the entry's
  // text, where the store reads it.
  EXPECT_EQ(r.files["userPassword"], "1003\n1004\n");
  EXPECT_EQ(r.files["ldap_entry"].find("secret"), std::string::npos);
  r.files["ldap_entry"] = withoutPasswords(r.files["ldap_entry"]);

  const bool update = getenv("WEV_UPDATE_GOLDEN") != nullptr;
  std::vector<std::string> kept = mitest::listDir(goldenDir());
  if (update) {
    for (const std::string& f : kept) unlink((goldenDir() + f).c_str());
    for (const auto& [name, text] : r.files) {
      FILE* fp = fopen((goldenDir() + name).c_str(), "w");
      ASSERT_NE(fp, nullptr) << name;
      fwrite(text.data(), 1, text.size(), fp);
      fclose(fp);
    }
    // Compared below like any run, against what was just written.
    kept = mitest::listDir(goldenDir());
  }
  std::vector<std::string> made;
  for (const auto& [name, text] : r.files) made.push_back(name);
  EXPECT_EQ(made, kept);
  for (const std::string& name : kept)
    EXPECT_EQ(r.files[name], wevtest::readFile(goldenDir() + name)) << name;

  // The large-object file: the text and one newline; ENTRYSIZE the text.
  ASSERT_TRUE(r.files.count("1006.blob")) << "no large-object file";
  const std::string& lob = r.files["1006.blob"];
  ASSERT_FALSE(lob.empty());
  EXPECT_EQ(lob.back(), '\n');
  EXPECT_EQ(lob.size() - 1, 24005u);
  EXPECT_EQ(lob.find("||"), std::string::npos);
}

// Python's csv reader, the delimiter as the quote character, gives back
// the fields the input holds.
TEST(ParseGolden, CsvReadsTheRowsBackToTheInputValues) {
  mitest::Options o;
  o.timestamps = mitest::referenceStamps();
  o.firstEid = 1000;
  mitest::Run r = mitest::parse(mitest::referenceLdif(), o);
  ASSERT_EQ(r.rc, 0) << r.stderrText;
  const std::string script = R"PY(
import csv, sys, os
d = sys.argv[1]
def rows(name):
    with open(os.path.join(d, name), newline='', encoding='utf-8') as f:
        return list(csv.reader(f, delimiter=',', quotechar='|', doublequote=True, strict=True))
out = []
ent = rows('ldap_entry')
for r in ent:
    assert len(r) == 11, r
    eid, peid, trunc, dn, creator, modifier, mts, cts, data, blob, size = r
    text = data if data else open(os.path.join(d, blob), encoding='utf-8').read()[:-1]
    assert int(size) == len(text.encode('utf-8')), (dn, size)
    assert dn.encode('utf-8').startswith(trunc.encode('utf-8')) and len(trunc.encode('utf-8')) <= 240
    out.append('E %s %s %s %s %s' % (eid, peid, dn, cts, creator))
for r in rows('description'):
    out.append('D %s %s %s' % (r[0], r[1], r[-1]))
for r in rows('cn'):
    out.append('C %s %d %s' % (r[0], len(r), r[-1]))
for r in rows('aclperm'):
    out.append('P ' + ' '.join(r))
print('\n'.join(out))
)PY";
  const std::string path = r.dir + "check.py";
  FILE* fp = fopen(path.c_str(), "w");
  fwrite(script.data(), 1, script.size(), fp);
  fclose(fp);
  std::string out;
  ASSERT_EQ(wevtest::runCommand("python3 '" + path + "' '" + r.dir + "' 2>&1", &out), 0) << out;
  // The entry rows: parents before children, the fixed times, the
  // administrator as creator.
  EXPECT_NE(out.find("E 1000 0 O=EXAMPLE 2024-01-01-00.00.00.000000 cn=admin"), std::string::npos) << out;
  EXPECT_NE(out.find("E 1001 1000 OU=PEOPLE,O=EXAMPLE 2024-01-01-00.00.01.000000"), std::string::npos) << out;
  // Values holding the delimiter, plain and base-64, read back whole (the
  // value column holds the normal form the store searches).
  EXPECT_NE(out.find("D 1001 A|B B|A"), std::string::npos) << out;
  EXPECT_NE(out.find("D 1001 X|Y Y|X"), std::string::npos) << out;
  // Language tags ride in their own column.
  EXPECT_NE(out.find("C 1003 5 lang-de"), std::string::npos) << out;
  EXPECT_NE(out.find("C 1003 5 \n"), std::string::npos) << out;
  // A filter ACL keeps its filter in the last column.
  EXPECT_NE(out.find("(objectclass=person)"), std::string::npos) << out;
}

}  // namespace
