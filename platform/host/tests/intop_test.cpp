// The plug-in registry and internal operations against the in-memory test
// back end: loading by newPlugin, slots by number, routing, result blocks,
// the one-final-result rule, supported controls, post-operation plug-ins,
// the transaction hook and eight threads of internal operations.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/include/host_connection.h"
#include "platform/host/include/plugapi.h"
#include "platform/host/include/srv_mods.h"
#include "platform/host/tests/testbe.h"
#include "platform/host/include/host_operation.h"

namespace {

// Adds an entry through the internal interface and returns the result code instead of asserting
// it, so tests can also expect failures such as 68 or 32.
int add_entry(const std::string& dn, const char* oc = "organizationalUnit",
              const char* pw = nullptr) {
  TestMods m;
  m.add(LDAP_MOD_ADD, "objectclass", {"top", oc});
  // The naming attribute, from the first RDN.
  size_t eq = dn.find('='), comma = dn.find(',');
  m.add(LDAP_MOD_ADD, dn.substr(0, eq), {dn.substr(eq + 1, comma == std::string::npos ? std::string::npos : comma - eq - 1)});
  if (pw) m.add(LDAP_MOD_ADD, "userpassword", {pw});
  // Keeps the DN as the caller wrote it; the compare test relies on this exact text.
  m.add(LDAP_MOD_ADD, "description", {"made by " + dn});
  TestResult r(slapi_add_internal(dn.c_str(), m.get(), nullptr, 0));
  return r.rc();
}

// Gives each test a freshly attached back end for o=Acme that holds four entries: the
// organization, one unit and two persons.
class InternalOps : public ::testing::Test {
 protected:
  void SetUp() override {
    t_ = testbe_attach(WEV_TESTBE_PATH, {"o=Acme"});
    ASSERT_NE(t_.be, nullptr);
    // Parents come before children, since an add below a missing parent fails with 32. Only ann
    // gets a password, which the bind cases use.
    ASSERT_EQ(add_entry("o=acme", "organization"), 0);
    ASSERT_EQ(add_entry("ou=people,o=acme"), 0);
    ASSERT_EQ(add_entry("cn=ann,ou=people,o=acme", "person", "secret"), 0);
    ASSERT_EQ(add_entry("cn=bob,ou=people,o=acme", "person"), 0);
  }
  // Detaching takes the suffix away again, so the next test can attach the same one.
  void TearDown() override { testbe_detach(t_); }
  TestBackend t_;
};

TEST(Registry, NewPluginLoadsAndKeepsItsSlots) {
  char a0[] = "first", a1[] = "second";
  char* argv[] = {a0, a1, nullptr};
  Slapi_Plugin* p = newPlugin(SLAPI_PLUGIN_DATABASE, WEV_TESTBE_PATH, "testbe_init", 2, argv);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->plg_type, SLAPI_PLUGIN_DATABASE);
  // The init function saw copies of the arguments in 6/7.
  char** seen = nullptr;
  int argc = 0;
  ASSERT_EQ(slapi_pblock_get(p->plg_pb, SLAPI_PLUGIN_ARGV, &seen), 0);
  ASSERT_EQ(slapi_pblock_get(p->plg_pb, SLAPI_PLUGIN_ARGC, &argc), 0);
  EXPECT_EQ(argc, 2);
  // A different pointer shows that the list was copied, so the caller's argv need not outlive the
  // call.
  EXPECT_NE(seen, argv);
  EXPECT_STREQ(seen[0], "first");
  EXPECT_STREQ(seen[1], "second");
  EXPECT_EQ(seen[2], nullptr);
  // Every registration slot, by number.
  for (int slot : {200, 201, 202, 203, 204, 205, 206, 207, 208, -19, 210, -105, -106, -107}) {
    // Starts at null for each slot, so a function left over from the slot before cannot pass for
    // this one.
    void* fn = nullptr;
    EXPECT_EQ(slapi_pblock_get(p->plg_pb, slot, &fn), 0) << slot;
    EXPECT_NE(fn, nullptr) << slot;
  }
  void* none = nullptr;
  // Asking for a slot that was never filled is an error, not a success with a null function.
  EXPECT_NE(slapi_pblock_get(p->plg_pb, SLAPI_PLUGIN_AUDIT_FN, &none), 0);

  // getAllPluginFuncs over a chain, in insertion order; 80 for a slot no
  // plug-in set.
  _Backend be{};
  // From here on the chain holds the plug-in, and slapi_plugins_release lets both plug-ins go at
  // the end, so the test does not free them itself.
  ASSERT_EQ(insertPlugin(&be, p), 0);
  EXPECT_EQ(insertPlugin(&be, p), 89);  // already on a chain
  Slapi_Plugin* post = newPlugin(SLAPI_PLUGIN_POSTOPERATION, WEV_TESTBE_PATH, "testbe_postop_init", 0, nullptr);
  ASSERT_NE(post, nullptr);
  ASSERT_EQ(insertPlugin(&be, post), 0);
  void** funcs = nullptr;
  // The caller owns the array and frees it. It ends with a null and has an entry only for plug-ins
  // that fill the slot, so the post-operation plug-in adds nothing here.
  ASSERT_EQ(getAllPluginFuncs(&be, SLAPI_PLUGIN_DB_SEARCH_FN, &funcs), 0);
  void* search = nullptr;
  slapi_pblock_get(p->plg_pb, SLAPI_PLUGIN_DB_SEARCH_FN, &search);
  EXPECT_EQ(funcs[0], search);
  EXPECT_EQ(funcs[1], nullptr);
  free(funcs);
  ASSERT_EQ(getAllPluginFuncs(&be, SLAPI_PLUGIN_POST_ADD_FN, &funcs), 0);
  EXPECT_NE(funcs[0], nullptr);
  free(funcs);
  EXPECT_EQ(getAllPluginFuncs(&be, SLAPI_PLUGIN_AUDIT_FN, &funcs), 80);
  // On 80 the pointer is cleared, so there is nothing to free after a failure.
  EXPECT_EQ(funcs, nullptr);
  EXPECT_EQ(getAllPluginFuncs(nullptr, SLAPI_PLUGIN_AUDIT_FN, &funcs), 89);
  slapi_plugins_release(&be, 1);
  EXPECT_EQ(be.be_plugins, nullptr);
}

