// The proxy back end's entry points: what they answer themselves, what
// the client hears once, and the slots the initialisation stores.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host/include/plugapi.h"
#include "platform/host/include/slap_backend.h"
#include "platform/host/include/srvutil.h"
#include "proxy/backend/tests/pblock_call.h"
#include "proxy/routing/include/proxy_manager.h"
#include "proxy/routing/tests/client_results.h"

extern "C" {
// The tests call the proxy back end's C entry points directly, with hand-built parameter blocks
// over a manager that has no server configured. A request test fills the slots it needs, calls one
// entry point, then compares the return value with the codes the client was sent. Those codes sit
// in a list shared through ClientResults, so each test takes them out before the next request. The
// last test needs no request: it reads back the slots filled by the initialisation.
int proxy_backend_init(slapi_pblock* pb);
int proxy_back_bind(slapi_pblock* pb);
int proxy_back_add(slapi_pblock* pb);
int proxy_back_modrdn(slapi_pblock* pb);
int proxy_back_compare(slapi_pblock* pb);
int proxy_back_search(slapi_pblock* pb);
int proxy_back_unbind(slapi_pblock* pb);
int proxy_back_config(slapi_pblock* pb);
}

namespace {

using namespace pxytest;

// One request's parameter block over a manager that knows no server.
struct Holder {
  Holder() {
    be.be_private = &manager;
    conn = recordedConnection("CN=ANYBODY", 0);
  }
  ProxyBackend::ProxyManager manager;
  _Backend be{};
  Ldap::RefPtr<Connection> conn;
};
// Holder must stay the first base: bases are constructed in the order listed, and PbCall's
// constructor is handed be and conn, which Holder sets up.
struct Request : Holder, PbCall {
  Request() : PbCall(&be, conn.get()) {}
  // The codes the client was sent, taken.
  static std::vector<int> sent() {
    std::lock_guard<std::mutex> l(ClientResults::lock());
    std::vector<int> out;
    // Swapping under the lock empties the shared list, so the next call sees only codes sent after
    // this one.
    out.swap(ClientResults::codes());
    return out;
  }
};

TEST(ProxyEntryPoints, BindsAnsweredLocally) {
  char empty[] = "", secret[] = "secret";
  berval none{0, empty}, password{6, secret};
  struct Case {
    const char* name;
    int method;
    const char* dn;
    berval* creds;
    // Expected both as the return value and as the one code sent to the client.
    int want;
  } cases[] = {
      {"anonymous", 128, "", &none, 0},
      {"anonymous without credentials", 128, nullptr, nullptr, 0},
      {"empty DN with a password", 128, "", &password, 53},
      {"DN without a password", 128, "cn=u,o=sample", &none, 53},
      {"not a DN", 128, "cn", &password, 34},
      {"the capabilities subentry", 128, "cn=orv-capabilities,cn=localhost", &password, 53},
      {"not simple", 163, "cn=u,o=sample", &password, 7},
  };
  for (const Case& c : cases) {
    Request r;
    r.setInt(SLAPI_BIND_METHOD, c.method);
    // A null dn or creds leaves its slot unset, so the second case covers absent values and the
    // first covers empty ones.
    if (c.dn) r.setDn(c.dn);
    if (c.creds) slapi_pblock_set(r.pb, SLAPI_BIND_CREDENTIALS, c.creds);
    EXPECT_EQ(proxy_back_bind(r.pb), c.want) << c.name;
    // Comparing with a one-element vector fails on a missing answer and also on a second one.
    EXPECT_EQ(Request::sent(), std::vector<int>{c.want}) << c.name;
    // Even the binds answered 0 here must leave the connection's identity as it was.
    EXPECT_STREQ(r.conn->c_dn, "CN=ANYBODY") << c.name;
  }
}

TEST(ProxyEntryPoints, IncompleteRequestsAreProtocolErrorsSentOnce) {
  {
    Request r;
    r.setDn("cn=x,o=sample");
    EXPECT_EQ(proxy_back_add(r.pb), 2) << "add without an entry";
    EXPECT_EQ(Request::sent(), std::vector<int>{2});
  }
  {
    Request r;
    char dn[] = "cn=x,o=sample";
    slapi_pblock_set(r.pb, SLAPI_MODRDN_TARGET, dn);
    EXPECT_EQ(proxy_back_modrdn(r.pb), 2) << "rename without a new RDN";
    EXPECT_EQ(Request::sent(), std::vector<int>{2});
  }
  {
    Request r;
    r.setDn("cn=x,o=sample");
    char type[] = "sn";
    slapi_pblock_set(r.pb, SLAPI_COMPARE_TYPE, type);
    EXPECT_EQ(proxy_back_compare(r.pb), 2) << "compare without an assertion";
    EXPECT_EQ(Request::sent(), std::vector<int>{2});
  }
  {
    // The manager answers a search without a base, and the host thread
    // is released.
    Request r;
    char filter[] = "(objectclass=*)";
    slapi_pblock_set(r.pb, SLAPI_SEARCH_STRFILTER, filter);
    EXPECT_EQ(proxy_back_search(r.pb), 1);
    EXPECT_EQ(Request::sent(), std::vector<int>{1});
    EXPECT_EQ(r.op->o_proxyCond, nullptr);
  }
  {
    // No back end: nothing reaches a manager.
    Request r;
    slapi_pblock_set(r.pb, SLAPI_BACKEND, nullptr);
    r.setInt(SLAPI_BIND_METHOD, 128);
    // Here the two values differ: the caller gets 1 while the client is sent 80.
    EXPECT_EQ(proxy_back_bind(r.pb), 1);
    EXPECT_EQ(Request::sent(), std::vector<int>{80});
  }
}

TEST(ProxyEntryPoints, UnbindForgetsTheGroups) {
  Request r;
  char* groups[] = {const_cast<char*>("CN=G1"), const_cast<char*>("CN=G2"), nullptr};
  {
    Ldap::RefPtr<ProxyBackend::ProxyOperation> h(
        new ProxyBackend::ProxyOperation(r.manager.getRouter(), r.conn.get(), nullptr));
    h->addGroups(groups);
    h->setResult(0, nullptr, nullptr);
    h->done();
  }
  // Discards any code recorded while the operation finished, so the last check sees only what the
  // unbind sends.
  Request::sent();
  ASSERT_NE(r.conn->c_groupList, nullptr);
  // Cleared first so that the 1 expected below can only come from the unbind.
  r.conn->c_groupListStale = 0;
  EXPECT_EQ(proxy_back_unbind(r.pb), 0);
  EXPECT_EQ(r.conn->c_groupList, nullptr);
  EXPECT_EQ(r.conn->c_groupListStale, 1);
  EXPECT_TRUE(Request::sent().empty());
}

TEST(ProxyEntryPoints, InitialisationStoresTheEntryPoints) {
  slapi_pblock* pb = slapi_pblock_new();
  ASSERT_EQ(proxy_backend_init(pb), 0);
  for (int slot : {200, 201, 202, 203, 204, 205, 206, 207, -19, 209, 210, 208, 251}) {
    // Reset on every pass, so a slot that stores nothing cannot pass on the previous slot's
    // pointer.
    void* fn = nullptr;
    EXPECT_EQ(slapi_pblock_get(pb, slot, &fn), 0) << slot;
    EXPECT_NE(fn, nullptr) << slot;
  }
  void* fn = nullptr;
  slapi_pblock_get(pb, SLAPI_PLUGIN_DB_CONFIG_FN, &fn);
  EXPECT_EQ(fn, reinterpret_cast<void*>(proxy_back_config));
  slapi_pblock_destroy(pb);
}

}  // namespace
