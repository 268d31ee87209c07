// Modifications of one entry: their filing order, the in-memory change, the
// value tables afterwards, password values in their stored forms, and the
// replication-conflict decision.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "platform/host/include/host_connection.h"
#include "security/include/aes_keydata.h"
#include "security/include/pwd_format.h"
#include "platform/host/include/host_operation.h"
#include "store/update/include/attr_values.h"
#include "store/update/include/entry_rewrite.h"
#include "store/update/include/group_refs.h"
#include "store/update/include/group_ri.h"
#include "store/search/include/entry_cache.h"
#include "store/update/include/modify_conflict.h"
#include "store/update/include/ordered_mods.h"
#include "store/update/include/pwd_values.h"
#include "store/update/tests/group_env.h"
#include "store/update/tests/mods_builder.h"
#include "support/include/catmsg.h"
#include "security/include/aes_keygen.h"
#include "tests/support/crypto_kit.h"
#include "tests/support/read_file.h"
#include "tests/support/test_util.h"

namespace {

using updtest::Mods;
using Rows = std::vector<std::vector<std::string>>;

// The four lists of a request.
struct Lists {
  OrderedMods *general = nullptr, *member = nullptr, *unique = nullptr, *group = nullptr;
  ~Lists() {
    for (OrderedMods* l : {general, member, unique, group}) free_orderedMods(l);
  }
  void file(const Mods& mods) {
    for (LDAPMod* m = mods.head(); m; m = m->mod_next)
      ASSERT_EQ(insert_mod(&general, &member, &unique, &group, m, attr_get_info(m->mod_type), m->mod_type, nullptr,
                           m->mod_op & ~LDAP_MOD_BVALUES),
                0);
  }
  static std::vector<std::string> order(const OrderedMods* l) {
    std::vector<std::string> out;
    for (; l; l = l->next) out.push_back(std::string(l->type) + "/" + std::to_string(l->op));
    return out;
  }
};

class OrderedModsTest : public grptest::GroupEnv {
 protected:
  void SetUp() override {
    loadSchema();
    errors_ = wevtest::makeTempDir("modsmsg-");
    InitPrintMessage();
    syslog_ = read_ldap_syslog();
    write_ldap_syslog(0xff);
    write_g_errorFile((errors_ + "/errors.log").c_str());
    for (const char* a : {"objectclass", "cn", "sn", "description", "member", "uniqueMember", "userPassword",
                          "secretKey", "title"})
      ASSERT_EQ(create_attr_table(attr_get_info(a), ri(), conn(0)->hdbc, SQL_COMMIT), 0) << a;
    // The crypto kit is found under the installation directory the first
    // time a key is used; the store's instance directory comes back after.
    const std::string home = getenv("WEV_LDAP_HOME") ? getenv("WEV_LDAP_HOME") : "";
    {
      wevtest::CryptoKitHome kit;
      freeAesKeyData(g_DirKeyData);
      g_DirKeyData = nullptr;
      ASSERT_EQ(genTmpKeyDataVal("values-test-seed", "abcdefghijkl", &g_DirKeyData), 0);
    }
    setenv("WEV_LDAP_HOME", home.c_str(), 1);
    be_.be()->be_pw_encoding = PWD_FORMAT_SHA;
    op_.o_tag = OP_TAG_MODIFY;
    req_ = request(0, &op_);
  }
  void TearDown() override {
    if (e_) entry_free(e_);
    freeAesKeyData(g_DirKeyData);
    g_DirKeyData = nullptr;
    write_g_errorFile(nullptr);
    write_ldap_syslog(syslog_);
    wevtest::removeTree(errors_);
  }

