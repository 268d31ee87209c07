// ppolicy_env.h - a store back end on a database of the test's own with the
// shipped schema, the entry table, the eight policy state tables and the
// userPassword table, a suffix o=test (EID 1) with users below it, and the
// host's policy settings set per test.
#ifndef WEV_STORE_ACCESS_TESTS_PPOLICY_ENV_H
#define WEV_STORE_ACCESS_TESTS_PPOLICY_ENV_H

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <memory>
#include <tuple>
#include <string>
#include <vector>

#include "platform/host/include/host_connection.h"
#include "platform/host/include/ldcf_api.h"
#include "platform/host/include/srv_globals.h"
#include "platform/host/include/srv_mods.h"
#include "security/include/aes_keydata.h"
#include "security/include/aes_keygen.h"
#include "store/access/include/ppolicy.h"
#include "store/core/include/tables.h"
#include "store/search/tests/dn_env.h"

namespace pptest {

// Table (as psql names it) of each state attribute, in PWD_ATTR_NAMES order.
inline const char* const kTables[PWD_ATTR_COUNT] = {"ldaps.pwdfailuretime",  "ldaps.pwdchangedtime",
                                                    "ldaps.pwdreset",        "ldaps.pwdacctlocktime",
                                                    "ldaps.pwdgraceusetime", "ldaps.pwdexpwarned",
                                                    "ldaps.pwdhistory",      "ldaps.pwdacctlocked"};

// An LDAPMod chain built from (op, type, values) triples; owns it.
class Mods {
 public:
  Mods() = default;
  Mods(std::initializer_list<std::tuple<int, std::string, std::vector<std::string>>> list) {
    for (auto& [op, type, values] : list) add(op, type, values);
  }
  ~Mods() { free_ldmll(head_); }
  Mods(const Mods&) = delete;
  Mods& operator=(const Mods&) = delete;
  void add(int op, const std::string& type, const std::vector<std::string>& values) {
    std::vector<berval> bv(values.size());
    std::vector<berval*> ptrs;
    for (size_t i = 0; i < values.size(); ++i) {
      bv[i].bv_val = const_cast<char*>(values[i].data());
      bv[i].bv_len = values[i].size();
      ptrs.push_back(&bv[i]);
    }
    ptrs.push_back(nullptr);
    LDAPMod m{};
    m.mod_op = op | LDAP_MOD_BVALUES;
    m.mod_type = const_cast<char*>(type.c_str());
    m.mod_bvalues = ptrs.data();
    LDAPMod* d = duplicateBVMod(&m);
    LDAPMod** p = &head_;
    while (*p) p = &(*p)->mod_next;
    *p = d;
  }
  LDAPMod* get() const { return head_; }
  LDAPMod** addr() { return &head_; }

 private:
  LDAPMod* head_ = nullptr;
};

// "op type=value|value" lines of a chain, op as a/d/r.
inline std::vector<std::string> describe(const LDAPMod* m) {
  std::vector<std::string> out;
  for (; m; m = m->mod_next) {
    const int op = m->mod_op & ~LDAP_MOD_BVALUES;
    std::string s = std::string(op == 0 ? "a " : op == 1 ? "d " : "r ") + m->mod_type;
    if (m->mod_bvalues)
      for (berval** v = m->mod_bvalues; *v; ++v)
        s += (v == m->mod_bvalues ? "=" : "|") + std::string((*v)->bv_val, (*v)->bv_len);
    out.push_back(s);
  }
  return out;
}

class PolicyEnv : public dntest::StoreEnv {
 protected:
  PolicyEnv() {
    loadSchema();
    for (const char* a : PWD_ATTR_NAMES) createTable(a);
    createTable("userPassword");
    commit();
    addEntry(1, -1, "O=TEST");
    pwdpolicy_info p{};
    p.pwdPolicy = 1;
    p.pwdAllowUserChange = 1;
    pwdSetPolicyInfo(&p);
    // The directory's key data: clear passwords in the history are
    // encrypted with it, by the crypto kit of the instance's library folder.
    const char* lib = getenv("WEV_BUILD_LIB");
    const std::string kitDir = db_.instanceDir() + "/lib/krx/krxlib";
    EXPECT_EQ(system(("mkdir -p '" + kitDir + "'").c_str()), 0);
    EXPECT_EQ(symlink((std::string(lib ? lib : ".") + "/libvkt7krxs.so").c_str(), (kitDir + "/libvkt7krxs.so").c_str()), 0);
    EXPECT_EQ(genTmpKeyDataVal("ppolicy-seed", "ppolicysalt1", &g_DirKeyData), 0);
  }
  ~PolicyEnv() override {
    freeAesKeyData(g_DirKeyData);
    g_DirKeyData = nullptr;
    pwdFreePolicyInfo();
    ldcf_api_set_table_schema(nullptr);
  }

