// cfgutils_test.cpp - CfgUtils on configuration files written through the
// cfg_ interface, with key data loaded from real key stash files: the
// getters and their codes, changes and the argument checks that leave the
// file alone, the loose suffix match, subordinates, the attribute walk,
// files that cannot be bound, and password values encoded on disk.
#include "admin/confutil/include/cfgutils.h"

#include "config/tests/config_writer.h"
#include "security/include/aes_keygen.h"
#include "tests/support/crypto_kit.h"
#include "tests/support/read_file.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using hostrttest::ConfigWriter;
using WEVConfigUtils::CfgUtils;

// Text conversion follows the process locale; key data needs the crypto kit.
class ConfUtilEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
    kit_ = std::make_unique<wevtest::CryptoKitHome>();
  }
  void TearDown() override { kit_.reset(); }

private:
  std::unique_ptr<wevtest::CryptoKitHome> kit_;
};
const auto *gEnv = ::testing::AddGlobalTestEnvironment(new ConfUtilEnvironment);

const char kTop[] = "cn=Configuration";
const char kSchemas[] = "cn=Schemas, cn=Configuration";
const char kDirectory[] = "cn=Directory, cn=Schemas, cn=Configuration";
const char kLeaf[] = "cn=Leaf, cn=Configuration";
const char kSuffix[] = "orv-slapdSuffix";

std::vector<std::string> takeList(char **list, int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i)
    out.push_back(list[i]);
  if (list) {
    EXPECT_EQ(list[count], nullptr);
  }
  for (int i = 0; i < count; ++i)
    free(list[i]);
  free(list);
  return out;
}

class CfgUtilsTest : public ::testing::Test {
protected:
  void SetUp() override {
    dir = wevtest::makeTempDir("confutil");
    path = dir + "/orvslapd.conf";
    char *sync = nullptr;
    ASSERT_EQ(createKeyStashFiles((dir + "/orvslapdcfg.ksf").c_str(), (dir + "/orvslapddir.ksf").c_str(),
                                  "confutil-test-seed", &sync),
              0);
    free(sync);
    ASSERT_EQ(setAESKeyData((dir + "/orvslapdcfg.ksf").c_str(), &keyData), 0);
    {
      ConfigWriter w(path);
      w.add(kTop, {{"cn", {"Configuration"}},
                   {"objectclass", {"top", "orv-slapdTop"}},
                   {"orv-slapdCachedAttribute", {"uid", "mail", "sn"}},
                   {"orv-slapdPort", {"389"}}});
      w.add(kSchemas, {{"cn", {"Schemas"}}, {"objectclass", {"top", "container"}}});
      w.add(kDirectory, {{"cn", {"Directory"}},
                         {"objectclass", {"top", "container"}},
                         {kSuffix, {"O=sample,C=us", "o=Example"}}});
      w.add(kLeaf, {{"cn", {"Leaf"}}, {"objectclass", {"top", "container"}}});
    }
    cu = std::make_unique<CfgUtils>(path.c_str(), keyData);
    ASSERT_EQ(cu->getBindStatus(), 0);
  }
  void TearDown() override {
    cu.reset();
    freeAesKeyData(keyData);
    wevtest::removeTree(dir);
  }

  // The first value, or "<rc N>".
  std::string value(CfgUtils &c, const char *dn, const char *attr) {
    char *v = nullptr;
    int rc = c.getParamValueInfo(dn, attr, &v);
    std::string out = rc == 0 && v ? std::string(v) : "<rc " + std::to_string(rc) + ">";
    free(v);
    return out;
  }
  std::vector<std::string> values(const char *dn, const char *attr) {
    char **list = nullptr;
    int count = -1;
    int rc = cu->getParamArrayValueInfo(dn, attr, &list, &count);
    if (rc != 0) {
      EXPECT_EQ(list, nullptr);
      EXPECT_EQ(count, 0);
      return {"<rc " + std::to_string(rc) + ">"};
    }
    return takeList(list, count);
  }

  std::string dir, path;
  aes_key_data *keyData = nullptr;
  std::unique_ptr<CfgUtils> cu;
};

