// The search operation: the request taken from the block, the cases that
// never reach the tables (the end of a paged search, a password that must
// be changed, the capabilities subentry), the search core, and the kept
// or returned database connection.
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <initializer_list>

#include "platform/host/include/host_connection.h"
#include "platform/host/include/ldcf_api.h"
#include "platform/host/include/plugapi.h"
#include "platform/host/include/srv_globals.h"
#include "platform/host/include/srv_misc.h"
#include "platform/host/include/srvutil.h"
#include "store/access/include/ppolicy.h"
#include "store/access/include/matched_dn.h"
#include "store/core/include/dbx.h"
#include "platform/host/include/host_operation.h"
#include "store/core/include/opattrs.h"
#include "store/core/include/pool.h"
#include "store/core/include/rdbm_debug.h"
#include "store/core/include/rdbm_slots.h"
#include "store/search/include/dn_cache.h"
#include "store/search/include/entry_assembly.h"
#include "store/search/include/search_core.h"
#include "store/search/include/referral_list.h"
#include "store/search/include/search_limits.h"

// Carries one search from the parameter block to its final result. rdbm_back_search copies the
// block into a SearchRequest, settles the cases that need no search, then tries
// do_capabilities_search and, if that leaves handled at 0, level_search_cache. Two pieces of state
// run through it all: req.hdbc_entry, the database connection in use, and the connection's
// c_paged, which keeps that database connection reserved between pages. At the end the database
// connection is kept or given back, the sort keys are dropped, and a result is sent unless one has
// already gone out.
#define RDBM_PWDPOLICY_CONTROL "1.3.6.1.4.1.42.2.27.8.5.1"

namespace {

constexpr int kNotApplicable = 94;  // no reset state stored for the user

// The pointers are borrowed from the parameter block; the code here frees none of them.
struct SearchRequest {
  _Backend* be = nullptr;
  Connection* conn = nullptr;
  Operation* op = nullptr;
  char* base = nullptr;
  ldap_escDN* escdn = nullptr;
  filter* f = nullptr;
  char* ftext = nullptr;
  char** attrs = nullptr;
  LDAPControl** ctrls = nullptr;
  int scope = 0, deref = 0, sizeLimit = 0, timeLimit = 0, attrsOnly = 0, manageDsaIT = 0;
};

void read_request(slapi_pblock* pb, SearchRequest& r) {
  slapi_pblock_get(pb, SLAPI_BACKEND, &r.be);
  slapi_pblock_get(pb, SLAPI_CONNECTION, &r.conn);
  slapi_pblock_get(pb, SLAPI_OPERATION, &r.op);
  slapi_pblock_get(pb, SLAPI_TARGET_DN, &r.base);
  slapi_pblock_get(pb, SLAPI_TARGET_ESCDN, &r.escdn);
  slapi_pblock_get(pb, SLAPI_SEARCH_FILTER, &r.f);
  slapi_pblock_get(pb, SLAPI_SEARCH_STRFILTER, &r.ftext);
  slapi_pblock_get(pb, SLAPI_SEARCH_ATTRS, &r.attrs);
  slapi_pblock_get(pb, SLAPI_REQCONTROLS, &r.ctrls);
  slapi_pblock_get(pb, SLAPI_SEARCH_SCOPE, &r.scope);
  slapi_pblock_get(pb, SLAPI_SEARCH_DEREF, &r.deref);
  slapi_pblock_get(pb, SLAPI_SEARCH_SIZELIMIT, &r.sizeLimit);
  slapi_pblock_get(pb, SLAPI_SEARCH_TIMELIMIT, &r.timeLimit);
  slapi_pblock_get(pb, SLAPI_SEARCH_ATTRSONLY, &r.attrsOnly);
  slapi_pblock_get(pb, SLAPI_MANAGEDSAIT, &r.manageDsaIT);
}

// Does nothing when there is no client connection or no callback, so callers need not test for
// either.
void send_result(Connection* conn, Operation* op, int rc, const char* matched, const char* text) {
  if (conn && conn->c_send_ldap_result) conn->c_send_ldap_result(conn, op, rc, matched, text, nullptr);
}

bool in_txn(const Operation* op) { return op && op->o_txn; }

// The bound user whose password was reset must change it before anything
// else: 53 (with the policy response when asked for), or the lookup's
// failure. 0 when the search may go on.
int must_change_password(SearchRequest& r, _RDBMRequest* req) {
  if (!pwdIsPolicyOn() || !pwdMustReset()) return 0;
  const int flags = r.op->o_user_type;
  // Bits 0x1 and 0x2 each suffice alone, but 0x4 counts only together with 0x20: flags 0x24 pass,
  // 0x04 does not.
  const bool bound = (flags & 0x1) || (flags & 0x2) || ((flags & 0x4) && (flags & 0x20));
  if (!bound || r.op->o_superuser == 1 || r.be->be_caller != BE_CALLER_SERVER) return 0;
  if (!r.op->o_dn || strcmp(r.op->o_dn, RDBM_ANYBODY) == 0) return 0;
  uint32_t eid = 0;
  int rc = dn_cache_map_eid(r.op->o_dn, &eid, nullptr, req);
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "rdbm_back_search: dn_cache_map_eid() rc=%d\n", rc);
  int reset = 0;
  if (rc == 0) {
    rc = pwdIsPasswordResetOn(req, eid, &reset);
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "rdbm_back_search: pwdIsPasswordResetOn() rc=%d\n", rc);
    // A user without stored reset state counts as not reset, so the search goes on.
    if (rc == kNotApplicable) rc = 0;
  } else if (rc == 32) {
    // 32 is noSuchObject: the bound name maps to no entry here, so there is no reset state to
    // enforce.
    rc = 0;
  }
  rdbminfo* ri = rdbm_info(r.be);
  if (rc) {
    if (req->hdbc_entry) give_connection_back_to_pool(ri, req->hdbc_entry, r.conn, req, rc);
    send_result(r.conn, r.op, rc, "", "password policy error");
    return rc;
  }
  if (!reset) return 0;
  BerElement* ber = nullptr;
  // Without the policy control in the request, ber stays null and is passed on that way. With it,
  // the operation's controls are updated only if the response could be built.
  if (!rdbm_find_control(r.ctrls, RDBM_PWDPOLICY_CONTROL) || pwdCreatePolicyBer(&ber, 5, 0) == 0) {
    pwdUpdateControlsInOp(r.op, &ber);
    if (ber) ber_free(ber, 1);
  }
  send_result(r.conn, r.op, RDBM_LDAP_UNWILLING_TO_PERFORM, nullptr, nullptr);
  // A transaction or a paged search in progress goes on using this database connection, so it is
  // given back only when neither holds it.
  if (!in_txn(r.op) && !(r.conn && r.conn->c_paged) && req->hdbc_entry)
    give_connection_back_to_pool(ri, req->hdbc_entry, r.conn, req, RDBM_LDAP_UNWILLING_TO_PERFORM);
  return RDBM_LDAP_UNWILLING_TO_PERFORM;
}