  void loadSchema() {
    static const char* const kFiles[] = {"V3.system.at", "V3.system.oc", "V3.orv.at",  "V3.orv.oc",
                                         "V3.config.at", "V3.config.oc", "V3.user.at", "V3.user.oc"};
    ASSERT_EQ(ldcf_api_schema_init(), 0);
    ldcf_api_set_table_schema("LDAPS");
    for (const char* f : kFiles) ASSERT_EQ(ldcf_api_schema_parse((std::string(WEV_SCHEMA_DIR) + "/" + f).c_str()), 0);
    ASSERT_EQ(ldcf_api_schema_complete(), 0);
    ldcf_api_schema_complete_db_names();
  }
  void createTable(const char* attr) {
    asyntaxinfo* info = attr_get_info(attr);
    ASSERT_NE(info, nullptr) << attr;
    ASSERT_EQ(create_attr_table(info, ri(), conn(0)->hdbc, 0), 0) << attr;
  }

  // The host's settings: the policy on, the own change allowed, then f.
  void policy(const std::function<void(pwdpolicy_info&)>& f) {
    pwdpolicy_info p{};
    p.pwdPolicy = 1;
    p.pwdAllowUserChange = 1;
    f(p);
    pwdSetPolicyInfo(&p);
  }

  void commit(int i = 0) { ASSERT_TRUE(dbx_ok(DBXTransact(ri()->henv, conn(i)->hdbc, SQL_COMMIT))); }

  // A user entry cn=<name>,o=test with eid; its row and, with a password,
  // the userPassword table's row.
  void addUser(unsigned eid, const std::string& name, const std::string& password = "secret") {
    addEntry(eid, 1, "CN=" + upper(name) + ",O=TEST",
             password.empty() ? "" : "userpassword: " + password + "\n");
    if (password.empty()) return;
    ASSERT_TRUE(db_.psql("INSERT INTO ldaps.userpassword VALUES (" + std::to_string(eid) + ")"));
  }
  // The entry object of a user (freed by the fixture).
  entry* userEntry(unsigned eid, const std::string& name, const std::string& password = "secret") {
    std::string text = "dn: cn=" + name + ",o=test\nobjectclass: person\ncn: " + name + "\n";
    if (!password.empty()) text += "userpassword: " + password + "\n";
    entry* e = str2entry(text.c_str(), 0, 0);
    e->e_id = eid;
    entries_.emplace_back(e, entry_free);
    return e;
  }

  static std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return s;
  }

  // An operation of a requester: an ordinary user (flags 0x1) or an
  // administrator (0xC); dn normalised as the host keeps it.
  Operation* requester(const std::string& ndn, int flags = 0x1) {
    ops_.emplace_back(new Operation());
    Operation* op = ops_.back().get();
    op->initialize();
    op->o_dn = ndn.empty() ? nullptr : strdup(ndn.c_str());
    op->o_user_type = flags;
    op->o_tag = OP_TAG_MODIFY;
    return op;
  }

  _RDBMRequest req(Operation* op = nullptr, Connection* c = nullptr) {
    _RDBMRequest r = request(0, op);
    r.conn = c;
    return r;
  }

  // A state row of eid with the time secondsAgo before now (UTC).
  void putTime(int index, unsigned eid, long secondsAgo) {
    ASSERT_TRUE(db_.psql("INSERT INTO " + std::string(kTables[index]) + " VALUES (" + std::to_string(eid) +
                         ", (now() at time zone 'utc') - interval '" + std::to_string(secondsAgo) + " seconds')"));
  }
  void putFlag(int index, unsigned eid) {
    ASSERT_TRUE(db_.psql("INSERT INTO " + std::string(kTables[index]) + " VALUES (" + std::to_string(eid) + ", 1)"));
  }
  // The committed rows of eid in a state table.
  int count(int index, unsigned eid) {
    auto r = db_.rows("SELECT count(*) FROM " + std::string(kTables[index]) + " WHERE eid = " + std::to_string(eid));
    return r.empty() ? -1 : std::stoi(r[0][0]);
  }
  // Seconds from a time row of eid (the latest) to now.
  long ageOf(int index, unsigned eid) {
    auto r = db_.rows("SELECT extract(epoch from ((now() at time zone 'utc') - max(" +
                      std::string(kTables[index]).substr(6) + ")))::bigint FROM " + kTables[index] +
                      " WHERE eid = " + std::to_string(eid));
    return r.empty() || r[0][0].empty() ? -1 : std::stol(r[0][0]);
  }

  std::vector<std::unique_ptr<entry, void (*)(entry*)>> entries_;
  std::vector<std::unique_ptr<Operation>> ops_;
};

}  // namespace pptest

#endif