  // The entry with its value rows written as an add would write them.
  void makeEntry(unsigned eid, const std::string& text) {
    if (e_) entry_free(e_);
    e_ = makeRows(eid, text);
  }
  // The rows of entry cn=e<eid>,o=t; the entry as written.
  entry* makeRows(unsigned eid, const std::string& text) {
    addEntry(eid, -1, "CN=E" + std::to_string(eid) + ",O=T", text);
    entry* e = str2entry(("dn: cn=e" + std::to_string(eid) + ",o=t\n" + text).c_str(), 1, 0);
    EXPECT_NE(e, nullptr);
    if (!e) return nullptr;
    e->e_id = eid;
    for (attr* a = e->e_attrs; a; a = a->a_next) {
      asyntaxinfo* info = attr_get_info(a->a_type);
      EXPECT_EQ(rdbm_attr_add_values(&req_, a->a_type, eid, a->a_vals, 0, e->e_ndn, info, nullptr), 0) << a->a_type;
    }
    commit();
    return e;
  }
  // The in-memory step and the table step of one request, as a modify runs
  // them.
  int apply(const Mods& mods) {
    Lists l;
    l.file(mods);
    int ref = 0;
    int rc = UpdateEntryStruct(&req_, e_, &ref, l.general, l.member, l.unique, l.group);
    int fm = 0, fu = 0;
    if (!rc) rc = rdbm_attr_encode_pwd_secretkey(&req_, e_, nullptr, 0, 0);
    if (!rc) rc = UpdateEntryTables(&req_, e_);
    for (OrderedMods* list : {l.member, l.unique, l.group, l.general})
      if (!rc) rc = UpdateAttributeTables(list, &req_, e_, &fm, &fu, 0);
    if (rc)
      rollback();
    else
      commit();
    return rc;
  }
  std::vector<std::string> values(const char* type) const {
    std::vector<std::string> out;
    attr* a = attr_find(e_, type, 1, nullptr);
    for (berval** v = a ? a->a_vals : nullptr; v && *v; ++v) out.push_back((*v)->bv_val);
    return out;
  }
  Rows rows(const std::string& sql) const { return db_.rows(sql); }
  std::string errors() const { return wevtest::readFile(errors_ + "/errors.log"); }

  Operation op_;
  _RDBMRequest req_{};
  entry* e_ = nullptr;
  std::string errors_;
  unsigned syslog_ = 0;
};

// The general list follows the host's attribute order whatever the request
// order, keeping request order between modifications of one attribute; the
// membership lists keep request order.
TEST_F(OrderedModsTest, FilingOrder) {
  Mods mods{{LDAP_MOD_ADD, "sn", {"a"}},
            {LDAP_MOD_DELETE, "member", {"cn=x"}},
            {LDAP_MOD_REPLACE, "description", {"d"}},
            {LDAP_MOD_ADD, "member", {"cn=y"}},
            {LDAP_MOD_DELETE, "cn", {}},
            {LDAP_MOD_ADD, "cn", {"c"}},
            {LDAP_MOD_ADD, "uniqueMember", {"cn=z"}},
            {LDAP_MOD_ADD, "orv-memberGroup", {"cn=g"}}};
  Lists l;
  l.file(mods);
  EXPECT_EQ(Lists::order(l.general), (std::vector<std::string>{"cn/1", "cn/0", "description/2", "sn/0"}));
  EXPECT_EQ(Lists::order(l.member), (std::vector<std::string>{"member/1", "member/0"}));
  EXPECT_EQ(Lists::order(l.unique), (std::vector<std::string>{"uniquemember/0"}));
  EXPECT_EQ(Lists::order(l.group), (std::vector<std::string>{"orv-membergroup/0"}));
}

// Each request against the same starting entry: its result, the values in
// memory afterwards and the rows of the table.
TEST_F(OrderedModsTest, ValueChangesInMemoryAndInTheTables) {
  const struct {
    const char* what;
    Mods mods;
    int rc;
    const char* type;
    std::vector<std::string> memory;
    Rows table;
  } cases[] = {
      {"add a value", {{LDAP_MOD_ADD, "description", {"two"}}}, 0, "description", {"one", "two"},
       {{"ONE"}, {"TWO"}}},
      {"add an existing value", {{LDAP_MOD_ADD, "description", {"ONE"}}}, 20, "description", {"one"}, {{"ONE"}}},
      {"top once more", {{LDAP_MOD_ADD, "objectclass", {"top"}}}, 0, "objectclass", {"top", "person"},
       {{"PERSON"}, {"TOP"}}},
      {"delete the last value", {{LDAP_MOD_DELETE, "description", {"one"}}}, 0, "description", {}, {}},
      {"delete more values than exist", {{LDAP_MOD_DELETE, "description", {"one", "two"}}}, 16, "description",
       {"one"}, {{"ONE"}}},
      {"delete an absent attribute", {{LDAP_MOD_DELETE, "title", {}}}, 16, "title", {}, {}},
      {"replace of an absent attribute adds it", {{LDAP_MOD_REPLACE, "title", {"Boss"}}}, 0, "title", {"Boss"},
       {{"BOSS"}}},
      {"replace of an absent attribute without values", {{LDAP_MOD_REPLACE, "title", {}}}, 0, "title", {}, {}},
      {"replace", {{LDAP_MOD_REPLACE, "description", {"x", "y"}}}, 0, "description", {"x", "y"}, {{"X"}, {"Y"}}},
      {"replace without values", {{LDAP_MOD_REPLACE, "description", {}}}, 0, "description", {}, {}},
      {"the RDN value goes", {{LDAP_MOD_DELETE, "cn", {"e10"}}}, 67, "cn", {"e10", "other"}, {{"E10"}, {"OTHER"}}},
  };
  unsigned eid = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    db_.psql("DELETE FROM ldaps.ldap_entry; DELETE FROM ldaps.objectclass; DELETE FROM ldaps.cn; "
             "DELETE FROM ldaps.description; DELETE FROM ldaps.title");
    makeEntry(eid, "objectclass: top\nobjectclass: person\ncn: e10\ncn: other\nsn: s\ndescription: one\n");
    e_->e_id = eid;
    EXPECT_EQ(apply(c.mods), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(values(c.type), c.memory);
    }
    const std::string table = c.type;
    EXPECT_EQ(rows("SELECT " + table + " FROM ldaps." + table + " ORDER BY 1"), c.table);
  }
  EXPECT_NE(errors().find("QMZRDB066E"), std::string::npos);
}

