// Add, delete and modify-DN inside one client transaction, through the
// host's interface: what each update leaves in its block for the
// transaction's record, what the back end's change writers and post hooks
// receive at the end, the rows landing with the commit only, and a
// rollback that leaves the directory, the caches and the registries as
// they were. Also the two group controls of a delete and of a modify-DN,
// and the new DN that post-modify-DN functions read.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/include/host_operation.h"
#include "platform/host/include/slap_objects.h"
#include "store/core/include/pool.h"
#include "store/search/include/entry_cache.h"
#include "store/search/tests/search_host_env.h"
#include "store/update/include/dyn_groups.h"

namespace {

using searchtest::Client;
using searchtest::SearchArgs;
using searchtest::SearchHost;
using Rows = std::vector<std::vector<std::string>>;

constexpr char kAdmin[] = "CN=ADMIN";
constexpr char kGroupsOnly[] = "1.3.6.1.4.1.32473.1.10.25";
constexpr char kNoGroups[] = "1.3.6.1.4.1.32473.1.10.26";

// What one change writer or post hook of the back end received.
struct Call {
  std::string hook;  // "add", "delete", "modrdn"; "+post" for the post hooks
  std::string dn;
  std::string entryDn;  // the DN of the entry handed over ("-" for none)
  std::string extra;    // modify-DN: deleteOld|newRdn|newDn|newSuperior
  bool operator==(const Call& o) const {
    return hook == o.hook && dn == o.dn && entryDn == o.entryDn && extra == o.extra;
  }
};
std::ostream& operator<<(std::ostream& os, const Call& c) {
  return os << "{" << c.hook << " " << c.dn << " entry=" << c.entryDn << " " << c.extra << "}";
}
std::vector<Call> g_calls;
int g_refuse = 0;  // what every change writer answers

// values holds dn, case aside.
bool contains(const std::vector<std::string>& values, const std::string& dn) {
  for (const std::string& v : values)
    if (strcasecmp(v.c_str(), dn.c_str()) == 0) return true;
  return false;
}

std::string dnOf(entry* e) { return e ? (e->e_dn ? e->e_dn : "") : "-"; }
std::string text(const char* s) { return s ? s : "(null)"; }

// The writers with the hooks' own signatures.
// The added entry's marks: "sn", and "pwdChangedTime" for the policy state.
std::string addedMarks(entry* e) {
  if (!e) return "";
  std::string out = attr_find(e, "sn", 0, nullptr) ? "sn" : "";
  if (attr_find(e, "pwdChangedTime", 0, nullptr)) out += " pwdChangedTime";
  return out;
}
int addWriter(_Backend*, Connection*, Operation*, const char* ndn, entry* e) {
  g_calls.push_back({"add", text(ndn), dnOf(e), addedMarks(e)});
  return g_refuse;
}
int addPost(_Backend*, Connection*, Operation*, const char* ndn, entry* e) {
  g_calls.push_back({"add+post", text(ndn), dnOf(e), addedMarks(e)});
  return 0;
}
int deleteWriter(_Backend*, Connection*, Operation*, const char* dn, entry* e) {
  g_calls.push_back({"delete", text(dn), dnOf(e), ""});
  return g_refuse;
}
int deletePost(_Backend*, Connection*, Operation*, const char* dn, entry* e) {
  g_calls.push_back({"delete+post", text(dn), dnOf(e), ""});
  return 0;
}
std::string renameArgs(int deleteOld, const char* newRdn, const char* newDn, const char* newSuperior, entry* e) {
  // The renamed entry carries its new RDN value.
  std::string cn;
  if (attr* a = e ? attr_find(e, "cn", 0, nullptr) : nullptr)
    for (berval** v = a->a_vals; v && *v; ++v) cn += std::string(cn.empty() ? "" : ",") + (*v)->bv_val;
  return std::to_string(deleteOld) + "|" + text(newRdn) + "|" + text(newDn) + "|" + text(newSuperior) + "|cn=" + cn;
}
int modrdnWriter(_Backend*, Connection*, Operation*, const char* dn, int deleteOld, const char* newRdn,
                 const char* newDn, const char* newSuperior, entry* e) {
  g_calls.push_back({"modrdn", text(dn), dnOf(e), renameArgs(deleteOld, newRdn, newDn, newSuperior, e)});
  return g_refuse;
}
// The post hook has no new superior.
int modrdnPost(_Backend*, Connection*, Operation*, const char* dn, int deleteOld, const char* newRdn,
               const char* newDn, entry* e) {
  g_calls.push_back({"modrdn+post", text(dn), dnOf(e), renameArgs(deleteOld, newRdn, newDn, nullptr, e)});
  return 0;
}

template <typename F>
SlapiFunc slot(F f) {
  return reinterpret_cast<SlapiFunc>(reinterpret_cast<void*>(f));
}

// One update as the host keeps it for a transaction: its operation linked
// into the connection (at the tail, so the commit's walk meets them in
// order) and its block with the request values, alive until the end.
struct Update {
  Client& client;
  Operation op;
  slapi_pblock* pb = slapi_pblock_new();
  std::string ndn, target, rdn, sup;
  entry* added = nullptr;
  int deleteOld = 0, mdsa = 0;
  std::vector<LDAPControl> ctrlRecs;
  std::vector<LDAPControl*> ctrls;

