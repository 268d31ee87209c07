// registry_test.cpp - the attribute-type registry: one-time sorting,
// lookups without regard to case, the default type, and the table's
// families, limits and value lists.
#include "config/model/attr_type.h"
#include "config/model/syntaxes.h"

#include <gtest/gtest.h>

#include <strings.h>

#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

const char *familyOf(const _AttrType &t) {
  static const std::map<void (*)(LDIF_Value &, const std::string &), const char *> families = {
      {cesFromStr, "ces"},     {cisFromStr, "cis"},   {enumFromStr, "enum"},
      {intFromStr, "int"},     {maskFromStr, "mask"}, {oidFromStr, "oid"},
      {dnFromStr, "dn"},       {dcFromStr, "dc"},     {urlFromStr, "url"},
      {krbdnFromStr, "krbdn"}, {envFromStr, "env"},   {pwFromStr, "pw"},
      {pathFromStr, "path"},   {fileFromStr, "file"}, {pluginFromStr, "plugin"},
  };
  auto it = families.find(t.fromStr);
  return it == families.end() ? "?" : it->second;
}

TEST(AttrRegistry, FirstLookupSortsTheTableOnceAcrossThreads) {
  // Only a process whose first lookup is this test sees the initial state
  // (ctest runs every test in a process of its own).
  if (!defaultAttrType) {
    EXPECT_EQ(numAttrs, 0);
    EXPECT_STREQ(attrMapArray[0].name, "charset") << "rows in table order before the first lookup";
  }
  std::vector<std::thread> threads;
  std::vector<const _AttrType *> found(8);
  for (size_t i = 0; i < found.size(); ++i)
    threads.emplace_back([&found, i] { found[i] = getAttrType("orv-slapdPort"); });
  for (auto &t : threads)
    t.join();
  for (const _AttrType *t : found)
    EXPECT_EQ(t, found[0]);
  EXPECT_EQ(numAttrs, 136);
  EXPECT_EQ(attrMapRows, 137);
  EXPECT_EQ(defaultAttrType, &attrMapArray[136]);
  EXPECT_EQ(defaultAttrType->name, nullptr);
  for (int i = 1; i < numAttrs; ++i)
    EXPECT_LT(strcasecmp(attrMap[i - 1].name, attrMap[i].name), 0) << attrMap[i].name;
  std::vector<std::string> before;
  for (int i = 0; i < numAttrs; ++i)
    before.emplace_back(attrMap[i].name);
  initAttrMap();
  for (int i = 0; i < numAttrs; ++i)
    EXPECT_EQ(before[static_cast<size_t>(i)], attrMap[i].name);
}

TEST(AttrRegistry, LookupIgnoresCaseAndFallsBackToTheDefault) {
  const _AttrType *port = getAttrType("orv-slapdPort");
  ASSERT_NE(port, defaultAttrType);
  EXPECT_EQ(getAttrType("ORV-SLAPDPORT"), port);
  EXPECT_EQ(getAttrType("orv-slapdport"), port);
  for (const char *name :
       {(const char *)nullptr, "", "no-such-attribute", "orv-slapdPor", "orv-slapdPortx"}) {
    const _AttrType *t = getAttrType(name);
    EXPECT_EQ(t, defaultAttrType) << (name ? name : "(null)");
  }
  const _AttrType &d = *defaultAttrType;
  EXPECT_STREQ(familyOf(d), "ces");
  EXPECT_EQ(d.enumValues, nullptr);
  EXPECT_EQ(d.bitmask, 0u);
  EXPECT_EQ(d.minimum, 0);
  EXPECT_EQ(d.maximum, 0);
  EXPECT_FALSE(d.isSingle);
  // Every named row is found by its own name; binary search over ranges.
  for (int i = 0; i < numAttrs; ++i)
    EXPECT_EQ(getAttrType(attrMap[i].name), &attrMap[i]);
  EXPECT_EQ(searchAttrMap("orv-slapdPort", 0, 0), nullptr);
  EXPECT_EQ(searchAttrMap(attrMap[5].name, 5, 6), &attrMap[5]);
  EXPECT_EQ(searchAttrMap(attrMap[5].name, 6, numAttrs), nullptr);
}

TEST(AttrRegistry, FamiliesAndMultiValuedTypes) {
  getAttrType(nullptr);
  std::map<std::string, int> counts;
  std::set<std::string> multi;
  for (int i = 0; i < numAttrs; ++i) {
    counts[familyOf(attrMap[i])]++;
    if (!attrMap[i].isSingle)
      multi.insert(attrMap[i].name);
  }
  EXPECT_EQ(counts, (std::map<std::string, int>{{"ces", 12},
                                                {"cis", 9},
                                                {"int", 40},
                                                {"mask", 1},
                                                {"enum", 40},
                                                {"oid", 1},
                                                {"dn", 6},
                                                {"dc", 4},
                                                {"url", 2},
                                                {"krbdn", 1},
                                                {"env", 1},
                                                {"pw", 7},
                                                {"path", 9},
                                                {"file", 2},
                                                {"plugin", 1}}));
  EXPECT_EQ(multi, (std::set<std::string>{"objectclass", "orv-slapdCachedAttribute",
                                          "orv-slapdSuffix", "orv-slapdReferral", "orv-slapdSetenv",
                                          "orv-slapdIncludeSchema", "orv-slapdPlugin"}));
}

