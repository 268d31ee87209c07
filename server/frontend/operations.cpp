// One client operation: the host's Operation and request block, controls,
// routing to the back end of the target's suffix, the root DSE, bind,
// paged results and sort keys, extended operations, unbind and the end of
// a connection; and the connection's senders, which write to the socket.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/un.h>

#include <ctype.h>

#include <atomic>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "server/frontend/fe_conn.h"
#include "server/frontend/include/fe_config_refresh.h"
#include "platform/host/include/ldcf_api.h"
#include "platform/host/include/plugapi.h"
#include "platform/host/include/srv_globals.h"
#include "platform/host/include/srv_misc.h"
#include "platform/host/include/srv_mods.h"
#include "platform/host/include/srv_registries.h"
#include "platform/host/include/srvutil.h"
#include "platform/host/include/txn_flow.h"
#include "platform/host/include/host_operation.h"

namespace frontend {

std::atomic<int> g_pagedTotal{0};

int paged_total_limit() {
  if (g_frontendSettings.pagedTotalLimit > 0) return g_frontendSettings.pagedTotalLimit;
  int half = g_frontendSettings.workers / 2;
  return half > 0 ? half : 1;
}

namespace {

const char kPagedOid[] = "1.2.840.113556.1.4.319";
const char kSortRequestOid[] = "1.2.840.113556.1.4.473";
const char kSortResponseOid[] = "1.2.840.113556.1.4.474";
const char kManageDsaItOid[] = "2.16.840.1.113730.3.4.2";
const char kWhoAmIOid[] = "1.3.6.1.4.1.4203.1.11.3";
const char kProxyAuthOid[] = "2.16.840.1.113730.3.4.18";
const char kGroupControlOid[] = "1.3.6.1.4.1.32473.1.10.21";
const char kAuditControlOid[] = "1.3.6.1.4.1.32473.1.10.22";
// A master server's bind: it found this server's key data equal to its
// own, so the encrypted values it sends are stored as they are.
const char kSharedKeyBindOid[] = "1.3.6.1.4.1.32473.1.10.28";
const char kUserTypeOid[] = "1.3.6.1.4.1.32473.1.12.37";
const char kUserTypeResponseOid[] = "1.3.6.1.4.1.32473.1.12.38";
// What a directory server announces for serving behind a proxy (besides
// the administration group the host registers and the store's policy
// entries and account-lock attributes).
const char* const kProxiedServerFeatures[] = {"1.3.6.1.4.1.32473.1.32.38", "1.3.6.1.4.1.32473.1.32.27",
                                              "1.3.6.1.4.1.32473.1.32.31"};

std::atomic<int> g_opid{1};

Conn* fe_of(Connection* c) { return c ? static_cast<Conn*>(c->c_sender_data) : nullptr; }

bool is_admin(int userType) { return (userType & CONN_USER_ADMIN) != 0; }

// ---- Senders ----

// Codes 81-97 are the client library's own: a client reads these instead.
int client_visible_code(int rc) {
  if (rc < 81 || rc > 97) return rc;
  switch (rc) {
    case 84: return 2;              // a request that does not decode
    case 85: return 3;              // timed out
    case 87: case 92: return 53;    // a filter or request not carried out
    default: return 80;
  }
}

int send_final(Connection* c, Operation* op, int rc, const char* matched, const char* text,
               char** referrals, const char* oid, const struct berval* value,
               const struct berval* creds) {
  Conn* fc = fe_of(c);
  if (!fc || !op) return 80;
  if (!slapi_claim_final_result(op)) return 0;  // one final result per operation
  rc = client_visible_code(slapi_wire_result_code(c, rc));
  op->o_result = rc;
  // An abandoned operation and an unbind get no answer.
  if (__atomic_load_n(&op->o_abandoned, __ATOMIC_ACQUIRE) || op->o_tag == OP_TAG_UNBIND ||
      op->o_opid == -1)
    return 0;
  std::string msg;
  if (!encode_result(op->o_msgid, response_tag(op->o_tag), rc, matched, text, referrals, oid, value,
                     creds, op->o_resp_ctrls, &msg))
    return 90;
  return conn_write(fc, msg) ? 0 : 1;
}

int wire_send_result(Connection* c, Operation* op, int rc, const char* matched, const char* text,
                     char** referrals) {
  return send_final(c, op, rc, matched, text, referrals, nullptr, nullptr, nullptr);
}

int wire_send_search_result(Connection* c, Operation* op, int rc, const char* matched,
                            const char* text, int) {
  return send_final(c, op, rc, matched, text, nullptr, nullptr, nullptr, nullptr);
}

int wire_send_result_ext(Connection* c, Operation* op, int rc, const char* oid,
                         struct berval* value) {
  return send_final(c, op, rc, nullptr, nullptr, nullptr, oid, value, nullptr);
}

int wire_send_sasl(Connection* c, Operation* op, int rc, const char* text, struct berval* creds) {
  return send_final(c, op, rc, nullptr, text, nullptr, nullptr, nullptr, creds);
}

// 0 sent; non-zero not sent (after the final result, abandoned, or the
// connection failed): a back end stops sending on it.
// The connection whose search this thread runs: its entries and
// references are written in batches (see SearchBatch).
thread_local Conn* tl_batched = nullptr;

bool write_search_message(Conn* fc, const std::string& msg) {
  return tl_batched == fc ? conn_write_batched(fc, msg) : conn_write(fc, msg);
}

int wire_send_entry(_Backend*, Connection* c, Operation* op, entry* e, char** attrs, int attrsonly,
                    char** denied, int, int flags) {
  Conn* fc = fe_of(c);
  if (!fc || !op || !e) return 80;
  const bool more = (flags & kSendEntryMoreFollow) != 0;
  if (op->o_result_sent || __atomic_load_n(&op->o_abandoned, __ATOMIC_ACQUIRE) || op->o_opid == -1) {
    // What earlier entries left kept goes out all the same.
    if (!more && tl_batched != fc) conn_flush(fc);
    return 1;
  }
  std::string msg;
  if (!encode_entry(op->o_msgid, e, attrs, attrsonly, denied, &msg)) {
    if (!more && tl_batched != fc) conn_flush(fc);
    return 90;
  }
  // A sender off this connection's worker (a proxied server's reader) says
  // itself whether the search's next entries are at hand.
  bool ok = more ? conn_write_batched(fc, msg) : write_search_message(fc, msg);
  return ok ? 0 : 1;
}

int wire_send_reference(Connection* c, Operation* op, char** urls) {
  Conn* fc = fe_of(c);
  if (!fc || !op) return 80;
  if (!urls || !urls[0]) return 80;
  if (op->o_result_sent || __atomic_load_n(&op->o_abandoned, __ATOMIC_ACQUIRE) || op->o_opid == -1)
    return 1;
  std::string msg;
  if (!encode_reference(op->o_msgid, urls, &msg)) return 90;
  return write_search_message(fc, msg) ? 0 : 1;
}

// ---- Helpers ----

char* dup_bytes(const std::string& s) {
  char* p = static_cast<char*>(malloc(s.size() + 1));
  if (!p) return nullptr;
  memcpy(p, s.data(), s.size());
  p[s.size()] = '\0';
  return p;
}

struct berval* new_berval(const std::string& s) {
  auto* bv = static_cast<struct berval*>(malloc(sizeof(struct berval)));
  if (!bv) return nullptr;
  bv->bv_val = dup_bytes(s);
  bv->bv_len = static_cast<ber_len_t>(s.size());
  if (!bv->bv_val) {
    free(bv);
    return nullptr;
  }
  return bv;
}

struct berval** new_bervals(const std::vector<std::string>& vals) {
  auto** out = static_cast<struct berval**>(calloc(vals.size() + 1, sizeof(struct berval*)));
  if (!out) return nullptr;
  for (size_t i = 0; i < vals.size(); ++i)
    if (!(out[i] = new_berval(vals[i]))) {
      ber_bvecfree(out);
      return nullptr;
    }
  return out;
}

LDAPControl** make_controls(const std::vector<FeControl>& ctrls) {
  if (ctrls.empty()) return nullptr;
  auto** out = static_cast<LDAPControl**>(calloc(ctrls.size() + 1, sizeof(LDAPControl*)));
  if (!out) return nullptr;
  for (size_t i = 0; i < ctrls.size(); ++i) {
    auto* c = static_cast<LDAPControl*>(calloc(1, sizeof(LDAPControl)));
    if (!c) break;
    out[i] = c;
    c->ldctl_oid = strdup(ctrls[i].oid.c_str());
    c->ldctl_iscritical = ctrls[i].critical ? 1 : 0;
    if (ctrls[i].hasValue) {
      c->ldctl_value.bv_val = dup_bytes(ctrls[i].value);
      c->ldctl_value.bv_len = static_cast<ber_len_t>(ctrls[i].value.size());
    }
  }
  return out;
}

void append_resp_control(Operation* op, const char* oid, struct berval value) {
  size_t n = 0;
  while (op->o_resp_ctrls && op->o_resp_ctrls[n]) ++n;
  auto* c = static_cast<LDAPControl*>(calloc(1, sizeof(LDAPControl)));
  auto** grown =
      static_cast<LDAPControl**>(realloc(op->o_resp_ctrls, (n + 2) * sizeof(LDAPControl*)));
  if (!c || !grown) {
    free(c);
    free(value.bv_val);
    if (grown) op->o_resp_ctrls = grown;
    return;
  }
  c->ldctl_oid = strdup(oid);
  c->ldctl_value = value;
  grown[n] = c;
  grown[n + 1] = nullptr;
  op->o_resp_ctrls = grown;
}

// ---- What a request may carry ----
// The back ends take names as C strings and keep texts in UTF-8: a NUL
// would cut a name short (and name another entry), a byte that is no
// UTF-8 would reach the database. Both are refused before a back end
// sees the request.

bool holds_nul(const std::string& s) { return s.find('\0') != std::string::npos; }

bool bad_name(const std::string& s) { return holds_nul(s) || !slapi_utf8_valid(s.data(), s.size()); }

// 0, or 2 for an attribute description holding a NUL.
int check_types(const std::vector<FeMod>& mods) {
  for (const auto& m : mods)
    if (holds_nul(m.type)) return 2;
  return 0;
}

// A value of a text syntax is UTF-8; binary ones (and types the schema does
// not know, which the back end refuses) are taken as they are. 0 or 21.
int check_value(const std::string& type, const std::string& v) {
  std::string base = type.substr(0, type.find(';'));
  asyntaxinfo* info = ldcf_api_attr_get_info(base.c_str(), 0);
  if (!info || (info->asi_syntax & SYNTAX_BIN)) return 0;
  return slapi_utf8_valid(v.data(), v.size()) ? 0 : 21;
}

int check_values(const std::vector<FeMod>& mods) {
  for (const auto& m : mods)
    for (const auto& v : m.values)
      if (int rc = check_value(m.type, v)) return rc;
  return 0;
}

const FeControl* find_control(const FeRequest& q, const char* oid) {
  for (const auto& c : q.controls)
    if (c.oid == oid) return &c;
  return nullptr;
}

// The user type of a bound identity (a normalised DN), as a simple bind
// gives it.
int user_type_of(const char* ndn) {
  if (!ndn) return 0x1;
  if (g_frontendSettings.adminDn) {
    char* admin = slapi_dn_normalize_v3(g_frontendSettings.adminDn);
    bool isAdmin = admin && strcmp(admin, ndn) == 0;
    free(admin);
    if (isAdmin) return CONN_USER_PRIMARY_ADMIN;
  }
  if (find_admin_group_member(ndn)) return CONN_USER_ADMIN_GROUP;
  if (find_global_admin_group_member(ndn)) return CONN_USER_GLOBAL_ADMIN_GROUP;
  return 0x1;
}

// The host's operation for a client request: it owns its block and the
// request values the host put there, so that an update kept for a client
// transaction keeps them until the transaction ends with it.
class FeOperation : public Operation {
 public:
  ~FeOperation() override {
    if (!o_pb) return;
    void* v = nullptr;
    // 143 too: the host's copy of the bound DN, or the one a back end
    // (the proxy's "anybody") stored in its place.
    for (int slot : {SLAPI_TARGET_DN, SLAPI_COMPARE_TYPE, SLAPI_MODRDN_TARGET, SLAPI_MODRDN_NEWRDN,
                     SLAPI_MODRDN_NEWSUPERIOR, SLAPI_SEARCH_STRFILTER, SLAPI_EXT_OP_REQ_OID, SLAPI_CONN_DN})
      if (slapi_pblock_get(o_pb, slot, &v) == 0) free(v);
    ldap_escDN* esc = nullptr;
    if (slapi_pblock_get(o_pb, SLAPI_TARGET_ESCDN, &esc) == 0) free_ldap_escDN(&esc);
    entry* e = nullptr;
    if (slapi_pblock_get(o_pb, SLAPI_ADD_ENTRY, &e) == 0) entry_free(e);
    // A back end that replaced the chain freed ours; one that set it null
    // took it over.
    LDAPMod* mods = nullptr;
    if (slapi_pblock_get(o_pb, SLAPI_MODIFY_MODS, &mods) == 0) free_ldmll(mods);
    filter* f = nullptr;
    if (slapi_pblock_get(o_pb, SLAPI_SEARCH_FILTER, &f) == 0) filter_free(f);
    char** attrs = nullptr;
    if (slapi_pblock_get(o_pb, SLAPI_SEARCH_ATTRS, &attrs) == 0) charray_free(attrs);
  }
};

// One request's Operation and block, linked into the connection while the
// request runs.
constexpr int kWait = 0;
struct Request {
  Conn* fc;
  Connection* c;
  Ldap::RefPtr<Operation> opRef;
  Operation* op = nullptr;
  slapi_pblock* pb = nullptr;
  ldap_escDN* esc = nullptr;
  char* ndn = nullptr;
  _Backend* be = nullptr;
  // The text of a 53 that route gave, for the answer.
  const char* routeText = nullptr;
  const FeRequest& q;