// A member value of a group whose members live only in their table passes
// the in-memory step; the table decides.
TEST_F(OrderedModsTest, MembersKeptOnlyInTheTable) {
  makeEntry(30, "objectclass: groupOfNames\ncn: e30\nmember: cn=a,o=t\nmember: cn=b,o=t\n");
  attr_delete(e_, "member", 0);
  e_->e_flags |= ENTRY_FLAG_MEMBERS;
  ASSERT_EQ(apply(Mods{{LDAP_MOD_DELETE, "member", {"cn=a,o=t"}}, {LDAP_MOD_ADD, "member", {"cn=c,o=t"}}}), 0);
  EXPECT_EQ(attr_find(e_, "member", 1, nullptr), nullptr);
  EXPECT_EQ(rows("SELECT member FROM ldaps.member ORDER BY 1"), (Rows{{"CN=B,O=T"}, {"CN=C,O=T"}}));
  // A value the table does not hold changes nothing.
  ASSERT_EQ(apply(Mods{{LDAP_MOD_DELETE, "member", {"cn=zz,o=t"}}}), 0);
  EXPECT_EQ(rows("SELECT count(*) FROM ldaps.member"), (Rows{{"2"}}));
  EXPECT_TRUE(e_->e_flags & ENTRY_FLAG_MEMBERS);
}

// Password values reach the entry row only in their stored form: hashed
// for userPassword under the configured format, encrypted for secretKey; a
// value already stored is not encoded again; the clear form stays in the
// entry's saved slot and comes back onto the attribute when decoded.
TEST_F(OrderedModsTest, PasswordValuesAreStoredEncoded) {
  makeEntry(40, "objectclass: person\ncn: e40\nsn: s\n");
  ASSERT_EQ(apply(Mods{{LDAP_MOD_ADD, "userPassword", {"pw-one"}}, {LDAP_MOD_ADD, "secretKey", {"key-one"}}}), 0);
  auto stored = [&](const char* type) {
    attr* a = attr_find(e_, type, 1, nullptr);
    return a && a->a_vals && a->a_vals[0] ? std::string(a->a_vals[0]->bv_val, a->a_vals[0]->bv_len) : std::string();
  };
  const std::string pw = stored("userPassword"), key = stored("secretKey");
  EXPECT_EQ(check_format(pw.c_str(), static_cast<unsigned>(pw.size())), PWD_FORMAT_SHA);
  EXPECT_EQ(verify_password("pw-one", 6, pw.c_str(), static_cast<int>(pw.size()), 1, g_DirKeyData), 0);
  EXPECT_EQ(check_format(key.c_str(), static_cast<unsigned>(key.size())), PWD_FORMAT_AES256);
  const Rows row = rows("SELECT replace(entrydata, E'\\n', '~') FROM ldaps.ldap_entry WHERE eid = 40");
  ASSERT_EQ(row.size(), 1u);
  EXPECT_NE(row[0][0].find(pw), std::string::npos) << row[0][0];
  EXPECT_NE(row[0][0].find("{AES256}"), std::string::npos) << row[0][0];
  for (const char* clear : {"pw-one", "key-one"}) EXPECT_EQ(row[0][0].find(clear), std::string::npos) << clear;
  ASSERT_NE(e_->e_saved_pw[1], nullptr);
  EXPECT_STREQ(e_->e_saved_pw[1][0]->bv_val, "key-one");
  // Decoding brings the clear secret key back onto the attribute.
  EXPECT_GE(rdbm_attr_decode_pwd_secretkey(e_, be_.be()), 1);
  EXPECT_EQ(values("secretKey"), (std::vector<std::string>{"key-one"}));
  // A value given already hashed is stored as given.
  ASSERT_EQ(apply(Mods{{LDAP_MOD_REPLACE, "userPassword", {pw}}}), 0);
  EXPECT_EQ(stored("userPassword"), pw);
  // Deleting by the clear value finds the stored one.
  ASSERT_EQ(apply(Mods{{LDAP_MOD_DELETE, "userPassword", {"pw-one"}}}), 0);
  EXPECT_EQ(attr_find(e_, "userPassword", 1, nullptr), nullptr);
  EXPECT_EQ(rows("SELECT count(*) FROM ldaps.ldap_entry WHERE eid = 40 AND entrydata LIKE '%SHA%'"), (Rows{{"0"}}));
  // The duplicate message shows no password.
  ASSERT_EQ(apply(Mods{{LDAP_MOD_ADD, "secretKey", {"key-one"}}}), 20);
  const std::string log = errors();
  EXPECT_NE(log.find("secretKey already has the value ----"), std::string::npos) << log;
  EXPECT_EQ(log.find("key-one"), std::string::npos) << log;
}

