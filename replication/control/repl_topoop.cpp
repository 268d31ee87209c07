// repl_topoop.cpp - the topology request: copies a context's topology
// entries from this server to the consumers its agreements name, with both
// sides' contexts quiesced meanwhile, adding the suffix to a consumer that
// lacks it and, for a request naming no agreement, passing itself on down
// the topology.
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <string>

#include "client/include/ber.h"
#include "client/include/ldap_exop.h"
#include "client/include/ldap_search.h"
#include "client/include/ldap_session.h"
#include "client/include/ldap_update.h"
#include "platform/host/include/host_connection.h"
#include "platform/host/include/plugapi.h"
#include "platform/host/include/srv_misc.h"
#include "platform/host/include/srvutil.h"
#include "replication/include/repl_control.h"
#include "replication/include/repl_session.h"
#include "replication/include/repl_topology.h"
#include "replication/include/replica.h"
#include "platform/host/include/host_operation.h"

using repl::debug;

namespace {

// One OID serves two ends: validate_target_rootDSE looks for it among a target's
// supportedextension values, and cascade_repl_topology_exop sends the request on under it.
constexpr const char* kTopologyOid = "1.3.6.1.4.1.32473.1.12.54";
constexpr const char* kTopologyResponseOid = "1.3.6.1.4.1.32473.1.12.55";
constexpr const char* kQuiesceOid = "1.3.6.1.4.1.32473.1.12.19";
constexpr const char* kQueueOid = "1.3.6.1.4.1.32473.1.12.17";
constexpr const char* kSuffixRefreshOid = "1.3.6.1.4.1.32473.1.12.28";
constexpr const char* kConfigDn = "cn=Directory, cn=RDBM Backends, cn=ORV Directory, cn=Schemas, cn=Configuration";

// Capability bits of a target.
constexpr int kCanQuiesce = 1;
// Without this bit a target is neither quiesced nor passed the request, but it can still have its
// entries updated if it already serves the suffix.
constexpr int kCanTopology = 2;

const char* orNull(const char* s) { return s ? s : ""; }

using repl::valueText;

// A null result means the LDAP call waits without a limit. Otherwise the remaining seconds go in,
// and since calc_new_timeout gives at least 1, an expired stop time still allows a one-second
// wait. The caller's tv must outlive the call that uses the pointer.
timeval* limitOf(time_t stop, timeval* tv) {
  if (!stop) return nullptr;
  tv->tv_sec = calc_new_timeout(stop);
  tv->tv_usec = 0;
  return tv;
}

// The text's ownership goes to auditControlText, so it is not freed here. The caller ignores the
// result: a failed audit does not stop the request.
int audit_str_repl_topology(slapi_pblock* pb, const std::string* ctx, const std::string& a, int timeout) {
  if (!ctx) return 89;
  char* text = nullptr;
  const std::string& c = *ctx;
  if (asprintf(&text, "Context DN: %s\nReplication Agreement DN: %s\nTimeout: %i", c.c_str(), a.c_str(), timeout) <
      0)
    return 90;
  return repl::auditControlText(pb, text);
}

// The buffer is cleared first and at most size - 1 bytes are copied, so the text stays terminated
// even when cut. A null src leaves an empty message.
void msg_strcpy(char* dst, const char* src, size_t size) {
  memset(dst, 0, size);
  if (src) strncpy(dst, src, size - 1);
}

// The outcome travels inside the response value as {result, message, host, fourth}, while the LDAP
// result around it is 0. A reader must therefore decode the value to learn of a failure, as
// cascade_repl_topology_exop does. If the value cannot be built, the result goes out as a plain
// LDAP result instead. The -1 tells the dispatcher that the answer has been handled.
int send_repl_topology_exop_response(Connection* conn, Operation* op, int result, const char* message,
                                     const char* fourth) {
  char* host = slapi_get_hostname();
  BerElement* ber = ber_alloc_t(1);
  berval* value = nullptr;
  if (ber && ber_printf(ber, "{isss}", result, orNull(message), host && *host ? host : "unknown", orNull(fourth)) >= 0 &&
      ber_flatten(ber, &value) == 0) {
    if (conn && conn->c_send_ldap_result_ext) conn->c_send_ldap_result_ext(conn, op, 0, kTopologyResponseOid, value);
  } else if (conn && conn->c_send_ldap_result) {
    conn->c_send_ldap_result(conn, op, result, nullptr, message && *message ? message : nullptr, nullptr);
  }
  if (ber) ber_free(ber, 1);
  ber_bvfree(value);
  free(host);
  return -1;
}

// *changed tells whether this call moved the state to 2. A context that was already in state 2
// gives false, so the request does not later release a quiesce that someone else set.
int repltopo_quiesce_supplier(replCtxt* ctxt, bool* changed) {
  *changed = false;
  if (pthread_mutex_lock(&ctxt->mutex) != 0) return 1;
  if (ctxt->quiesceState != 2) {
    ctxt->quiesceState = 2;
    *changed = true;
  }
  pthread_mutex_unlock(&ctxt->mutex);
  return 0;
}

// Call this just for a context that repltopo_quiesce_supplier reported as changed; walk hands such
// a context back through quiescedCtxt.
void repltopo_unquiesce_supplier(replCtxt* ctxt) {
  pthread_mutex_lock(&ctxt->mutex);
  ctxt->quiesceState = 0;
  pthread_mutex_unlock(&ctxt->mutex);
}

// A request passed from a supplier is not sent back up through a gateway,
// and a local one does not leave through a gateway.
bool gateway_skip_target_server(Connection* conn, replAgmt* agmt) {
  const char* origin = conn ? conn->c_repl_origin : nullptr;
  const bool local = origin && strcasecmp(origin, "local") == 0;
  // For origin "local" the gateway agreements are kept and the others skipped; for another origin
  // it is the reverse. Without an origin nothing is skipped.
  if (is_gateway(agmt)) return origin && !local;
  return local;
}

// Kinds 2 and 3 share the quiesce OID and differ in the leading integer, 1 to quiesce and 0 to
// release. An unknown kind leaves printed at -1, so 1 is returned and nothing is sent.
int repltopo_send_target_exop(LDAP* ld, int kind, const char* agmtDn, const char* ctxDn) {
  BerElement* ber = ber_alloc_t(1);
  if (!ber) return 90;
  int printed = -1;
  const char* oid = kQuiesceOid;
  switch (kind) {
    case 1:
      oid = kSuffixRefreshOid;
      printed = ber_printf(ber, "{iss}", 1, kConfigDn, "orv-slapdsuffix");
      break;
    case 2: printed = ber_printf(ber, "{is}", 1, ctxDn); break;
    case 3: printed = ber_printf(ber, "{is}", 0, ctxDn); break;
    case 4:
      oid = kQueueOid;
      printed = ber_printf(ber, "{iss}", 0, orNull(agmtDn), "");
      break;
    default: break;
  }
  berval* value = nullptr;
  const bool encoded = printed >= 0 && ber_flatten(ber, &value) == 0;
  ber_free(ber, 1);
  if (!encoded) return 1;
  char* name = nullptr;
  berval* answer = nullptr;
  int rc = ldap_extended_operation_s(ld, oid, value, nullptr, nullptr, &name, &answer);
  ber_bvfree(value);
  // A result of 0 here just means the request was answered; the consumer's own outcome is in the
  // reply value. For kind 1 the LDAP result alone decides.
  if (rc == 0 && kind != 1) rc = decode_repl_exop_response(name, answer);
  ldap_memfree(name);
  if (answer) ber_bvfree(answer);
  return rc;
}

int add_target_config_suffix(LDAP* ld, const char* ctxDn) {
  char type[] = "orv-slapdSuffix";
  char* vals[] = {const_cast<char*>(ctxDn), nullptr};
  LDAPMod mod{};
  // LDAP_MOD_ADD leaves the suffixes already configured in place. Adding one that is there already
  // comes back as an error, which the caller treats as a failed target.
  mod.mod_op = LDAP_MOD_ADD;
  mod.mod_type = type;
  mod.mod_values = vals;
  LDAPMod* mods[] = {&mod, nullptr};
  return ldap_modify_ext_s(ld, kConfigDn, mods, nullptr, nullptr);
}

// Reads the target's root DSE and decides whether it can take part. A target with neither
// capability gets 53. One that serves the suffix passes with either bit. One that lacks the suffix
// needs the topology bit, and the suffix is then added and made known to it.
int validate_target_rootDSE(LDAP* ld, replAgmt* agmt, int* bits, const char* ndn, const char* ctxText, time_t stop) {
  *bits = 0;
  char a1[] = "namingcontexts", a2[] = "supportedextension";
  char* attrs[] = {a1, a2, nullptr};
  timeval tv{};
  LDAPMessage* res = nullptr;
  // Scope 0 on the empty DN reads the root DSE itself. Its attributes are operational, so they
  // have to be asked for by name.
  int rc = ldap_search_ext_s(ld, "", 0, "OBJECTCLASS=*", attrs, 0, nullptr, nullptr, limitOf(stop, &tv), 0, &res);
  if (rc != 0) {
    // A failed synchronous search can still hand back a message, so it is freed on this path too.
    ldap_msgfree(res);
    return rc;
  }
  bool suffix = false;
  LDAPMessage* e = ldap_first_entry(ld, res);
  if (e) {
    BerElement* pos = nullptr;
    char* a = ldap_first_attribute(ld, e, &pos);
    if (!a) rc = 1;
    for (; a; a = ldap_next_attribute(ld, e, pos)) {
      berval** vals = ldap_get_values_len(ld, e, a);
      for (int i = 0; vals && vals[i]; ++i) {
        const std::string v = valueText(vals[i]);
        if (strcasecmp(a, "supportedextension") == 0) {
          if (v == kQuiesceOid) *bits |= kCanQuiesce;
          if (v == kTopologyOid) *bits |= kCanTopology;
        } else if (strcasecmp(a, "namingcontexts") == 0 && !v.empty()) {
          ldap_escDN* n = dn_normalize_esc(v.c_str());
          // A naming context at or above the replicated context is enough: for the context
          // ou=a,o=b a target serving o=b needs no new suffix.
          if (n && n->errcode == 0 && dn_issuffix_norm(ndn, n->ndn)) suffix = true;
          free_ldap_escDN(&n);
        }
      }
      ldap_value_free_len(vals);
      ldap_memfree(a);
    }
    // The 0 leaves the buffer alone, because it belongs to the result message freed next.
    if (pos) ber_free(pos, 0);
  }
  ldap_msgfree(res);
  if (rc != 0) return rc;
  // This also catches a search that returned no entry: rc is still 0 then and no bit was set.
  if (*bits == 0) {
    slapi_printmessage(5, 8, 78, orNull(agmt->ra_host), agmt->port);
    return 53;
  }
  if (suffix) return 0;
  if (!(*bits & kCanTopology)) {
    slapi_printmessage(5, 8, 79, orNull(agmt->ra_host), agmt->port);
    return 53;
  }
  rc = add_target_config_suffix(ld, ctxText);
  if (rc != 0) {
    slapi_printmessage(5, 8, 91, ctxText, orNull(agmt->ra_host), agmt->port);
    return rc;
  }
  slapi_printmessage(5, 8, 92, ctxText, orNull(agmt->ra_host), agmt->port);
  // If this request fails, the target counts as failed although its configuration already holds
  // the new suffix; nothing takes the suffix back out.
  return repltopo_send_target_exop(ld, 1, nullptr, ctxText);
}

// *quiesced becomes true just when this call quiesced the target, and the caller releases on that
// alone. A target found quiesced gives 0 with false and stays as it was. A missing entry shows up
// as the search's 32, which the caller accepts, while an entry that is not a replication context
// gives 53.
int repltopo_quiesce_target_server(LDAP* ld, replCtxt* ctxt, replAgmt* agmt, bool* quiesced, const char* ctxText,
                                   time_t stop) {
  *quiesced = false;
  char a1[] = "orv-replicationisquiesced", a2[] = "objectclass";
  char* attrs[] = {a1, a2, nullptr};
  timeval tv{};
  LDAPMessage* res = nullptr;
  int rc = ldap_search_ext_s(ld, ctxt->name, 0, "objectclass=*", attrs, 0, nullptr, nullptr, limitOf(stop, &tv), 0,
                             &res);
  if (rc != 0) {
    ldap_msgfree(res);
    return rc;
  }
  LDAPMessage* e = ldap_first_entry(ld, res);
  bool isContext = false, already = false, any = false;
  if (e) {
    berval** oc = ldap_get_values_len(ld, e, "objectclass");
    for (int i = 0; oc && oc[i]; ++i) {
      any = true;
      if (strcasecmp(valueText(oc[i]).c_str(), "orv-replicationcontext") == 0) isContext = true;
    }
    ldap_value_free_len(oc);
    berval** q = ldap_get_values_len(ld, e, "orv-replicationisquiesced");
    if (q && q[0]) already = strcasecmp(valueText(q[0]).c_str(), "TRUE") == 0;
    ldap_value_free_len(q);
  }
  // From here on the flags carry the answer: e lay in this message and must not be read again.
  ldap_msgfree(res);
  if (!e || !any) return 1;
  if (!isContext) return 53;
  if (already) return 0;
  rc = repltopo_send_target_exop(ld, 2, nullptr, ctxText);
  if (rc != 0) {
    slapi_printmessage(5, 8, 87, ctxText, orNull(agmt->ra_host), agmt->port);
    return rc;
  }
  slapi_printmessage(5, 8, 88, ctxText, orNull(agmt->ra_host), agmt->port);
  *quiesced = true;
  return 0;
}

int reencode_repl_topology_exop(time_t stop, berval** out, const char* ctxText) {
  *out = nullptr;
  BerElement* ber = ber_alloc_t(1);
  if (!ber) return 90;
  // The time left is sent, not the original limit: a 60-second request with 20 seconds used goes
  // on with 40. Without a stop time 0 is sent, and an expired one sends 1, so it cannot turn into
  // "no limit". The empty last text names no agreement, which makes the receiver serve all of its
  // own and pass the request on in turn.
  const int rc = ber_printf(ber, "{sis}", ctxText, calc_new_timeout(stop), "") < 0 || ber_flatten(ber, out) != 0;
  ber_free(ber, 1);
  return rc;
}

int cascade_repl_topology_exop(LDAP* ld, replAgmt* agmt, const char* ctxText, time_t stop) {
  berval* value = nullptr;
  int rc = reencode_repl_topology_exop(stop, &value, ctxText);
  int msgid = -1;
  // Sent asynchronously so that the wait for the answer can be bounded by the stop time in
  // ldap_result.
  if (rc == 0) rc = ldap_extended_operation(ld, kTopologyOid, value, nullptr, nullptr, &msgid);
  ber_bvfree(value);
  if (rc != 0) return rc;
  timeval tv{};
  LDAPMessage* res = nullptr;
  const int got = ldap_result(ld, msgid, 1, limitOf(stop, &tv), &res);
  if (got < 0) {
    rc = ldap_get_errno(ld);
    return rc ? rc : 81;
  }
  if (got == 0) return 85;
  // The 0 keeps the message, which is still needed for the reply value below.
  rc = ldap_result2error(ld, res, 0);
  if (rc == 0) {
    char* name = nullptr;
    berval* reply = nullptr;
    if (ldap_parse_extended_result(ld, res, &name, &reply, 0) == 0 && reply) {
      BerElement* ber = ber_init2(reply);
      long inner = 0;  // the reader's integers are long
      // An inner 53 is not taken over and counts as success: walk gives that code for a context
      // without agreements, as at the last consumer of a chain, where there is nothing further to
      // update. Other codes, such as 80 for a partly failed level below, travel up as this
      // target's result.
      if (ber && ber_scanf(ber, "{i", &inner) != LBER_ERROR && inner != 53) rc = static_cast<int>(inner);
      if (ber) ber_free(ber, 1);
    }
    ldap_memfree(name);
    if (reply) ber_bvfree(reply);
  }
  ldap_msgfree(res);
  if (rc != 0) debug("cascade_repl_topology_exop: %s answered %d\n", orNull(agmt->ra_dn), rc);
  return rc;
}

// Brings one target in step; its LDAP code.
int updateTarget(replCtxt* ctxt, replAgmt* ra, replTopologyList* supplier, const char* ndn, const char* ctxText,
                 bool single, time_t stop) {
  LDAP* ld = nullptr;
  // This is a private connection, separate from the agent's, so it is unbound here once the target
  // is done.
  int rc = connect_to_ra(ra, &ld, ctxt->serverId, stop);
  if (rc != 0) {
    slapi_printmessage(5, 8, 95, orNull(ra->ra_host), ra->port, orNull(ra->ra_dn));
  } else {
    int bits = 0;
    bool quiesced = false;
    rc = validate_target_rootDSE(ld, ra, &bits, ndn, ctxText, stop);
    if (rc == 0 && (bits & kCanTopology)) {
      rc = repltopo_quiesce_target_server(ld, ctxt, ra, &quiesced, ctxText, stop);
      if (rc == 32) rc = 0;  // no context entry there yet
    }
    replTopologyList* consumer = rc == 0 ? new_repl_topology_list() : nullptr;
    if (rc == 0 && !consumer) rc = 90;
    if (rc == 0) {
      // The consumer's list is read after the quiesce, so the comparison with the supplier's works
      // on entries that are meant to stay still. A 32 means the consumer has no such entries yet
      // and is no failure.
      rc = build_consumer_list(ld, ctxt, ra, ndn, supplier, consumer, stop);
      if (rc == 32) rc = 0;
    }
      if (rc == 0) rc = update_target_topology_entries(ld, ra, supplier, consumer, ndn, stop);
      free_repl_topology_list(consumer);
      // Passing on comes after the update because the target's own walk goes by its agreements,
      // which the copied topology may have just brought. A request that named one agreement stops
      // at that target.
      if (rc == 0 && !single && (bits & kCanTopology) && ctxt->isSupplier == 1)
      rc = cascade_repl_topology_exop(ld, ra, ctxText, stop);
    // Reached whether the steps above worked or not, so a failed update does not leave the target
    // quiesced by this request. A failed release is logged but does not change rc.
    if (quiesced) {
      if (repltopo_send_target_exop(ld, 3, nullptr, ctxText) == 0)
        slapi_printmessage(5, 8, 90, ctxText, orNull(ra->ra_host), ra->port);
      else
        slapi_printmessage(5, 8, 89, ctxText, orNull(ra->ra_host), ra->port);
    }
    ldap_unbind(ld);
  }
  if (rc == 0)
    slapi_printmessage(5, 8, 69, ctxText, orNull(ra->ra_host), ra->port);
  else
    slapi_printmessage(5, 8, 70, ctxText, orNull(ra->ra_host), ra->port);
  return rc;
}

// Steps 5-12: the result and message of a decoded request.
int walk(Connection* conn, Operation* op, const ldap_escDN* ctx, const ldap_escDN* agmtEsc,
         time_t stop, char* message, replCtxt** quiescedCtxt) {
  // ndn serves lookups and comparisons; ctxText goes into messages and into the requests sent to
  // targets.
  const char* ndn = ctx->ndn;
  const char* ctxText = ctx->dn;
  _Backend* be = select_backend(ndn);
  if (!be) {
    msg_strcpy(message, ldap_err2string(32), repl::kControlMessageSize);
    return 32;
  }
  if (!be->be_replInfoCB) {
    msg_strcpy(message, "Backend does not replicate.", repl::kControlMessageSize);
    return 53;
  }
  replCtxt* ctxt = getReplCtxtByEntry(be, ndn);
  // The lookup can return a context that merely contains the DN, so the names are compared. A DN
  // inside another context gives 53, and one in no context gives 32.
  if (!ctxt || !ctxt->name || strcasecmp(ctxt->name, ndn) != 0) {
    msg_strcpy(message, "Dn is not a replication context.", repl::kControlMessageSize);
    return ctxt ? 53 : 32;
  }
  if (!ctxt->agreements) {
    msg_strcpy(message, "No replication agreement defined for this replication context.", repl::kControlMessageSize);
    return 53;
  }
  replAgmt* only = nullptr;
  if (agmtEsc) {
    only = getReplAgmt(ctxt, agmtEsc->ndn);
    if (!only) {
      msg_strcpy(message, "Dn is not a replication agreement or the Dn cannot be used by the server.",
                 repl::kControlMessageSize);
      return 32;
    }
    if (only->ra_deleted) {
      msg_strcpy(message, "Dn is not a replication agreement or agreement deleted.", repl::kControlMessageSize);
      return 32;
    }
  } else {
    bool live = false;
    // Deleted agreements can still be on the list, so a non-empty list does not prove that there
    // is a target.
    for (replAgmt* ra = ctxt->agreements; ra && !live; ra = ra->next) live = !ra->ra_deleted;
    if (!live) {
      msg_strcpy(message, "No replication agreements are found in this context.", repl::kControlMessageSize);
      return 32;
    }
  }
  op->o_repl_state.master_server = op->o_dn ? checkMasterSrvDn(ctxt->name, op->o_dn) : 0;
  // The request stops here with 0 and a message, so the supplier that passed it on sees a success
  // and not a failed target.
  if (op->o_repl_state.master_server && ctxt->type == 0 && ctxt->isGateway == 0) {
    msg_strcpy(message, "Server is a master. Will not replicate an exop coming from a supplier.",
               repl::kControlMessageSize);
    return 0;
  }
  // The check comes before the quiesce, so a refused caller has not changed the context's state.
  if (int code = replExtopCheckAuthority(be, conn, op, ctxt)) {
    msg_strcpy(message, ldap_err2string(code), repl::kControlMessageSize);
    return code;
  }
  bool changed = false;
  if (repltopo_quiesce_supplier(ctxt, &changed) != 0) {
    msg_strcpy(message, ldap_err2string(1), repl::kControlMessageSize);
    return 1;
  }
  // Handed over at once, so that each return below leaves the release to repl_topology_req.
  if (changed) *quiescedCtxt = ctxt;
  replTopologyList* supplier = new_repl_topology_list();
  if (!supplier) return 90;
  // Built once while the context is quiesced, then shared by all targets of the loop; it must live
  // until the last one is done.
  int rc = build_supplier_list(be, ctxt, supplier, ndn);
  if (rc != 0) {
    free_repl_topology_list(supplier);
    msg_strcpy(message, rc == 32 ? "Supplier has no entry to propagate." : ldap_err2string(rc),
               repl::kControlMessageSize);
    return rc;
  }
  int attempts = 0, successes = 0;
  rc = 0;
  // With a named agreement the loop makes a single pass; otherwise it follows the list.
  for (replAgmt* ra = only ? only : ctxt->agreements; ra; ra = only ? nullptr : ra->next) {
    if (ra->ra_deleted) continue;
    // A skipped agreement is not counted as an attempt. If it is the named one, the request ends
    // with 0 and an empty message.
    if (ctxt->isGateway && gateway_skip_target_server(conn, ra)) {
      if (only) break;
      continue;
    }
    // The pause counts against the stop time: ten targets take at least ten seconds.
    sleep(1);
    ++attempts;
    // An agent without a working connection: its consumer is down.
    const bool down = repl::agentNotConnected(ra);
    // A consumer that is down gets 81 without a connection try, yet counts as an attempt. With
    // three targets and one down, the answer is 2 out of 3 and result 80.
    const int r = down ? 81 : updateTarget(ctxt, ra, supplier, ndn, ctxText, only != nullptr, stop);
    if (only && down) {
      rc = r;
      break;
    }
    if (only) {
      slapi_printmessage(5, 8, 72);
      rc = r;
      break;
    }
    if (r == 0) ++successes;
    if (down) continue;
    // Once time is up the remaining agreements are left out of the count too. If the third of five
    // times out after two successes, the message says 2 out of 3.
    if (r == 85 || check_timeout(stop)) {
      slapi_printmessage(5, 8, 98);
      break;
    }
    slapi_printmessage(5, 8, 71);
  }
  free_repl_topology_list(supplier);
  if (only) {
    if (rc != 0) msg_strcpy(message, ldap_err2string(rc), repl::kControlMessageSize);
    return rc;
  }
  // When every agreement was skipped both counts are 0, and the result is 0.
  rc = successes == attempts ? 0 : 80;
  char text[repl::kControlMessageSize];
  snprintf(text, sizeof text, "%d servers replicated successfully out of %d attempts.", successes, attempts);
  msg_strcpy(message, text, repl::kControlMessageSize);
  slapi_printmessage(5, 8, 96, successes, attempts);
  return rc;
}

}  // namespace

