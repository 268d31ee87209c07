// The event plug-in on the host's parameter blocks, through its own
// objects, with the in-memory test back end under o=sample and the test
// audit plug-in: what its start registers, the audit records of
// registrations and unregistrations, the limit refresh of a trusted
// request, an identity the plug-in refuses, an OID of its list that it
// does not serve, and the time stamp. (The groups a delete or rename
// changed come from the store: notify_wire.py deletes and renames members.)
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "platform/host/tests/testbe.h"
#include "plugins/notify/notify.h"
#include "tests/support/test_util.h"

namespace {

// Calls the plug-in's entry points directly with hand-built parameter blocks and compares result
// codes, response values, audit records and counters. A Client holds one connection and turns each
// call into a BER value, a fresh operation and a run of ENStartFn or ENUnbindFn. What the plug-in
// reports comes back through two callbacks, auditSink and recordSend, which store copies for the
// tests. The plug-in is started once for the suite and its registrations outlive a Client, so a
// test that registers ends with unbind.
const char kReg[] = "1.3.6.1.4.1.32473.1.12.1";
const char kUnreg[] = "1.3.6.1.4.1.32473.1.12.3";
const char kRefresh[] = "1.3.6.1.4.1.32473.1.12.31";
const char kOther[] = "1.3.6.1.4.1.32473.1.12.99";

struct AuditSeen {
  int kind;
  int rc;
  std::string base, type, id;
  int scope;
};
// Guards both vectors below, as notifications are sent from the plug-in's own thread while a test
// runs.
std::mutex g_mutex;
std::vector<AuditSeen> g_audit;
std::vector<std::pair<Connection*, std::string>> g_sent;  // connection, event ID

void auditSink(const audit_data* d) {
  if (d->type != AUDIT_DATA_RECORD) return;
  auto* r = static_cast<const audit_record*>(d->data);
  if (r->operation != AUDIT_OP_EXTENDED) return;
  AuditSeen s{r->extOpKind, r->resultCode, "", "", "", 0};
  if (r->extOpKind == AUDIT_EXTOP_EN_REGISTER) {
    auto* b = static_cast<const audit_extOP_EN_reg_data*>(r->opData);
    // A null pointer is stored as "(null)" so that a test can tell a missing value from an empty
    // one.
    s.base = b->base ? b->base : "(null)";
    s.type = b->type ? b->type : "(null)";
    s.scope = b->scope;
  } else {
    auto* b = static_cast<const audit_extOP_EN_unreg_data*>(r->opData);
    s.id = b->id ? b->id : "(null)";
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  g_audit.push_back(s);
}

// Takes the place of the connection's send function, so a notification ends here and not on a
// socket. It checks the form of each one: message ID 0, as LDAP has for unsolicited notifications,
// the registration OID, and a sequence of event ID and time stamp.
int recordSend(Connection* c, Operation* op, int rc, const char* oid, struct berval* value) {
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(op->o_msgid, 0);
  EXPECT_STREQ(oid, kReg);
  BerElement* ber = ber_init2(value);
  char *id = nullptr, *stamp = nullptr;
  EXPECT_NE(ber_scanf(ber, "{aa}", &id, &stamp), LBER_ERROR);
  std::lock_guard<std::mutex> lock(g_mutex);
  g_sent.emplace_back(c, id ? id : "");
  free(id);
  free(stamp);
  ber_free(ber, 1);
  return 0;
}

// A bare string outside any sequence, the form in which the tests pass an event ID to the
// unregistration.
std::string berString(const std::string& s) {
  BerElement* ber = ber_alloc_t(1);
  ber_printf(ber, "s", s.c_str());
  struct berval* bv = nullptr;
  ber_flatten(ber, &bv);
  std::string out(bv->bv_val, bv->bv_len);
  ber_bvfree(bv);
  ber_free(ber, 1);
  return out;
}

// A negative kinds leaves the last field out, so that readBer meets the end of the data and keeps
// its default.
std::string regValue(const char* base, int scope, int kinds = -1) {
  BerElement* ber = ber_alloc_t(1);
  if (kinds < 0)
    ber_printf(ber, "{esi}", 0, base, scope);
  else
    ber_printf(ber, "{esii}", 0, base, scope, kinds);
  struct berval* bv = nullptr;
  ber_flatten(ber, &bv);
  // The length is passed because the encoding can hold zero bytes, as for the leading 0 or a scope
  // of 0.
  std::string out(bv->bv_val, bv->bv_len);
  ber_bvfree(bv);
  ber_free(ber, 1);
  return out;
}

class Client {
 public:
  // A null dn makes an anonymous client, whose registrations are refused with 53.
  explicit Client(const char* dn) {
    conn = new Connection;
    ref.reset(conn);
    conn->c_dn = dn ? strdup(dn) : nullptr;
    conn->c_client_ip = strdup("192.0.2.7");
    conn->c_send_ldap_result_ext = recordSend;
  }
  // The result code; *name the response name the plug-in left.
  int ext(const char* oid, const std::string* value, std::string* name = nullptr, std::string* out = nullptr,
          int internal = 0, const char* slotDn = nullptr) {
    Operation op;
    // Nonzero marks the request as the server's own; the refresh below is refused with 50 without
    // it and succeeds with it.
    op.o_internal = internal;
    slapi_pblock* pb = slapi_pblock_new();
    struct berval bv = {value ? static_cast<ber_len_t>(value->size()) : 0,
                        value ? const_cast<char*>(value->data()) : nullptr};
    slapi_pblock_set(pb, SLAPI_CONNECTION, conn);
    slapi_pblock_set(pb, SLAPI_OPERATION, &op);
    slapi_pblock_set(pb, SLAPI_EXT_OP_REQ_OID, const_cast<char*>(oid));
    slapi_pblock_set(pb, SLAPI_EXT_OP_REQ_VALUE, value ? &bv : nullptr);
    // Registration prefers this slot to the connection's DN, so a slotDn of "CN=ANYBODY" overrides
    // ALICE. It is left unset otherwise, and the bound DN is then the one given to the
    // constructor.
    if (slotDn) slapi_pblock_set(pb, SLAPI_CONN_DN, const_cast<char*>(slotDn));
    int rc = ENStartFn(pb);
    char* ret = nullptr;
    struct berval* rv = nullptr;
    // Both pointers stay null when the plug-in left no response; what it did leave is freed here
    // after copying.
    slapi_pblock_get(pb, SLAPI_EXT_OP_RET_OID, &ret);
    slapi_pblock_get(pb, SLAPI_EXT_OP_RET_VALUE, &rv);
    if (name) *name = ret ? ret : "";
    if (out && rv) {
      BerElement* ber = ber_init2(rv);
      char* id = nullptr;
      ber_scanf(ber, "a", &id);
      *out = id ? id : "";
      free(id);
      ber_free(ber, 1);
    }
    free(ret);
    if (rv) ber_bvfree(rv);
    audit_set_pending(&op, nullptr);
    slapi_pblock_destroy(pb);
    return rc;
  }
  // Returns the new event ID, or an empty string when the registration is refused; the code is
  // then in *rc if the caller asked for it.
  std::string reg(const char* base, int scope, int kinds = -1, int* rc = nullptr) {
    std::string v = regValue(base, scope, kinds), id;
    int r = ext(kReg, &v, nullptr, &id);
    if (rc) *rc = r;
    return r == 0 ? id : "";
  }
  // Ends all of this connection's registrations in one call, through the hook that runs after an
  // unbind.
  void unbind() {
    Operation op;
    slapi_pblock* pb = slapi_pblock_new();
    slapi_pblock_set(pb, SLAPI_CONNECTION, conn);
    slapi_pblock_set(pb, SLAPI_OPERATION, &op);
    EXPECT_EQ(ENUnbindFn(pb), 0);
    audit_set_pending(&op, nullptr);
    slapi_pblock_destroy(pb);
  }
  Connection* conn;
  Ldap::RefPtr<Connection> ref;
};

class Notify : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    be_ = testbe_attach(WEV_TESTBE_PATH, {"o=sample"});
    audit_ = newPlugin(SLAPI_PLUGIN_AUDIT, WEV_TESTBE_PATH, "testbe_audit_init", 0, nullptr);
    ASSERT_NE(audit_, nullptr);
    ASSERT_EQ(insertAuditPlugin(audit_backend, audit_), 0);
    // Looked up through the handle of the loaded audit plug-in, so the sink is set in the same
    // library that receives the records.
    auto set = reinterpret_cast<void (*)(void (*)(const audit_data*))>(
        dlsym(audit_->plg_handle, "testbe_set_audit_sink"));
    set(auditSink);
    // Each parent is added before its child. The first two entries are also the bases the tests
    // register under, and checkBase needs to find them.
    for (const char* dn : {"o=sample", "ou=groups,o=sample", "cn=g1,ou=groups,o=sample"}) {
      TestMods m;
      m.add(LDAP_MOD_ADD, "objectclass", {"top", "organizationalUnit"});
      TestResult r(slapi_add_internal(dn, m.get(), nullptr, 0));
      ASSERT_EQ(r.rc(), 0) << dn;
    }
    // The plug-in as the server's reading loads it: its three operations
    // and one more in the list.
    char* argv[] = {const_cast<char*>(kReg), const_cast<char*>(kUnreg), const_cast<char*>(kRefresh),
                    const_cast<char*>(kOther), nullptr};
    // Kept for the suite, because the first test reads the registered functions and the OID list
    // back from it.
    init_ = slapi_pblock_new();
    slapi_pblock_set(init_, SLAPI_PLUGIN_ARGV, argv);
    ASSERT_EQ(EventInit(init_), 0);
  }
  static void TearDownTestSuite() {
    slapi_plugins_release(audit_backend, 1);
    testbe_detach(be_);
  }
  void SetUp() override {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_audit.clear();
    g_sent.clear();
  }
  // The count of active registrations for the whole process, or -1 when the slot is empty. Tests
  // compare it with an earlier reading, not with a fixed number.
  static int active() {
    int* n = nullptr;
    slapi_pblock_get(getGlobalPBlock(), SLAPI_GLOBAL_COUNTER_1, &n);
    return n ? *n : -1;
  }
  static TestBackend be_;
  static Slapi_Plugin* audit_;
  static slapi_pblock* init_;
};
TestBackend Notify::be_;
Slapi_Plugin* Notify::audit_ = nullptr;
slapi_pblock* Notify::init_ = nullptr;