bool names_attribute(const char* requested, const char* canonical) {
  asyntaxinfo* info = ldcf_api_attr_get_info(requested, 0);
  // Resolves the requested name to the attribute's first registered name, so an alias matches as
  // well; a name without such information is compared as written.
  const char* name = info && info->asi_names && info->asi_names[0] ? info->asi_names[0] : requested;
  return strcasecmp(name, canonical) == 0;
}

int merge_text(entry* e, const char* type, const char* value) {
  // The berval points at the caller's text and lives on the stack. value must be a non-null,
  // terminated string, as strlen reads it.
  berval v = {static_cast<ber_len_t>(strlen(value)), const_cast<char*>(value)};
  berval* vals[] = {&v, nullptr};
  return attr_merge(e, type, vals, 0, 0, nullptr);
}

}  // namespace

// Answers a search whose base is the capabilities subentry directly below a suffix. While *handled
// is left alone, the caller goes on to the general search, whose code replaces the one returned
// here. Once it is 1, the final result is sent here, except for code 3, which the caller sends.
int do_capabilities_search(_RDBMRequest* req, _Backend* be, Connection* conn, Operation* op, const char* base,
                           char** attrs, int attrsOnly, int timeLimit, int sizeLimit, int scope, long stopTime,
                           int* handled, ldap_escDN** escdn) {
  (void)stopTime;
  ldap_escDN* own = nullptr;
  // The caller's escaped DN is used if there is one. Otherwise the name is built into own, and
  // only own is freed on the ways out.
  ldap_escDN** esc = escdn && *escdn ? escdn : &own;
  int isCap = 0;
  int rc = is_capabilities_rdn(esc, base, &isCap, 1);
  if (rc || !isCap) {
    free_ldap_escDN(&own);
    return rc;
  }
  accessrequestinfo* ari = nullptr;
  long stop = 0;
  rc = determine_search_tlimit_slimit(req, &ari, &timeLimit, &sizeLimit, &stop);
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "rdbm_search of capabilities:slimit=%d,tlimit=%d,stoptime=%d\n", sizeLimit, timeLimit,
             static_cast<int>(stop));
  FreeAccessRequestInfoStruct(ari);
  char* parent = nullptr;
  int prc = rc ? rc : dn_get_parent_norm(be, (*esc)->ndn, &parent, 0);
  bool match = false;
  // The leading RDN alone is not enough: the parent must equal one of the backend's suffixes. The
  // same RDN deeper in the tree leaves match false and goes to the general search.
  for (char** s = be->be_suffix; !rc && parent && s && *s && !match; ++s) {
    char* norm = rdbm_suffix_ndn(*s);
    match = norm && strcmp(parent, norm) == 0;
    free(norm);
  }
  free(parent);
  if (rc || !match) {
    free_ldap_escDN(&own);
    return rc;
  }
  *handled = 1;
  // The subentry has no children to list, so a one-level search ends with a count of 0 entries.
  // Base and subtree searches both go on to build the entry.
  if (scope == 1) {
    if (conn && conn->c_send_ldap_search_result) conn->c_send_ldap_search_result(conn, op, prc, nullptr, nullptr, 0);
    free_ldap_escDN(&own);
    return prc;
  }
  entry* e = slapi_entry_alloc();
  ORVFeature* features = nullptr;
  rc = 0;
  // The entry gets its own copies of both names, because own is freed before the entry at the end.
  if (!e || !(e->e_dn = strdup((*esc)->dn)) || !(e->e_ndn = strdup((*esc)->ndn))) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - do_capabilities_search: strdup failed. Out of memory\n");
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "      - in file %s near line %d\n", __FILE__, __LINE__);
    rc = RDBM_LDAP_NO_MEMORY;
  }
  // No attribute list, "*" or objectclass itself brings the object classes. The two capability
  // attributes are added only when named, so "*" alone does not return them.
  bool user = !attrs || !attrs[0], supported = false, enabled = false;
  for (char** a = attrs; a && *a; ++a) {
    if (strcmp(*a, "*") == 0) user = true;
    else if (names_attribute(*a, "objectclass")) user = true;
    else if (names_attribute(*a, "orv-supportedcapabilities")) supported = true;
    else if (names_attribute(*a, "orv-enabledcapabilities")) enabled = true;
  }
  if (!rc && user)
    for (const char* oc : {"top", "subentry", "orvCapabilitiesSubentry"})
      if (merge_text(e, "objectclass", oc)) {
        RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - do_capabilities_search: attr_merge() failed.\n");
        rc = RDBM_LDAP_OTHER;
        break;
      }
  if (!rc && (supported || enabled)) {
    if (slapi_get_supported_features(&features) != 0) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - do_capabilities_search: slapi_get_supported_features() failed\n");
      rc = RDBM_LDAP_OTHER;
    }
    // With both lists asked for, a feature whose enabled is 1 has its OID in each, while one that
    // is not enabled appears only among the supported. The first failed merge ends the loop
    // through rc.
    for (ORVFeature* f = features; !rc && f; f = f->next) {
      if (supported && merge_text(e, "orv-supportedcapabilities", f->oid)) rc = RDBM_LDAP_OTHER;
      if (!rc && enabled && f->enabled == 1 && merge_text(e, "orv-enabledcapabilities", f->oid)) rc = RDBM_LDAP_OTHER;
      if (rc) RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - do_capabilities_search: attr_merge() failed.\n");
    }
  }
  if (!rc) {
    if (timeLimit > 0 && stop > 0 && time(nullptr) > stop) {
      rc = 3;  // sent by the caller
    } else {
      int sent = conn && conn->c_send_search_entry
                     ? conn->c_send_search_entry(be, conn, op, e, attrs, attrsOnly, nullptr, 0, 0)
                     : RDBM_LDAP_OTHER;
      rc = sent == 0 ? 0 : sent;
      // The count tells the client how many entries came before the result: 1 if the entry went
      // out, 0 if sending failed.
      if (conn && conn->c_send_ldap_search_result)
        conn->c_send_ldap_search_result(conn, op, rc, nullptr, nullptr, sent == 0 ? 1 : 0);
    }
  } else if (conn && conn->c_send_ldap_search_result) {
    conn->c_send_ldap_search_result(conn, op, rc, nullptr, nullptr, 0);
  }
  free_ldap_escDN(&own);
  entry_free(e);
  slapi_destroyORVFeatures(features);
  return rc;
}