TEST_F(CfgUtilsTest, GettersAnswerValuesOrTheirCodes) {
  struct Case {
    const char *dn, *attr, *first;
  } cases[] = {
      {kTop, "orv-slapdCachedAttribute", "uid"},  // first of three
      {kTop, "orv-slapdport", "389"},             // names match without case
      {kTop, "orv-slapdSecurity", "<rc 16>"},     // absent attribute
      {"cn=Nowhere, cn=Configuration", "cn", "<rc 32>"},
      {nullptr, "cn", "<rc 89>"},
      {kTop, nullptr, "<rc 89>"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(value(*cu, c.dn, c.attr), c.first) << (c.dn ? c.dn : "null") << " " << (c.attr ? c.attr : "null");

  char *v = reinterpret_cast<char *>(1);
  EXPECT_EQ(cu->getParamValueInfo(kTop, "orv-slapdSecurity", &v), 16);
  EXPECT_EQ(v, nullptr);
  EXPECT_EQ(values(kTop, "orv-slapdCachedAttribute"), (std::vector<std::string>{"uid", "mail", "sn"}));
  EXPECT_EQ(values(kTop, "orv-slapdSecurity"), (std::vector<std::string>{"<rc 16>"}));
  EXPECT_EQ(values("cn=Nowhere", "cn"), (std::vector<std::string>{"<rc 32>"}));
}

TEST_F(CfgUtilsTest, SetValueReplacesAndANullValueRemoves) {
  EXPECT_EQ(cu->setValue(kTop, "orv-slapdPort", "636"), 0);
  EXPECT_EQ(value(*cu, kTop, "orv-slapdPort"), "636");
  // The value the attribute holds already: exactly that one stays.
  EXPECT_EQ(cu->setValue(kTop, "orv-slapdCachedAttribute", "mail"), 0);
  EXPECT_EQ(values(kTop, "orv-slapdCachedAttribute"), (std::vector<std::string>{"mail"}));
  EXPECT_EQ(cu->setValue(kTop, "orv-slapdPort", nullptr), 0);
  EXPECT_EQ(value(*cu, kTop, "orv-slapdPort"), "<rc 16>");
  // Every change is in the file: a second object sees it.
  CfgUtils other(path.c_str(), nullptr);
  EXPECT_EQ(value(other, kTop, "orv-slapdCachedAttribute"), "mail");
  EXPECT_EQ(value(other, kTop, "orv-slapdPort"), "<rc 16>");
}

TEST_F(CfgUtilsTest, MissingArgumentsAreRefusedAndLeaveTheFileAlone) {
  const std::string before = wevtest::readFile(path);
  char *none[] = {nullptr};
  char **dns = nullptr;
  int count = 0;
  _CFGMessage *entry = nullptr;
  const std::vector<std::pair<const char *, std::function<int()>>> calls = {
      {"setValue dn", [&] { return cu->setValue("", "orv-slapdPort", "1"); }},
      {"setValue attr", [&] { return cu->setValue(kTop, "", "1"); }},
      {"addValue value", [&] { return cu->addValue(kTop, "orv-slapdCachedAttribute", ""); }},
      {"addValue attr", [&] { return cu->addValue(kTop, nullptr, "x"); }},
      {"addEntry cn", [&] { return cu->addEntry("cn=New, cn=Configuration", "", "top", "container"); }},
      {"addEntry class", [&] { return cu->addEntry("cn=New, cn=Configuration", "New", "top", ""); }},
      {"delValue attr", [&] { return cu->delValue(kTop, "", none); }},
      {"removeEntry", [&] { return cu->removeEntry(nullptr); }},
      {"getSubordinates scope 0", [&] { return cu->getSubordinates(kTop, 0, &dns, &count); }},
      {"getSubordinates base", [&] { return cu->getSubordinates("", 1, &dns, &count); }},
      {"getFirstEntry", [&] { return cu->getFirstEntry("", &entry); }},
      {"getFirstAttribute", [&] {
         char *name = nullptr;
         char ***pos = nullptr;
         return cu->getFirstAttribute(nullptr, &name, &pos);
       }},
  };
  for (const auto &[what, call] : calls)
    EXPECT_EQ(call(), 89) << what;
  EXPECT_EQ(dns, nullptr);
  EXPECT_EQ(wevtest::readFile(path), before);
}

TEST_F(CfgUtilsTest, SuffixValuesMatchLooselyAndTheStoredSpellingGoes) {
  const std::string before = wevtest::readFile(path);
  // No stored value compares equal: nothing changes.
  EXPECT_EQ(cu->delOneValue(kDirectory, kSuffix, "o=Other"), 68);
  // A null value would otherwise delete every suffix.
  EXPECT_EQ(cu->delOneValue(kDirectory, kSuffix, nullptr), 89);
  EXPECT_EQ(wevtest::readFile(path), before);

  // Blanks and case do not count; the file's own spelling is deleted, even
  // where the caller's would name no stored value.
  EXPECT_EQ(cu->delOneValue(kDirectory, "ORV-SLAPDSUFFIX", "o = Sam ple, c=US"), 0);
  EXPECT_EQ(values(kDirectory, kSuffix), (std::vector<std::string>{"o=Example"}));

  // Any other attribute: a null value deletes the whole attribute.
  EXPECT_EQ(cu->delOneValue(kTop, "orv-slapdCachedAttribute", nullptr), 0);
  EXPECT_EQ(values(kTop, "orv-slapdCachedAttribute"), (std::vector<std::string>{"<rc 16>"}));
  EXPECT_EQ(cu->delOneValue(kTop, "orv-slapdCachedAttribute", nullptr), 16);
}

TEST_F(CfgUtilsTest, EntriesAreAddedListedAndRemoved) {
  char **dns = nullptr;
  int count = -1;
  ASSERT_EQ(cu->getSubordinates(kTop, 1, &dns, &count), 0);
  EXPECT_EQ(takeList(dns, count), (std::vector<std::string>{kSchemas, kLeaf}));

  // No child: count 0 and the caller's list pointer as it was.
  char *sentinel[] = {nullptr};
  dns = sentinel;
  count = -1;
  EXPECT_EQ(cu->getSubordinates(kLeaf, 1, &dns, &count), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(dns, sentinel);
  EXPECT_EQ(cu->getSubordinates("cn=Nowhere", 1, &dns, &count), 32);

  EXPECT_EQ(cu->addEntry("cn=New, cn=Leaf, cn=Configuration", "New", "top", "container"), 0);
  EXPECT_TRUE(cu->doesEntryExists("cn=New, cn=Leaf, cn=Configuration"));
  EXPECT_EQ(cu->removeEntry(kLeaf), 66);
  EXPECT_EQ(cu->removeEntry("cn=New, cn=Leaf, cn=Configuration"), 0);
  EXPECT_FALSE(cu->doesEntryExists("cn=New, cn=Leaf, cn=Configuration"));
  EXPECT_EQ(cu->removeEntry("cn=New, cn=Leaf, cn=Configuration"), 32);
  EXPECT_EQ(cu->addValue(kLeaf, "orv-slapdCachedAttribute", "cn"), 0);
  EXPECT_EQ(values(kLeaf, "orv-slapdCachedAttribute"), (std::vector<std::string>{"cn"}));
}

TEST_F(CfgUtilsTest, AttributeWalkOverAnEntry) {
  _CFGMessage *entry = reinterpret_cast<_CFGMessage *>(1);
  EXPECT_EQ(cu->getFirstEntry("cn=Nowhere, cn=Configuration", &entry), 32);
  EXPECT_EQ(entry, nullptr);

  ASSERT_EQ(cu->getFirstEntry(kLeaf, &entry), 0);
  ASSERT_NE(entry, nullptr);
  char *name = nullptr;
  char ***position = nullptr;
  std::vector<std::string> names;
  ASSERT_EQ(cu->getFirstAttribute(entry, &name, &position), 0);
  while (name) {
    names.push_back(name);
    free(name);
    ASSERT_EQ(cu->getNextAttribute(entry, &name, position), 0);
  }
  cfg_ber_free(position);
  cfg_msgfree(entry);
  EXPECT_EQ(names, (std::vector<std::string>{"cn", "objectclass"}));
}

// A file that cannot be bound shows no entry (else every add in it would
// be refused as "already exists"), and each operation tries the bind again.
TEST_F(CfgUtilsTest, AFileThatCannotBeBoundShowsNoEntry) {
  CfgUtils noPath(nullptr, nullptr);
  EXPECT_EQ(noPath.getBindStatus(), 89);
  EXPECT_FALSE(noPath.doesEntryExists(kTop));
  EXPECT_EQ(value(noPath, kTop, "cn"), "<rc 89>");

  const std::string gone = dir + "/missing.conf";
  CfgUtils missing(gone.c_str(), keyData);
  const int status = missing.getBindStatus();
  EXPECT_NE(status, 0);
  EXPECT_FALSE(missing.doesEntryExists(kTop));
  EXPECT_FALSE(missing.doesEntryExists(nullptr));
  EXPECT_EQ(missing.addEntry("cn=X", "X", "top", "container"), status);
  EXPECT_EQ(value(missing, kTop, "cn"), "<rc " + std::to_string(status) + ">");

  EXPECT_FALSE(cu->doesEntryExists(nullptr));
  EXPECT_TRUE(cu->doesEntryExists(kTop));
  EXPECT_FALSE(cu->doesEntryExists("cn=Nowhere, cn=Configuration"));
}

TEST_F(CfgUtilsTest, PasswordsAreEncodedOnDiskAndReadInClear) {
  ASSERT_EQ(cu->setValue(kTop, "orv-slapdAdminPW", "Clear-Secret-42"), 0);
  const std::string text = wevtest::readFile(path);
  EXPECT_EQ(text.find("Clear-Secret-42"), std::string::npos);
  EXPECT_NE(text.find("orv-slapdAdminPW: {AES256}"), std::string::npos) << text;
  EXPECT_EQ(value(*cu, kTop, "orv-slapdAdminPW"), "Clear-Secret-42");

  // A new object with the key data of the stash file reads it in clear too;
  // the constructor's copy makes it independent of the caller's record.
  aes_key_data *fresh = nullptr;
  ASSERT_EQ(setAESKeyData((dir + "/orvslapdcfg.ksf").c_str(), &fresh), 0);
  CfgUtils reader(path.c_str(), fresh);
  freeAesKeyData(fresh);
  EXPECT_EQ(value(reader, kTop, "orv-slapdAdminPW"), "Clear-Secret-42");
}

} // namespace