  Update(Client& c, int tag, const std::string& dn, bool inTxn, const std::vector<const char*>& controls = {})
      : client(c) {
    op.o_tag = tag;
    op.o_msgid = static_cast<int>(c.sent.results.size()) + 1;
    op.o_user_type = c.userType;
    op.o_dn = c.dn.empty() ? nullptr : strdup(c.dn.c_str());
    op.o_txn = inTxn ? 1 : 0;
    op.o_pb = pb;
    ldap_escDN* esc = dn_normalize_esc(dn.c_str());
    ndn = esc && esc->ndn ? esc->ndn : dn;
    free_ldap_escDN(&esc);
    target = dn;
    ctrlRecs.resize(controls.size());
    for (size_t i = 0; i < controls.size(); ++i) {
      ctrlRecs[i].ldctl_oid = const_cast<char*>(controls[i]);
      ctrls.push_back(&ctrlRecs[i]);
    }
    ctrls.push_back(nullptr);
    slapi_pblock_set(pb, SLAPI_BACKEND, nullptr);
    slapi_pblock_set(pb, SLAPI_CONNECTION, &c.conn);
    slapi_pblock_set(pb, SLAPI_OPERATION, &op);
    slapi_pblock_set(pb, SLAPI_TARGET_DN, ndn.data());
    slapi_pblock_set(pb, SLAPI_REQCONTROLS, controls.empty() ? nullptr : ctrls.data());
    Operation** tail = &c.conn.c_ops;
    while (*tail) tail = &(*tail)->o_next;
    *tail = &op;
  }
  ~Update() {
    for (Operation** p = &client.conn.c_ops; *p; p = &(*p)->o_next)
      if (*p == &op) {
        *p = op.o_next;
        break;
      }
    op.o_next = nullptr;
    slapi_pblock_destroy(pb);
    if (added) entry_free(added);
    op.o_pb = nullptr;
    op.cleanUp();
  }
  void* slotValue(int s) const {
    void* v = nullptr;
    return slapi_pblock_get(pb, s, &v) == 0 ? v : reinterpret_cast<void*>(-1);
  }
};

class TxnUpdates : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    host_ = new SearchHost("txnupd");
    ldcf_api_set_schema_check(2);
    host_->add(100, -1, "o=Test", "objectclass: organization\no: Test\n");
    host_->ri()->next_eid = 1000;
    if (!rdbm_dyn_groups(host_->be())) host_->ri()->dyn_groups = new DynamicGroups;  // the back end's close deletes it
  }
  static void TearDownTestSuite() {
    ldcf_api_set_schema_check(1);
    delete host_;
    host_ = nullptr;
  }
  void SetUp() override {
    g_calls.clear();
    g_refuse = 0;
    repl_ = ReplInfoCB{};
    repl_.addAddChangeEntry = slot(addWriter);
    repl_.addAddChangeEntryPost = slot(addPost);
    repl_.addDeleteChangeEntry = slot(deleteWriter);
    repl_.addDeleteChangeEntryPost = slot(deletePost);
    repl_.addModRdnChangeEntry = slot(modrdnWriter);
    repl_.addModRdnChangeEntryPost = slot(modrdnPost);
  }
  void TearDown() override {
    host_->be()->be_replInfoCB = nullptr;
    EXPECT_EQ(0, host_->inUse()) << "a pooled connection was not given back";
  }

  static _Backend* be() { return host_->be(); }

  // The update's call into the back end, as slapi_call_backend makes it.
  static int run(Update& u, int (*fn)(slapi_pblock*)) {
    slapi_pblock_set(u.pb, SLAPI_BACKEND, be());
    slapi_pblock_set(u.pb, SLAPI_MANAGEDSAIT, &u.mdsa);
    slapi_set_thread_backend(be());
    int rc = fn(u.pb);
    slapi_set_thread_backend(nullptr);
    return rc;
  }
  static int add(Update& u, const std::string& body) {
    u.added = str2entry(("dn: " + u.target + "\n" + body).c_str(), 0, 0);
    EXPECT_NE(u.added, nullptr) << body;
    slapi_pblock_set(u.pb, SLAPI_ADD_ENTRY, u.added);
    return run(u, be()->be_add);
  }
  // As the host calls it: the post-operation functions, then the list of
  // changed groups freed outside a transaction.
  static int del(Update& u) {
    slapi_pblock_set(u.pb, SLAPI_BACKEND, be());
    slapi_pblock_set(u.pb, SLAPI_MANAGEDSAIT, &u.mdsa);
    return slapi_call_backend(be(), SLAPI_PLUGIN_DB_DELETE_FN, u.pb);
  }
  // The DNs of the changed-groups list an update left in its block, from
  // the head.
  static std::vector<std::string> changedGroups(const Update& u) {
    std::vector<std::string> out;
    if (auto* l = static_cast<ChangeList*>(u.slotValue(SLAPI_CHANGED_GROUPS)); l && l != reinterpret_cast<void*>(-1))
      for (const ChangeList::changes* c = l->head; c; c = c->next) out.push_back(c->dn);
    return out;
  }
  static int modrdn(Update& u, const std::string& newRdn, int deleteOld) {
    u.rdn = newRdn;
    u.deleteOld = deleteOld;
    slapi_pblock_set(u.pb, SLAPI_MODRDN_TARGET, u.target.data());
    slapi_pblock_set(u.pb, SLAPI_MODRDN_NEWRDN, u.rdn.data());
    slapi_pblock_set(u.pb, SLAPI_MODRDN_DELOLDRDN, &u.deleteOld);
    slapi_pblock_set(u.pb, SLAPI_MODRDN_NEWSUPERIOR, u.sup.empty() ? nullptr : u.sup.data());
    // As the host calls it: the post-operation functions, then the new
    // DN's copy freed outside a transaction.
    slapi_pblock_set(u.pb, SLAPI_BACKEND, be());
    slapi_pblock_set(u.pb, SLAPI_MANAGEDSAIT, &u.mdsa);
    return slapi_call_backend(be(), SLAPI_PLUGIN_DB_MODRDN_FN, u.pb);
  }
  // An update outside any transaction, done at once.
  static void put(const std::string& dn, const std::string& body) {
    Client c(kAdmin, 0x4);
    Update u(c, OP_TAG_ADD, dn, false);
    ASSERT_EQ(add(u, body), 0) << dn;
  }

  static Rows rows(const std::string& sql) { return host_->db().rows(sql); }
  static std::string table(int slot) { return host_->ri()->sys_tables[slot]; }
  static std::string eidOf(const std::string& ndn) {
    Rows r = rows("SELECT eid FROM " + table(RDBM_SYS_ENTRY) + " WHERE dn = '" + ndn + "'");
    return r.empty() ? "" : r[0][0];
  }
  static Rows memberRows(const std::string& groupNdn) {
    asyntaxinfo* m = ldcf_api_attr_get_info("member", 0);
    return rows(std::string("SELECT member FROM ") + m->asi_table_name + " WHERE eid = " + eidOf(groupNdn) +
                " ORDER BY member");
  }
  static std::vector<std::string> read(const std::string& dn, const std::string& type, int want = 0) {
    Client c(kAdmin, 0x4);
    SearchArgs a;
    a.base = dn;
    a.scope = 0;
    EXPECT_EQ(host_->search(c, a), want) << dn;
    return c.sent.entries.empty() ? std::vector<std::string>{} : c.sent.entries[0].values(type);
  }
  // The continuation references a one-level search below base returns.
  static std::vector<std::string> references(const std::string& base) {
    Client c(kAdmin, 0x4);
    SearchArgs a;
    a.base = base;
    a.scope = 1;
    host_->search(c, a);
    std::vector<std::string> out;
    for (auto& r : c.sent.references)
      for (auto& u : r) out.push_back(u);
    std::sort(out.begin(), out.end());
    return out;
  }
  static bool cached(uint32_t eid) {
    _RDBMRequest req{be(), nullptr, nullptr, nullptr, 0};
    entry* e = nullptr;
    int rc = entry_cache_get_entry(eid, &req, &e, ENTRY_READ_LOCK);
    if (e) entry_cache_release_entry_lock(host_->ri(), eid, &e, 0);
    if (req.hdbc_entry) give_connection_back_to_pool(host_->ri(), req.hdbc_entry, nullptr, &req, 0);
    return rc == 0;
  }

  static SearchHost* host_;
  ReplInfoCB repl_{};
};
SearchHost* TxnUpdates::host_ = nullptr;

