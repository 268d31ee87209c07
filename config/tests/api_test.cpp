// api_test.cpp - the cfg_ interface seen from a caller: options and their
// defaults, binding (anonymous, administrator, refused), search with the
// filter forms and attribute selections, password values in results, the
// failure details kept on the handle, and the tree view cache.
#include "config/include/cfg_api.h"
#include "config/model/ldif_search.h"
#include "config/tests/test_env.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <sys/resource.h>
#include <sys/stat.h>
#include <fstream>
#include <string>
#include <vector>

namespace {

using cfgtest::KeyData;
using cfgtest::raised;

const char *kConfig = "dn: cn=Configuration\n"
                      "cn: Configuration\n"
                      "objectclass: top\n"
                      "orv-slapdAdminDN: cn=Admin, o=Example\n"
                      "orv-slapdAdminPW: Secret1\n"
                      "orv-slapdPort: 389\n"
                      "\n"
                      "dn: cn=Db, cn=Configuration\n"
                      "cn: Db\n"
                      "objectclass: top\n"
                      "orv-slapdDbUserPW: dbpass\n"
                      "orv-slapdMasterPW: {SHA}qUqP5cyxm6YcTAhz05Hph5gvu9M=\n"
                      "\n"
                      "dn: cn=Deep, cn=Db, cn=Configuration\n"
                      "cn: Deep\n"
                      "\n"
                      "dn: cn=Bare, cn=Configuration\n"
                      "cn: Bare\n"
                      "\n";

class ApiTest : public ::testing::Test {
protected:
  void SetUp() override {
    dir = wevtest::makeTempDir("ldifconf-api");
    path = dir + "/orvslapd.conf";
    std::ofstream(path) << kConfig;
    h = cfg_init();
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(cfg_set_option(h, CFG_OPT_CONFIG_FILE, path.c_str()), 0);
    ASSERT_EQ(cfg_set_option(h, CFG_OPT_KEY_DATA, kd.get()), 0);
  }
  void TearDown() override {
    cfg_unbind(h);
    wevtest::removeTree(dir);
  }

  // DNs of the entries a search returns, or {"rc=N"} on failure.
  std::vector<std::string> dns(const char *base, int scope, const char *filter,
                               std::vector<const char *> attrs = {}) {
    CFGMessage *res = nullptr;
    attrs.push_back(nullptr);
    int rc = cfg_search_s(h, base, scope, filter, const_cast<char **>(attrs.data()), 0, &res);
    if (rc != 0) {
      EXPECT_EQ(res, nullptr);
      return {"rc=" + std::to_string(rc)};
    }
    std::vector<std::string> out;
    for (CFGMessage *e = cfg_first_entry(h, res); e; e = cfg_next_entry(h, e)) {
      char *d = cfg_get_dn(h, e);
      out.push_back(d);
      cfg_memfree(d);
    }
    cfg_msgfree(res);
    return out;
  }

  std::string value(const char *base, const char *attr) {
    CFGMessage *res = nullptr;
    EXPECT_EQ(cfg_search_s(h, base, 0, "", nullptr, 0, &res), 0);
    char **v = cfg_get_values(h, res, attr);
    std::string out = v && v[0] ? v[0] : "<none>";
    cfg_value_free(v);
    cfg_msgfree(res);
    return out;
  }

