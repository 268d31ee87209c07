// proxy_back.cpp - the proxy back end's host binding: the initialisation
// function the host looks up by name and the operation entry points. Each
// entry point reads the request from the parameter block, answers what it
// must answer itself, hands the rest to the manager and keeps the host
// thread until the handler has sent the result.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <memory>
#include <string>

#include "include/wev_export.h"
#include "platform/host/include/host_connection.h"
#include "platform/host/include/plugapi.h"
#include "platform/host/include/slap_backend.h"
#include "platform/host/include/srv_misc.h"
#include "platform/host/include/srv_mods.h"
#include "platform/host/include/srvutil.h"
#include "proxy/pipeline/include/ldap_thread.h"
#include "proxy/pipeline/pxy_trace.h"
#include "proxy/routing/include/proxy_manager.h"
#include "proxy/routing/include/proxy_operation.h"
#include "proxy/routing/include/proxy_util.h"
#include "proxy/routing/include/server_options.h"
#include "platform/host/include/host_operation.h"
#include "support/include/debuglog.h"

using ProxyBackend::ProxyManager;
using ProxyBackend::processConnectionDN;

extern "C" {
WEV_EXPORT int proxy_backend_init(slapi_pblock* pb);
WEV_EXPORT int proxy_xlate_localcp_to_utf8(char* in, char** out, int* len);
WEV_EXPORT int proxy_xlate_utf8_to_localcp(char* in, char** out, int* len);
int proxy_back_config(slapi_pblock* pb);
}

namespace {

void* self(const void* p) { return const_cast<void*>(p); }

void sendResult(Connection* conn, Operation* op, int rc, const char* matched = nullptr, const char* text = nullptr) {
  if (conn && conn->c_send_ldap_result) conn->c_send_ldap_result(conn, op, rc, matched, text, nullptr);
}

template <typename T>
T get(slapi_pblock* pb, int slot, int* failed = nullptr) {
  T v{};
  if (slapi_pblock_get(pb, slot, &v) != 0 && failed) *failed = 1;
  return v;
}

int getInt(slapi_pblock* pb, int slot) {
  int v = 0;
  slapi_pblock_get_int(pb, slot, &v);
  return v;
}

ProxyManager& managerOf(_Backend* be) { return *static_cast<ProxyManager*>(be->be_private); }

// The completion flag of one call: published on the operation before the
// manager runs, waited for after, gone when the entry point returns.
class Completion {
 public:
  Completion(slapi_pblock* pb, Operation* op) : m_op(op) {
    if (getInt(pb, SLAPI_PROXY_NOWAIT) != 0 || !op) return;
    m_flag = std::make_unique<Ldap::CondFlag>();
    op->o_proxyCond = m_flag.get();
  }
  ~Completion() {
    if (m_flag && m_op && m_op->o_proxyCond == m_flag.get()) m_op->o_proxyCond = nullptr;
  }
  void wait() {
    if (m_flag) m_flag->wait();
  }

 private:
  Operation* m_op;
  std::unique_ptr<Ldap::CondFlag> m_flag;
};

// The first RDN of a normalised DN names the capabilities subentry.
bool namesCapabilities(const char* ndn) {
  static const char kRdn[] = "CN=ORV-CAPABILITIES";
  const size_t n = sizeof kRdn - 1;
  return ndn && strncasecmp(ndn, kRdn, n) == 0 && (ndn[n] == '\0' || ndn[n] == ',');
}

struct Request {
  _Backend* be;
  Connection* conn;
  Operation* op;
};

Request common(slapi_pblock* pb, int* failed) {
  Request r{};
  r.be = get<_Backend*>(pb, SLAPI_BACKEND, failed);
  r.conn = get<Connection*>(pb, SLAPI_CONNECTION, failed);
  r.op = get<Operation*>(pb, SLAPI_OPERATION, failed);
  return r;
}

int finish(Operation* op, int rc) {
  if (rc == 0 && op) op->o_completed = 1;
  return rc;
}

// The request under the connection's current identity, handed to the
// manager by call, the host thread kept until the result is sent.
template <typename Call>
int handOver(slapi_pblock* pb, const Request& r, bool takeIdentity, Call call) {
  if (takeIdentity && processConnectionDN(pb, r.conn, r.op) != 0) {
    sendResult(r.conn, r.op, 1);
    return 1;
  }
  Completion done(pb, r.op);
  int rc = call(managerOf(r.be));
  done.wait();
  return rc;
}

}  // namespace