// The configured format decides; an encrypted value from a connection not
// allowed to hand over encrypted values is refused.
TEST_F(OrderedModsTest, PasswordFormats) {
  char* aes = nullptr;
  ASSERT_GT(format_password(PWD_FORMAT_AES256, "ab", g_DirKeyData, "x", 1, &aes), 0);
  const std::string encrypted = aes;
  free(aes);
  Connection conn;
  req_.conn = &conn;
  const struct {
    int format;
    std::string value;
    int perm;
    int rc;
    int stored_format;
  } cases[] = {
      {PWD_FORMAT_CLEAR, "plain", 0, 0, PWD_FORMAT_CLEAR},
      {PWD_FORMAT_SHA, "plain", 0, 0, PWD_FORMAT_SHA},
      {PWD_FORMAT_CRYPT, "plain", 0, 0, PWD_FORMAT_CRYPT},
      {PWD_FORMAT_SHA, encrypted, 0, 19, -1},
      {PWD_FORMAT_SHA, encrypted, 1, 0, PWD_FORMAT_AES256},
      // An encoding that produces nothing never lets the clear value through.
      {PWD_FORMAT_MD5, "plain", 0, 53, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    be_.be()->be_pw_encoding = c.format;
    conn.c_encrypted_perm = c.perm;
    berval in{static_cast<ber_len_t>(c.value.size()), const_cast<char*>(c.value.data())};
    berval* out = nullptr;
    EXPECT_EQ(rdbm_attr_encode_pwd_val(&req_, c.format, &in, &out), c.rc);
    if (c.rc) continue;
    const std::string stored = out ? std::string(out->bv_val, out->bv_len) : c.value;
    EXPECT_EQ(check_format(stored.c_str(), static_cast<unsigned>(stored.size())), c.stored_format);
    ber_bvfree(out);
  }
  req_.conn = nullptr;
}

// A deleted entry leaves the member and uniquemember rows that name it and
// no other row; a group naming itself keeps its rows for its own deletion;
// the changed groups are named for the cache; the loaders do nothing.
TEST_F(OrderedModsTest, GroupReferentialIntegrity) {
  for (auto [eid, text] : std::vector<std::pair<unsigned, std::string>>{
           {50, "objectclass: person\ncn: e50\nsn: s\n"},
           {51, "objectclass: groupOfNames\nobjectclass: groupOfUniqueNames\ncn: e51\nmember: cn=e50,o=t\n"
                "member: cn=other,o=t\nuniqueMember: cn=e50,o=t\n"},
           {52, "objectclass: groupOfNames\ncn: e52\nmember: cn=e50,o=t\nmember: cn=e52,o=t\n"},
           {53, "objectclass: groupOfNames\ncn: e53\nmember: cn=other,o=t\n"}})
    entry_free(makeRows(eid, text));
  auto tableRows = [&](const char* type) {
    return rows(std::string("SELECT eid, ") + type + " FROM " + attr_get_info(type)->asi_table_name + " ORDER BY 1, 2");
  };
  std::vector<uint32_t> changed;
  ASSERT_EQ(replace_group_refs(&req_, "CN=E50,O=T", nullptr, 50, &changed), 0);
  commit();
  EXPECT_EQ(changed, (std::vector<uint32_t>{51, 52, 51}));
  EXPECT_EQ(tableRows("member"), (Rows{{"51", "CN=OTHER,O=T"}, {"52", "CN=E52,O=T"}, {"53", "CN=OTHER,O=T"}}));
  EXPECT_EQ(tableRows("uniquemember"), Rows{});

  changed.clear();
  ASSERT_EQ(replace_group_refs(&req_, "CN=E52,O=T", nullptr, 52, &changed), 0);
  commit();
  EXPECT_EQ(changed, std::vector<uint32_t>{});
  EXPECT_EQ(tableRows("member").size(), 3u);

  be_.be()->be_caller = BE_CALLER_BULKLOAD;
  EXPECT_EQ(replace_group_refs(&req_, "CN=OTHER,O=T", nullptr, 99, &changed), 0);
  commit();
  be_.be()->be_caller = BE_CALLER_SERVER;
  EXPECT_EQ(changed, std::vector<uint32_t>{});
  EXPECT_EQ(tableRows("member").size(), 3u);
}

// T0 base, T1 change, T2 local entry: apply, refresh or discard.
TEST_F(OrderedModsTest, ReplicationConflictTable) {
  Connection conn;
  const struct {
    const char *t0, *t1, *t2, *created, *ndn;
    int expected;
  } cases[] = {
      {"20260101000000Z", "20260102000000Z", "20260101000000Z", "20250101000000Z", "CN=X", 0},
      {"20260101000000.1Z", "20260102000000Z", "20260101000000.9Z", "20250101000000Z", "CN=X", 0},
      {"20260101000000Z", "20260103000000Z", "20260102000000Z", "20250101000000Z", "CN=X", 80},
      {"20260101000000Z", "20260102000000Z", "20260102000000Z", "20250101000000Z", "CN=X", 80},
      {"20260105000000Z", "20260106000000Z", "20260102000000Z", "20250101000000Z", "CN=X", 80},
      {"20260101000000Z", "20260102000000Z", "20260103000000Z", "20250101000000Z", "CN=X", 82},
      {"20260101000000Z", "20260102000000Z", "20260103000000Z", "20260103000000Z", "CN=PWDPOLICY", 0},
      {"20260101000000Z", "20260102000000Z", "20260103000000Z", "20250101000000Z", "CN=PWDPOLICY", 82},
      {"", "20260102000000Z", "20260103000000Z", "20250101000000Z", "CN=X", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.t0) + " " + c.t1 + " " + c.t2 + " " + c.ndn);
    Operation op;
    op.o_base_timestamp = strdup(c.t0);
    op.o_modify_timestamp = strdup(c.t1);
    entry e{};
    e.e_ndn = const_cast<char*>(c.ndn);
    e.e_dn = const_cast<char*>(c.ndn);
    snprintf(e.e_modify_ts, sizeof e.e_modify_ts, "%s", c.t2);
    snprintf(e.e_create_ts, sizeof e.e_create_ts, "%s", c.created);
    EXPECT_EQ(resolve_modify_conflict(be_.be(), &conn, &op, &e), c.expected);
  }
  entry e{};
  Operation op;
  EXPECT_EQ(resolve_modify_conflict(be_.be(), nullptr, &op, &e), 1);
}