  KeyData kd;
  std::string dir, path;
  CFG *h = nullptr;
};

TEST_F(ApiTest, OptionDefaultsAndPathChecks) {
  void *cell = nullptr;
  std::vector<intptr_t> flags;
  for (int opt = 1000; opt <= 1004; ++opt) {
    ASSERT_EQ(cfg_get_option(h, opt, &cell), 0);
    flags.push_back(reinterpret_cast<intptr_t>(cell));
  }
  EXPECT_EQ(flags, (std::vector<intptr_t>{1, 0, 0, 1, 0}));
  cell = reinterpret_cast<void *>(1);
  ASSERT_EQ(cfg_get_option(h, CFG_OPT_BACKUP_FILE, &cell), 0);
  EXPECT_EQ(cell, nullptr);
  EXPECT_EQ(cfg_set_option(h, CFG_OPT_CONFIG_FILE, ""), 21);
  EXPECT_EQ(cfg_set_option(h, CFG_OPT_CONFIG_FILE, std::string(1025, 'a').c_str()), 21);
  ASSERT_EQ(cfg_get_option(h, CFG_OPT_CONFIG_FILE, &cell), 0);
  EXPECT_EQ(static_cast<char *>(cell), path);
  cfg_memfree(cell);
  EXPECT_EQ(cfg_set_option(h, 999, nullptr), 0);
  EXPECT_EQ(cfg_get_option(nullptr, 1000, &cell), 89);
  EXPECT_STREQ(cfg_get_file_name(h), path.c_str());
}

// A configuration path that names no regular file fails the bind: bound to
// an empty tree, the next update would have saved it over the file.
TEST_F(ApiTest, BindRefusesWhatIsNoRegularFile) {
  for (const std::string &p : {dir, std::string("/dev/null")}) {
    ASSERT_EQ(cfg_set_option(h, CFG_OPT_CONFIG_FILE, p.c_str()), 0);
    EXPECT_EQ(cfg_bind_s(h, nullptr, nullptr, 128), 91) << p;
  }
}

TEST_F(ApiTest, BindStates) {
  EXPECT_EQ(cfg_search_s(h, "cn=Configuration", 0, "", nullptr, 0, nullptr), 89) << "unbound";
  EXPECT_EQ(cfg_bind_s(h, nullptr, nullptr, 129), 86);
  EXPECT_EQ(cfg_get_exterror(h), 86);
  EXPECT_EQ(cfg_bind_s(h, "cn=admin,o=example", "Secret1", 128), 0) << "DN compared as a DN";
  EXPECT_EQ(cfg_dump_exception(h), nullptr);
  EXPECT_EQ(cfg_bind_s(h, "cn=Admin, o=Example", "secret1", 128), 49);
  EXPECT_EQ(cfg_dump_exception(h), nullptr);
  EXPECT_EQ(cfg_bind_s(h, "cn=Admin, o=Example", nullptr, 128), 49);
  EXPECT_EQ(cfg_bind_s(h, "", "Secret1", 128), 49);
  EXPECT_EQ(cfg_bind_s(h, nullptr, nullptr, 128), 0);
  std::ofstream(path) << "version: 1\nbogus: 1\n";
  EXPECT_EQ(cfg_bind_s(h, nullptr, nullptr, 128), 65);
  EXPECT_STREQ(cfg_get_file_name(h), path.c_str());
  EXPECT_EQ(cfg_get_file_line(h), 2);
}

TEST_F(ApiTest, SearchScopesFiltersAndSelections) {
  ASSERT_EQ(cfg_bind_s(h, nullptr, nullptr, 128), 0);
  using V = std::vector<std::string>;
  const char *cfg = "cn=Configuration";
  EXPECT_EQ(dns(cfg, 0, ""), V{cfg});
  EXPECT_EQ(dns(cfg, 7, ""), V{cfg});
  EXPECT_EQ(dns(cfg, 1, "(cn=*)"), (V{"cn=Db, cn=Configuration", "cn=Bare, cn=Configuration"}));
  EXPECT_EQ(dns(cfg, 2, "cn"), (V{cfg, "cn=Db, cn=Configuration", "cn=Deep, cn=Db, cn=Configuration",
                                  "cn=Bare, cn=Configuration"}));
  EXPECT_EQ(dns(cfg, 2, ""), (V{cfg, "cn=Db, cn=Configuration"})) << "objectclass present";
  EXPECT_EQ(dns(cfg, 2, "(CN=deep)"), V{"cn=Deep, cn=Db, cn=Configuration"});
  EXPECT_EQ(dns(cfg, 2, "(cn=D\\65ep)"), V{"cn=Deep, cn=Db, cn=Configuration"});
  EXPECT_EQ(dns(cfg, 2, " (cn=Deep)"), V{"cn=Deep, cn=Db, cn=Configuration"});
  EXPECT_EQ(dns(cfg, 2, "(cn=Deep) "), V{}) << "the value is Deep)";
  EXPECT_EQ(dns(cfg, 2, "(cn=nothing)"), V{});
  EXPECT_EQ(dns("cn=Nowhere", 0, ""), V{"rc=32"});
  EXPECT_EQ(dns(cfg, 2, "(orv-slapdPort=abc)"), V{"rc=21"});
  // What the language cannot express matches nothing, and is no error.
  for (const char *inexpressible : {"(&(cn=a)(cn=b))", "(|(cn=a)(cn=b))", "(!(cn=a))", "(&(cn=Deep))", "(cn=De*)",
                                    "(cn=*ee*)", "(orv-slapdPort>=5)", "(cn~=deep)", "(cn:=deep)", "((cn=Deep))"})
    EXPECT_EQ(dns(cfg, 2, inexpressible), V{}) << inexpressible;
  EXPECT_EQ(dns(cfg, 2, "(cn=De\\2A)"), V{}) << "an escaped * is a plain character";

  CFGMessage *res = nullptr;
  const char *sel[] = {"CN", nullptr};
  ASSERT_EQ(cfg_search_s(h, cfg, 0, "", const_cast<char **>(sel), 1, &res), 0);
  EXPECT_EQ(cfg_count_attributes(h, res), 1);
  EXPECT_EQ(cfg_get_values(h, res, "cn"), nullptr);
  EXPECT_EQ(cfg_get_errno(h), 0) << "names only: no values, no error";
  EXPECT_EQ(cfg_get_values(h, res, "sn"), nullptr);
  EXPECT_EQ(cfg_get_errno(h), 16);
  EXPECT_EQ(cfg_get_dn(h, res->child), nullptr);
  EXPECT_EQ(cfg_get_errno(h), 89);
  cfg_msgfree(res);
}

TEST_F(ApiTest, PasswordValuesComeBackClearOrAsStored) {
  ASSERT_EQ(cfg_bind_s(h, nullptr, nullptr, 128), 0);
  EXPECT_EQ(value("cn=Configuration", "orv-slapdAdminPW"), "Secret1");
  EXPECT_EQ(value("cn=Db, cn=Configuration", "orv-slapdDbUserPW"), "dbpass");
  // A one-way hash cannot be decoded: it is returned as stored, and the
  // rest of the search still succeeds.
  EXPECT_EQ(value("cn=Db, cn=Configuration", "orv-slapdMasterPW"),
            "{SHA}qUqP5cyxm6YcTAhz05Hph5gvu9M=");
  // The file never holds the clear passwords.
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(cfg_flush_s(h), 0);
  std::ifstream again(path);
  text.assign((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.find("Secret1"), std::string::npos);
  EXPECT_EQ(text.find("dbpass"), std::string::npos);
  EXPECT_NE(text.find("{SHA}qUqP5cyxm6YcTAhz05Hph5gvu9M="), std::string::npos)
      << "the hash is kept as the stored form, not taken for a clear password";
}

// With the stored-form flag no password value is decoded: the client of
// such a handle (the configuration back end) never holds a clear password.
TEST_F(ApiTest, StoredFormFlagKeepsPasswordsEncoded) {
  ASSERT_EQ(cfg_set_option(h, CFG_OPT_STORED_PASSWORDS, reinterpret_cast<void *>(1)), 0);
  void *on = nullptr;
  ASSERT_EQ(cfg_get_option(h, CFG_OPT_STORED_PASSWORDS, &on), 0);
  EXPECT_EQ(on, reinterpret_cast<void *>(1));
  ASSERT_EQ(cfg_bind_s(h, nullptr, nullptr, 128), 0);
  std::string admin = value("cn=Configuration", "orv-slapdAdminPW");
  std::string db = value("cn=Db, cn=Configuration", "orv-slapdDbUserPW");
  EXPECT_NE(admin, "Secret1");
  EXPECT_NE(db, "dbpass");
  EXPECT_EQ(admin.find("Secret1"), std::string::npos);
  // The file, once written back, holds exactly these forms.
  ASSERT_EQ(cfg_flush_s(h), 0);
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("orv-slapdAdminPW: " + admin), std::string::npos) << admin;
  EXPECT_NE(text.find("orv-slapdDbUserPW: " + db), std::string::npos) << db;
  EXPECT_EQ(value("cn=Db, cn=Configuration", "orv-slapdMasterPW"),
            "{SHA}qUqP5cyxm6YcTAhz05Hph5gvu9M=");
  // Cleared again, the same handle decodes.
  ASSERT_EQ(cfg_set_option(h, CFG_OPT_STORED_PASSWORDS, nullptr), 0);
  EXPECT_EQ(value("cn=Configuration", "orv-slapdAdminPW"), "Secret1");
}

// Stored under key data, a password that the reader cannot decode (no key
// data, or other key data) is an error: its ciphertext returned with
// success would pass for the clear password.
TEST_F(ApiTest, APasswordThatDoesNotDecodeIsAnError) {
  ASSERT_EQ(cfg_bind_s(h, nullptr, nullptr, 128), 0);
  ASSERT_EQ(cfg_flush_s(h), 0);
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_NE(text.find("orv-slapdAdminPW: {AES256}"), std::string::npos) << text;

  KeyData other("another seed");
  for (aes_key_data *kd : {static_cast<aes_key_data *>(nullptr), other.get()}) {
    CFG *reader = cfg_init();
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(cfg_set_option(reader, CFG_OPT_CONFIG_FILE, path.c_str()), 0);
    ASSERT_EQ(cfg_set_option(reader, CFG_OPT_KEY_DATA, kd), 0);
    ASSERT_EQ(cfg_bind_s(reader, nullptr, nullptr, 128), 0);
    CFGMessage *res = nullptr;
    EXPECT_EQ(cfg_search_s(reader, "cn=Configuration", 0, "", nullptr, 0, &res), 84);
    EXPECT_EQ(res, nullptr);
    // The hash still comes back as stored.
    char *attrs[] = {const_cast<char *>("orv-slapdMasterPW"), nullptr};
    EXPECT_EQ(cfg_search_s(reader, "cn=Db, cn=Configuration", 0, "", attrs, 0, &res), 0);
    cfg_msgfree(res);
    cfg_unbind(reader);
  }
}

TEST_F(ApiTest, UpdatesKeepBackupAndReportDetails) {
  std::string backup = dir + "/backup.conf";
  ASSERT_EQ(cfg_set_option(h, CFG_OPT_BACKUP_FILE, backup.c_str()), 0);
  ASSERT_EQ(cfg_bind_s(h, nullptr, nullptr, 128), 0);
  char *v[] = {const_cast<char *>("70000"), nullptr};
  LDAPMod m = {LDAP_MOD_REPLACE, const_cast<char *>("orv-slapdPort"), {v}, nullptr};
  LDAPMod *mods[] = {&m, nullptr};
  EXPECT_EQ(cfg_modify_s(h, "cn=Configuration", mods), 21);
  EXPECT_EQ(cfg_get_exterror(h), 1015);
  EXPECT_EQ(cfg_get_bitmask(h), 0u);
  EXPECT_STREQ(cfg_get_entry(h), "cn=Configuration");
  v[0] = const_cast<char *>("1389");
  std::ifstream before(path);
  std::string old((std::istreambuf_iterator<char>(before)), std::istreambuf_iterator<char>());
  EXPECT_EQ(cfg_modify_s(h, "cn=Configuration", mods), 0);
  std::ifstream saved(backup);
  std::string kept((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
  EXPECT_EQ(kept, old);
  EXPECT_EQ(cfg_delete_s(h, "cn=Db, cn=Configuration"), 66);
  ASSERT_EQ(cfg_set_option(h, CFG_OPT_DELETE_NON_LEAVES, reinterpret_cast<void *>(1)), 0);
  EXPECT_EQ(cfg_delete_s(h, "cn=Db, cn=Configuration"), 0);
  EXPECT_EQ(cfg_delete_s(h, "cn=Deep, cn=Db, cn=Configuration"), 32);
  EXPECT_EQ(cfg_modify_s(h, "cn=a,,", mods), 34);
  EXPECT_NE(cfg_dump_exception(h), nullptr);
}

// A replace the model refuses, or a change that cannot be saved, leaves
// the file as it was, and the next change saved through the same handle
// does not carry the failed one into the file.
TEST_F(ApiTest, AFailedUpdateNeverReachesTheFileLater) {
  ASSERT_EQ(cfg_bind_s(h, nullptr, nullptr, 128), 0);
  char *bad[] = {const_cast<char *>("70000"), nullptr};
  LDAPMod port = {LDAP_MOD_REPLACE, const_cast<char *>("orv-slapdPort"), {bad}, nullptr};
  LDAPMod *refused[] = {&port, nullptr};
  EXPECT_EQ(cfg_modify_s(h, "cn=Configuration", refused), 21);
  char *name[] = {const_cast<char *>("Renamed"), nullptr};
  LDAPMod cn = {LDAP_MOD_REPLACE, const_cast<char *>("cn"), {name}, nullptr};
  LDAPMod *other[] = {&cn, nullptr};
  EXPECT_EQ(cfg_modify_s(h, "cn=Bare, cn=Configuration", other), 0);
  EXPECT_EQ(value("cn=Configuration", "orv-slapdPort"), "389");

  // A save that fails (the file may not grow), then a save that works.
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  char *big[] = {const_cast<char *>("a-long-value-that-makes-the-file-grow"), nullptr};
  LDAPMod grow = {LDAP_MOD_ADD, const_cast<char *>("description"), {big}, nullptr};
  LDAPMod *growing[] = {&grow, nullptr};
  {
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    sighandler_t old = signal(SIGXFSZ, SIG_IGN);
    rlimit r = saved;
    r.rlim_cur = static_cast<rlim_t>(st.st_size + 4);
    setrlimit(RLIMIT_FSIZE, &r);
    EXPECT_NE(cfg_modify_s(h, "cn=Bare, cn=Configuration", growing), 0);
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, old);
  }
  name[0] = const_cast<char *>("Bare");
  EXPECT_EQ(cfg_modify_s(h, "cn=Bare, cn=Configuration", other), 0);
  EXPECT_EQ(value("cn=Bare, cn=Configuration", "description"), "<none>");
  EXPECT_EQ(value("cn=Configuration", "orv-slapdPort"), "389");
}

// A value with a line break would write a line of its own into the file
// (here a second administrator DN); it is refused, in adds, replaces and
// deletes alike, and the file stays as it was.
TEST_F(ApiTest, ValuesWithLineBreaksAreRefused) {
  ASSERT_EQ(cfg_bind_s(h, nullptr, nullptr, 128), 0);
  std::ifstream in(path);
  const std::string before((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const char *text : {"/x\norv-slapdAdminDN: cn=evil", "/x\r\nmore", "a\rb", "Secret1\n"}) {
    SCOPED_TRACE(text);
    char *v[] = {const_cast<char *>(text), nullptr};
    for (int op : {LDAP_MOD_ADD, LDAP_MOD_REPLACE, LDAP_MOD_DELETE}) {
      LDAPMod m = {op, const_cast<char *>("orv-slapdDbLocation"), {v}, nullptr};
      LDAPMod *mods[] = {&m, nullptr};
      EXPECT_EQ(cfg_modify_s(h, "cn=Configuration", mods), op == LDAP_MOD_DELETE ? 16 : 21);
    }
    LDAPMod pw = {LDAP_MOD_REPLACE, const_cast<char *>("orv-slapdAdminPW"), {v}, nullptr};
    LDAPMod *pwMods[] = {&pw, nullptr};
    EXPECT_EQ(cfg_modify_s(h, "cn=Configuration", pwMods), 21);
    LDAPMod cn = {LDAP_MOD_ADD, const_cast<char *>("cn"), {v}, nullptr};
    LDAPMod *addMods[] = {&cn, nullptr};
    EXPECT_EQ(cfg_add_s(h, "cn=New, cn=Configuration", addMods), 21);
  }
  std::ifstream after(path);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(after)), std::istreambuf_iterator<char>()), before);
  EXPECT_EQ(value("cn=Configuration", "orv-slapdAdminDN"), "cn=Admin, o=Example");
}

