// The descriptions a real directory server publishes in its subschema
// entry (core, cosine and inetorgperson) are read without loss: every
// attribute type and object class, compared field by field with an
// independent parse by python-ldap's schema models.
#include "schema/include/schemamanager.h"
#include "schema/tests/schema_test_util.h"
#include "tests/support/slapd_peer.h"
#include "tests/support/peer_skip.h"

#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sstream>

namespace {

// An empty list gives an empty field, so an absent SUP or MUST reads as nothing between two bars.
std::string join(const std::vector<std::string> &v) {
  std::string out;
  for (const std::string &s : v)
    out += (out.empty() ? "" : ",") + s;
  return out;
}

// A type other than ABSTRACT or AUXILIARY is shown as STRUCTURAL.
const char *kindName(int type) {
  return type == SCHEMA_TOKEN_ABSTRACT ? "ABSTRACT"
         : type == SCHEMA_TOKEN_AUXILIARY ? "AUXILIARY"
                                          : "STRUCTURAL";
}

// LDIF values of the two attributes, continuation lines joined.
std::vector<std::pair<std::string, std::string>> values(const std::string &ldif) {
  std::vector<std::string> lines;
  std::istringstream in(ldif);
  for (std::string l; std::getline(in, l);) {
    if (!l.empty() && l[0] == ' ' && !lines.empty())
      lines.back() += l.substr(1);
    else
      lines.push_back(l);
  }
  std::vector<std::pair<std::string, std::string>> out;
  for (const std::string &l : lines) {
    for (const char *attr : {"attributeTypes", "objectClasses"}) {
      // The prefix ends in a colon and a space, so a base64 value, written with two colons, would
      // be passed over silently. The test therefore checks for "::" before it calls this function.
      std::string prefix = std::string(attr) + ": ";
      if (l.compare(0, prefix.size(), prefix) == 0)
        out.emplace_back(attr, l.substr(prefix.size()));
    }
  }
  return out;
}

// One set of descriptions takes two paths, through SchemaManager and through the Python checker,
// and both results are brought to the same line format and compared.
TEST(Subschema, SlapdDescriptionsParseWithoutLoss) {
  if (access("/usr/bin/python3", X_OK) != 0 ||
      wevtest::runCommand("/usr/bin/python3 -c 'import ldap.schema'") != 0)
    WEV_SKIP_PEER_ABSENT("python3-ldap");
  wevtest::SlapdPeer peer;
  WEV_REQUIRE_SLAPD(peer);
  std::string ldif;
  ASSERT_EQ(0, peer.ldapSearch("-b cn=subschema -s base attributeTypes objectClasses", &ldif))
      << ldif;
  ASSERT_EQ(std::string::npos, ldif.find(":: ")) << "base64 values are not expected here";
  auto defs = values(ldif);
  size_t nAt = std::count_if(defs.begin(), defs.end(),
                             [](const auto &d) { return d.first == "attributeTypes"; });
  // values returns two kinds of entry, so what is not an attribute type is an object class.
  size_t nOc = defs.size() - nAt;
  // The lower bounds keep the test from passing on an empty or cut-off answer.
  ASSERT_GT(nAt, 100u);
  ASSERT_GT(nOc, 20u);

  // The same descriptions as a schema file of ours, and for the check.
  schematest::SchemaDir dir;
  std::string file, list;
  for (const auto &[attr, desc] : defs) {
    bool isAt = attr == "attributeTypes";
    // Each description follows the keyword of its kind. Classes go into V3.user.at as well, since
    // a schema file may mix both kinds.
    file += (isAt ? "attributetypes=" : "objectclasses=") + desc + "\n";
    list += (isAt ? "AT\t" : "OC\t") + desc + "\n";
  }
  dir.write("V3.user.at", file);
  dir.write("check", list);
  SchemaManager m(dir.path);
  ASSERT_EQ(0, m.readFile("V3.user.at")) << m.getDiagnosticsDir();
  // The tables are keyed by OID, so equal counts show that no definition was dropped or fell on
  // the OID of another.
  EXPECT_EQ(nAt, m.attributesByOid().size());
  EXPECT_EQ(nOc, m.objectClassesByOid().size());

  std::vector<std::string> ours;
  for (const auto &[oid, a] : m.attributesByOid()) {
    std::string syntax = a->getSyntax(), len;
    if (auto brace = syntax.find('{'); brace != std::string::npos) {
      // The length is kept inside the syntax text and must be split off for the comparison. For
      // "1.2{64}" the brace is at 3 and the size is 7, so 7 - 3 - 2 = 2 characters, "64", are
      // taken.
      len = syntax.substr(brace + 1, syntax.size() - brace - 2);
      syntax.resize(brace);
    }
    // The order of the fields has to match what the checker prints. The flag for user modification
    // is turned round: 1 stands for a type that users may not modify.
    ours.push_back("AT|" + oid + "|" + join(a->getNames()) + "|" + a->getDescription() + "|" +
                   join(a->getSuperior()) + "|" + a->getEquality() + "|" + a->getOrdering() +
                   "|" + a->getSubstr() + "|" + syntax + "|" + len + "|" +
                   (a->isSingleValue() ? "1" : "0") + "|" + (a->isCollective() ? "1" : "0") +
                   "|" + (a->isUserModifiable() ? "0" : "1") + "|" + a->getUsage() + "|" +
                   (a->isObsolete() ? "1" : "0"));
  }
  for (const auto &[oid, o] : m.objectClassesByOid())
    ours.push_back("OC|" + oid + "|" + join(o->getNames()) + "|" + o->getDescription() + "|" +
                   join(o->getSuperior()) + "|" + kindName(o->getStructuralType()) + "|" +
                   join(o->getReqAttrs()) + "|" + join(o->getOptAttrs()) + "|" +
                   (o->isObsolete() ? "1" : "0"));
  // The lines are paired by index with the checker's output, which is used in the order printed,
  // so both sides need the same order.
  std::sort(ours.begin(), ours.end());

  const char *src = std::getenv("WEV_SOURCE_DIR");
  // A missing variable fails the test, since the path of the checker script is built from it.
  ASSERT_NE(nullptr, src);
  std::string theirsText;
  ASSERT_EQ(0, wevtest::runCommand(std::string("/usr/bin/python3 ") + src +
                                       "/schema/tests/subschema_check.py " + dir.file("check"),
                                   &theirsText))
      << theirsText;
  std::vector<std::string> theirs;
  std::istringstream in(theirsText);
  for (std::string l; std::getline(in, l);)
    theirs.push_back(l);
  ASSERT_EQ(defs.size(), theirs.size());
  RecordProperty("attributeTypes", static_cast<int>(nAt));
  RecordProperty("objectClasses", static_cast<int>(nOc));
  // A wrong count in our tables was reported above without stopping the test, so the shorter list
  // sets the limit here.
  for (size_t i = 0; i < std::min(ours.size(), theirs.size()); ++i)
    EXPECT_EQ(theirs[i], ours[i]);

  // Written back and read again, the model stays the same.
  schematest::SchemaDir out;
  ASSERT_EQ(0, m.writeFile(out.path, "V3.user.at"));
  SchemaManager again(out.path);
  ASSERT_EQ(0, again.readFile("V3.user.at"));
  // Equal sizes are asserted before the lookups, because at() throws for an OID that is not there.
  ASSERT_EQ(m.attributesByOid().size(), again.attributesByOid().size());
  for (const auto &[oid, a] : m.attributesByOid())
    EXPECT_TRUE(a->attrsEqual(*again.attributesByOid().at(oid))) << oid;
  for (const auto &[oid, o] : m.objectClassesByOid())
    EXPECT_TRUE(o->objsEqual(*again.objectClassesByOid().at(oid))) << oid;
}

} // namespace