// Add, delete, rename and a groups-only delete in one transaction: nothing
// lands before the commit; each update's slots hold what it did, and they
// still do when the change writers read them after the updates returned
// (and once more when the commit runs the post hooks, each with its own
// signature); the rows are there after the commit.
TEST_F(TxnUpdates, CommitRecordsEveryUpdate) {
  put("ou=T1,o=Test", "objectclass: organizationalUnit\nou: T1\n");
  put("cn=Del1,ou=T1,o=Test", "objectclass: person\ncn: Del1\nsn: D\n");
  put("cn=Ren1,ou=T1,o=Test", "objectclass: person\ncn: Ren1\nsn: R\n");
  put("cn=Gone1,ou=T1,o=Test", "objectclass: person\ncn: Gone1\nsn: G\n");
  put("cn=Crew1,ou=T1,o=Test",
      "objectclass: groupOfNames\ncn: Crew1\nmember: cn=Del1,ou=T1,o=Test\nmember: cn=Ren1,ou=T1,o=Test\n"
      "member: cn=Gone1,ou=T1,o=Test\n");
  const std::string renEid = eidOf("CN=REN1,OU=T1,O=TEST");
  be()->be_replInfoCB = &repl_;

  Client t(kAdmin, 0x4);
  std::deque<Update> ops;
  ops.emplace_back(t, OP_TAG_ADD, "cn=New1,ou=T1,o=Test", true);
  ASSERT_EQ(add(ops.back(), "objectclass: person\ncn: New1\nsn: N\n"), 0);
  ops.emplace_back(t, OP_TAG_DELETE, "cn=Del1,ou=T1,o=Test", true);
  ASSERT_EQ(del(ops.back()), 0);
  ops.emplace_back(t, OP_TAG_MODRDN, "cn=Ren1,ou=T1,o=Test", true);
  ASSERT_EQ(modrdn(ops.back(), "cn=Renamed1", 1), 0);
  // Groups only: no entry goes, the group forgets the DN.
  ops.emplace_back(t, OP_TAG_DELETE, "cn=Gone1,ou=T1,o=Test", true, std::vector<const char*>{kGroupsOnly});
  ASSERT_EQ(del(ops.back()), 0);
  EXPECT_EQ(t.sent.results, (std::vector<int>{0, 0, 0, 0}));
  EXPECT_TRUE(g_calls.empty()) << "nothing is recorded before the transaction ends";
  ASSERT_NE(t.conn.hdbc_entry, nullptr) << "the transaction keeps its connection";
  EXPECT_EQ(1, host_->inUse());

  // Nothing is visible outside the transaction yet.
  EXPECT_EQ(eidOf("CN=NEW1,OU=T1,O=TEST"), "");
  EXPECT_NE(eidOf("CN=DEL1,OU=T1,O=TEST"), "");
  EXPECT_EQ(eidOf("CN=REN1,OU=T1,O=TEST"), renEid);
  EXPECT_EQ(eidOf("CN=RENAMED1,OU=T1,O=TEST"), "");
  EXPECT_EQ(memberRows("CN=CREW1,OU=T1,O=TEST").size(), 3u);

  // What each update left for the transaction's record.
  auto* addedCopy = static_cast<entry*>(ops[0].slotValue(SLAPI_TXN_ADDED_ENTRY));
  ASSERT_NE(addedCopy, nullptr);
  EXPECT_NE(addedCopy, ops[0].added) << "the store's own copy, not the request's entry";
  EXPECT_STREQ(addedCopy->e_ndn, "CN=NEW1,OU=T1,O=TEST");
  auto* deleted = static_cast<entry*>(ops[1].slotValue(SLAPI_TXN_DELETED_ENTRY));
  ASSERT_NE(deleted, nullptr);
  EXPECT_STREQ(deleted->e_ndn, "CN=DEL1,OU=T1,O=TEST");
  EXPECT_EQ(static_cast<char*>(ops[2].slotValue(SLAPI_TXN_NEW_DN)), std::string("cn=Renamed1,ou=T1,o=Test"));
  auto* renamed = static_cast<entry*>(ops[2].slotValue(SLAPI_TXN_MODRDN_ENTRY));
  ASSERT_NE(renamed, nullptr);
  EXPECT_EQ(dnOf(renamed), "cn=Renamed1,ou=T1,o=Test");
  EXPECT_EQ(ops[3].slotValue(SLAPI_TXN_DELETED_ENTRY), nullptr);
  // The group each changed, as stored, for the post-operation plug-ins;
  // the add changed none.
  const std::vector<std::string> crewOnly = {"cn=Crew1,ou=T1,o=Test"};
  EXPECT_TRUE(changedGroups(ops[0]).empty());
  for (size_t i = 1; i < ops.size(); ++i) EXPECT_EQ(changedGroups(ops[i]), crewOnly) << i;

  // The host's end: the change writer of every update, then the commit.
  for (Update& u : ops) EXPECT_EQ(be()->be_tran_do_repl_ops(&t.conn, &u.op, 0), 0);
  slapi_set_thread_backend(be());
  EXPECT_EQ(be()->be_tran_commit(be(), &t.conn), 0);
  slapi_set_thread_backend(nullptr);
  const std::string rename = "1|cn=Renamed1|cn=Renamed1,ou=T1,o=Test|(null)|cn=Renamed1";
  const std::vector<Call> want = {
      {"add", "CN=NEW1,OU=T1,O=TEST", "cn=New1,ou=T1,o=Test", "sn"},
      {"delete", "CN=DEL1,OU=T1,O=TEST", "cn=Del1,ou=T1,o=Test", ""},
      {"modrdn", "cn=Ren1,ou=T1,o=Test", "cn=Renamed1,ou=T1,o=Test", rename},
      {"delete", "CN=GONE1,OU=T1,O=TEST", "-", ""},
      {"add+post", "CN=NEW1,OU=T1,O=TEST", "cn=New1,ou=T1,o=Test", "sn"},
      {"delete+post", "CN=DEL1,OU=T1,O=TEST", "cn=Del1,ou=T1,o=Test", ""},
      {"modrdn+post", "cn=Ren1,ou=T1,o=Test", "cn=Renamed1,ou=T1,o=Test", rename},
      {"delete+post", "CN=GONE1,OU=T1,O=TEST", "-", ""},
  };
  EXPECT_EQ(g_calls, want);
  EXPECT_EQ(t.conn.hdbc_entry, nullptr);

  // The rows, and what reads see.
  EXPECT_NE(eidOf("CN=NEW1,OU=T1,O=TEST"), "");
  EXPECT_EQ(eidOf("CN=DEL1,OU=T1,O=TEST"), "");
  EXPECT_EQ(eidOf("CN=RENAMED1,OU=T1,O=TEST"), renEid);
  EXPECT_NE(eidOf("CN=GONE1,OU=T1,O=TEST"), "");
  EXPECT_EQ(memberRows("CN=CREW1,OU=T1,O=TEST"), (Rows{{"CN=RENAMED1,OU=T1,O=TEST"}}));
  EXPECT_EQ(read("cn=New1,ou=T1,o=Test", "sn"), (std::vector<std::string>{"N"}));
  EXPECT_TRUE(read("cn=Del1,ou=T1,o=Test", "sn", 32).empty());
  EXPECT_EQ(read("cn=Renamed1,ou=T1,o=Test", "cn"), (std::vector<std::string>{"Renamed1"}));
  const std::vector<std::string> crew = read("cn=Crew1,ou=T1,o=Test", "member");
  EXPECT_TRUE(crew.size() == 1 && contains(crew, "cn=Renamed1,ou=T1,o=Test")) << crew.size();
}