// Membership-only changes of groups skip resolution; anything else needs it.
TEST_F(OrderedModsTest, WhichChangesNeedResolution) {
  const struct {
    const char* classes;
    Mods mods;
    int needed, replaced;
  } cases[] = {
      {"objectclass: groupOfNames\n", {{LDAP_MOD_ADD, "member", {"cn=a"}}}, 0, 0},
      {"objectclass: groupOfNames\n", {{LDAP_MOD_REPLACE, "member", {"cn=a"}}}, 0, 1},
      {"objectclass: groupOfNames\n", {{LDAP_MOD_ADD, "member", {"cn=a"}}, {LDAP_MOD_ADD, "cn", {"b"}}}, 1, 0},
      {"objectclass: groupOfNames\n", {{LDAP_MOD_ADD, "uniqueMember", {"cn=a"}}}, 1, 0},
      {"objectclass: groupOfUniqueNames\n", {{LDAP_MOD_DELETE, "uniqueMember", {"cn=a"}}}, 0, 0},
      {"objectclass: groupOfNames\nobjectclass: groupOfUniqueNames\n",
       {{LDAP_MOD_ADD, "member", {"cn=a"}}, {LDAP_MOD_REPLACE, "uniqueMember", {"cn=b"}}}, 0, 1},
      {"objectclass: person\n", {{LDAP_MOD_ADD, "member", {"cn=a"}}}, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.classes);
    entry* e = str2entry((std::string("dn: cn=g,o=t\n") + c.classes).c_str(), 0, 0);
    int replaced = -1;
    EXPECT_EQ(is_conflict_res_reqd(e, c.mods.head(), &replaced), c.needed);
    if (!c.needed) {
      EXPECT_EQ(replaced, c.replaced);
    }
    entry_free(e);
  }
}

}  // namespace
