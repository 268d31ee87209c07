// client_results.h - what a client of the proxy gets, as the host's senders
// record it, and a handler run to its end: the tests of the handlers
// against real back ends share these.
#ifndef WEV_PROXY_ROUTING_TESTS_CLIENT_RESULTS_H
#define WEV_PROXY_ROUTING_TESTS_CLIENT_RESULTS_H

#include <strings.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/host/include/srvutil.h"
#include "proxy/routing/include/proxy_operation.h"

namespace pxytest {

// The results and entries the host's senders were handed.
struct ClientResults {
  struct Entry {
    std::string dn;
    std::vector<std::string> allGroups;  // the values of orv-allgroups
  };
  static std::mutex& lock() {
    static std::mutex m;
    return m;
  }
  static std::vector<int>& codes() {
    static std::vector<int> c;
    return c;
  }
  static std::vector<Entry>& entries() {
    static std::vector<Entry> e;
    return e;
  }
  static int record(Connection*, Operation*, int rc, const char*, const char*, char**) {
    std::lock_guard<std::mutex> l(lock());
    codes().push_back(rc);
    return 0;
  }
  static int recordEntry(_Backend*, Connection*, Operation*, entry* e, char**, int, char**, int, int) {
    Entry got;
    got.dn = e && slapi_entry_get_dn(e) ? slapi_entry_get_dn(e) : "";
    for (attr* a = e ? e->e_attrs : nullptr; a; a = a->a_next)
      if (a->a_type && strcasecmp(a->a_type, "orv-allgroups") == 0)
        for (berval** v = a->a_vals; v && *v; ++v) got.allGroups.emplace_back((*v)->bv_val, (*v)->bv_len);
    std::lock_guard<std::mutex> l(lock());
    entries().push_back(got);
    return 0;
  }
  // The entries sent so far, taken.
  static std::vector<Entry> takeEntries() {
    std::lock_guard<std::mutex> l(lock());
    std::vector<Entry> out;
    out.swap(entries());
    return out;
  }
};

// Runs a handler to its end: started by start, released, and waited for
// until its last answer is in. The one result the client got, or -1 when
// it got none or several.
template <typename Handler, typename Start>
int runToEnd(Handler* h, Start start) {
  Ldap::CondFlag completion;
  {
    Ldap::RefPtr<ProxyBackend::ProxyOperation> held(h);
    h->setCompletionSignal(&completion);
    start(*h);
  }
  completion.wait();
  std::vector<int> codes;
  {
    std::lock_guard<std::mutex> l(ClientResults::lock());
    codes.swap(ClientResults::codes());
  }
  return codes.size() == 1 ? codes[0] : -1;
}

// A client connection whose results and entries are recorded.
inline Ldap::RefPtr<Connection> recordedConnection(const char* dn, int userType) {
  Ldap::RefPtr<Connection> conn(new Connection);
  conn->c_send_ldap_result = ClientResults::record;
  conn->c_send_search_entry = ClientResults::recordEntry;
  conn->c_dn = strdup(dn);
  conn->c_user_type = userType;
  return conn;
}

}  // namespace pxytest

#endif  // WEV_PROXY_ROUTING_TESTS_CLIENT_RESULTS_H