// Outside a transaction each update is recorded at once: the change
// writer inside its database transaction, the post hook after the commit.
// A writer that refuses the change fails the update, and nothing of it is
// stored.
TEST_F(TxnUpdates, OutsideATransactionTheWritersRecordAtOnce) {
  put("ou=T5,o=Test", "objectclass: organizationalUnit\nou: T5\n");
  for (const char* n : {"Lou", "Max", "Ned", "Oz"})
    put(std::string("cn=") + n + ",ou=T5,o=Test", std::string("objectclass: person\ncn: ") + n + "\nsn: S\n");
  be()->be_replInfoCB = &repl_;
  // An add of cn=<added>, a delete and a rename to cn=<renamed>: the
  // results the client got.
  auto updates = [&](const std::string& added, const std::string& gone, const std::string& renamed,
                     const std::string& to) {
    Client c(kAdmin, 0x4);
    Update a(c, OP_TAG_ADD, "cn=" + added + ",ou=T5,o=Test", false);
    add(a, "objectclass: person\ncn: " + added + "\nsn: P\n");
    Update d(c, OP_TAG_DELETE, "cn=" + gone + ",ou=T5,o=Test", false);
    del(d);
    Update r(c, OP_TAG_MODRDN, "cn=" + renamed + ",ou=T5,o=Test", false);
    modrdn(r, "cn=" + to, 1);
    return c.sent.results;
  };
  EXPECT_EQ(updates("Pia", "Lou", "Max", "Mia"), (std::vector<int>{0, 0, 0}));
  const std::string rename = "1|cn=Mia|cn=Mia,ou=T5,o=Test|(null)|cn=Mia";
  const std::vector<Call> want = {
      {"add", "CN=PIA,OU=T5,O=TEST", "cn=Pia,ou=T5,o=Test", "sn"},
      {"add+post", "CN=PIA,OU=T5,O=TEST", "cn=Pia,ou=T5,o=Test", "sn"},
      {"delete", "CN=LOU,OU=T5,O=TEST", "cn=Lou,ou=T5,o=Test", ""},
      {"delete+post", "CN=LOU,OU=T5,O=TEST", "cn=Lou,ou=T5,o=Test", ""},
      {"modrdn", "cn=Max,ou=T5,o=Test", "cn=Mia,ou=T5,o=Test", rename},
      {"modrdn+post", "CN=MAX,OU=T5,O=TEST", "cn=Mia,ou=T5,o=Test", rename},
  };
  EXPECT_EQ(g_calls, want);
  EXPECT_NE(eidOf("CN=PIA,OU=T5,O=TEST"), "");
  EXPECT_EQ(eidOf("CN=LOU,OU=T5,O=TEST"), "");
  EXPECT_NE(eidOf("CN=MIA,OU=T5,O=TEST"), "");

  // The writers refuse: each update fails with their answer, no post hook
  // runs, and the directory is as before.
  g_refuse = 53;
  g_calls.clear();
  EXPECT_EQ(updates("Quy", "Ned", "Oz", "Ozzy"), (std::vector<int>{53, 53, 53}));
  ASSERT_EQ(g_calls.size(), 3u);
  for (const Call& k : g_calls) EXPECT_EQ(k.hook.find("+post"), std::string::npos) << k;
  EXPECT_EQ(eidOf("CN=QUY,OU=T5,O=TEST"), "");
  EXPECT_NE(eidOf("CN=NED,OU=T5,O=TEST"), "");
  EXPECT_NE(eidOf("CN=OZ,OU=T5,O=TEST"), "");
  EXPECT_EQ(eidOf("CN=OZZY,OU=T5,O=TEST"), "");
  be()->be_replInfoCB = nullptr;
  EXPECT_EQ(read("cn=Oz,ou=T5,o=Test", "cn"), (std::vector<std::string>{"Oz"}));
  EXPECT_EQ(read("cn=Ned,ou=T5,o=Test", "sn"), (std::vector<std::string>{"S"}));
  EXPECT_TRUE(read("cn=Quy,ou=T5,o=Test", "cn", 32).empty());

  // A supplier's add carries the entry's password-policy state, which the
  // store keeps apart from the entry: the change record has it again.
  be()->be_replInfoCB = &repl_;
  g_refuse = 0;
  g_calls.clear();
  Client s("CN=SUPPLIER", 0x4);
  Update a(s, OP_TAG_ADD, "cn=Rex,ou=T5,o=Test", false);
  a.op.o_repl = 1;
  EXPECT_EQ(add(a, "objectclass: person\ncn: Rex\nsn: R\npwdChangedTime: 20200101000000Z\n"), 0);
  ASSERT_FALSE(g_calls.empty());
  EXPECT_EQ(g_calls[0], (Call{"add", "CN=REX,OU=T5,O=TEST", "cn=Rex,ou=T5,o=Test", "sn pwdChangedTime"}));
  EXPECT_NE(a.op.o_update_flags & 0x10, 0);
}