  Request(Conn* f, const FeRequest& req, int tag, bool hostMade = false) : fc(f), c(f->c.get()), q(req) {
    op = new FeOperation;
    opRef.reset(op);
    pb = slapi_pblock_new();
    op->o_own_pb = 1;
    op->o_msgid = req.msgid;
    op->o_tag = tag;
    op->o_connid = c->c_connid;
    op->o_opid = hostMade ? -1 : g_opid.fetch_add(1) & 0x7fffffff;
    op->o_time = time(nullptr);
    op->o_threadid = pthread_self();
    op->o_connref.reset(c);
    op->o_pb = pb;
    op->o_ctrls = make_controls(req.controls);
    pthread_mutex_lock(&c->c_user_mutex);
    op->o_dn = c->c_dn ? strdup(c->c_dn) : nullptr;
    op->o_original_dn = c->c_original_dn ? strdup(c->c_original_dn) : nullptr;
    op->o_dn_alt = c->c_dn_alt ? strdup(c->c_dn_alt) : nullptr;
    op->o_user_type = c->c_user_type;
    op->o_superuser = is_admin(c->c_user_type) ? 1 : 0;
    op->o_repl = op->o_repl_state.master_server = c->c_master_server;
    // Every request but a bind (which binds slot 50's DN) names the bound
    // DN in 143: the proxy makes its connection's identity agree with it.
    char* boundDn = tag != OP_TAG_BIND && c->c_dn ? strdup(c->c_dn) : nullptr;
    pthread_mutex_unlock(&c->c_user_mutex);
    // The host cleans the operation up unless a back end's handler takes
    // that over (the proxy's clears the flag and releases it itself).
    op->o_hostCleanup = 1;
    pthread_mutex_lock(&c->c_mutex);
    op->o_next = c->c_ops;
    c->c_ops = op;
    ++c->c_ops_pending;
    pthread_mutex_unlock(&c->c_mutex);
    c->c_opsActive.add(1);
    slapi_pblock_set(pb, SLAPI_CONNECTION, c);
    slapi_pblock_set(pb, SLAPI_CONN_SASL, c);
    slapi_pblock_set(pb, SLAPI_OPERATION, op);
    slapi_pblock_set(pb, SLAPI_REQCONTROLS, op->o_ctrls);
    int manage = find_control(req, kManageDsaItOid) ? 1 : 0;
    slapi_pblock_set(pb, SLAPI_MANAGEDSAIT, &manage);
    if (tag != OP_TAG_BIND) slapi_pblock_set(pb, SLAPI_CONN_DN, boundDn);
    // The proxy's entry points wait for their handler's result.
    slapi_pblock_set(pb, SLAPI_PROXY_NOWAIT, const_cast<int*>(&kWait));
  }

  ~Request() {
    // A handler that took the clean-up over has unlinked and counted the
    // operation already; one that did not get that far left it linked.
    bool release;
    pthread_mutex_lock(&c->c_mutex);
    release = op_delete(&c->c_ops, op) == 0 || op->o_hostCleanup;
    if (release) {
      --c->c_ops_pending;
      ++c->c_ops_completed;
    }
    pthread_mutex_unlock(&c->c_mutex);
    if (release) c->c_opsActive.add(-1);
    {
      std::lock_guard<std::mutex> lock(fc->mu);
      if (fc->currentOp == op) {
        fc->currentOp = nullptr;
        fc->currentBe = nullptr;
      }
    }
    // The pending audit record goes out with the result.
    if (op->o_audit_pending)
      audit_send_record(pb, c, op, op->o_result == OP_RESULT_UNSET ? 80 : op->o_result);
    audit_set_pending(op, nullptr);
    // The operation goes with opRef, unless a client transaction keeps it.
  }

  int result() const { return op->o_result; }

  void answer(int rc, const char* text = nullptr, const char* matched = nullptr) {
    if (!text && rc == 53) text = routeText;
    if (c->c_send_ldap_result) c->c_send_ldap_result(c, op, rc, matched, text, nullptr);
  }