TEST_F(Notify, StartRegistersTheOperationsAndHooks) {
  for (int slot : {SLAPI_PLUGIN_EXT_OP_FN, SLAPI_PLUGIN_POST_ADD_FN, SLAPI_PLUGIN_POST_DELETE_FN,
                   SLAPI_PLUGIN_POST_MODIFY_FN, SLAPI_PLUGIN_POST_MODRDN_FN, SLAPI_PLUGIN_POST_UNBIND_FN}) {
    void* fn = nullptr;
    EXPECT_EQ(slapi_pblock_get(init_, slot, &fn), 0) << slot;
    EXPECT_NE(fn, nullptr) << slot;
  }
  char** oids = nullptr;
  ASSERT_EQ(slapi_pblock_get(init_, SLAPI_PLUGIN_EXT_OP_OIDLIST, &oids), 0);
  EXPECT_STREQ(oids[3], kOther);
  EXPECT_EQ(oids[4], nullptr);
  // No arguments at all.
  slapi_pblock* none = slapi_pblock_new();
  EXPECT_EQ(EventInit(none), -1);
  slapi_pblock_destroy(none);
}

TEST_F(Notify, RegistrationsAndUnregistrationsAreAudited) {
  Client alice("CN=ALICE,O=SAMPLE"), other("CN=BOB,O=SAMPLE");
  const int before = active();
  std::string a = alice.reg("o=sample", 2);
  // 5 is the bits 1 and 4, audited below as changeAdd and changeModify.
  std::string b = alice.reg("o=sample", 0, 5);
  std::string c = alice.reg("ou=groups,o=sample", 1, 8);
  int rc = 0;
  // The request decodes well and fails only in checkBase, so it is audited but not counted: four
  // records, three registrations.
  alice.reg("cn=missing,o=sample", 0, -1, &rc);
  EXPECT_EQ(rc, 32);
  ASSERT_FALSE(a.empty() || b.empty() || c.empty());
  EXPECT_EQ(active(), before + 3);
  EXPECT_EQ(alice.conn->c_event_reg_count, 3);
  {
    // The inner block releases the lock before the next request; auditSink takes the same mutex,
    // and holding it across that call would block.
    std::lock_guard<std::mutex> lock(g_mutex);
    ASSERT_EQ(g_audit.size(), 4u);
    EXPECT_EQ(g_audit[0].kind, AUDIT_EXTOP_EN_REGISTER);
    // The record holds the normalized base, in upper case, not the text that was sent.
    EXPECT_EQ(g_audit[0].base, "O=SAMPLE");
    // The audited scope is one above the requested one: 2 is recorded as 3, and 0 as 1.
    EXPECT_EQ(g_audit[0].scope, 3);
    // No kinds were sent, so this is the default 15 spelled out.
    EXPECT_EQ(g_audit[0].type, "changeAdd, changeDelete, changeModify, changeModDN");
    EXPECT_EQ(g_audit[1].scope, 1);
    EXPECT_EQ(g_audit[1].type, "changeAdd, changeModify");
    EXPECT_EQ(g_audit[2].type, "changeModDN");
    EXPECT_EQ(g_audit[3].rc, 32);  // a refusal after the record was made
    g_audit.clear();
  }
  // Another connection names alice's ID: refused, audited with 32.
  std::string v = berString(a);
  EXPECT_EQ(other.ext(kUnreg, &v), 32);
  // The unbind ends all three, each audited without an ID.
  alice.unbind();
  EXPECT_EQ(active(), before);
  EXPECT_EQ(alice.conn->c_event_reg_count, 0);
  std::lock_guard<std::mutex> lock(g_mutex);
  // One refused unregistration and then three from the unbind.
  ASSERT_EQ(g_audit.size(), 4u);
  EXPECT_EQ(g_audit[0].kind, AUDIT_EXTOP_EN_UNREGISTER);
  EXPECT_EQ(g_audit[0].rc, 32);
  EXPECT_EQ(g_audit[0].id, a);
  for (int i = 1; i < 4; ++i) {
    EXPECT_EQ(g_audit[i].kind, AUDIT_EXTOP_EN_UNREGISTER);
    EXPECT_EQ(g_audit[i].rc, 0);
    EXPECT_EQ(g_audit[i].id, "(null)");
  }
}