// A rolled-back transaction leaves nothing: no rows, nothing recorded, the
// entry cache, the dynamic-group registry and the referral list as
// before, and the DNs it reserved free again.
TEST_F(TxnUpdates, RollbackLeavesEverythingAsItWas) {
  put("ou=T2,o=Test", "objectclass: organizationalUnit\nou: T2\n");
  put("cn=Del2,ou=T2,o=Test", "objectclass: person\ncn: Del2\nsn: D\n");
  put("cn=Ren2,ou=T2,o=Test", "objectclass: person\ncn: Ren2\nsn: R\n");
  put("ou=Ref2,ou=T2,o=Test", "objectclass: referral\nobjectclass: extensibleObject\nou: Ref2\nref: ldap://a.example/o=A\n");
  put("cn=Dyn2,ou=T2,o=Test", "objectclass: groupOfURLs\ncn: Dyn2\nmemberURL: ldap:///ou=T2,o=Test??sub?(sn=D)\n");
  const uint32_t dyn = static_cast<uint32_t>(std::stoul(eidOf("CN=DYN2,OU=T2,O=TEST")));
  DynamicGroups* reg = rdbm_dyn_groups(be());
  ASSERT_NE(reg->findGroup(dyn), nullptr);
  const std::vector<std::string> refsBefore = references("ou=T2,o=Test");
  ASSERT_EQ(refsBefore.size(), 1u);
  be()->be_replInfoCB = &repl_;

  Client t(kAdmin, 0x4);
  std::deque<Update> ops;
  ops.emplace_back(t, OP_TAG_ADD, "cn=New2,ou=T2,o=Test", true);
  ASSERT_EQ(add(ops.back(), "objectclass: person\ncn: New2\nsn: N\n"), 0);
  const uint32_t newEid = static_cast<entry*>(ops.back().slotValue(SLAPI_TXN_ADDED_ENTRY))->e_id;
  ops.emplace_back(t, OP_TAG_ADD, "ou=NewRef2,ou=T2,o=Test", true);
  ASSERT_EQ(add(ops.back(), "objectclass: referral\nobjectclass: extensibleObject\nou: NewRef2\nref: ldap://b.example/o=B\n"), 0);
  ops.emplace_back(t, OP_TAG_ADD, "cn=NewDyn2,ou=T2,o=Test", true);
  ASSERT_EQ(add(ops.back(), "objectclass: groupOfURLs\ncn: NewDyn2\nmemberURL: ldap:///o=Test??sub?(sn=N)\n"), 0);
  const uint32_t newDyn = static_cast<entry*>(ops.back().slotValue(SLAPI_TXN_ADDED_ENTRY))->e_id;
  ops.emplace_back(t, OP_TAG_DELETE, "cn=Del2,ou=T2,o=Test", true);
  ASSERT_EQ(del(ops.back()), 0);
  ops.emplace_back(t, OP_TAG_DELETE, "ou=Ref2,ou=T2,o=Test", true);
  ops.back().mdsa = 1;  // the referral object itself
  ASSERT_EQ(del(ops.back()), 0);
  ops.emplace_back(t, OP_TAG_DELETE, "cn=Dyn2,ou=T2,o=Test", true);
  ASSERT_EQ(del(ops.back()), 0);
  ops.emplace_back(t, OP_TAG_MODRDN, "cn=Ren2,ou=T2,o=Test", true);
  ASSERT_EQ(modrdn(ops.back(), "cn=Renamed2", 1), 0);
  EXPECT_EQ(t.sent.results, (std::vector<int>(7, 0)));
  // Inside the transaction the registry follows its updates.
  EXPECT_NE(reg->findGroup(newDyn), nullptr);
  EXPECT_EQ(reg->findGroup(dyn), nullptr);

  slapi_set_thread_backend(be());
  EXPECT_EQ(be()->be_tran_rollback(be(), &t.conn), 0);
  slapi_set_thread_backend(nullptr);
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(t.conn.hdbc_entry, nullptr);

  for (const char* gone : {"CN=NEW2,OU=T2,O=TEST", "OU=NEWREF2,OU=T2,O=TEST", "CN=NEWDYN2,OU=T2,O=TEST",
                           "CN=RENAMED2,OU=T2,O=TEST"})
    EXPECT_EQ(eidOf(gone), "") << gone;
  for (const char* kept : {"CN=DEL2,OU=T2,O=TEST", "OU=REF2,OU=T2,O=TEST", "CN=DYN2,OU=T2,O=TEST",
                           "CN=REN2,OU=T2,O=TEST"})
    EXPECT_NE(eidOf(kept), "") << kept;
  EXPECT_FALSE(cached(newEid));
  EXPECT_EQ(reg->findGroup(newDyn), nullptr);
  EXPECT_NE(reg->findGroup(dyn), nullptr);
  EXPECT_EQ(references("ou=T2,o=Test"), refsBefore);
  EXPECT_EQ(read("cn=Del2,ou=T2,o=Test", "sn"), (std::vector<std::string>{"D"}));
  EXPECT_EQ(read("cn=Ren2,ou=T2,o=Test", "cn"), (std::vector<std::string>{"Ren2"}));
  EXPECT_TRUE(read("cn=Renamed2,ou=T2,o=Test", "cn", 32).empty());
  EXPECT_TRUE(read("cn=New2,ou=T2,o=Test", "cn", 32).empty());
  // The DNs the transaction held are free for the next updates.
  put("cn=New2,ou=T2,o=Test", "objectclass: person\ncn: New2\nsn: Again\n");
  Client d(kAdmin, 0x4);
  Update again(d, OP_TAG_DELETE, "cn=Del2,ou=T2,o=Test", false);
  EXPECT_EQ(del(again), 0);
}

