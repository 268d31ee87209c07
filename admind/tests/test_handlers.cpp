// The engine's test handler set (see test_handlers.h).
#include "admind/tests/test_handlers.h"

#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "admind/include/adm_engine.h"
#include "client/include/ber.h"
#include "platform/host/include/srvutil.h"

namespace admtest {

std::atomic<int> unbinds{0};

namespace {

std::mutex g_mu;
std::condition_variable g_cv;
bool g_released = false;
int g_held = 0;

int bind(Connection *conn, Operation *op, slapi_pblock *) {
  long version = 0;
  char *dn = nullptr;
  struct berval *pw = nullptr;
  if (ber_scanf(op->o_ber, "{iaO", &version, &dn, &pw) == LBER_DEFAULT) {
    free(dn);
    conn->c_send_ldap_result(conn, op, 2, nullptr, "bad bind", nullptr);
    return 2;
  }
  conn->c_version = static_cast<int32_t>(version);
  const bool anonymous = !dn[0] && (!pw || pw->bv_len == 0);
  const bool admin = strcmp(dn, kAdminDn) == 0 && pw && pw->bv_len == strlen(kAdminPw) &&
                     memcmp(pw->bv_val, kAdminPw, pw->bv_len) == 0;
  const int rc = anonymous || admin ? 0 : 49;
  if (admin) {
    // The identity the dispatch carries over to the connection.
    free(op->o_dn);
    op->o_dn = strdup(dn);
    free(op->o_local_user);
    op->o_local_user = strdup(dn);
    op->o_user_type = CONN_USER_PRIMARY_ADMIN;
  }
  free(dn);
  ber_bvfree(pw);
  conn->c_send_ldap_result(conn, op, rc, nullptr, nullptr, nullptr);
  return rc;
}

void sendEntry(Connection *conn, Operation *op, const std::string &dn, int big) {
  entry *e = slapi_entry_alloc();
  slapi_entry_set_dn(e, dn.c_str());
  std::string cn = dn.substr(dn.find('=') + 1, dn.find(',') - dn.find('=') - 1);
  struct berval v = {static_cast<ber_len_t>(cn.size()), cn.data()};
  struct berval *vals[2] = {&v, nullptr};
  attr_merge(e, "cn", vals, 0, 0, 0);
  std::string d(big, 'd');
  struct berval dv = {static_cast<ber_len_t>(d.size()), d.data()};
  struct berval *dvals[2] = {&dv, nullptr};
  if (big) attr_merge(e, "description", dvals, 0, 0, 0);
  conn->c_send_search_entry(nullptr, conn, op, e, nullptr, 0, nullptr, 0, 0);
  slapi_entry_free(e);
}

int search(Connection *conn, Operation *op, slapi_pblock *) {
  char *base = nullptr;
  long scope = 0;
  if (ber_scanf(op->o_ber, "{ae", &base, &scope) == LBER_DEFAULT) {
    free(base);
    conn->c_send_ldap_search_result(conn, op, 2, nullptr, "bad search", 0);
    return 2;
  }
  const std::string b = base;
  free(base);
  if (b == kHeldBase) {
    std::unique_lock<std::mutex> lock(g_mu);
    ++g_held;
    g_cv.notify_all();
    g_cv.wait_for(lock, std::chrono::seconds(120), [] { return g_released; });
    --g_held;
  }
  int n = 1;
  if (b == kBase && scope == 2) {
    // A subtree: a few hundred kilobytes of entries.
    for (int i = 0; i < 300; ++i) sendEntry(conn, op, "cn=u" + std::to_string(i) + ",ou=people," + b, 1000);
    n = 300;
  } else {
    sendEntry(conn, op, b.empty() ? "cn=root" : b, 0);
  }
  return conn->c_send_ldap_search_result(conn, op, 0, nullptr, nullptr, n);
}

int extended(Connection *conn, Operation *op, slapi_pblock *) {
  char *oid = nullptr;
  struct berval *value = nullptr;
  ber_tag_t t = ber_scanf(op->o_ber, "{a", &oid);
  ber_len_t len = 0;
  if (t != LBER_DEFAULT && ber_peek_tag(op->o_ber, &len) == 0x81) ber_scanf(op->o_ber, "O", &value);
  // Who-am-I answers with the bound name, anything else with its value.
  int rc = 0;
  if (oid && strcmp(oid, "1.3.6.1.4.1.4203.1.11.3") == 0) {
    std::string who = conn->c_dn ? std::string("dn:") + conn->c_dn : "";
    struct berval w = {static_cast<ber_len_t>(who.size()), who.data()};
    rc = conn->c_send_ldap_result_ext(conn, op, 0, nullptr, &w);
  } else {
    rc = conn->c_send_ldap_result_ext(conn, op, 0, oid, value);
  }
  free(oid);
  ber_bvfree(value);
  return rc;
}

int other(Connection *conn, Operation *op, slapi_pblock *) {
  return conn->c_send_ldap_result(conn, op, 0, nullptr, nullptr, nullptr);
}

void unbind(Connection *, Operation *, slapi_pblock *) { ++unbinds; }

int abandon(Connection *, Operation *, slapi_pblock *) { return 0; }

}  // namespace

void install(bool acceptOthers) {
  AdmHandlers h = {};
  h.bind = bind;
  h.unbind = unbind;
  h.abandon = abandon;
  h.search = search;
  h.extended = extended;
  h.other = acceptOthers ? other : nullptr;
  adm_set_handlers(&h);
}

void releaseHeld() {
  std::lock_guard<std::mutex> lock(g_mu);
  g_released = true;
  g_cv.notify_all();
}

int heldNow() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_held;
}

}  // namespace admtest