// Requests the wire cannot make: a trusted refresh, an identity given as
// "CN=ANYBODY", an OID of the list that is none of the three.
TEST_F(Notify, RefreshAnybodyAndAnUnservedOid) {
  Client alice("CN=ALICE,O=SAMPLE");
  std::string name;
  // Being in the start-up list is not enough: the plug-in answers 80, yet still names the OID in
  // its response.
  EXPECT_EQ(alice.ext(kOther, nullptr, &name), 80);
  EXPECT_EQ(name, kOther);
  std::string v = regValue("o=sample", 2);
  EXPECT_EQ(alice.ext(kReg, &v, nullptr, nullptr, 0, "CN=ANYBODY"), 53);
  // The comparison in checkReg ignores case.
  EXPECT_EQ(alice.ext(kReg, &v, nullptr, nullptr, 0, "cn=anybody"), 53);
  Client anonymous(nullptr);
  EXPECT_EQ(anonymous.ext(kReg, &v), 53);

  std::string first = alice.reg("o=sample", 2);
  ASSERT_FALSE(first.empty());
  // A limit of one, taken by a trusted refresh only; the registration
  // that is there stays.
  int one = 1, zero = 0;
  slapi_pblock_set(getGlobalPBlock(), SLAPI_GLOBAL_MAX_REGISTRATIONS, &one);
  // The refused refresh leaves the old limit in force, which the next registration shows by
  // succeeding although the slot already holds 1.
  EXPECT_EQ(alice.ext(kRefresh, nullptr, &name), 50);
  EXPECT_EQ(name, kRefresh);
  int rc = 0;
  alice.reg("o=sample", 1, -1, &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(alice.ext(kRefresh, nullptr, nullptr, nullptr, 1), 0);
  alice.reg("o=sample", 1, -1, &rc);
  // Now the limit of one applies to new requests only: this one is refused, while the two
  // registrations already made stay.
  EXPECT_EQ(rc, 53);
  EXPECT_EQ(alice.conn->c_event_reg_count, 2);
  // A second trusted refresh takes the 0, so that the limit of one does not carry over into later
  // tests.
  slapi_pblock_set(getGlobalPBlock(), SLAPI_GLOBAL_MAX_REGISTRATIONS, &zero);
  EXPECT_EQ(alice.ext(kRefresh, nullptr, nullptr, nullptr, 1), 0);
  alice.unbind();
}

TEST(NotifyTimestamp, UtcWithMilliseconds) {
  // The microseconds are cut, not rounded: 415999 gives .415, where rounding would give .416. The
  // seconds are 16:22:07 UTC on 14 March 2007.
  struct timeval tv = {1173889327, 415999};
  char* t = formatTimestamp(tv);
  EXPECT_STREQ(t, "20070314162207.415Z");
  free(t);
}

}  // namespace