TEST_F(ApiTest, TreeViewIsCachedUntilTheNextReset) {
  EXPECT_EQ(cfg_tree_view(h, 0), nullptr) << "unbound";
  ASSERT_EQ(cfg_bind_s(h, nullptr, nullptr, 128), 0);
  std::string ascii = cfg_tree_view(h, 0);
  EXPECT_NE(ascii.find("- cn=Configuration (suffix)"), std::string::npos);
  EXPECT_EQ(cfg_tree_view(h, 1), ascii);
  cfg_reset(h);
  EXPECT_NE(std::string(cfg_tree_view(h, 1)).find("\xC4 cn=Configuration"), std::string::npos);
}

TEST(FilterText, PresenceAndEqualityForms) {
  struct Case {
    const char *text, *attr, *value;
    bool presence;
  } cases[] = {
      {"", "objectclass", "", true},       {"()", "objectclass", "", true},
      {"cn", "cn", "", true},              {"(cn)", "cn", "", true},
      {"cn=", "cn", "", true},             {"(cn=*)", "cn", "", true},
      {"=a", "objectclass", "", true},     {"(cn=a\\2Ab)", "cn", "a*b", false},
      {"(cn=a\\zzb)", "cn", "a", false},   {" ( cn = x y ) ", " cn", "x y )", false},
      {"(cn=a*)", "cn", "a*", false},      {"(&(cn=a)(sn=b))", "&(cn", "a)(sn=b))", false},
      {"cn>=5", "cn>", "5", false},        {"(!(cn=*))", "!(cn", "*))", false},
  };
  for (const Case &c : cases) {
    LDIF_Filter f{std::string(c.text)};
    EXPECT_EQ(f.attribute, c.attr) << c.text;
    EXPECT_EQ(f.value, c.value) << c.text;
    EXPECT_EQ(f.presence, c.presence) << c.text;
  }
}

} // namespace