// The group controls of a delete: groups only (the entry stays, the group
// values naming it go, also for a DN this server does not hold), no group
// upkeep (the entry goes, the values stay), both at once refused, groups
// only refused to an ordinary user.
TEST_F(TxnUpdates, GroupControlsOfADelete) {
  put("ou=T3,o=Test", "objectclass: organizationalUnit\nou: T3\n");
  for (const char* n : {"Gia", "Hub", "Ivo", "Jax"})
    put(std::string("cn=") + n + ",ou=T3,o=Test", std::string("objectclass: person\ncn: ") + n + "\nsn: S\n");
  put("cn=Team3,ou=T3,o=Test",
      "objectclass: groupOfNames\ncn: Team3\nmember: cn=Gia,ou=T3,o=Test\nmember: cn=Hub,ou=T3,o=Test\n"
      "member: cn=Ivo,ou=T3,o=Test\nmember: cn=Jax,ou=T3,o=Test\nmember: cn=Far,o=Elsewhere\n");
  const struct {
    const char* name;
    const char* user;
    int type;
    const char* dn;
    std::vector<const char*> controls;
    int rc;
    bool entryStays;
    bool valueStays;
  } cases[] = {
      {"groups only", kAdmin, 4, "cn=Gia,ou=T3,o=Test", {kGroupsOnly}, 0, true, false},
      {"groups only, entry held elsewhere", kAdmin, 4, "cn=Far,o=Elsewhere", {kGroupsOnly}, 0, false, false},
      {"no group upkeep", kAdmin, 4, "cn=Hub,ou=T3,o=Test", {kNoGroups}, 0, false, true},
      {"both controls", kAdmin, 4, "cn=Ivo,ou=T3,o=Test", {kGroupsOnly, kNoGroups}, 53, true, true},
      {"groups only by a user", "CN=JAX,OU=T3,O=TEST", 0, "cn=Jax,ou=T3,o=Test", {kGroupsOnly}, 50, true, true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Client c(k.user, k.type);
    Update u(c, OP_TAG_DELETE, k.dn, false, k.controls);
    EXPECT_EQ(del(u), k.rc);
    EXPECT_EQ(c.sent.results, (std::vector<int>{k.rc}));
    if (strstr(k.dn, "Elsewhere") == nullptr) {
      EXPECT_EQ(!eidOf(u.ndn).empty(), k.entryStays);
    }
    const Rows values = memberRows("CN=TEAM3,OU=T3,O=TEST");
    EXPECT_EQ(std::find(values.begin(), values.end(), std::vector<std::string>{u.ndn}) != values.end(), k.valueStays);
    EXPECT_EQ(contains(read("cn=Team3,ou=T3,o=Test", "member"), k.dn), k.valueStays);
  }
  EXPECT_EQ(memberRows("CN=TEAM3,OU=T3,O=TEST"),
            (Rows{{"CN=HUB,OU=T3,O=TEST"}, {"CN=IVO,OU=T3,O=TEST"}, {"CN=JAX,OU=T3,O=TEST"}}));
  // The entry that stayed reads back as it was.
  EXPECT_EQ(read("cn=Gia,ou=T3,o=Test", "sn"), (std::vector<std::string>{"S"}));
}

// Groups only for a nested group: the group that named it forgets it,
// value and ancestry, and the nested group keeps its own members.
TEST_F(TxnUpdates, GroupsOnlyForANestedGroup) {
  put("ou=T4,o=Test", "objectclass: organizationalUnit\nou: T4\n");
  put("cn=Kim,ou=T4,o=Test", "objectclass: person\ncn: Kim\nsn: K\n");
  put("cn=Inner4,ou=T4,o=Test",
      "objectclass: groupOfNames\nobjectclass: orv-nestedGroup\ncn: Inner4\nmember: cn=Kim,ou=T4,o=Test\n");
  put("cn=Outer4,ou=T4,o=Test",
      "objectclass: groupOfNames\nobjectclass: orv-nestedGroup\ncn: Outer4\nmember: cn=Kim,ou=T4,o=Test\n"
      "orv-memberGroup: cn=Inner4,ou=T4,o=Test\n");
  const std::string inner = eidOf("CN=INNER4,OU=T4,O=TEST"), outer = eidOf("CN=OUTER4,OU=T4,O=TEST");
  const std::string ancestry = "SELECT aeid FROM " + table(RDBM_SYS_GRP_DESC) + " WHERE deid = " + inner;
  ASSERT_EQ(rows(ancestry), (Rows{{outer}}));

  Client c(kAdmin, 0x4);
  Update u(c, OP_TAG_DELETE, "cn=Inner4,ou=T4,o=Test", false, {kGroupsOnly});
  EXPECT_EQ(del(u), 0);
  EXPECT_EQ(rows(ancestry), Rows{});
  EXPECT_TRUE(read("cn=Outer4,ou=T4,o=Test", "orv-memberGroup").empty());
  EXPECT_EQ(read("cn=Outer4,ou=T4,o=Test", "member"), (std::vector<std::string>{"cn=Kim,ou=T4,o=Test"}));
  EXPECT_EQ(eidOf("CN=INNER4,OU=T4,O=TEST"), inner);
  EXPECT_EQ(memberRows("CN=INNER4,OU=T4,O=TEST"), (Rows{{"CN=KIM,OU=T4,O=TEST"}}));
}

}  // namespace