  // Normalises dn into 50/-94 and finds its back end. 0 or the code to
  // answer.
  int route(const std::string& dn, bool needBackend = true) {
    if (bad_name(dn)) return 34;
    esc = dn_normalize_esc(dn.c_str());
    if (!esc) return 90;
    slapi_pblock_set(pb, SLAPI_TARGET_ESCDN, esc);
    if (esc->errcode) return 34;
    // Escapes may spell bytes that are no UTF-8.
    if (esc->ndn && !slapi_utf8_valid(esc->ndn, strlen(esc->ndn))) return 34;
    ndn = strdup(esc->ndn ? esc->ndn : "");
    if (!ndn) return 90;
    slapi_pblock_set(pb, SLAPI_TARGET_DN, ndn);
    if (needBackend) {
      be = select_backend_opt(ndn);
      // In configuration-only mode only the schema and configuration back
      // ends are left: whatever else a client names is not served now,
      // which it must not take for "no such entry".
      if (!be && g_safe_mode) {
        routeText = "The server runs in configuration-only mode.";
        return 53;
      }
      if (!be) return 32;
    }
    slapi_pblock_set(pb, SLAPI_BACKEND, be);
    std::lock_guard<std::mutex> lock(fc->mu);
    fc->currentOp = op;
    fc->currentBe = be;
    return 0;
  }

  // The controls checked and the target routed: 0 or the code to answer.
  int prepare(const std::string& dn) {
    int rc = check_controls();
    return rc ? rc : route(dn);
  }

  // A critical control not registered for this operation gives 12; then
  // the identity and groups the request names take effect.
  int check_controls() {
    const char* bad = nullptr;
    int mask = slapi_op_mask_from_tag(op->o_tag);
    int rc = slapi_check_critical_controls(op->o_ctrls, mask, &bad);
    if (rc == 0 && op->o_tag != OP_TAG_BIND) rc = take_requested_identity();
    return rc;
  }

  // Proxied authorisation (RFC 4370) and the group control: a requester
  // allowed to act for others (the root administrator, an administration
  // group member, a member of a proxied-authorisation group) runs the
  // operation as the identity named, with the groups named for the
  // access checks. Both hold for this operation only: one proxy
  // connection carries the requests of many users. 0, or the code to
  // answer with nothing done (123 a refused identity, 50 groups from
  // anyone else, 2 a control that does not decode).
  int take_requested_identity() {
    const FeControl* proxy = find_control(q, kProxyAuthOid);
    const FeControl* groups = find_control(q, kGroupControlOid);
    if (!proxy && !groups) return 0;
    pthread_mutex_lock(&c->c_user_mutex);
    std::string requester = c->c_dn ? c->c_dn : "";
    int requesterType = c->c_user_type;
    pthread_mutex_unlock(&c->c_user_mutex);
    bool mayProxy = is_admin(requesterType) ||
                    (!requester.empty() && validate_proxy_right(requester.c_str()) == 0);
    std::string ndn, dn;
    bool anonymous = false;
    if (proxy) {
      if (!proxy->critical) return 2;  // RFC 4370: the control is always critical
      if (!mayProxy) return 123;
      int rc = authz_identity(proxy->value, &dn, &ndn, &anonymous);
      if (rc) return rc;
      if (!anonymous && requesterType != CONN_USER_PRIMARY_ADMIN) {
        // Only the root administrator acts as an administrator; the others
        // may not take over another proxy's right either.
        bool admin = is_admin(user_type_of(ndn.c_str()));
        if (admin || proxyCanProxyAs(ndn.c_str(), select_backend_opt(ndn.c_str()),
                                     is_admin(requesterType) ? 12 : 3, 0) != 0)
          return 123;
      }
    }
    if (groups) {
      if (!mayProxy) return 50;
      bool normalized = false;
      std::vector<std::string> dns;
      if (!decode_group_control(groups->value, &normalized, &dns)) return 2;
      // The list is the operation's from here on (it frees it).
      for (auto it = dns.rbegin(); it != dns.rend(); ++it) {
        char* g = !normalized ? (bad_name(*it) ? nullptr : slapi_dn_normalize_v3(it->c_str())) : strdup(it->c_str());
        if (!g) return normalized ? 90 : 2;
        auto* node = static_cast<ConnListNode*>(malloc(sizeof(ConnListNode)));
        if (!node) {
          free(g);
          return 90;
        }
        *node = {g, op->o_groupList};
        op->o_groupList = node;
      }
    }
    if (proxy) {
      free(op->o_dn);
      free(op->o_original_dn);
      free(op->o_dn_alt);
      op->o_dn_alt = nullptr;
      op->o_dn = anonymous ? nullptr : strdup(ndn.c_str());
      op->o_original_dn = anonymous ? nullptr : strdup(dn.c_str());
      op->o_user_type = anonymous ? CONN_USER_NEW : user_type_of(ndn.c_str());
      op->o_superuser = is_admin(op->o_user_type) ? 1 : 0;
      // Another identity's request is no master server's.
      op->o_repl = op->o_repl_state.master_server = 0;
    }
    // The store gathers the groups of a proxied identity for this
    // operation unless the request named them.
    op->o_groups_own = 1;
    op->o_groupListStale = groups ? 0 : 1;
    return 0;
  }

  // The authorisation identity of a proxied-authorisation control: "" and
  // "dn:" are anonymous, "dn:<DN>" names a DN; a bare DN (as the suite's
  // proxy sends it) is taken as one too. "u:" names are not served. 0 or
  // 123.
  static int authz_identity(const std::string& value, std::string* dn, std::string* ndn, bool* anonymous) {
    std::string v = value;
    if (v.size() >= 3 && strncasecmp(v.c_str(), "dn:", 3) == 0)
      v.erase(0, 3);
    else if (v.size() >= 2 && strncasecmp(v.c_str(), "u:", 2) == 0)
      return 123;
    *anonymous = v.empty();
    if (*anonymous) return 0;
    char* n = bad_name(v) ? nullptr : slapi_dn_normalize_v3(v.c_str());
    if (!n || !*n) {
      free(n);
      return 123;
    }
    *ndn = n;
    free(n);
    *dn = v;
    return 0;
  }