// Decodes and checks the request, lets walk do the work, then releases the context and answers.
// Failures before walk are returned as codes for the dispatcher to send; from walk on, the answer
// is sent here and -1 returned.
int repl_topology_req(slapi_pblock* pb, Connection* conn, Operation* op) {
  debug("repl_topology_req: entry\n");
  BerElement* ber = repl::openControlRequest(pb);
  if (!ber) return 2;
  berval* ctxValue = nullptr;
  berval* agmtValue = nullptr;
  long timeout = 0;  // the reader's integers are long
  // The same layout that reencode_repl_topology_exop writes. Each O item allocates a value, and a
  // decode that fails midway may leave one set, so both are copied and freed before decoded is
  // tested.
  const bool decoded = ber_scanf(ber, "{OiO}", &ctxValue, &timeout, &agmtValue) != LBER_ERROR;
  ber_free(ber, 1);
  const std::string ctxDn = valueText(ctxValue), agmtDn = valueText(agmtValue);
  const bool hasCtx = ctxValue != nullptr;
  if (ctxValue) ber_bvfree(ctxValue);
  if (agmtValue) ber_bvfree(agmtValue);
  if (!decoded) return 84;
  // Runs before the checks below, so a request refused for an empty DN or a bad timeout is audited
  // as well.
  audit_str_repl_topology(pb, hasCtx ? &ctxDn : nullptr, agmtDn, static_cast<int>(timeout));
  if (!hasCtx || ctxDn.empty() || timeout < 0 || timeout > 0x7fffffffL) return 2;
  // Fixed once as a point in time, so all targets and steps draw on the same allowance. A timeout
  // of 0 gives 0, meaning no limit.
  const time_t stop = calc_stoptime(timeout);
  ldap_escDN* ctx = nullptr;
  if (int code = repl::normalizeControlDn(ctxDn.c_str(), &ctx)) return code;
  ldap_escDN* agmt = nullptr;
  // An empty agreement DN leaves agmt null, which walk takes as all agreements of the context.
  if (!agmtDn.empty()) {
    if (int code = repl::normalizeControlDn(agmtDn.c_str(), &agmt)) {
      free_ldap_escDN(&ctx);
      return code;
    }
  }
  char message[repl::kControlMessageSize] = {};
  replCtxt* quiesced = nullptr;
  int result = walk(conn, op, ctx, agmt, stop, message, &quiesced);
  slapi_pblock_set(pb, SLAPI_EXT_OP_RESULT, &result);
  // The context is released before the answer goes out, so a client that has the answer no longer
  // meets this request's quiesce.
  if (quiesced) repltopo_unquiesce_supplier(quiesced);
  send_repl_topology_exop_response(conn, op, result, message, "");
  free_ldap_escDN(&ctx);
  free_ldap_escDN(&agmt);
  debug("repl_topology_req: exit\n");
  return -1;
}