// A missing library, a missing symbol, a null init name and a count of 2 without an argument list
// each give null.
TEST(Registry, NewPluginFailures) {
  EXPECT_EQ(newPlugin(1, "/nonexistent/libnothing.so", "testbe_init", 0, nullptr), nullptr);
  EXPECT_EQ(newPlugin(1, WEV_TESTBE_PATH, "no_such_init", 0, nullptr), nullptr);
  EXPECT_EQ(newPlugin(1, WEV_TESTBE_PATH, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(newPlugin(1, WEV_TESTBE_PATH, "testbe_init", 2, nullptr), nullptr);
}

TEST(Registry, ExtendedOperationsByOid) {
  Slapi_Plugin* p = newPlugin(SLAPI_PLUGIN_EXTENDEDOP, WEV_TESTBE_PATH, "testbe_init", 0, nullptr);
  ASSERT_NE(p, nullptr);
  // No function or OID list: refused.
  EXPECT_EQ(newExtendedOp(nullptr, pGExtendedOps, p, 0), 80);
  void* fn = nullptr;
  // The search function is borrowed for the extended slot because only its address is compared; it
  // is never called here.
  slapi_pblock_get(p->plg_pb, SLAPI_PLUGIN_DB_SEARCH_FN, &fn);
  char o1[] = "1.2.3.4", o2[] = "1.2.3.5";
  char* oids[] = {o1, o2, nullptr};
  slapi_pblock_set(p->plg_pb, SLAPI_PLUGIN_EXT_OP_FN, fn);
  slapi_pblock_set(p->plg_pb, SLAPI_PLUGIN_EXT_OP_OIDLIST, oids);
  _Backend be{};
  // The plug-in is registered twice, once for the back end and once stand-alone, so a lookup with
  // the back end finds two functions and one without it finds one.
  ASSERT_EQ(newExtendedOp(&be, pGExtendedOps, p, 0), 0);
  ASSERT_EQ(newExtendedOp(nullptr, pGExtendedOps, p, 0), 0);
  SlapiPbFunc* funcs = nullptr;
  // Stand-alone first, then the back end's; without a back end only the
  // stand-alone one.
  ASSERT_EQ(getExtendedOpFuncs(pGExtendedOps, &be, "1.2.3.5", &funcs), 0);
  EXPECT_EQ(reinterpret_cast<void*>(funcs[0]), fn);
  EXPECT_EQ(reinterpret_cast<void*>(funcs[1]), fn);
  EXPECT_EQ(funcs[2], nullptr);
  free(funcs);
  ASSERT_EQ(getExtendedOpFuncs(pGExtendedOps, nullptr, "1.2.3.4", &funcs), 0);
  EXPECT_EQ(funcs[1], nullptr);
  free(funcs);
  EXPECT_EQ(getExtendedOpFuncs(pGExtendedOps, &be, "9.9", &funcs), 80);
  // The list names each OID once although both registrations carry it, and the caller frees it.
  char** all = getExtendedOpOids(pGExtendedOps);
  ASSERT_NE(all, nullptr);
  EXPECT_STREQ(all[0], "1.2.3.4");
  EXPECT_STREQ(all[1], "1.2.3.5");
  EXPECT_EQ(all[2], nullptr);
  charray_free(all);
  // The registrations refer to the plug-in, so they go before it is freed.
  clearExtendedOps(pGExtendedOps);
  // The OID list lives on this function's stack, so the block must not hold it any longer when the
  // plug-in is freed.
  slapi_pblock_set(p->plg_pb, SLAPI_PLUGIN_EXT_OP_OIDLIST, nullptr);
  slapi_plugin_free(p);
}

TEST_F(InternalOps, SearchResultBlocks) {
  // Scopes 0, 1 and 2 are base, one level and subtree, and a null filter selects every entry in
  // scope. The expected names are in normalised form and alphabetic order. A search that matches
  // nothing still succeeds with 0, while a missing base gives 32, a malformed name 34, a bad
  // filter 87 and an unknown scope 2.
  struct Case {
    const char* base;
    int scope;
    const char* filter;
    int rc;
    std::vector<std::string> dns;
  } cases[] = {
      {"o=acme", 2, "(objectclass=*)", 0,
       {"CN=ANN,OU=PEOPLE,O=ACME", "CN=BOB,OU=PEOPLE,O=ACME", "O=ACME", "OU=PEOPLE,O=ACME"}},
      {"ou=People, o=Acme", 1, nullptr, 0, {"CN=ANN,OU=PEOPLE,O=ACME", "CN=BOB,OU=PEOPLE,O=ACME"}},
      {"o=acme", 0, "(objectclass=organization)", 0, {"O=ACME"}},
      {"o=acme", 2, "(cn=ann)", 0, {"CN=ANN,OU=PEOPLE,O=ACME"}},
      {"o=acme", 2, "(cn=nobody)", 0, {}},
      {"ou=nowhere,o=acme", 2, nullptr, 32, {}},  // the base is missing
      {"o=elsewhere", 2, nullptr, 32, {}},        // no back end holds it
      {"not a dn", 2, nullptr, 34, {}},
      {"o=acme", 2, "(cn=ann", 87, {}},           // filter does not parse
      {"o=acme", 5, nullptr, 2, {}},              // scope
  };
  for (const auto& c : cases) {
    TestResult r(slapi_search_internal(c.base, c.scope, c.filter, nullptr, nullptr, 0));
    // Even a refused search must return a block, since the code is read from it.
    ASSERT_NE(r.pb, nullptr);
    EXPECT_EQ(r.rc(), c.rc) << c.base << " " << (c.filter ? c.filter : "");
    EXPECT_EQ(r.count(), static_cast<int>(c.dns.size())) << c.base;
    EXPECT_EQ(r.dns(), c.dns) << c.base;
  }
}

TEST_F(InternalOps, SearchAttributesAndLimits) {
  // Only these two types may come back. The description and the password were stored with the
  // entry and must be absent.
  char a0[] = "cn", a1[] = "objectclass";
  char* attrs[] = {a0, a1, nullptr};
  {
    TestResult r(slapi_search_internal("cn=ann,ou=people,o=acme", 0, nullptr, nullptr, attrs, 0));
    ASSERT_EQ(r.count(), 1);
    entry* e = r.first();
    EXPECT_NE(attr_find(e, "objectclass", 0, nullptr), nullptr);
    EXPECT_EQ(attr_find(e, "description", 0, nullptr), nullptr);
    EXPECT_EQ(attr_find(e, "userpassword", 0, nullptr), nullptr);
  }
  {
    // The last argument asks for types without values.
    TestResult r(slapi_search_internal("cn=ann,ou=people,o=acme", 0, nullptr, nullptr, nullptr, 1));
    ASSERT_EQ(r.count(), 1);
    attr* a = attr_find(r.first(), "description", 0, nullptr);
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(!a->a_vals || !a->a_vals[0]);  // types only
  }
  {
    // The subtree holds four entries and the limit is 2, so the code is 4, size limit exceeded,
    // and the two entries found by then are still delivered.
    TestResult r(slapi_search_internal_bind_sizelimit("cn=ann,ou=people,o=acme", nullptr, "o=acme", 2,
                                                  nullptr, nullptr, nullptr, 0, 2));
    EXPECT_EQ(r.rc(), 4);
    EXPECT_EQ(r.count(), 2);
  }
}

TEST_F(InternalOps, UpdatesReachTheBackEnd) {
  // Three ways to fail: the name is taken (68), the parent is missing (32), and no back end holds
  // the suffix (32).
  EXPECT_EQ(add_entry("cn=ann,ou=people,o=acme"), 68);
  EXPECT_EQ(add_entry("cn=x,ou=missing,o=acme"), 32);
  EXPECT_EQ(add_entry("cn=x,o=nowhere"), 32);

  // This list is used twice, first on an existing entry and later on a missing one.
  TestMods m;
  m.add(LDAP_MOD_REPLACE, "description", {"changed"}).add(LDAP_MOD_ADD, "telephonenumber", {"1", "2"});
  {
    TestResult r(slapi_modify_internal("cn=bob,ou=people,o=acme", m.get(), nullptr, 0));
    EXPECT_EQ(r.rc(), 0);
  }
  {
    // Both conditions must hold for one entry, which shows that the replace and the add were made
    // together.
    TestResult r(slapi_search_internal("o=acme", 2, "(&(description=changed)(telephonenumber=2))",
                                   nullptr, nullptr, 0));
    EXPECT_EQ(r.dns(), std::vector<std::string>{"CN=BOB,OU=PEOPLE,O=ACME"});
  }
  // A failing change leaves the entry as it was (all or nothing).
  TestMods bad;
  // The replace could succeed alone, but telephonenumber holds only 1 and 2, so deleting 9 fails
  // with 16 and the replace must not remain either.
  bad.add(LDAP_MOD_REPLACE, "description", {"lost"}).add(LDAP_MOD_DELETE, "telephonenumber", {"9"});
  {
    TestResult r(slapi_modify_internal("cn=bob,ou=people,o=acme", bad.get(), nullptr, 0));
    EXPECT_EQ(r.rc(), 16);
  }
  {
    TestResult r(slapi_search_internal("o=acme", 2, "(description=lost)", nullptr, nullptr, 0));
    EXPECT_EQ(r.count(), 0);
  }
  TestMods again;
  // The value 1 was added by the first change, so adding it again gives 20, value exists.
  again.add(LDAP_MOD_ADD, "telephonenumber", {"1"});
  {
    TestResult r(slapi_modify_internal("cn=bob,ou=people,o=acme", again.get(), nullptr, 0));
    EXPECT_EQ(r.rc(), 20);
  }
  {
    TestResult r(slapi_modify_internal("cn=nobody,ou=people,o=acme", m.get(), nullptr, 0));
    EXPECT_EQ(r.rc(), 32);
  }
  {
    // A change without a modification list is refused with 2 before the entry matters.
    TestResult r(slapi_modify_internal("cn=bob,ou=people,o=acme", nullptr, nullptr, 0));
    EXPECT_EQ(r.rc(), 2);
  }

  {
    // The third argument asks for the old RDN value to be removed, and the null after it keeps the
    // entry under its parent.
    TestResult r(slapi_modrdn_internal("cn=bob,ou=people,o=acme", "cn=robert", 1, nullptr, nullptr, 0));
    EXPECT_EQ(r.rc(), 0);
  }
  {
    TestResult r(slapi_search_internal("o=acme", 2, "(cn=robert)", nullptr, nullptr, 0));
    EXPECT_EQ(r.dns(), std::vector<std::string>{"CN=ROBERT,OU=PEOPLE,O=ACME"});
  }
  {
    TestResult r(slapi_search_internal("o=acme", 2, "(cn=bob)", nullptr, nullptr, 0));
    EXPECT_EQ(r.count(), 0);  // the old RDN value went with delete-old-RDN
  }

  {
    // The unit still has two children, so it cannot be deleted and the answer is 66.
    TestResult r(slapi_delete_internal("ou=people,o=acme", nullptr, 0));
    EXPECT_EQ(r.rc(), 66);
  }
  // The children go first, which is what lets the last delete succeed.
  for (const char* dn : {"cn=ann,ou=people,o=acme", "cn=robert,ou=people,o=acme", "ou=people,o=acme"}) {
    TestResult r(slapi_delete_internal(dn, nullptr, 0));
    EXPECT_EQ(r.rc(), 0) << dn;
  }
  {
    TestResult r(slapi_delete_internal("ou=people,o=acme", nullptr, 0));
    EXPECT_EQ(r.rc(), 32);
  }
  TestResult r(slapi_search_internal("o=acme", 2, nullptr, nullptr, nullptr, 0));
  EXPECT_EQ(r.dns(), std::vector<std::string>{"O=ACME"});
}

TEST_F(InternalOps, CompareAndBindThroughTheHostCall) {
  // On the heap because the RefPtr below deletes it with the last reference.
  Connection* conn = new Connection;
  Ldap::RefPtr<Connection> cref(conn);
  // With these senders a result ends up in the operation's o_result, where the loop reads it, so
  // no client is needed.
  slapi_set_internal_senders(conn);
  char ann[] = "CN=ANN,OU=PEOPLE,O=ACME", nobody[] = "CN=NOBODY,O=ACME";
  char desc[] = "description", mail[] = "mail";
  char right[] = "made by cn=ann,ou=people,o=acme", wrong[] = "other", secret[] = "secret";
  // Values carry their length without the terminator: "other" is 5 and "secret" 6.
  struct berval rightBv = {static_cast<ber_len_t>(strlen(right)), right};
  struct berval wrongBv = {5, wrong};
  struct berval secretBv = {6, secret};
  // Compare answers 6 for equal, 5 for different, 16 for a missing attribute and 32 for a missing
  // entry. A simple bind (128) gives 49 both for a wrong password and for an unknown name, so the
  // code does not reveal which names exist. The SASL method 0xa3 is refused here with 7.
  struct {
    int slot;
    char* dn;
    char* type;
    struct berval* value;
    int method;
    int rc;
  } cases[] = {
      {SLAPI_PLUGIN_DB_COMPARE_FN, ann, desc, &rightBv, 0, 6},
      {SLAPI_PLUGIN_DB_COMPARE_FN, ann, desc, &wrongBv, 0, 5},
      {SLAPI_PLUGIN_DB_COMPARE_FN, ann, mail, &rightBv, 0, 16},
      {SLAPI_PLUGIN_DB_COMPARE_FN, nobody, desc, &rightBv, 0, 32},
      {SLAPI_PLUGIN_DB_BIND_FN, ann, nullptr, &secretBv, 128, 0},
      {SLAPI_PLUGIN_DB_BIND_FN, ann, nullptr, &wrongBv, 128, 49},
      {SLAPI_PLUGIN_DB_BIND_FN, nobody, nullptr, &secretBv, 128, 49},
      {SLAPI_PLUGIN_DB_BIND_FN, ann, nullptr, &secretBv, 0xa3, 7},
  };
  for (const auto& c : cases) {
    // A new operation for each case, because an operation accepts only one final result.
    Operation op;
    // The tag has to agree with the slot that is called below.
    op.o_tag = c.slot == SLAPI_PLUGIN_DB_BIND_FN ? OP_TAG_BIND : OP_TAG_COMPARE;
    slapi_pblock* pb = slapi_pblock_new();
    slapi_pblock_set(pb, SLAPI_BACKEND, t_.be);
    slapi_pblock_set(pb, SLAPI_CONNECTION, conn);
    slapi_pblock_set(pb, SLAPI_OPERATION, &op);
    slapi_pblock_set(pb, SLAPI_TARGET_DN, c.dn);
    if (c.slot == SLAPI_PLUGIN_DB_BIND_FN) {
      // The block is given the address of the int, which stays valid because the table outlives
      // the block.
      slapi_pblock_set(pb, SLAPI_BIND_METHOD, const_cast<int*>(&c.method));
      slapi_pblock_set(pb, SLAPI_BIND_CREDENTIALS, c.value);
    } else {
      slapi_pblock_set(pb, SLAPI_COMPARE_TYPE, c.type);
      slapi_pblock_set(pb, SLAPI_COMPARE_VALUE, c.value);
    }
    // The code comes back both as the return value and in the operation.
    EXPECT_EQ(slapi_call_backend(t_.be, c.slot, pb), c.rc) << c.dn;
    EXPECT_EQ(op.o_result, c.rc) << c.dn;
    slapi_pblock_destroy(pb);
  }
  // A back end without the function answers 53.
  _Backend bare{};
  Operation op;
  slapi_pblock* pb = slapi_pblock_new();
  slapi_pblock_set(pb, SLAPI_CONNECTION, conn);
  slapi_pblock_set(pb, SLAPI_OPERATION, &op);
  EXPECT_EQ(slapi_call_backend(&bare, SLAPI_PLUGIN_DB_COMPARE_FN, pb), 53);
  EXPECT_EQ(op.o_result, 53);
  slapi_pblock_destroy(pb);
}

TEST_F(InternalOps, RoutingByDeepestSuffix) {
  // Both back ends hold names below ou=sales. The longer suffix wins although it was attached
  // second.
  TestBackend inner = testbe_attach(WEV_TESTBE_PATH, {"ou=Sales, o=Acme"});
  ASSERT_NE(inner.be, nullptr);
  EXPECT_EQ(select_backend("cn=x,ou=sales,o=acme"), inner.be);
  EXPECT_EQ(select_backend("cn=x,ou=people,o=acme"), t_.be);
  EXPECT_EQ(select_backend_opt("OU=SALES,O=ACME"), inner.be);
  EXPECT_EQ(select_backend("o=other"), nullptr);
  // The suffix itself counts as held, its parent does not.
  EXPECT_EQ(be_issuffix_norm(inner.be, "OU=SALES,O=ACME"), 1);
  EXPECT_EQ(be_issuffix_norm(inner.be, "O=ACME"), 0);
  // The sales entry lives in the inner store only.
  EXPECT_EQ(add_entry("ou=sales,o=acme"), 0);
  {
    // A subtree search goes to the back end of its base only and does not cross into the one
    // attached below it.
    TestResult r(slapi_search_internal("o=acme", 2, "(ou=sales)", nullptr, nullptr, 0));
    EXPECT_EQ(r.count(), 0);
  }
  {
    TestResult r(slapi_search_internal("ou=sales,o=acme", 0, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(r.count(), 1);
  }
  testbe_detach(inner);
  // With the inner back end gone, the same name falls back to the outer one.
  EXPECT_EQ(select_backend("cn=x,ou=sales,o=acme"), t_.be);
}

TEST(OneResult, ASecondFinalResultIsDropped) {
  // This argument makes the test back end send another final result after the real one.
  char a0[] = "second-result";
  char* argv[] = {a0, nullptr};
  TestBackend t = testbe_attach(WEV_TESTBE_PATH, {"o=twice"}, 1, argv);
  ASSERT_NE(t.be, nullptr);
  ASSERT_EQ(add_entry("o=twice", "organization"), 0);
  {
    // The entry is still counted, so only the extra result is lost and not what came before it.
    TestResult r(slapi_search_internal("o=twice", 0, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(r.rc(), 0);  // not the 1 that followed
    EXPECT_EQ(r.count(), 1);
  }
  {
    TestResult r(slapi_delete_internal("o=twice", nullptr, 0));
    EXPECT_EQ(r.rc(), 0);
  }
  testbe_detach(t);

  // The rule on any connection's senders, and the codes they put out.
  Operation op;
  // The first claim wins and later ones get 0. A sender may go ahead only on 1, and a null
  // operation can never be claimed.
  EXPECT_EQ(slapi_claim_final_result(&op), 1);
  EXPECT_EQ(slapi_claim_final_result(&op), 0);
  EXPECT_EQ(slapi_claim_final_result(nullptr), 0);
  Connection v3, v2;
  v2.c_version = 2;
  // Code 9 is an LDAP version 2 form. Version 3 clients get 10, referral, in its place, version 2
  // clients keep 9, and a negative internal code becomes 80 because it has no meaning on the wire.
  EXPECT_EQ(slapi_wire_result_code(&v3, 9), 10);
  EXPECT_EQ(slapi_wire_result_code(&v2, 9), 9);
  EXPECT_EQ(slapi_wire_result_code(&v3, -3), 80);
  EXPECT_EQ(slapi_wire_result_code(&v3, 32), 32);
}

TEST(Senders, InternalSendersAndBlockForms) {
  Connection* conn = new Connection;
  Ldap::RefPtr<Connection> cref(conn);
  slapi_set_internal_senders(conn);
  // A SASL step without credentials is a successful bind; later results of
  // the same operation are dropped.
  Operation bind;
  // Code 14 means that a SASL bind is in progress. With no credentials to pass on there is no
  // further step, so it is recorded as 0.
  EXPECT_EQ(slapi_send_ldap_extended_response(conn, &bind, 14, nullptr, nullptr), 0);
  EXPECT_EQ(bind.o_result, 0);
  // A dropped result still returns 0, so the caller cannot tell from the return value; only the
  // unchanged o_result shows it.
  EXPECT_EQ(c_send_sasl_result(conn, &bind, 49, "sasl bind", nullptr), 0);
  EXPECT_EQ(bind.o_result, 0);
  Operation sasl;
  char cred[] = "challenge";
  struct berval bv = {9, cred};
  // With a challenge to pass on, 14 is kept and the bind goes on.
  EXPECT_EQ(c_send_sasl_result(conn, &sasl, 14, "sasl bind", &bv), 0);
  EXPECT_EQ(sasl.o_result, 14);
  conn->c_send_sasl_result = nullptr;  // falls back to the extended sender
  Operation sasl2;
  EXPECT_EQ(c_send_sasl_result(conn, &sasl2, 14, "sasl bind", &bv), 0);
  EXPECT_EQ(sasl2.o_result, 14);
  // Without a connection there is no sender to use, so the call fails with 80. The internal
  // reference sender below also answers 80.
  EXPECT_EQ(c_send_sasl_result(nullptr, &sasl2, 14, "sasl bind", &bv), 80);
  EXPECT_EQ(conn->c_send_ldap_search_reference(conn, &sasl2, nullptr), 80);

  // The block forms find the connection in 131, else in -4 (not the
  // internal mark), and the operation in 132.
  slapi_pblock* pb = slapi_pblock_new();
  Operation op;
  op.o_tag = OP_TAG_SEARCH;
  slapi_pblock_set(pb, SLAPI_OPERATION, &op);
  // Neither slot holds a connection yet, so the result cannot be sent.
  EXPECT_EQ(slapi_send_ldap_result(pb, 0, nullptr, nullptr, 0, nullptr), 80);
  // The mark is a placeholder and not a real connection, so it must be recognised before anything
  // is read through it.
  slapi_pblock_set(pb, SLAPI_CONN_SASL, SLAPI_INTERNAL_CONN_MARK);
  EXPECT_EQ(slapi_send_ldap_result(pb, 0, nullptr, nullptr, 0, nullptr), 80);
  slapi_pblock_set(pb, SLAPI_CONN_SASL, conn);
  EXPECT_EQ(slapi_send_ldap_result(pb, -5, nullptr, nullptr, 0, nullptr), 0);
  EXPECT_EQ(op.o_result, 80);  // a negative code goes out as 80
  slapi_pblock_destroy(pb);
}

TEST_F(InternalOps, SupportedControlsByOperation) {
  // Registrations are shared by the whole process, so the lists below are exact only after
  // clearing. The test clears them again at the end.
  slapi_clear_registrations();
  // The mask has one bit per operation. Registering 1.1.1 again later adds the compare bit to the
  // search bit instead of replacing it, so both lists show it.
  ASSERT_EQ(slapi_register_supported_control("1.1.1", SLAPI_OPERATION_SEARCH), 0);
  ASSERT_EQ(slapi_register_supported_control("1.1.2", SLAPI_OPERATION_ADD | SLAPI_OPERATION_DELETE), 0);
  ASSERT_EQ(slapi_register_supported_control("1.1.3", SLAPI_OPERATION_ALL), 0);
  ASSERT_EQ(slapi_register_supported_control("1.1.1", SLAPI_OPERATION_COMPARE), 0);  // adds a bit
  EXPECT_EQ(slapi_register_supported_control(nullptr, 1), 89);
  struct {
    int mask;
    std::vector<std::string> oids;
  } lists[] = {
      {SLAPI_OPERATION_SEARCH, {"1.1.1", "1.1.3"}},
      {SLAPI_OPERATION_COMPARE, {"1.1.1", "1.1.3"}},
      {SLAPI_OPERATION_DELETE, {"1.1.2", "1.1.3"}},
      {SLAPI_OPERATION_BIND, {"1.1.3"}},
  };
  for (const auto& l : lists) {
    char** got = slapi_get_supported_controls_for_op(l.mask);
    std::vector<std::string> v;
    // The names are copied before the list is freed, and a null list simply gives no names.
    for (char** g = got; g && *g; ++g) v.emplace_back(*g);
    charray_free(got);
    EXPECT_EQ(v, l.oids) << l.mask;
  }
  EXPECT_EQ(slapi_op_mask_from_tag(OP_TAG_MODRDN), SLAPI_OPERATION_MODDN);
  EXPECT_EQ(slapi_op_mask_from_tag(0x99), 0);

  // A critical control not registered for the operation gives 12 (and
  // reaches no back end); a non-critical one is ignored.
  char oid2[] = "1.1.2", oid9[] = "9.9.9";
  // Each control has an OID, an empty value and the critical flag. c9 and n9 share an unknown OID
  // and differ only in that flag.
  LDAPControl c2{oid2, {0, nullptr}, 1}, c9{oid9, {0, nullptr}, 1}, n9{oid9, {0, nullptr}, 0};
  LDAPControl* forSearch[] = {&c2, nullptr};
  LDAPControl* unknown[] = {&c9, nullptr};
  LDAPControl* soft[] = {&n9, nullptr};
  const char* bad = nullptr;
  EXPECT_EQ(slapi_check_critical_controls(forSearch, SLAPI_OPERATION_SEARCH, &bad), 12);
  // The refused OID is reported through the last argument, which a successful check sets back to
  // null.
  EXPECT_STREQ(bad, "1.1.2");
  EXPECT_EQ(slapi_check_critical_controls(forSearch, SLAPI_OPERATION_ADD, &bad), 0);
  EXPECT_EQ(bad, nullptr);
  {
    TestResult r(slapi_search_internal("o=acme", 2, nullptr, forSearch, nullptr, 0));
    EXPECT_EQ(r.rc(), 12);
    EXPECT_EQ(r.count(), 0);
  }
  {
    TestResult r(slapi_delete_internal("cn=bob,ou=people,o=acme", unknown, 0));
    EXPECT_EQ(r.rc(), 12);
  }
  {
    // This delete also proves that the refused one above left bob in place, since a missing entry
    // would give 32.
    TestResult r(slapi_delete_internal("cn=bob,ou=people,o=acme", soft, 0));
    EXPECT_EQ(r.rc(), 0);
  }

  EXPECT_EQ(slapi_register_supported_saslmechanism("CRAM-MD5"), 0);
  // Mechanism names match without regard to case. The repeated one returns 0 but adds nothing, so
  // the list has two names.
  EXPECT_EQ(slapi_register_supported_saslmechanism("cram-md5"), 0);
  EXPECT_EQ(slapi_register_supported_saslmechanism("DIGEST-MD5"), 0);
  char** mechs = slapi_get_supported_saslmechanisms();
  ASSERT_NE(mechs, nullptr);
  EXPECT_STREQ(mechs[0], "CRAM-MD5");
  EXPECT_STREQ(mechs[1], "DIGEST-MD5");
  EXPECT_EQ(mechs[2], nullptr);
  charray_free(mechs);

  ASSERT_EQ(initFeatureRegistration(), 0);
  // An OID already in the list keeps its place and only has its flag set; the unknown 1.2.9 is
  // appended at the end.
  ASSERT_EQ(slapi_set_supported_feature_enabled("1.3.6.1.4.1.32473.1.32.8", 1), 0);
  ASSERT_EQ(slapi_set_supported_feature_enabled("1.2.9", 1), 0);
  ORVFeature* features = nullptr;
  ASSERT_EQ(slapi_get_supported_features(&features), 0);
  std::vector<std::pair<std::string, int>> fv;
  // The list is copied before it is destroyed, because its OID texts go with it.
  for (ORVFeature* f = features; f; f = f->next) fv.emplace_back(f->oid, f->enabled);
  slapi_destroyORVFeatures(features);
  std::vector<std::pair<std::string, int>> want = {{"1.3.6.1.4.1.32473.1.32.8", 1},
                                                   {"1.3.6.1.4.1.4203.1.5.4", 0},
                                                   {"1.3.6.1.4.1.32473.1.32.19", 0},
                                                   {"1.2.9", 1}};
  EXPECT_EQ(fv, want);
  slapi_clear_registrations();
}

TEST_F(InternalOps, PostOperationPluginsFollowChangesMade) {
  TestbePostopCounts counts = testbe_insert_postop(WEV_TESTBE_PATH, t_.be);
  ASSERT_NE(counts, nullptr);
  int adds0, dels0, adds, dels;
  // The totals may already hold earlier calls, so the test compares differences and not absolute
  // numbers.
  counts(&adds0, &dels0);
  EXPECT_EQ(add_entry("cn=new,ou=people,o=acme"), 0);
  EXPECT_EQ(add_entry("cn=new,ou=people,o=acme"), 68);      // no change made
  {
    TestResult r(slapi_delete_internal("cn=none,ou=people,o=acme", nullptr, 0));
    EXPECT_EQ(r.rc(), 32);
  }
  {
    TestResult r(slapi_delete_internal("cn=new,ou=people,o=acme", nullptr, 0));
    EXPECT_EQ(r.rc(), 0);
  }
  counts(&adds, &dels);
  // Two adds and two deletes were asked for and one of each succeeded, so each counter rises by
  // exactly one.
  EXPECT_EQ(adds - adds0, 1);
  EXPECT_EQ(dels - dels0, 1);
}

// An unbind ends the connection whatever the back end answers: the
// post-unbind functions run, so nothing kept for the connection outlives it.
TEST_F(InternalOps, PostUnbindFunctionsRunAfterEveryUnbind) {
  ASSERT_NE(testbe_insert_postop(WEV_TESTBE_PATH, t_.be), nullptr);
  // Plug-ins are appended, so the end of the chain is the one just inserted, and its counter is
  // looked up in its own library.
  auto* post = static_cast<Slapi_Plugin*>(t_.be->be_plugins);
  while (post->plg_next) post = post->plg_next;
  auto unbinds = reinterpret_cast<int (*)()>(dlsym(post->plg_handle, "testbe_postop_unbinds"));
  ASSERT_NE(unbinds, nullptr);
  // Kept so that the back end has its own function again before TearDown detaches it.
  SlapiPbFunc kept = t_.be->be_unbind;
  // The second round uses a function that reports failure, and the post-unbind functions have to
  // run all the same.
  for (SlapiPbFunc fn : {kept, static_cast<SlapiPbFunc>([](slapi_pblock*) { return 1; })}) {
    t_.be->be_unbind = fn;
    Connection* conn = new Connection;
    Ldap::RefPtr<Connection> cref(conn);
    Operation op;
    op.o_tag = OP_TAG_UNBIND;
    slapi_pblock* pb = slapi_pblock_new();
    slapi_pblock_set(pb, SLAPI_CONNECTION, conn);
    slapi_pblock_set(pb, SLAPI_OPERATION, &op);
    const int before = unbinds();
    // The return value is left unchecked because the two rounds may differ in it; only the counter
    // matters.
    slapi_call_backend(t_.be, SLAPI_PLUGIN_DB_UNBIND_FN, pb);
    EXPECT_EQ(unbinds() - before, 1);
    slapi_pblock_destroy(pb);
  }
  t_.be->be_unbind = kept;
}

TEST_F(InternalOps, TransactionHookDecidesForUpdatesInATransaction) {
  // Static because a hook without captures can reach no local variable. It is reset below so that
  // a repeated run starts from 0.
  static int seen = 0;
  seen = 0;
  // The hook returns 1 to take the operation over for the transaction and 0 to let it run at once.
  slapi_set_txn_hook([](_Backend*, Connection*, Operation*, slapi_pblock*, int slot) {
    ++seen;
    return slot == SLAPI_PLUGIN_DB_DELETE_FN ? 1 : 0;  // keep deletes
  });
  // Internal connections are never in a client transaction.
  {
    TestResult r(slapi_delete_internal("cn=bob,ou=people,o=acme", nullptr, 0));
    EXPECT_EQ(r.rc(), 0);
  }
  EXPECT_EQ(seen, 0);
  // A client connection in a transaction: the delete is kept, not run.
  Connection* conn = new Connection;
  Ldap::RefPtr<Connection> cref(conn);
  slapi_set_internal_senders(conn);
  // This flag is what makes the host call ask the hook.
  conn->c_in_txn = 1;
  Operation op;
  op.o_tag = OP_TAG_DELETE;
  slapi_pblock* pb = slapi_pblock_new();
  char ndn[] = "CN=ANN,OU=PEOPLE,O=ACME";
  slapi_pblock_set(pb, SLAPI_BACKEND, t_.be);
  slapi_pblock_set(pb, SLAPI_CONNECTION, conn);
  slapi_pblock_set(pb, SLAPI_OPERATION, &op);
  slapi_pblock_set(pb, SLAPI_TARGET_DN, ndn);
  // Success here means only that the delete was accepted. The search below shows that the entry
  // has not been touched.
  EXPECT_EQ(slapi_call_backend(t_.be, SLAPI_PLUGIN_DB_DELETE_FN, pb), 0);
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(op.o_txn, 1);
  EXPECT_EQ(op.o_result_sent, 0);  // a kept operation has no result yet
  {
    TestResult r(slapi_search_internal(ndn, 0, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(r.count(), 1);  // still there
  }
  // A search is no update: the hook is not asked.
  EXPECT_EQ(slapi_call_backend(t_.be, SLAPI_PLUGIN_DB_ABANDON_FN, pb), 0);
  EXPECT_EQ(seen, 1);
  // The commit and rollback hooks a transaction ends with.
  auto counts = reinterpret_cast<void (*)(_Backend*, int*, int*, int*)>(
      dlsym(t_.plugin->plg_handle, "testbe_tran_counts"));
  ASSERT_NE(counts, nullptr);
  ASSERT_NE(t_.be->be_tran_commit, nullptr);
  // The next call has no argument for the back end, so the thread's back end is set around it and
  // cleared straight after.
  slapi_set_thread_backend(t_.be);
  EXPECT_EQ(t_.be->be_tran_do_repl_ops(conn, &op, 0), 0);
  slapi_set_thread_backend(nullptr);
  EXPECT_EQ(t_.be->be_tran_commit(t_.be, conn), 0);
  int commits, rollbacks, replOps;
  counts(t_.be, &commits, &rollbacks, &replOps);
  EXPECT_EQ(commits, 1);
  EXPECT_EQ(rollbacks, 0);
  EXPECT_EQ(replOps, 1);
  // The hook is global and must not outlast the test. Without it the same block runs the delete at
  // once, and since no result was sent before, the operation can still take its 0.
  slapi_set_txn_hook(nullptr);
  EXPECT_EQ(slapi_call_backend(t_.be, SLAPI_PLUGIN_DB_DELETE_FN, pb), 0);
  EXPECT_EQ(op.o_result, 0);
  {
    TestResult r(slapi_search_internal(ndn, 0, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(r.count(), 0);
  }
  slapi_pblock_destroy(pb);
}

// Each thread works under its own unit, so no operation may fail because of another thread, yet
// all of them change and search the same store.
TEST_F(InternalOps, EightThreadsLoseNothing) {
  constexpr int kThreads = 8, kEach = 60;
  std::vector<std::thread> threads;
  // Each thread writes only its own element, so the counts need no lock. They are checked after
  // the join, in the main thread.
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    // The number is captured by value because the loop variable changes while the threads start.
    threads.emplace_back([t, &failures] {
      std::string ou = "ou=t" + std::to_string(t) + ",o=acme";
      if (add_entry(ou) != 0) ++failures[t];
      for (int i = 0; i < kEach; ++i) {
        std::string dn = "cn=e" + std::to_string(i) + "," + ou;
        if (add_entry(dn, "person") != 0) ++failures[t];
        TestMods m;
        // Each entry gets its own text, so the last one can be looked for by value at the end.
        m.add(LDAP_MOD_REPLACE, "description", {"n" + std::to_string(i)});
        TestResult r(slapi_modify_internal(dn.c_str(), m.get(), nullptr, 0));
        if (r.rc() != 0) ++failures[t];
        if (i % 3 == 0) {
          TestResult d(slapi_delete_internal(dn.c_str(), nullptr, 0));
          if (d.rc() != 0) ++failures[t];
        }
        // The other threads are changing the tree at this moment, so only the code can be checked
        // and not the number of entries.
        TestResult s(slapi_search_internal("o=acme", 2, "(objectclass=*)", nullptr, nullptr, 0));
        if (s.rc() != 0) ++failures[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << t;
  for (int t = 0; t < kThreads; ++t) {
    std::string ou = "ou=t" + std::to_string(t) + ",o=acme";
    TestResult r(slapi_search_internal(ou.c_str(), 1, nullptr, nullptr, nullptr, 0));
    // Every third entry was deleted, from 0 to 57, which is (60 + 2) / 3 = 20, so 40 of the 60
    // remain.
    EXPECT_EQ(r.count(), kEach - (kEach + 2) / 3) << ou;
    // Entry 59 is the last one made and is not a multiple of 3, so it must remain with its changed
    // description.
    TestResult m(slapi_search_internal(ou.c_str(), 1, "(description=n59)", nullptr, nullptr, 0));
    EXPECT_EQ(m.count(), 1) << ou;
  }
}

}  // namespace