  // The phase-1 audit record goes out before the operation runs; it stays
  // pending and is completed with the result when the request ends.
  void audit_before() {
    if (!audit_backend || !audit_backend->be_plugins || op->o_audit_pending) return;
    if (audit_record* r = audit_record_from_pblock(pb, 1)) {
      audit_dispatch_record(r);
      audit_set_pending(op, r);
    }
  }
  // Calls the back end; one that sent nothing answers with its code.
  void call(int slot) {
    audit_before();
    int rc = slapi_call_backend(be, slot, pb);
    if (!op->o_result_sent) answer(rc < 0 ? 80 : rc);
  }
};

// ---- Paged results ----

void free_paged_record(PagedResults* rec) {
  free(rec->pr_filter_key);
  free(rec->pr_cookie);
  free(rec);
}

// Takes rec off its back end's list (unless the back end did) and off the
// connection's.
void unlink_paged(Conn* fc, PagedResults* rec) {
  for (auto it = fc->paged.begin(); it != fc->paged.end(); ++it)
    if (*it == rec) {
      fc->paged.erase(it);
      --g_pagedTotal;
      break;
    }
  fc->pagedOpen = static_cast<int>(fc->paged.size());
  _Backend* be = nullptr;
  bool found = false;
  for (_Backend* b = g_backends; b && !found; b = b->be_next) {
    pthread_mutex_lock(&b->be_paged_mutex);
    for (PagedResults** p = reinterpret_cast<PagedResults**>(&b->be_paged_results); *p;
         p = &(*p)->pr_next)
      if (*p == rec) {
        *p = rec->pr_next;
        --b->be_total_paged_res;
        found = true;
        be = b;
        break;
      }
    pthread_mutex_unlock(&b->be_paged_mutex);
  }
  (void)be;
  if (found) free_paged_record(rec);
}

// Ends a paged search that will not be continued: the back end's search is
// called with o_opid -1 and no target or filter, and sends nothing.
void end_paged(Conn* fc, PagedResults* rec) {
  _Backend* be = nullptr;
  for (PagedResults* p : fc->paged)
    if (p == rec) be = rec->pr_be;
  if (be && be->be_search) {
    FeRequest none;
    Request r(fc, none, OP_TAG_SEARCH, true);
    r.op->o_result_sent = 1;
    slapi_pblock_set(r.pb, SLAPI_BACKEND, be);
    slapi_pblock_set(r.pb, SLAPI_TARGET_DN, nullptr);
    slapi_pblock_set(r.pb, SLAPI_SEARCH_FILTER, nullptr);
    r.c->c_paged = rec;
    slapi_set_thread_backend(be);
    be->be_search(r.pb);
    slapi_set_thread_backend(nullptr);
    r.c->c_paged = nullptr;
  }
  unlink_paged(fc, rec);
}

void end_all_paged(Conn* fc) {
  while (!fc->paged.empty()) end_paged(fc, fc->paged.back());
}

struct berval paged_value(const std::string& cookie) {
  struct berval v = {0, nullptr};
  encode_control_value("{io}", 0, &cookie, &v);
  return v;
}

// Sets up the paged record of a search. 0 go on; -2 answered already
// (the page size of 0 that ends a paged search); -1 control ignored;
// other: the code to answer.
int paged_begin(Request& r, const FeControl& ctl, PagedResults** out) {
  int size = 0;
  std::string cookie;
  if (!ctl.hasValue || !decode_paged_control(ctl.value, &size, &cookie)) return 2;
  if (!is_admin(r.op->o_user_type) && !g_frontendSettings.allowNonAdminPaging)
    return ctl.critical ? 50 : -1;
  Conn* fc = r.fc;
  std::string key = r.q.filter + "\n" + (r.ndn ? r.ndn : "") + "\n" + std::to_string(r.q.scope);
  PagedResults* rec = nullptr;
  if (cookie.empty()) {
    if (size == 0) {
      append_resp_control(r.op, kPagedOid, paged_value(""));
      r.answer(0);
      return -2;
    }
    if (static_cast<int>(fc->paged.size()) >= g_frontendSettings.pagedLimit) return 53;
    // Each open paged search may keep a pooled database connection and
    // needs a worker per page: the server's total is bounded, so paging
    // clients cannot take every one (busy, never a wait).
    if (g_pagedTotal.fetch_add(1) >= paged_total_limit()) {
      --g_pagedTotal;
      return 51;
    }
    rec = static_cast<PagedResults*>(calloc(1, sizeof(PagedResults)));
    if (!rec) {
      --g_pagedTotal;
      return 90;
    }
    std::string ck = std::to_string(fc->id) + "." + std::to_string(++fc->pagedSeq);
    rec->pr_cookie = strdup(ck.c_str());
    rec->pr_filter_key = strdup(key.c_str());
    rec->pr_first = 1;
    rec->pr_page_size = size;
    rec->pr_last_used = time(nullptr);
    rec->pr_be = r.be;
    rec->pr_conn = r.c;
    pthread_mutex_lock(&r.be->be_paged_mutex);
    // Nor may they take every pooled connection of their back end: one
    // stays for the other requests.
    if (r.be->be_db_connections > 0 && r.be->be_total_paged_res >= r.be->be_db_connections - 1) {
      pthread_mutex_unlock(&r.be->be_paged_mutex);
      free_paged_record(rec);
      --g_pagedTotal;
      return 51;
    }
    rec->pr_next = static_cast<PagedResults*>(r.be->be_paged_results);
    r.be->be_paged_results = rec;
    ++r.be->be_total_paged_res;
    pthread_mutex_unlock(&r.be->be_paged_mutex);
    fc->paged.push_back(rec);
    fc->pagedOpen = static_cast<int>(fc->paged.size());
  } else {
    for (PagedResults* p : fc->paged)
      if (p->pr_cookie && cookie == p->pr_cookie) rec = p;
    if (!rec || rec->pr_be != r.be || key != rec->pr_filter_key) return 53;
    if (size == 0) {
      end_paged(fc, rec);
      append_resp_control(r.op, kPagedOid, paged_value(""));
      r.answer(0);
      return -2;
    }
    rec->pr_first = 0;
    rec->pr_page_size = size;
    rec->pr_last_used = time(nullptr);
  }
  append_resp_control(r.op, kPagedOid, paged_value(""));
  r.c->c_paged = rec;
  *out = rec;
  return 0;
}

// After the search: a back end that sent its last page (an empty cookie in
// the response control) or an abandoned search ends the record.
void paged_end(Request& r, PagedResults* rec) {
  r.c->c_paged = nullptr;
  if (!rec) return;
  bool last = true;
  for (LDAPControl** c = r.op->o_resp_ctrls; c && *c; ++c)
    if ((*c)->ldctl_oid && strcmp((*c)->ldctl_oid, kPagedOid) == 0) {
      int size = 0;
      std::string cookie;
      std::string v((*c)->ldctl_value.bv_val ? (*c)->ldctl_value.bv_val : "",
                    (*c)->ldctl_value.bv_len);
      last = !decode_paged_control(v, &size, &cookie) || cookie.empty();
    }
  if (__atomic_load_n(&r.op->o_abandoned, __ATOMIC_ACQUIRE))
    end_paged(r.fc, rec);
  else if (last)
    unlink_paged(r.fc, rec);
}

// ---- Sort keys ----

// The ordering rules a sort key may name: the store orders by a column,
// which gives these orders.
bool known_ordering_rule(const std::string& rule) {
  static const char* const kRules[][2] = {{"2.5.13.3", "caseIgnoreOrderingMatch"},
                                          {"2.5.13.6", "caseExactOrderingMatch"},
                                          {"2.5.13.15", "integerOrderingMatch"},
                                          {"2.5.13.28", "generalizedTimeOrderingMatch"}};
  for (const auto& r : kRules)
    if (rule == r[0] || strcasecmp(rule.c_str(), r[1]) == 0) return true;
  return false;
}

// RFC 2891: a key that cannot be sorted by gives the sort result
// noSuchAttribute (16) or inappropriateMatching (18); 0 when all can.
int sort_keys_result(const std::vector<SortKeySpec>& keys) {
  // Without a schema (a back end that keeps none) every type is taken.
  const bool schema = ldcf_api_attr_get_info("objectclass", 0) != nullptr;
  for (const auto& k : keys) {
    std::string base = k.type.substr(0, k.type.find(';'));
    if (holds_nul(k.type) || (schema && !ldcf_api_attr_get_info(base.c_str(), 0))) return 16;
    if (!k.rule.empty() && !known_ordering_rule(k.rule)) return 18;
  }
  return 0;
}

int sort_begin(Request& r, const FeControl& ctl) {
  std::vector<SortKeySpec> keys;
  if (!ctl.hasValue || !decode_sort_control(ctl.value, &keys)) return 2;
  if (!is_admin(r.op->o_user_type) && !g_frontendSettings.allowNonAdminSort)
    return ctl.critical ? 50 : -1;
  if (static_cast<int>(keys.size()) > g_frontendSettings.sortKeyLimit) return ctl.critical ? 53 : -1;
  // A critical control fails the search; without criticality the entries
  // go unsorted. Either way the sort result says why.
  if (int sortRc = sort_keys_result(keys)) {
    struct berval v = {0, nullptr};
    if (encode_control_value("{e}", sortRc, nullptr, &v)) append_resp_control(r.op, kSortResponseOid, v);
    return ctl.critical ? 53 : -1;
  }
  auto** arr = static_cast<_SortKey**>(calloc(keys.size() + 1, sizeof(_SortKey*)));
  if (!arr) return 90;
  for (size_t i = 0; i < keys.size(); ++i) {
    arr[i] = static_cast<_SortKey*>(calloc(1, sizeof(_SortKey)));
    if (!arr[i]) {
      cleanUpSortKeyList(arr);
      return 90;
    }
    arr[i]->sk_attrtype = strdup(keys[i].type.c_str());
    arr[i]->sk_matchruleoid = keys[i].rule.empty() ? nullptr : strdup(keys[i].rule.c_str());
    arr[i]->sk_reverseorder = keys[i].reverse ? 1 : 0;
  }
  r.c->c_sort_keys = arr;
  struct berval v = {0, nullptr};
  if (encode_control_value("{e}", 0, nullptr, &v)) append_resp_control(r.op, kSortResponseOid, v);
  return 0;
}

// ---- The operations ----

void attr_add_texts(entry* e, const char* type, char** texts) {
  for (char** t = texts; t && *t; ++t) {
    struct berval bv = {static_cast<ber_len_t>(strlen(*t)), *t};
    struct berval* vals[] = {&bv, nullptr};
    attr_merge(e, type, vals, 1, 0, nullptr);
  }
}

void attr_add_text(entry* e, const char* type, const char* text) {
  char* texts[] = {const_cast<char*>(text), nullptr};
  attr_add_texts(e, type, texts);
}

// A DN with the blanks around its separators left out (RFC 4514 writes
// none; the configuration file writes "dc=a, dc=b"); case and escapes stay.
std::string without_separator_blanks(const char* dn) {
  std::string out;
  bool quoted = false, afterSeparator = false;
  for (const char* p = dn; *p; ++p) {
    if (*p == '\\' && p[1]) {
      out += *p;
      out += *++p;
      afterSeparator = false;
      continue;
    }
    if (*p == ' ' && !quoted && afterSeparator) continue;
    if (*p == '"') quoted = !quoted;
    if (!quoted && (*p == ',' || *p == '+')) {
      // A blank before a separator is not part of the value unless escaped.
      while (!out.empty() && out.back() == ' ' && !(out.size() > 1 && out[out.size() - 2] == '\\')) out.pop_back();
      out += *p;
      afterSeparator = true;
      continue;
    }
    afterSeparator = false;
    out += *p;
  }
  return out;
}

// The back end's suffixes as its configuration writes them (be_suffix
// holds their normal forms); a suffix with no configured spelling is given
// in its normal form.
void add_naming_contexts(entry* e, _Backend* be) {
  for (char** s = be->be_suffix; s && *s; ++s) {
    const char* text = *s;
    char* ns = slapi_dn_normalize_v3(*s);
    for (char** c = be->be_suffix_configured; ns && c && *c && text == *s; ++c) {
      char* nc = slapi_dn_normalize_v3(*c);
      if (nc && strcmp(nc, ns) == 0) text = *c;
      free(nc);
    }
    free(ns);
    attr_add_text(e, "namingContexts", without_separator_blanks(text).c_str());
  }
}

void do_root_dse(Request& r, filter* f, char** attrs, int attrsonly) {
  entry* e = slapi_entry_alloc();
  if (!e) return r.answer(90);
  slapi_entry_set_dn(e, "");
  attr_add_text(e, "objectClass", "top");
  for (_Backend* be = g_backends; be; be = be->be_next)
    add_naming_contexts(e, be);
  char** ctrls = slapi_get_supported_controls_for_op(SLAPI_OPERATION_ALL);
  attr_add_texts(e, "supportedControl", ctrls);
  charray_free(ctrls);
  char** exts = getExtendedOpOids(pGExtendedOps);
  attr_add_texts(e, "supportedExtension", exts);
  charray_free(exts);
  attr_add_text(e, "supportedExtension", kWhoAmIOid);
  attr_add_text(e, "supportedExtension", kUserTypeOid);
  attr_add_text(e, "supportedExtension", frontend::kReadConfigOid);
  if (tls_configured()) attr_add_text(e, "supportedExtension", kStartTlsOid);
  char** mechs = slapi_get_supported_saslmechanisms();
  attr_add_texts(e, "supportedSASLMechanisms", mechs);
  charray_free(mechs);
  attr_add_text(e, "supportedLDAPVersion", "3");
  // What a proxy reads before it sends requests here.
  if (g_serverId && *g_serverId) attr_add_text(e, "orv-serverId", g_serverId);
  attr_add_text(e, "orv-slapdisconfigurationmode", g_safe_mode ? "TRUE" : "FALSE");
  ORVFeature* features = nullptr;
  if (slapi_get_supported_features(&features) == 0) {
    for (ORVFeature* f = features; f; f = f->next) attr_add_text(e, "orv-supportedcapabilities", f->oid);
    for (ORVFeature* f = features; f; f = f->next)
      if (f->enabled == 1) attr_add_text(e, "orv-enabledcapabilities", f->oid);
  }
  slapi_destroyORVFeatures(features);
  // The back ends add their own (slot 251).
  for (_Backend* be = g_backends; be; be = be->be_next) {
    void** fns = nullptr;
    if (getAllPluginFuncs(be, SLAPI_PLUGIN_ROOTDSE_FN, &fns) != 0) continue;
    for (void** fn = fns; fn && *fn; ++fn) {
      slapi_set_thread_backend(be);
      reinterpret_cast<int (*)(_Backend*, entry*, char**)>(*fn)(be, e, attrs);
      slapi_set_thread_backend(nullptr);
    }
    free(fns);
  }
  bool all = !attrs || !attrs[0];
  for (char** a = attrs; a && *a; ++a)
    if (strcmp(*a, "+") == 0) all = true;
  if (test_filter(e, f) == 0 && r.c->c_send_search_entry)
    r.c->c_send_search_entry(nullptr, r.c, r.op, e, all ? nullptr : attrs, attrsonly, nullptr, 0, 0);
  entry_free(e);
  r.answer(0);
}

int effective_limit(int requested, int configured, bool admin) {
  if (admin || configured <= 0) return requested;
  if (requested <= 0) return configured;
  return requested < configured ? requested : configured;
}

// While a search runs on this thread, its entries and references are
// kept and written together (with its result, or in batches): a system
// call for each of them was a third of a 100-entry search's time. What is
// kept at the end goes out then (a search that sent no result, e.g. one
// abandoned).
struct SearchBatch {
  Conn* fc;
  Conn* outer;
  explicit SearchBatch(Conn* f) : fc(f), outer(tl_batched) { tl_batched = f; }
  ~SearchBatch() {
    tl_batched = outer;
    conn_flush(fc);
  }
  SearchBatch(const SearchBatch&) = delete;
  SearchBatch& operator=(const SearchBatch&) = delete;
};

void do_search(Conn* fc, const FeRequest& q) {
  Request r(fc, q, OP_TAG_SEARCH);
  int rc = r.check_controls();
  bool rootDse = q.dn.empty() && q.scope == 0;
  if (rc == 0) rc = r.route(q.dn, !rootDse);
  if (rc) return r.answer(rc);
  if (q.filterTooLarge)
    return r.answer(53, ("the filter has more than " + std::to_string(kMaxFilterTerms) + " terms").c_str());
  for (const auto& a : q.attrs)
    if (holds_nul(a)) return r.answer(2, "an attribute description holds a NUL");
  filter* f = slapi_str2filter_search(q.filter.c_str());
  if (!f) return r.answer(2, "unsupported filter");
  slapi_pblock_set(r.pb, SLAPI_SEARCH_FILTER, f);
  // The list is built at once (adding name by name costs the square of
  // their number).
  char** attrs = nullptr;
  if (!q.attrs.empty()) {
    attrs = static_cast<char**>(calloc(q.attrs.size() + 1, sizeof(char*)));
    if (!attrs) return r.answer(90);
    for (size_t i = 0; i < q.attrs.size(); ++i)
      if (!(attrs[i] = strdup(q.attrs[i].c_str()))) {
        charray_free(attrs);
        return r.answer(90);
      }
  }
  slapi_pblock_set(r.pb, SLAPI_SEARCH_ATTRS, attrs);
  slapi_pblock_set(r.pb, SLAPI_SEARCH_STRFILTER, dup_bytes(q.filter));
  if (rootDse) return do_root_dse(r, f, attrs, q.attrsOnly);
  bool admin = is_admin(r.op->o_user_type);
  int size = effective_limit(q.sizeLimit, r.be->be_size_limit, admin);
  int tlimit = effective_limit(q.timeLimit, r.be->be_time_limit, admin);
  slapi_pblock_set(r.pb, SLAPI_SEARCH_SCOPE, const_cast<int*>(&q.scope));
  slapi_pblock_set(r.pb, SLAPI_SEARCH_DEREF, const_cast<int*>(&q.deref));
  slapi_pblock_set(r.pb, SLAPI_SEARCH_SIZELIMIT, &size);
  slapi_pblock_set(r.pb, SLAPI_SEARCH_TIMELIMIT, &tlimit);
  slapi_pblock_set(r.pb, SLAPI_SEARCH_ATTRSONLY, const_cast<int*>(&q.attrsOnly));
  PagedResults* rec = nullptr;
  rc = 0;
  if (const FeControl* pc = find_control(q, kPagedOid)) rc = paged_begin(r, *pc, &rec);
  if (rc == 0 || rc == -1) {
    rc = 0;
    if (const FeControl* sc = find_control(q, kSortRequestOid)) rc = sort_begin(r, *sc);
    if (rc == -1) rc = 0;
  }
  if (rc == 0) {
    SearchBatch batch(fc);
    r.call(SLAPI_PLUGIN_DB_SEARCH_FN);
  } else if (rc != -2) {
    r.answer(rc);
  }
  paged_end(r, rec);
  cleanUpSortKeyList(r.c->c_sort_keys);
  r.c->c_sort_keys = nullptr;
}

// The master-server record of a bound name, or null.
const _MasterSrvInfo* find_master_server(const char* ndn) {
  for (const _MasterSrvInfo* m = g_masterSrvInfoList; m && ndn; m = m->next) {
    char* mn = m->dn ? slapi_dn_normalize_v3(m->dn) : nullptr;
    bool same = mn && strcmp(mn, ndn) == 0;
    free(mn);
    if (same) return m;
  }
  return nullptr;
}

bool same_password(const std::string& given, const char* stored) {
  if (!stored) return false;
  size_t n = strlen(stored);
  unsigned char diff = given.size() == n ? 0 : 1;
  for (size_t i = 0; i < given.size(); ++i)
    diff |= static_cast<unsigned char>(given[i] ^ (i < n ? stored[i] : 0));
  return diff == 0;
}

void set_identity(Connection* c, const char* ndn, const char* dn, int type, bool master = false,
                  bool sharedKey = false, bool keepGroups = false) {
  pthread_mutex_lock(&c->c_user_mutex);
  c->c_master_server = master ? 1 : 0;
  // Only a master server hands over values encrypted with the directory key.
  c->c_encrypted_perm = master && sharedKey ? 1 : 0;
  free(c->c_dn);
  free(c->c_original_dn);
  free(c->c_dn_alt);
  c->c_dn = ndn ? strdup(ndn) : nullptr;
  c->c_original_dn = dn ? strdup(dn) : nullptr;
  c->c_dn_alt = nullptr;
  c->c_user_type = type;
  pthread_mutex_unlock(&c->c_user_mutex);
  // Before the bind is answered: the I/O thread's choice of idle anonymous
  // connections to close must not take this one once its client saw it bound.
  if (Conn* fc = fe_of(c)) {
    fc->anonymous = !ndn || !*ndn;
    fc->admin = (type & CONN_USER_ADMIN) != 0;
  }
  if (!keepGroups) c->forgetGroups();
}

bool is_proxy(const _Backend* be) { return be && be->be_type && strcasecmp(be->be_type, "proxy") == 0; }

// The texts a pre-bind function handed over in the block's identity slots;
// the host owns them once set.
struct PreBindOutcome {
  static constexpr int kSlots[] = {SLAPI_CONN_DN,   SLAPI_CONN_DN_ORIG,  SLAPI_CONN_AUTHTYPE,
                                   SLAPI_SASL_USER, SLAPI_SASL_AUTHN_DN, SLAPI_SASL_AUTHZID};
  char* text[6] = {};
  explicit PreBindOutcome(slapi_pblock* pb) {
    for (int i = 0; i < 6; ++i) {
      if (slapi_pblock_get(pb, kSlots[i], &text[i]) != 0) text[i] = nullptr;
      slapi_pblock_set(pb, kSlots[i], nullptr);
    }
  }
  ~PreBindOutcome() {
    for (char* t : text) free(t);
  }
  const char* dn() const { return text[0]; }
  const char* orig() const { return text[1]; }
  const char* user() const { return text[3]; }
  const char* authnDn() const { return text[4]; }
  const char* authzid() const { return text[5]; }
};

// The SASL names of a handled bind reach its pending audit record, which
// was made before the pre-bind functions ran.
void audit_sasl_names(Operation* op, const PreBindOutcome& out) {
  auto* r = static_cast<audit_record*>(op->o_audit_pending);
  if (!r || r->operation != AUDIT_OP_BIND || !r->opData) return;
  auto* b = static_cast<audit_bind_data*>(r->opData);
  auto put = [](char** field, const char* v) {
    if (!v) return;
    if (char* copy = strdup(v)) {
      free(*field);
      *field = copy;
    }
  };
  put(&b->userName, out.user());
  put(&b->authzId, out.authzid());
  put(&b->mappedName, out.authnDn());
}

// Runs the pre-bind functions; true when one handled the bind.
bool run_pre_bind(Request& r) {
  for (_Backend* be = g_backends; be; be = be->be_next) {
    void** fns = nullptr;
    if (getAllPluginFuncs(be, SLAPI_PLUGIN_PRE_BIND_FN, &fns) != 0) continue;
    bool handled = false;
    for (void** fn = fns; fn && *fn && !handled; ++fn) {
      slapi_pblock_set(r.pb, SLAPI_BACKEND, be);
      slapi_set_thread_backend(be);
      handled = reinterpret_cast<SlapiPbFunc>(*fn)(r.pb) == 1;
      slapi_set_thread_backend(nullptr);
    }
    free(fns);
    if (!handled) continue;
    int bound = 0;
    slapi_pblock_get_int(r.pb, SLAPI_BROADCAST_BE, &bound);
    PreBindOutcome out(r.pb);
    audit_sasl_names(r.op, out);
    if (!r.op->o_result_sent) r.answer(0);
    // Only a finished bind binds: one still in progress (14) leaves the
    // connection anonymous until its last step. The connection's next
    // request runs after this one.
    if (bound == 1 && r.op->o_result == 0 && out.dn()) {
      char* ndn = slapi_dn_normalize_v3(out.dn());
      if (ndn) set_identity(r.c, ndn, out.orig() ? out.orig() : out.dn(), user_type_of(ndn));
      free(ndn);
    }
    return true;
  }
  return false;
}

void do_bind(Conn* fc, const FeRequest& q) {
  Request r(fc, q, OP_TAG_BIND);
  // A bind starts anonymous; only its success sets an identity.
  set_identity(r.c, nullptr, nullptr, CONN_USER_NEW);
  if (q.version < 2 || q.version > 3) return r.answer(2, "unsupported protocol version");
  r.c->c_version = q.version;
  int rc = r.check_controls();
  if (rc == 0) rc = r.route(q.dn, false);
  if (rc) return r.answer(rc == 34 ? 34 : rc);
  int method = q.method;
  struct berval cred = {static_cast<ber_len_t>(q.credentials.size()),
                        const_cast<char*>(q.credentials.data())};
  slapi_pblock_set(r.pb, SLAPI_BIND_METHOD, &method);
  slapi_pblock_set(r.pb, SLAPI_BIND_CREDENTIALS, q.hasCredentials ? &cred : nullptr);
  slapi_pblock_set(r.pb, SLAPI_BIND_SASLMECHANISM, const_cast<char*>(q.mechanism.c_str()));
  slapi_pblock_set(r.pb, SLAPI_BACKEND_LIST, g_backends);
  // Binds the host answers itself are audited too.
  r.audit_before();
  if (run_pre_bind(r)) return;
  if (method != 128) return r.answer(7, "authentication method not supported");
  if (q.dn.empty()) {
    if (!q.credentials.empty()) return r.answer(53, "a password needs a name");
    return r.answer(0);  // anonymous
  }
  // A name without a password is refused, never taken as anonymous.
  if (q.credentials.empty()) return r.answer(53, "unauthenticated bind not allowed");
  if (g_frontendSettings.adminDn) {
    char* admin = slapi_dn_normalize_v3(g_frontendSettings.adminDn);
    bool isAdmin = admin && strcmp(admin, r.ndn) == 0;
    free(admin);
    if (isAdmin) {
      bool ok = same_password(q.credentials, g_frontendSettings.adminPassword);
      if (ok) set_identity(r.c, r.ndn, q.dn.c_str(), CONN_USER_PRIMARY_ADMIN);
      ok ? note_good_admin_bind(fc) : note_failed_admin_bind(fc);
      return r.answer(ok ? 0 : 49);
    }
  }
  if (_Admin_group_member* m = find_admin_group_member(r.ndn)) {
    bool ok = same_password(q.credentials, m->pw);
    if (ok) set_identity(r.c, r.ndn, q.dn.c_str(), CONN_USER_ADMIN_GROUP);
    ok ? note_good_admin_bind(fc) : note_failed_admin_bind(fc);
    return r.answer(ok ? 0 : 49);
  }
  // A configured master server binds with its own password; the
  // directory is not asked.
  if (const _MasterSrvInfo* m = find_master_server(r.ndn)) {
    bool ok = same_password(q.credentials, m->pw);
    if (ok) set_identity(r.c, r.ndn, q.dn.c_str(), 0x1, true, find_control(q, kSharedKeyBindOid) != nullptr);
    return r.answer(ok ? 0 : 49);
  }
  r.be = select_backend_opt(r.ndn);
  // An unknown name is refused like a wrong password.
  if (!r.be) return r.answer(49);
  slapi_pblock_set(r.pb, SLAPI_BACKEND, r.be);
  r.call(SLAPI_PLUGIN_DB_BIND_FN);
  if (r.result() != 0) return;
  if (is_proxy(r.be)) {
    // The proxy recorded the groups its back ends gave at the bind, and
    // 0x24 for a global-administration member it answered itself: they
    // stay; the connection takes the DN in the host's normal form.
    pthread_mutex_lock(&r.c->c_user_mutex);
    int type = r.c->c_user_type == CONN_USER_GLOBAL_ADMIN_GROUP ? CONN_USER_GLOBAL_ADMIN_GROUP : 0x1;
    pthread_mutex_unlock(&r.c->c_user_mutex);
    set_identity(r.c, r.ndn, q.dn.c_str(), type, false, false, true);
    return;
  }
  set_identity(r.c, r.ndn, q.dn.c_str(),
               find_global_admin_group_member(r.ndn) ? CONN_USER_GLOBAL_ADMIN_GROUP : 0x1);
}

void do_compare(Conn* fc, const FeRequest& q) {
  Request r(fc, q, OP_TAG_COMPARE);
  if (int rc = r.prepare(q.dn)) return r.answer(rc);
  if (holds_nul(q.type)) return r.answer(2, "an attribute description holds a NUL");
  if (int rc = check_value(q.type, q.value)) return r.answer(rc, "a value is not UTF-8");
  char* type = strdup(q.type.c_str());
  struct berval value = {static_cast<ber_len_t>(q.value.size()), const_cast<char*>(q.value.data())};
  slapi_pblock_set(r.pb, SLAPI_COMPARE_TYPE, type);
  slapi_pblock_set(r.pb, SLAPI_COMPARE_VALUE, &value);
  r.call(SLAPI_PLUGIN_DB_COMPARE_FN);
}

void do_add(Conn* fc, const FeRequest& q) {
  Request r(fc, q, OP_TAG_ADD);
  if (int rc = r.prepare(q.dn)) return r.answer(rc);
  if (int rc = check_types(q.mods)) return r.answer(rc, "an attribute description holds a NUL");
  if (int rc = check_values(q.mods)) return r.answer(rc, "a value is not UTF-8");
  entry* e = slapi_entry_alloc();
  if (!e) return r.answer(90);
  slapi_entry_set_dn(e, q.dn.c_str());
  // The values of each type are gathered first and merged once per type,
  // so a large request costs one pass, not a merge per value.
  struct Gathered {
    const std::string* type;
    std::vector<const std::string*> values;
  };
  std::vector<Gathered> types;
  std::unordered_map<std::string, size_t> byType;
  for (const auto& m : q.mods) {
    if (m.values.empty()) {
      entry_free(e);
      return r.answer(2, "an attribute without values");
    }
    std::string key = m.type;
    for (char& ch : key) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    auto it = byType.find(key);
    if (it == byType.end()) {
      it = byType.emplace(key, types.size()).first;
      types.push_back({&m.type, {}});
    }
    Gathered& g = types[it->second];
    for (const auto& v : m.values) g.values.push_back(&v);
  }
  for (auto& g : types) {
    auto** vals = static_cast<struct berval**>(calloc(g.values.size() + 1, sizeof(struct berval*)));
    for (size_t i = 0; vals && i < g.values.size(); ++i)
      if (!(vals[i] = new_berval(*g.values[i]))) {
        ber_bvecfree(vals);
        vals = nullptr;
      }
    // Every value reaches the back end: a value given twice is its to refuse.
    int merged = vals ? attr_merge(e, g.type->c_str(), vals, 0, 0, nullptr) : -1;
    ber_bvecfree(vals);
    if (merged != 0) {
      entry_free(e);
      return r.answer(90);
    }
  }
  slapi_pblock_set(r.pb, SLAPI_ADD_ENTRY, e);
  r.call(SLAPI_PLUGIN_DB_ADD_FN);
}

void do_delete(Conn* fc, const FeRequest& q) {
  Request r(fc, q, OP_TAG_DELETE);
  if (int rc = r.prepare(q.dn)) return r.answer(rc);
  r.call(SLAPI_PLUGIN_DB_DELETE_FN);
}

void do_modify(Conn* fc, const FeRequest& q) {
  Request r(fc, q, OP_TAG_MODIFY);
  if (int rc = r.prepare(q.dn)) return r.answer(rc);
  if (int rc = check_types(q.mods)) return r.answer(rc, "an attribute description holds a NUL");
  if (int rc = check_values(q.mods)) return r.answer(rc, "a value is not UTF-8");
  LDAPMod* head = nullptr;
  LDAPMod** tail = &head;
  for (const auto& m : q.mods) {
    auto* mod = static_cast<LDAPMod*>(calloc(1, sizeof(LDAPMod)));
    if (!mod) break;
    mod->mod_op = m.op | LDAP_MOD_BVALUES;
    mod->mod_type = strdup(m.type.c_str());
    mod->mod_bvalues = m.values.empty() ? nullptr : new_bervals(m.values);
    *tail = mod;
    tail = &mod->mod_next;
  }
  slapi_pblock_set(r.pb, SLAPI_MODIFY_MODS, head);
  r.call(SLAPI_PLUGIN_DB_MODIFY_FN);
}

void do_modrdn(Conn* fc, const FeRequest& q) {
  Request r(fc, q, OP_TAG_MODRDN);
  if (int rc = r.prepare(q.dn)) return r.answer(rc);
  if (bad_name(q.newRdn) || (q.hasNewSuperior && bad_name(q.newSuperior))) return r.answer(34);
  char* target = strdup(q.dn.c_str());
  char* newrdn = strdup(q.newRdn.c_str());
  // The new superior goes over as sent, once it is known to be a DN.
  char* check = q.hasNewSuperior ? slapi_dn_normalize_v3(q.newSuperior.c_str()) : nullptr;
  if (q.hasNewSuperior && !check) {
    free(target);
    free(newrdn);
    return r.answer(34);
  }
  free(check);
  char* newsup = q.hasNewSuperior ? strdup(q.newSuperior.c_str()) : nullptr;
  int del = q.deleteOldRdn;
  slapi_pblock_set(r.pb, SLAPI_MODRDN_TARGET, target);
  slapi_pblock_set(r.pb, SLAPI_MODRDN_NEWRDN, newrdn);
  slapi_pblock_set(r.pb, SLAPI_MODRDN_DELOLDRDN, &del);
  slapi_pblock_set(r.pb, SLAPI_MODRDN_NEWSUPERIOR, newsup);
  r.call(SLAPI_PLUGIN_DB_MODRDN_FN);
}

// Runs one registered extended-operation function. true when the
// operation is done (answered).
bool run_ext_fn(Request& r, _Backend* be, SlapiPbFunc fn) {
  slapi_pblock_set(r.pb, SLAPI_BACKEND, be);
  slapi_set_thread_backend(be);
  int rc = fn(r.pb);
  slapi_set_thread_backend(nullptr);
  // The end of a client transaction commits or rolls back here, before
  // its answer goes out.
  rc = txn_flow_extended(r.c, r.op, r.pb, rc);
  if (rc == -2) return false;
  char* oid = nullptr;
  struct berval* value = nullptr;
  slapi_pblock_get(r.pb, SLAPI_EXT_OP_RET_OID, &oid);
  slapi_pblock_get(r.pb, SLAPI_EXT_OP_RET_VALUE, &value);
  if (rc == 0) {
    if (r.c->c_send_ldap_result_ext) r.c->c_send_ldap_result_ext(r.c, r.op, 0, oid, value);
  } else if (rc != -1) {
    r.answer(rc);
  }
  // The response name and value are the host's to free whatever the
  // outcome: a function that set them and then failed left them here.
  free(oid);
  if (value) ber_bvfree(value);
  slapi_pblock_set(r.pb, SLAPI_EXT_OP_RET_OID, nullptr);
  slapi_pblock_set(r.pb, SLAPI_EXT_OP_RET_VALUE, nullptr);
  return true;
}

// StartTLS: the success response goes out in the clear, then the
// handshake; a failed handshake ends the connection.
void do_start_tls(const std::shared_ptr<Conn>& conn, Request& r) {
  Conn* fc = conn.get();
  // Reading goes on in the clear after a refusal.
  {
    std::lock_guard<std::mutex> lock(fc->mu);
    fc->heldForTls = false;
  }
  if (!tls_configured()) return r.answer(2, "StartTLS is not available");
  if (fc->tls) return r.answer(1, "TLS is already active");
  r.c->c_send_ldap_result_ext(r.c, r.op, 0, kStartTlsOid, nullptr);
  // The I/O thread runs the handshake as the client's bytes come; what
  // the client sent before was dropped by the I/O thread.
  r.c->c_tls_pending = 1;
  conn_await_handshake(conn);
}

// The kind of the operation's identity (that of the connection, or the
// one a proxied-authorisation control named).
void do_user_type(Request& r) {
  Connection as;
  as.c_user_type = r.op->o_user_type;
  struct berval* value = nullptr;
  int rc = getUserType(&as, &value, 0);
  if (rc != 0) return r.answer(rc);
  r.c->c_send_ldap_result_ext(r.c, r.op, 0, kUserTypeResponseOid, value);
  ber_bvfree(value);
}

void do_extended(const std::shared_ptr<Conn>& conn, const FeRequest& q) {
  Conn* fc = conn.get();
  Request r(fc, q, OP_TAG_EXTENDED);
  int rc = r.check_controls();
  if (rc) return r.answer(rc);
  if (q.oid == kWhoAmIOid) {
    // The operation's identity: the connection's, or the one it names.
    std::string id = r.op->o_original_dn ? std::string("dn:") + r.op->o_original_dn : "";
    struct berval v = {static_cast<ber_len_t>(id.size()), const_cast<char*>(id.c_str())};
    r.c->c_send_ldap_result_ext(r.c, r.op, 0, nullptr, &v);
    return;
  }
  if (q.oid == kStartTlsOid) return do_start_tls(conn, r);
  if (q.oid == kUserTypeOid) return do_user_type(r);
  if (q.oid == frontend::kReadConfigOid) {
    frontend::ConfigRefreshAnswer a = frontend::config_refresh(r.op, q.value.data(), q.value.size(), q.hasValue);
    return r.answer(a.rc, a.text.empty() ? nullptr : a.text.c_str());
  }
  char* oid = strdup(q.oid.c_str());
  struct berval value = {static_cast<ber_len_t>(q.value.size()), const_cast<char*>(q.value.data())};
  slapi_pblock_set(r.pb, SLAPI_EXT_OP_REQ_OID, oid);
  slapi_pblock_set(r.pb, SLAPI_EXT_OP_REQ_VALUE, q.hasValue ? &value : nullptr);
  // The record goes out before the operation runs; the operation may add
  // its text to it (slapi_audit_extop) for the record with the result.
  r.audit_before();
  bool done = false;
  std::vector<SlapiPbFunc> tried;
  // The stand-alone operations first, then those of each back end.
  SlapiPbFunc* fns = nullptr;
  if (getExtendedOpFuncs(pGExtendedOps, nullptr, oid, &fns) == 0) {
    for (SlapiPbFunc* f = fns; f && *f && !done; ++f) {
      tried.push_back(*f);
      done = run_ext_fn(r, nullptr, *f);
    }
    free(fns);
  }
  for (_Backend* be = g_backends; be && !done; be = be->be_next) {
    fns = nullptr;
    if (getExtendedOpFuncs(pGExtendedOps, be, oid, &fns) != 0) continue;
    for (SlapiPbFunc* f = fns; f && *f && !done; ++f) {
      bool seen = false;
      for (SlapiPbFunc t : tried) seen = seen || t == *f;
      if (seen) continue;
      tried.push_back(*f);
      done = run_ext_fn(r, be, *f);
    }
    free(fns);
  }
  if (!done) r.answer(2, "unsupported extended operation");
}

// The back ends forget the connection, however it ended (a client's
// unbind, a dropped or timed-out connection): their unbind functions and
// the post-unbind functions of their plug-ins run, so that nothing a
// plug-in keeps for the connection outlives it; paged searches and an
// open transaction end.
void end_connection(Conn* fc, bool clientUnbind) {
  end_all_paged(fc);
  txn_flow_connection_closed(fc->c.get());
  FeRequest none;
  none.tag = OP_TAG_UNBIND;
  for (_Backend* be = g_backends; be; be = be->be_next) {
    Request r(fc, none, OP_TAG_UNBIND, !clientUnbind);
    slapi_pblock_set(r.pb, SLAPI_BACKEND, be);
    if (be->be_unbind)
      slapi_call_backend(be, SLAPI_PLUGIN_DB_UNBIND_FN, r.pb);
    else
      slapi_call_plugins(be, SLAPI_PLUGIN_POST_UNBIND_FN, r.pb);
  }
}

// A request past the caps of names or values per request (each costs
// memory and time in the back ends, whatever the message size).
bool over_caps(const FeRequest& q) {
  size_t names = q.attrs.size() + q.mods.size(), values = 0;
  for (const auto& m : q.mods) values += m.values.size();
  return names > static_cast<size_t>(g_frontendSettings.maxNamesPerRequest) ||
         values > static_cast<size_t>(g_frontendSettings.maxValuesPerRequest);
}

}  // namespace

void conn_setup(Conn* fc, const struct sockaddr_storage* peer, int port, bool ssl) {
  auto* c = new Connection;
  fc->c.reset(c);
  c->c_connid = static_cast<int32_t>(fc->id & 0x7fffffff);
  c->c_sb.sb_sd = fc->fd;
  c->c_ssl_port = ssl ? port : 0;
  char ip[INET6_ADDRSTRLEN] = "";
  if (peer->ss_family == AF_INET) {
    auto* sa = reinterpret_cast<const struct sockaddr_in*>(peer);
    inet_ntop(AF_INET, &sa->sin_addr, ip, sizeof ip);
    c->c_client_port = ntohs(sa->sin_port);
  } else if (peer->ss_family == AF_INET6) {
    auto* sa = reinterpret_cast<const struct sockaddr_in6*>(peer);
    inet_ntop(AF_INET6, &sa->sin6_addr, ip, sizeof ip);
    c->c_client_port = ntohs(sa->sin6_port);
  } else {
    strcpy(ip, "local");
  }
  c->c_client_ip = strdup(ip);
  c->c_sender_data = fc;
  c->c_send_ldap_result = wire_send_result;
  c->c_send_search_entry = wire_send_entry;
  c->c_send_ldap_result_ext = wire_send_result_ext;
  c->c_send_ldap_search_result = wire_send_search_result;
  c->c_send_ldap_search_reference = wire_send_reference;
  c->c_send_sasl_result = wire_send_sasl;
  fc->lastActivity = time(nullptr);
}

void run_request(const std::shared_ptr<Conn>& conn, std::unique_ptr<FeRequest> req) {
  Conn* fc = conn.get();
  fc->c->c_activitytime = time(nullptr);
  if (over_caps(*req)) {
    Request r(fc, *req, static_cast<int>(req->tag));
    return r.answer(11, "too many attribute names or values in one request");
  }
  switch (req->tag) {
    case kTagConnectionEnd:
      if (conn_claim_end(fc)) {
        end_connection(fc, false);
        conn_release(conn);
      }
      return;
    case kTagPagedSweep: {
      time_t now = time(nullptr);
      std::vector<PagedResults*> idle;
      for (PagedResults* p : fc->paged)
        if (now - p->pr_last_used > g_frontendSettings.pagedIdleSeconds) idle.push_back(p);
      for (PagedResults* p : idle) end_paged(fc, p);
      fc->sweepQueued = false;
      return;
    }
    case OP_TAG_UNBIND:
      {
        // The client's unbind is audited (its record is a header only)
        // before the connection ends.
        Request r(fc, *req, OP_TAG_UNBIND);
        r.audit_before();
        r.op->o_result = 0;
      }
      conn_close(conn, false);
      if (conn_claim_end(fc)) {
        end_connection(fc, true);
        conn_release(conn);
      }
      return;
    case OP_TAG_BIND:
      do_bind(fc, *req);
      // The password goes with the request, wiped.
      explicit_bzero(req->credentials.data(), req->credentials.size());
      return;
    case OP_TAG_SEARCH: return do_search(fc, *req);
    case OP_TAG_COMPARE: return do_compare(fc, *req);
    case OP_TAG_ADD: return do_add(fc, *req);
    case OP_TAG_DELETE: return do_delete(fc, *req);
    case OP_TAG_MODIFY: return do_modify(fc, *req);
    case OP_TAG_MODRDN: return do_modrdn(fc, *req);
    case OP_TAG_EXTENDED: return do_extended(conn, *req);
    default: return;
  }
}

void abandon_running(Conn* fc, int msgid) {
  Ldap::RefPtr<Operation> target;
  _Backend* be = nullptr;
  {
    std::lock_guard<std::mutex> lock(fc->mu);
    if (fc->currentOp && fc->currentOp->o_msgid == msgid && fc->currentOp->o_tag != OP_TAG_UNBIND) {
      target.reset(fc->currentOp);
      be = fc->currentBe;
    }
  }
  if (!target) return;  // finished already, or never there
  Operation* op = target.get();
  __atomic_store_n(&op->o_abandoned, 1, __ATOMIC_RELEASE);
  if (be && be->be_abandon) {
    slapi_pblock* pb = slapi_pblock_new();
    Connection* c = fc->c.get();
    int id = msgid;
    slapi_pblock_set(pb, SLAPI_BACKEND, be);
    slapi_pblock_set(pb, SLAPI_CONNECTION, c);
    slapi_pblock_set(pb, SLAPI_CONN_SASL, c);
    slapi_pblock_set(pb, SLAPI_OPERATION, op);
    slapi_pblock_set(pb, SLAPI_ABANDON_MSGID, &id);
    slapi_set_thread_backend(be);
    be->be_abandon(pb);
    slapi_set_thread_backend(nullptr);
    slapi_pblock_destroy(pb);
  }
}

void abandon_current(Conn* fc) {
  std::lock_guard<std::mutex> lock(fc->mu);
  if (fc->currentOp) __atomic_store_n(&fc->currentOp->o_abandoned, 1, __ATOMIC_RELEASE);
}

void conn_sweep_paged(const std::shared_ptr<Conn>& conn, time_t now) {
  if (conn->pagedOpen.load() == 0 || conn->sweepQueued) return;
  if (now - conn->lastSweep < 5) return;
  conn->lastSweep = now;
  conn->sweepQueued = true;
  auto req = std::make_unique<FeRequest>();
  req->tag = kTagPagedSweep;
  conn_enqueue(conn, std::move(req));
}

void frontend_register_controls() {
  slapi_register_supported_control(kPagedOid, SLAPI_OPERATION_SEARCH);
  slapi_register_supported_control(kSortRequestOid, SLAPI_OPERATION_SEARCH);
  const int updatesAndReads = SLAPI_OPERATION_SEARCH | SLAPI_OPERATION_COMPARE | SLAPI_OPERATION_ADD |
                              SLAPI_OPERATION_DELETE | SLAPI_OPERATION_MODIFY | SLAPI_OPERATION_MODDN;
  slapi_register_supported_control(kManageDsaItOid, updatesAndReads);
  // Every request but a bind may name the identity it runs as (RFC 4370).
  slapi_register_supported_control(kProxyAuthOid, updatesAndReads | SLAPI_OPERATION_EXTENDED);
  // The audit chain of a proxied request; the audit-log plug-in, when
  // loaded, registers it too and writes it into its records.
  slapi_register_supported_control(kAuditControlOid, SLAPI_OPERATION_ALL);
  slapi_register_supported_control(kSharedKeyBindOid, SLAPI_OPERATION_BIND);
  // A directory server (not a proxy) serves behind a proxy.
  if (g_srvType != 0)
    for (const char* oid : kProxiedServerFeatures) slapi_set_supported_feature_enabled(oid, 1);
}

}  // namespace frontend