namespace {

// The group controls of a modify-DN: groups only renames the group values
// naming the old DN and leaves the entry alone (also one this server does
// not hold), for administrators and administration-group members only;
// no group upkeep renames the entry and leaves the values; both at once
// are refused. The change writer and the post hook see a groups-only
// rename without an entry.
TEST_F(TxnUpdates, GroupControlsOfAModifyDn) {
  put("ou=T6,o=Test", "objectclass: organizationalUnit\nou: T6\n");
  for (const char* n : {"Ada", "Bo", "Cy", "Di", "Ed"})
    put(std::string("cn=") + n + ",ou=T6,o=Test", std::string("objectclass: person\ncn: ") + n + "\nsn: S\n");
  put("cn=Team6,ou=T6,o=Test",
      "objectclass: groupOfNames\ncn: Team6\nmember: cn=Ada,ou=T6,o=Test\nmember: cn=Bo,ou=T6,o=Test\n"
      "member: cn=Cy,ou=T6,o=Test\nmember: cn=Di,ou=T6,o=Test\nmember: cn=Ed,ou=T6,o=Test\n"
      "member: cn=Far,o=Elsewhere\n");
  be()->be_replInfoCB = &repl_;
  const struct {
    const char* name;
    const char* user;
    int type;
    int adminMark;
    const char* dn;
    const char* newRdn;
    std::vector<const char*> controls;
    int rc;
    bool renamed;       // the entry has its new DN
    bool valueRenamed;  // the group names the new DN in place of the old
    std::vector<Call> calls;
  } cases[] = {
      {"groups only", kAdmin, 4, 0, "cn=Ada,ou=T6,o=Test", "cn=Ann", {kGroupsOnly}, 0, false, true,
       {{"modrdn", "cn=Ada,ou=T6,o=Test", "-", "0|cn=Ann|cn=Ann,ou=T6,o=Test|(null)|cn="},
        {"modrdn+post", "CN=ADA,OU=T6,O=TEST", "-", "0|cn=Ann|cn=Ann,ou=T6,o=Test|(null)|cn="}}},
      {"groups only, entry held elsewhere", kAdmin, 4, 0, "cn=Far,o=Elsewhere", "cn=Near", {kGroupsOnly}, 0, false,
       true,
       {{"modrdn", "cn=Far,o=Elsewhere", "-", "0|cn=Near|cn=Near,o=Elsewhere|(null)|cn="},
        {"modrdn+post", "CN=FAR,O=ELSEWHERE", "-", "0|cn=Near|cn=Near,o=Elsewhere|(null)|cn="}}},
      {"groups only by an administration-group member", "CN=BO,OU=T6,O=TEST", 0, 1, "cn=Bo,ou=T6,o=Test", "cn=Bea",
       {kGroupsOnly}, 0, false, true, {}},
      {"groups only by a user", "CN=CY,OU=T6,O=TEST", 0, 0, "cn=Cy,ou=T6,o=Test", "cn=Cyd", {kGroupsOnly}, 50,
       false, false, {}},
      {"no group upkeep", kAdmin, 4, 0, "cn=Di,ou=T6,o=Test", "cn=Dot", {kNoGroups}, 0, true, false, {}},
      {"both controls", kAdmin, 4, 0, "cn=Ed,ou=T6,o=Test", "cn=Eve", {kGroupsOnly, kNoGroups}, 53, false, false,
       {}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    g_calls.clear();
    Client c(k.user, k.type);
    Update u(c, OP_TAG_MODRDN, k.dn, false, k.controls);
    u.op.o_admin_group_mark = k.adminMark;
    EXPECT_EQ(modrdn(u, k.newRdn, 0), k.rc);
    EXPECT_EQ(c.sent.results, (std::vector<int>{k.rc}));
    std::string newDn = std::string(k.newRdn) + strchr(k.dn, ',');
    ldap_escDN* esc = dn_normalize_esc(newDn.c_str());
    const std::string newNdn = esc->ndn;
    free_ldap_escDN(&esc);
    if (strstr(k.dn, "Elsewhere") == nullptr) {
      EXPECT_EQ(eidOf(u.ndn).empty(), k.renamed);
      EXPECT_EQ(eidOf(newNdn).empty(), !k.renamed);
    }
    const Rows values = memberRows("CN=TEAM6,OU=T6,O=TEST");
    auto has = [&](const std::string& v) {
      return std::find(values.begin(), values.end(), std::vector<std::string>{v}) != values.end();
    };
    EXPECT_EQ(has(u.ndn), !k.valueRenamed);
    EXPECT_EQ(has(newNdn), k.valueRenamed);
    const std::vector<std::string> shown = read("cn=Team6,ou=T6,o=Test", "member");
    EXPECT_EQ(contains(shown, k.dn), !k.valueRenamed);
    EXPECT_EQ(contains(shown, newDn), k.valueRenamed);
    if (!k.calls.empty()) {
      EXPECT_EQ(g_calls, k.calls);
    }
    if (k.rc) {
      EXPECT_TRUE(g_calls.empty());
    }
  }
  // The entries that stayed read back as they were.
  EXPECT_EQ(read("cn=Ada,ou=T6,o=Test", "cn"), (std::vector<std::string>{"Ada"}));
  EXPECT_TRUE(read("cn=Ann,ou=T6,o=Test", "cn", 32).empty());
}

// Groups only inside a client transaction: nothing lands before the
// commit; the block holds no entry and the new DN; the commit's writer
// gets them, and the values are renamed after it. A nested group's
// orv-memberGroup value is renamed as well and the group's ancestry stays.
TEST_F(TxnUpdates, GroupsOnlyModifyDnInATransaction) {
  put("ou=T7,o=Test", "objectclass: organizationalUnit\nou: T7\n");
  put("cn=Fay,ou=T7,o=Test", "objectclass: person\ncn: Fay\nsn: F\n");
  put("cn=Inner7,ou=T7,o=Test",
      "objectclass: groupOfNames\nobjectclass: orv-nestedGroup\ncn: Inner7\nmember: cn=Fay,ou=T7,o=Test\n");
  put("cn=Outer7,ou=T7,o=Test",
      "objectclass: groupOfNames\nobjectclass: orv-nestedGroup\ncn: Outer7\nmember: cn=Fay,ou=T7,o=Test\n"
      "orv-memberGroup: cn=Inner7,ou=T7,o=Test\n");
  const std::string inner = eidOf("CN=INNER7,OU=T7,O=TEST"), outer = eidOf("CN=OUTER7,OU=T7,O=TEST");
  const std::string ancestry = "SELECT aeid FROM " + table(RDBM_SYS_GRP_DESC) + " WHERE deid = " + inner;
  ASSERT_EQ(rows(ancestry), (Rows{{outer}}));
  be()->be_replInfoCB = &repl_;

  Client t(kAdmin, 0x4);
  std::deque<Update> ops;
  ops.emplace_back(t, OP_TAG_MODRDN, "cn=Fay,ou=T7,o=Test", true, std::vector<const char*>{kGroupsOnly});
  ASSERT_EQ(modrdn(ops.back(), "cn=Faye", 1), 0);
  ops.emplace_back(t, OP_TAG_MODRDN, "cn=Inner7,ou=T7,o=Test", true, std::vector<const char*>{kGroupsOnly});
  ASSERT_EQ(modrdn(ops.back(), "cn=Core7", 1), 0);
  EXPECT_EQ(t.sent.results, (std::vector<int>{0, 0}));
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(memberRows("CN=OUTER7,OU=T7,O=TEST"), (Rows{{"CN=FAY,OU=T7,O=TEST"}}));
  EXPECT_EQ(ops[0].slotValue(SLAPI_TXN_MODRDN_ENTRY), nullptr);
  EXPECT_EQ(static_cast<char*>(ops[0].slotValue(SLAPI_TXN_NEW_DN)), std::string("cn=Faye,ou=T7,o=Test"));

  for (Update& u : ops) EXPECT_EQ(be()->be_tran_do_repl_ops(&t.conn, &u.op, 0), 0);
  slapi_set_thread_backend(be());
  EXPECT_EQ(be()->be_tran_commit(be(), &t.conn), 0);
  slapi_set_thread_backend(nullptr);
  const std::vector<Call> want = {
      {"modrdn", "cn=Fay,ou=T7,o=Test", "-", "1|cn=Faye|cn=Faye,ou=T7,o=Test|(null)|cn="},
      {"modrdn", "cn=Inner7,ou=T7,o=Test", "-", "1|cn=Core7|cn=Core7,ou=T7,o=Test|(null)|cn="},
      {"modrdn+post", "cn=Fay,ou=T7,o=Test", "-", "1|cn=Faye|cn=Faye,ou=T7,o=Test|(null)|cn="},
      {"modrdn+post", "cn=Inner7,ou=T7,o=Test", "-", "1|cn=Core7|cn=Core7,ou=T7,o=Test|(null)|cn="},
  };
  EXPECT_EQ(g_calls, want);
  EXPECT_EQ(memberRows("CN=OUTER7,OU=T7,O=TEST"), (Rows{{"CN=FAYE,OU=T7,O=TEST"}}));
  EXPECT_EQ(memberRows("CN=INNER7,OU=T7,O=TEST"), (Rows{{"CN=FAYE,OU=T7,O=TEST"}}));
  const std::vector<std::string> nested = read("cn=Outer7,ou=T7,o=Test", "orv-memberGroup");
  EXPECT_TRUE(nested.size() == 1 && contains(nested, "cn=Core7,ou=T7,o=Test")) << nested.size();
  EXPECT_EQ(rows(ancestry), (Rows{{outer}}));
  // The entries themselves kept their names and values.
  EXPECT_EQ(eidOf("CN=INNER7,OU=T7,O=TEST"), inner);
  EXPECT_EQ(read("cn=Fay,ou=T7,o=Test", "cn"), (std::vector<std::string>{"Fay"}));
}

// Post-modify-DN functions read the new DN from the block: outside a
// transaction a copy the host frees once they ran (also for groups only);
// inside one the transaction's own copy, still there after the update
// returned and freed when the transaction ends. A failed rename runs none.
TEST_F(TxnUpdates, PostModifyDnFunctionsSeeTheNewDn) {
  put("ou=T8,o=Test", "objectclass: organizationalUnit\nou: T8\n");
  for (const char* n : {"Uma", "Val", "Wes"})
    put(std::string("cn=") + n + ",ou=T8,o=Test", std::string("objectclass: person\ncn: ") + n + "\nsn: S\n");
  Slapi_Plugin* post = newPlugin(SLAPI_PLUGIN_POSTOPERATION, WEV_TESTBE_PATH, "testbe_postop_init", 0, nullptr);
  ASSERT_NE(post, nullptr);
  ASSERT_EQ(insertPlugin(be(), post), 0);
  struct Release {
    ~Release() { slapi_plugins_release(TxnUpdates::be(), 1); }
  } release;
  auto seen = reinterpret_cast<size_t (*)(char*, size_t)>(dlsym(post->plg_handle, "testbe_postop_new_dns"));
  ASSERT_NE(seen, nullptr);
  auto newDns = [&] {
    char buf[512] = "";
    seen(buf, sizeof buf);
    return std::string(buf);
  };
  newDns();

  const struct {
    const char* name;
    const char* dn;
    const char* newRdn;
    std::vector<const char*> controls;
    bool writer;  // a change writer records the rename
    int rc;
    const char* seen;
  } cases[] = {
      {"a rename", "cn=Uma,ou=T8,o=Test", "cn=Ulla", {}, false, 0, "cn=Ulla,ou=T8,o=Test | cn=Ulla,ou=T8,o=Test\n"},
      {"groups only", "cn=Far,o=Elsewhere", "cn=Near", {kGroupsOnly}, false, 0, "cn=Near,o=Elsewhere | (none)\n"},
      {"no such entry", "cn=Nobody,ou=T8,o=Test", "cn=Someone", {}, false, 32, ""},
      {"with a change writer", "cn=Wes,ou=T8,o=Test", "cn=West", {}, true, 0, "cn=West,ou=T8,o=Test | (none)\n"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    be()->be_replInfoCB = k.writer ? &repl_ : nullptr;
    Client c(kAdmin, 0x4);
    Update u(c, OP_TAG_MODRDN, k.dn, false, k.controls);
    EXPECT_EQ(modrdn(u, k.newRdn, 1), k.rc);
    be()->be_replInfoCB = nullptr;
    EXPECT_EQ(newDns(), k.seen);
    if (k.rc == 0) {
      EXPECT_EQ(u.slotValue(SLAPI_TXN_NEW_DN), nullptr) << "the host's copy is freed and the slot cleared";
      EXPECT_EQ(u.slotValue(SLAPI_TXN_MODRDN_ENTRY), nullptr) << "the host's entry copy is freed and the slot cleared";
    }
  }
  ASSERT_EQ(g_calls.size(), 2u) << "the writer and its post hook saw the rename with the change writer";
  EXPECT_EQ(g_calls[0].hook, "modrdn");
  EXPECT_NE(eidOf("CN=WEST,OU=T8,O=TEST"), "");

  Client t(kAdmin, 0x4);
  std::deque<Update> ops;
  ops.emplace_back(t, OP_TAG_MODRDN, "cn=Val,ou=T8,o=Test", true);
  ASSERT_EQ(modrdn(ops.back(), "cn=Vera", 1), 0);
  EXPECT_EQ(newDns(), "cn=Vera,ou=T8,o=Test | cn=Vera,ou=T8,o=Test\n");
  EXPECT_EQ(static_cast<char*>(ops.back().slotValue(SLAPI_TXN_NEW_DN)), std::string("cn=Vera,ou=T8,o=Test"));
  EXPECT_EQ(be()->be_tran_do_repl_ops(&t.conn, &ops.back().op, 0), 0);
  slapi_set_thread_backend(be());
  EXPECT_EQ(be()->be_tran_commit(be(), &t.conn), 0);
  slapi_set_thread_backend(nullptr);
  EXPECT_NE(eidOf("CN=VERA,OU=T8,O=TEST"), "");
  EXPECT_NE(eidOf("CN=ULLA,OU=T8,O=TEST"), "");
}

}  // namespace