TEST(AttrRegistry, RowsTable) {
  struct {
    const char *name, *family;
    int32_t min, max;
    uint32_t mask;
    const char *const *list;
    bool single;
  } rows[] = {
      {"version", "int", 1, 1, 0, nullptr, true},
      {"orv-slapdPort", "int", 1, 65535, 0, nullptr, true},
      {"orv-auditVersion", "int", 1, 65535, 0, nullptr, true},
      {"orv-slapdSizeLimit", "int", 0, 2147483647, 0, nullptr, true},
      {"orv-slapdProxyConnectionPoolSize", "int", 0, 2147483647, 0, nullptr, true},
      {"orv-slapdLogMaxArchives", "int", -1, 2147483647, 0, nullptr, true},
      {"orv-slapdSslCipherSpecs", "mask", 0, 0, 0x3F00, nullptr, true},
      {"orv-slapdDbName", "ces", 1, 8, 0, nullptr, true},
      {"orv-slapdServerID", "ces", 0, 1024, 0, nullptr, true},
      {"charset", "ces", 0, 0, 0, nullptr, true},
      {"cn", "cis", 0, 0, 0, nullptr, true},
      {"objectclass", "cis", 0, 0, 0, nullptr, false},
      {"orv-slapdPwEncryption", "enum", 0, 0, 0, enumPwEncryption, true},
      {"orv-auditUnBind", "enum", 0, 0, 0, enumBoolean, true},
      {"orv-slapdEThreadActivate", "enum", 0, 0, 0, enumETStatCond, true},
      {"orv-slapdDerefAliases", "enum", 0, 0, 0, enumDerefAliases, true},
      {"orv-slapdSupportedACIMechanisms", "oid", 0, 0, 0, oidACI, true},
      {"orv-slapdSuffix", "dn", 1, 0, 0, nullptr, false},
      {"orv-slapdAdminDN", "dn", 0, 0, 0, nullptr, true},
      {"wev-instanceDesc", "dc", 0, 0, 0, nullptr, true},
      {"orv-slapdReferral", "url", 0, 0, 0, urlLdap, false},
      {"orv-slapdKrbAdminDN", "krbdn", 0, 0, 0, nullptr, true},
      {"orv-slapdSetenv", "env", 0, 0, 0, nullptr, false},
      {"orv-slapdProxyPw", "pw", 1, 1024, 0, nullptr, true},
      {"orv-slapdAdminPW", "pw", 1, 1024, 0, nullptr, true},
      {"orv-slapdSslKeyDatabase", "path", 0, 1024, 0, nullptr, true},
      {"orv-slapdLogArchivePath", "path", 1, 1024, 0, nullptr, true},
      {"orv-slapdIncludeSchema", "file", 1, 1024, 0, nullptr, false},
      {"orv-slapdPlugin", "plugin", 0, 0, 0, nullptr, false},
  };
  for (const auto &r : rows) {
    const _AttrType *t = getAttrType(r.name);
    ASSERT_NE(t, defaultAttrType) << r.name;
    EXPECT_STREQ(t->name, r.name);
    EXPECT_STREQ(familyOf(*t), r.family) << r.name;
    EXPECT_EQ(t->minimum, r.min) << r.name;
    EXPECT_EQ(t->maximum, r.max) << r.name;
    EXPECT_EQ(t->bitmask, r.mask) << r.name;
    EXPECT_EQ(t->enumValues, r.list) << r.name;
    EXPECT_EQ(t->isSingle, r.single) << r.name;
  }
}

TEST(AttrRegistry, ValueLists) {
  auto list = [](const char *const *l) {
    std::vector<std::string> v;
    for (; *l; ++l)
      v.emplace_back(*l);
    return v;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(list(enumBoolean), (V{"true", "false"}));
  EXPECT_EQ(list(enumPwEncryption), (V{"none", "crypt", "sha", "aes128", "aes192", "aes256"}));
  EXPECT_EQ(list(enumSchemaCheck), (V{"none", "V2", "V3", "V3_lenient"}));
  EXPECT_EQ(list(enumSecurity), (V{"none", "SSL", "SSLOnly", "TLS", "SSLTLS"}));
  EXPECT_EQ(list(enumSslAuth), (V{"ServerAuth", "ServerClientAuth"}));
  EXPECT_EQ(list(enumSysLogLevel), (V{"l", "m", "h"}));
  EXPECT_EQ(list(enumDerefAliases), (V{"never", "find", "search", "always"}));
  EXPECT_EQ(list(enumETStatCond), (V{"S", "T", "SOT", "SAT"}));
  EXPECT_EQ(list(urlLdap), (V{"ldap", "ldaps"}));
  EXPECT_EQ(list(oidACI), (V{"1.3.6.1.4.1.32473.1.26.1", "1.3.6.1.4.1.32473.1.26.2"}));
}

} // namespace