extern "C" {

int proxy_back_init(_Backend* be) {
  PXY_SCOPE(0x61010900, nullptr);
  PXY_DATA("be=0x%p", self(be));
  PrintDebug(0xC8010000, "proxy_back_init called\n");
  return 0;
}

int proxy_back_close(_Backend* be) {
  PXY_SCOPE(0x61010500, nullptr);
  PXY_DATA("be=0x%p", self(be));
  return 0;
}

int proxy_back_abandon(slapi_pblock* pb) {
  PXY_SCOPE(0x61010200, nullptr);
  PXY_DATA("pb=0x%p", self(pb));
  int failed = 0;
  Request r = common(pb, &failed);
  if (failed || !r.op) return 1;
  // The operation's requests are abandoned on the servers they wait on;
  // the host sends the abandoned operation no result.
  ProxyBackend::ProxyOperation::abandon(r.op);
  return 0;
}

int proxy_back_unbind(slapi_pblock* pb) {
  PXY_SCOPE(0x61010d00, nullptr);
  PXY_DATA("pPB=0x%p", self(pb));
  int failed = 0;
  Request r = common(pb, &failed);
  if (failed) return 1;
  if (!r.be || !r.conn || !r.op) {
    PrintDebug(0xC8030000, "proxy_back_unbind> one of the required pBlock parameters is NULL\n");
    sendResult(r.conn, r.op, 80);
    return 1;
  }
  pthread_mutex_lock(&r.conn->c_groupListLock);
  for (ConnListNode* n = r.conn->c_groupList; n;) {
    ConnListNode* next = n->next;
    free(n->item);
    free(n);
    n = next;
  }
  r.conn->c_groupList = nullptr;
  r.conn->c_groupListStale = 1;
  pthread_mutex_unlock(&r.conn->c_groupListLock);
  r.op->o_completed = 0;
  return 0;
}

int proxy_back_search(slapi_pblock* pb) {
  PXY_SCOPE(0x61010c00, nullptr);
  PXY_DATA("pb=0x%p", self(pb));
  int failed = 0;
  Request r = common(pb, &failed);
  char* base = get<char*>(pb, SLAPI_TARGET_DN, &failed);
  char* filter = get<char*>(pb, SLAPI_SEARCH_STRFILTER, &failed);
  char** attrs = get<char**>(pb, SLAPI_SEARCH_ATTRS);
  LDAPControl** controls = get<LDAPControl**>(pb, SLAPI_REQCONTROLS);
  int scope = getInt(pb, SLAPI_SEARCH_SCOPE), deref = getInt(pb, SLAPI_SEARCH_DEREF);
  int sizeLimit = getInt(pb, SLAPI_SEARCH_SIZELIMIT), timeLimit = getInt(pb, SLAPI_SEARCH_TIMELIMIT);
  int attrsOnly = getInt(pb, SLAPI_SEARCH_ATTRSONLY);
  // A missing base is the manager's to answer.
  if (!r.be || !r.conn || !r.op || !filter) {
    PrintDebug(0xC8030000, "proxy_back_search> one of the required pBlock parameters is NULL\n");
    sendResult(r.conn, r.op, 80);
    return 1;
  }
  (void)base;
  if (processConnectionDN(pb, r.conn, r.op) != 0) {
    sendResult(r.conn, r.op, 1);
    return 1;
  }
  if (!(r.op->o_user_type & 0x4)) {
    const int configured = r.be->be_size_limit;
    if (sizeLimit == 0 || (configured > 0 && configured < sizeLimit)) sizeLimit = configured;
  }
  return finish(r.op, handOver(pb, r, false, [&](ProxyManager& m) {
                  return m.proxySearch(r.conn, r.op, base, scope, filter, attrs, attrsOnly != 0, controls, timeLimit,
                                       sizeLimit, deref);
                }));
}

int proxy_back_add(slapi_pblock* pb) {
  PXY_SCOPE(0x61010300, nullptr);
  PXY_DATA("pb=0x%p", self(pb));
  Request r = common(pb, nullptr);
  entry* e = get<entry*>(pb, SLAPI_ADD_ENTRY);
  ldap_escDN* esc = get<ldap_escDN*>(pb, SLAPI_TARGET_ESCDN);
  get<LDAPControl**>(pb, SLAPI_REQCONTROLS);
  getInt(pb, SLAPI_MANAGEDSAIT);
  if (!r.be || !r.conn || !r.op || !esc) {
    PrintDebug(0xC8030000, "proxy_back_add> one of the required pBlock parameters is NULL\n");
    sendResult(r.conn, r.op, 80);
    return 1;
  }
  // Nothing to add is a protocol error, not a success.
  if (!e || !esc->ndn || esc->errcode) {
    sendResult(r.conn, r.op, 2);
    return 2;
  }
  return finish(r.op, handOver(pb, r, true, [&](ProxyManager& m) { return m.proxyAdd(r.conn, r.op, esc->dn ? esc->dn : esc->ndn, e); }));
}

int proxy_back_delete(slapi_pblock* pb) {
  PXY_SCOPE(0x61010800, nullptr);
  PXY_DATA("pPB=0x%p", self(pb));
  int failed = 0;
  Request r = common(pb, &failed);
  char* dn = get<char*>(pb, SLAPI_TARGET_DN, &failed);
  if (!r.be || !r.conn || !r.op || !dn) {
    PrintDebug(0xC8030000, "proxy_back_delete> one of the required pBlock parameters is NULL\n");
    sendResult(r.conn, r.op, 80);
    return 1;
  }
  return finish(r.op, handOver(pb, r, true, [&](ProxyManager& m) { return m.proxyDelete(r.conn, r.op, dn); }));
}

int proxy_back_modify(slapi_pblock* pb) {
  PXY_SCOPE(0x61010a00, nullptr);
  PXY_DATA("pPB=0x%p", self(pb));
  Request r = common(pb, nullptr);
  ldap_escDN* esc = get<ldap_escDN*>(pb, SLAPI_TARGET_ESCDN);
  LDAPMod* mods = get<LDAPMod*>(pb, SLAPI_MODIFY_MODS);
  getInt(pb, SLAPI_MANAGEDSAIT);
  get<LDAPControl**>(pb, SLAPI_REQCONTROLS);
  if (!r.be || !r.conn || !r.op || !esc) {
    PrintDebug(0xC8030000, "proxy_back_modify: one of the required pBlock parameters is NULL\n");
    sendResult(r.conn, r.op, 80);
    return 1;
  }
  // A DN that did not parse is refused; an empty change list goes to the
  // server like any other, which answers for the entry (32 when it is
  // missing).
  if (!esc->ndn || esc->errcode) {
    const int rc = esc->errcode ? esc->errcode : 34;
    sendResult(r.conn, r.op, rc);
    return rc;
  }
  int rc = handOver(pb, r, true, [&](ProxyManager& m) {
    return m.proxyModify(r.conn, r.op, esc->ndn, reinterpret_cast<ldapmod*>(mods));
  });
  // Released here so that the host does not release them again.
  free_ldmll(mods);
  slapi_pblock_set(pb, SLAPI_MODIFY_MODS, nullptr);
  return finish(r.op, rc);
}

int proxy_back_modrdn(slapi_pblock* pb) {
  PXY_SCOPE(0x61010b00, nullptr);
  PXY_DATA("pPB=0x%p", self(pb));
  PrintDebug(0xC8010000, "proxy_back_modrdn\n");
  Request r = common(pb, nullptr);
  char* dn = get<char*>(pb, SLAPI_MODRDN_TARGET);
  char* newRdn = get<char*>(pb, SLAPI_MODRDN_NEWRDN);
  char* newSuperior = get<char*>(pb, SLAPI_MODRDN_NEWSUPERIOR);
  get<ldap_escDN*>(pb, SLAPI_TARGET_ESCDN);
  getInt(pb, SLAPI_MANAGEDSAIT);
  get<LDAPControl**>(pb, SLAPI_REQCONTROLS);
  if (!r.be) {
    PrintDebug(0xC8030000, "proxy_back_modrdn> An invalid Backend (NULL) is encountered\n");
    sendResult(r.conn, r.op, 80);
    return 1;
  }
  if (!dn || !*dn || !newRdn || !*newRdn) {
    sendResult(r.conn, r.op, 2);
    return 2;
  }
  return finish(r.op, handOver(pb, r, true, [&](ProxyManager& m) { return m.proxyModRdn(r.conn, r.op, dn, newRdn, newSuperior); }));
}

int proxy_back_compare(slapi_pblock* pb) {
  PXY_SCOPE(0x61010600, nullptr);
  PXY_DATA("pPB=0x%p", self(pb));
  Request r = common(pb, nullptr);
  char* dn = get<char*>(pb, SLAPI_TARGET_DN);
  ldap_escDN* esc = get<ldap_escDN*>(pb, SLAPI_TARGET_ESCDN);
  char* type = get<char*>(pb, SLAPI_COMPARE_TYPE);
  berval* value = get<berval*>(pb, SLAPI_COMPARE_VALUE);
  get<LDAPControl**>(pb, SLAPI_REQCONTROLS);
  getInt(pb, SLAPI_MANAGEDSAIT);
  if (processConnectionDN(pb, r.conn, r.op) != 0) {
    sendResult(r.conn, r.op, 1);
    return 1;
  }
  if (!r.be) {
    sendResult(r.conn, r.op, 80);
    return 1;
  }
  // Without an assertion or a target the client hears it once, here.
  if (!value || !type || !dn) {
    sendResult(r.conn, r.op, 2, "", "");
    return 2;
  }
  if (namesCapabilities(esc && esc->ndn ? esc->ndn : dn)) {
    PrintDebug(0xC8010000, "proxy_back_compare: rdn is cn=orv-capabilities\n");
    sendResult(r.conn, r.op, 53, "", "");
    return 53;
  }
  std::string assertion(value->bv_val ? value->bv_val : "", value->bv_len);
  int rc = handOver(pb, r, false, [&](ProxyManager& m) { return m.proxyCompare(r.conn, r.op, dn, type, assertion.c_str()); });
  // Compare true and false are results, not failures.
  if (rc == 5 || rc == 6) return rc;
  return finish(r.op, rc);
}

int proxy_back_bind(slapi_pblock* pb) {
  PXY_SCOPE(0x61010400, nullptr);
  PXY_DATA("pb=0x%p", self(pb));
  PrintDebug(0xC8010000, "proxy_back_bind\n");
  Request r = common(pb, nullptr);
  char* target = get<char*>(pb, SLAPI_TARGET_DN);
  ldap_escDN* esc = get<ldap_escDN*>(pb, SLAPI_TARGET_ESCDN);
  int method = getInt(pb, SLAPI_BIND_METHOD);
  berval* creds = get<berval*>(pb, SLAPI_BIND_CREDENTIALS);
  getInt(pb, SLAPI_MANAGEDSAIT);
  get<LDAPControl**>(pb, SLAPI_REQCONTROLS);
  if (!r.be) {
    PrintDebug(0xC8030000, "proxy_back_bind> An invalid Backend (NULL) is encountered\n");
    sendResult(r.conn, r.op, 80);
    return 1;
  }
  if (method != 128) {
    PrintDebug(0xC8030000, "proxy_back_bind> An invalid bind method (%d) is encountered\n", method);
    sendResult(r.conn, r.op, 7);
    return 7;
  }
  char* dn = get<char*>(pb, SLAPI_CONN_DN);
  if (!dn) {
    PrintDebug(0xC8010000, "proxy_back_bind: no DN set in pblock.\n");
    dn = target;
  }
  // A target the host could not parse is refused before anything else.
  if (esc && esc->errcode) {
    sendResult(r.conn, r.op, 34);
    return 34;
  }
  const bool noPassword = !creds || creds->bv_len == 0;
  if (!dn || !*dn) {
    // Anonymous: only without a password.
    int rc = noPassword ? 0 : 53;
    sendResult(r.conn, r.op, rc);
    return rc;
  }
  if (noPassword) {
    // A DN without a password would be an unauthenticated bind.
    sendResult(r.conn, r.op, 53, nullptr, "Error, a password is required");
    return 53;
  }
  if (esc && !esc->ndn) {
    sendResult(r.conn, r.op, 34);
    return 34;
  }
  if (namesCapabilities(esc && esc->ndn ? esc->ndn : dn)) {
    PrintDebug(0xC8010000, "proxy_back_bind -> bind of cn=orv-capabilities not allowed\n");
    sendResult(r.conn, r.op, 53);
    return 53;
  }
  int rc = handOver(pb, r, false, [&](ProxyManager& m) { return m.proxyBind(r.conn, r.op, dn, creds); });
  if (rc == ProxyBackend::kBindAnsweredLocally) return 0;
  return finish(r.op, rc);
}

int proxy_xlate_localcp_to_utf8(char* in, char** out, int* len) {
  PXY_SCOPE(0x61020100, nullptr);
  return xlate_localcp_to_utf8(in, out, len);
}

int proxy_xlate_utf8_to_localcp(char* in, char** out, int* len) {
  PXY_SCOPE(0x61020200, nullptr);
  return xlate_utf8_to_localcp(in, out, len);
}

int proxy_backend_init(slapi_pblock* pb) {
  PXY_SCOPE(0x61010100, nullptr);
  struct {
    int slot;
    void* fn;
  } slots[] = {
      {SLAPI_PLUGIN_DB_BIND_FN, reinterpret_cast<void*>(proxy_back_bind)},
      {SLAPI_PLUGIN_DB_UNBIND_FN, reinterpret_cast<void*>(proxy_back_unbind)},
      {SLAPI_PLUGIN_DB_SEARCH_FN, reinterpret_cast<void*>(proxy_back_search)},
      {SLAPI_PLUGIN_DB_COMPARE_FN, reinterpret_cast<void*>(proxy_back_compare)},
      {SLAPI_PLUGIN_DB_MODIFY_FN, reinterpret_cast<void*>(proxy_back_modify)},
      {SLAPI_PLUGIN_DB_MODRDN_FN, reinterpret_cast<void*>(proxy_back_modrdn)},
      {SLAPI_PLUGIN_DB_ADD_FN, reinterpret_cast<void*>(proxy_back_add)},
      {SLAPI_PLUGIN_DB_DELETE_FN, reinterpret_cast<void*>(proxy_back_delete)},
      {SLAPI_PLUGIN_DB_INIT_FN, reinterpret_cast<void*>(proxy_back_init)},
      {SLAPI_PLUGIN_DB_CONFIG_FN, reinterpret_cast<void*>(proxy_back_config)},
      {SLAPI_PLUGIN_CLOSE_FN, reinterpret_cast<void*>(proxy_back_close)},
      {SLAPI_PLUGIN_DB_ABANDON_FN, reinterpret_cast<void*>(proxy_back_abandon)},
      {SLAPI_PLUGIN_ROOTDSE_FN, reinterpret_cast<void*>(proxy_add_rootdse_info)},
      {SLAPI_PLUGIN_THREAD_INIT_FN, nullptr},
      {SLAPI_PLUGIN_THREAD_TERM_FN, nullptr},
  };
  int rc = 0;
  for (const auto& s : slots) {
    rc = slapi_pblock_set(pb, s.slot, s.fn);
    if (rc != 0) {
      if (read_ldap_debug())
        PrintDebug(0xC8110000, "proxy backend initialization error. Function number=%d\n", s.slot);
      break;
    }
  }
  slapi_register_supported_control("2.16.840.1.113730.3.4.2", -1);
  return rc;
}

}  // extern "C"