int rdbm_back_search(slapi_pblock* pb) {
  SearchRequest r;
  read_request(pb, r);
  // Stays in scope until the function returns, so it spans the search and the handling of the
  // connection after it.
  ReadOperation reading(!in_txn(r.op));
  // The empty braces zero the structure, so hdbc_entry is null until a connection is obtained; the
  // later tests for it rely on this.
  _RDBMRequest req{};
  if (!r.be || !FillRDBMRequest(&req, r.be, r.conn, r.op)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_back_search: could not fill RDBMRequest.\n");
    send_result(r.conn, r.op, RDBM_LDAP_OTHER, nullptr, nullptr);
    return RDBM_LDAP_OTHER;
  }
  rdbminfo* ri = rdbm_info(r.be);
  auto* pr = r.conn ? static_cast<PagedResults*>(r.conn->c_paged) : nullptr;
  // Operation id -1 with neither base nor filter only ends a paged search. It must be caught
  // before the checks below, which would answer it with "No filter"; no result is sent for it.
  if (r.op->o_opid == -1 && !r.base && !r.f) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "rdbm_back_search: fake paged results request, used for end\n");
    if (pr) {
      pthread_mutex_lock(&r.be->be_paged_mutex);
      paged_results_delete(pr);
      pthread_mutex_unlock(&r.be->be_paged_mutex);
    }
    if (r.conn) r.conn->c_paged = nullptr;
    return 0;
  }
  if (r.scope < 0 || r.scope > 2) {
    send_result(r.conn, r.op, 2, "", "Bad scope");
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "rdbm_back_search: protocol_error\n");
    return 2;
  }
  if (!r.f) {
    send_result(r.conn, r.op, 2, "", "No filter");
    return 2;
  }
  // Any result has been sent and the connection dealt with inside, so a non-zero code returns at
  // once.
  if (int rc = must_change_password(r, &req)) return rc;
  char* matched = nullptr;
  int rc = 0;
  int handled = 0;
  const char* text = nullptr;
  if (r.base && *r.base)
    rc = do_capabilities_search(&req, r.be, r.conn, r.op, r.base, r.attrs, r.attrsOnly, r.timeLimit, r.sizeLimit,
                                r.scope, 0, &handled, &r.escdn);
  if (!handled)
    rc = level_search_cache(&req, r.base, r.f, r.ftext, r.attrs, r.attrsOnly, r.timeLimit, r.sizeLimit, r.scope, 0,
                            &matched, r.deref, r.manageDsaIT, &text);
  // The matched name is adjusted for this requester before it goes into the result further down.
  if (rc == 32) matched_dn_for_requester(&req, &matched);
  bool given_back = false;
  // Read again, since the paged state may have changed during the search.
  pr = r.conn ? static_cast<PagedResults*>(r.conn->c_paged) : nullptr;
  if (pr) {
    // The database connection is recorded in the paged state, so that a page that is not the last
    // leaves it there for the next one.
    pr->pr_connection_entry = req.hdbc_entry;
    // An exceeded time limit (3) ends the paged search: no further page is kept open for it.
    if (rc == 3) pr->pr_last_page = 1;
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "rdbm_back_search: paged results\n");
    if (pr->pr_last_page) {
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "rdbm_back_search: last page\n");
      pthread_mutex_lock(&r.be->be_paged_mutex);
      paged_results_delete(pr);
      r.conn->c_paged = nullptr;
      pthread_mutex_unlock(&r.be->be_paged_mutex);
      // The connection was recorded in pr, which has just been deleted. Clearing the pointer and
      // setting given_back keep the code below from rolling back and returning the same connection
      // again.
      req.hdbc_entry = nullptr;
      given_back = true;
    } else {
      pr->pr_last_used = time(nullptr);
      pr->pr_state = 0;
    }
  }
  // c_paged is still set when more pages follow, so the connection then stays with the paged
  // search. In a transaction it stays with the transaction, and a rollback here would undo that
  // transaction's work.
  if (!in_txn(r.op) && !(r.conn && r.conn->c_paged) && !given_back && req.hdbc_entry) {
    // A finished search ends its read: a pooled connection still holding
    // the tables it read keeps a change of their layout (a language-tag
    // column) waiting for as long as it rests.
    // Not waited for: the next use of the connection reads its answer.
    if (!dbx_ok(DBXTransact(ri->henv, req.hdbc_entry->hdbc, SQL_ROLLBACK_NOWAIT)))
      DBXTransact(ri->henv, req.hdbc_entry->hdbc, SQL_ROLLBACK);
    give_connection_back_to_pool(ri, req.hdbc_entry, r.conn, &req, rc);
  }
  if (r.conn) {
    // The sort keys belong to this search but hang on the connection; left there, they would be
    // seen by the next search on it.
    cleanUpSortKeyList(r.conn->c_sort_keys);
    r.conn->c_sort_keys = nullptr;
  }
  // The search core sent 0, 9, 36, 51 and 90 itself, the referral code 10
  // and the capabilities search its own: one final result each.
  if (!handled ? !search_core_sent_result(rc) : rc == 3) send_result(r.conn, r.op, rc, matched, text);
  // matched is freed only after send_result has had its use of it.
  free(matched);
  return rc;
}
