// Compare and simple bind: one result each, the target entry held with a
// read lock while it is looked at, passwords verified in whatever form
// they are stored, and the password-policy bookkeeping committed (or
// rolled back) before the pooled connection goes back.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "platform/host/include/host_connection.h"
#include "platform/host/include/ldcf_api.h"
#include "platform/host/include/plugapi.h"
#include "platform/host/include/srv_globals.h"
#include "platform/host/include/srv_misc.h"
#include "platform/host/include/srv_mods.h"
#include "platform/host/include/srvutil.h"
#include "security/include/aes_keydata.h"
#include "security/include/pwd_format.h"
#include "store/access/include/acl_eval.h"
#include "store/access/include/ppolicy.h"
#include "store/access/include/matched_dn.h"
#include "store/core/include/dbx.h"
#include "platform/host/include/host_operation.h"
#include "store/core/include/opattrs.h"
#include "store/core/include/pool.h"
#include "store/core/include/rdbm_debug.h"
#include "store/core/include/rdbm_slots.h"
#include "store/search/include/compare_bind.h"
#include "store/search/include/dn_cache.h"
#include "store/search/include/entry_cache.h"
#include "store/search/include/referral_list.h"
#include "support/include/catmsg.h"
#include "support/include/debuglog.h"

namespace {

constexpr char kPolicyControl[] = "1.3.6.1.4.1.42.2.27.8.5.1";
constexpr char kBindRefusedControl[] = "1.3.6.1.4.1.32473.1.10.15";
constexpr int kOpReplicatedChanges = 16;  // Operation.o_update_flags

using ModifyHook = int (*)(_Backend*, Connection*, Operation*, const char*, LDAPMod*, entry*);
// The context look-up: be, ndn, context DN, context entry ID, type, referral
// URLs, quiesced, supplier; null for an output not wanted.
using ContextHook = int (*)(_Backend*, const char*, char**, uint32_t*, int*, char**, int*, int*);

// A replication hook as the type its registration agreed on.
template <typename F>
F hook(SlapiFunc f) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(f));
}

ReplInfoCB* repl_of(_Backend* be) { return be ? be->be_replInfoCB : nullptr; }
bool replication_on(_Backend* be) { return repl_of(be) && repl_of(be)->addModifyChangeEntry; }

void send(Connection* c, Operation* op, int rc, const char* matched = nullptr, const char* text = nullptr) {
  if (c && c->c_send_ldap_result) c->c_send_ldap_result(c, op, rc, matched, text, nullptr);
}

// The policy response control of a refusal or of the bookkeeping.
void policy_control(Operation* op, int code, int value = 0) {
  BerElement* ber = nullptr;
  if (code >= 1 && pwdCreatePolicyBer(&ber, code, value) != 0) return;
  if (code >= 1) {
    pwdUpdateControlsInOp(op, &ber);
    if (ber) ber_free(ber, 1);
  }
}

// What a compare or bind holds until it ends.
struct Held {
  _RDBMRequest req{};
  entry* e = nullptr;
  uint32_t eid = 0;
  char* matched = nullptr;
  LDAPMod* mods = nullptr;
  bool rollback = false;
  bool policy = false;
};

// The end of a compare or bind: the replication hook for the policy's
// state changes, the database transaction ended, the connection back,
// the entry's lock released. Returns the hook's result when it ran.
int complete(Held& h, int result, bool bind) {
  _Backend* be = h.req.be;
  rdbminfo* ri = rdbm_info(be);
  ReplInfoCB* repl = repl_of(be);
  int ret = result;
  if (h.policy && h.e && h.mods && replication_on(be)) {
    bool context = true;
    if (bind && repl->getReplCtxtNameAndType) {
      char* name = nullptr;
      uint32_t eid = 0;
      int type = 0;
      context = hook<ContextHook>(repl->getReplCtxtNameAndType)(be, h.e->e_ndn, &name, &eid, &type, nullptr,
                                                                 nullptr, nullptr) == 0;
      free(name);
    }
    if (context) {
      int rc = hook<ModifyHook>(repl->addModifyChangeEntry)(be, h.req.conn, h.req.op, h.e->e_ndn,
                                                                         h.mods, h.e);
      if (bind && rc) {
        RDBM_DEBUG(RDBM_LEVEL_ERROR, "rdbm_back_bind: replication of the policy state failed, rc=%d\n", rc);
        h.rollback = true;
      } else if (!bind) {
        ret = rc;
      }
    }
  }
  if (connection_entry* ce = h.req.hdbc_entry) {
    // A bind without the policy wrote nothing: its read ends as a
    // search's does, not waiting for the database's answer (the next use
    // of the connection reads it).
    const bool readOnly = bind && !h.policy;
    int rc = SQL_ERROR;
    if (readOnly && !h.rollback) rc = DBXTransact(ri->henv, ce->hdbc, SQL_ROLLBACK_NOWAIT);
    if (!dbx_ok(rc)) rc = DBXTransact(ri->henv, ce->hdbc, h.rollback || readOnly ? SQL_ROLLBACK : SQL_COMMIT);
    const bool failed = h.rollback || !dbx_ok(rc);
    if (repl && repl->replDBTransactionDone && repl->replDBTransactionDone(h.req.conn, failed ? 1 : 0))
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "the replication's transaction hook failed\n");
    if (!failed && h.policy && repl && repl->addModifyChangeEntryPost) {
      int prc = hook<ModifyHook>(repl->addModifyChangeEntryPost)(be, h.req.conn, h.req.op,
                                                                              h.e ? h.e->e_ndn : nullptr, h.mods, h.e);
      if (prc) RDBM_DEBUG(RDBM_LEVEL_ERROR, "AddModifyChangeEntryPost failed, rc= %d\n", prc);
    }
    if (bind || !(h.req.op && h.req.op->o_txn))
      give_connection_back_to_pool(ri, ce, h.req.conn, &h.req, dbx_ok(rc) ? result : dbx_to_ldap(rc));
  }
  free_ldmll(h.mods);
  h.mods = nullptr;
  if (h.e) entry_cache_release_entry_lock(ri, h.eid, &h.e, 0);
  free(h.matched);
  h.matched = nullptr;
  return ret;
}

// 0 when one stored value of a matches the presented password.
int verify(const attr* a, const berval* presented) {
  int rc = 1;
  for (berval** v = a ? a->a_vals : nullptr; rc && v && *v; ++v)
    rc = verify_password(presented->bv_val, static_cast<int>(presented->bv_len), (*v)->bv_val,
                         static_cast<int>((*v)->bv_len), 1, g_DirKeyData);
  return rc;
}

const char* canonical(const asyntaxinfo* info) {
  return info && info->asi_names && info->asi_names[0] ? info->asi_names[0] : "";
}
bool named(const asyntaxinfo* info, const char* name) { return strcasecmp(canonical(info), name) == 0; }

bool legacy_compare() {
  static const int legacy = [] {
    char* v = ldap_getenv("LDAP_LEGACY_LDAPCOMPARE");
    const bool on = v != nullptr;
    free(v);
    RDBM_DEBUG(RDBM_LEVEL_TRACE, on ? "LDAP_LEGACY_LDAPCOMPARE = true\n" : "LDAP_LEGACY_LDAPCOMPARE = false\n");
    return on ? 1 : 0;
  }();
  return legacy != 0;
}

// Compare access to the attribute of e: 0, or the code to send.
int compare_access(_RDBMRequest* req, entry* e, asyntaxinfo* info) {
  accessrequestinfo* ari = nullptr;
  int rc = CreateAccessRequestStruct(&ari);
  if (rc) return rc;
  set_access_req_info_vals(ari, req->op);
  ari->req = req;
  ari->targeteid = static_cast<int>(e->e_id);
  ari->targetdn = e->e_ndn;
  ari->parenteid = static_cast<int>(e->e_peid);
  attrstruct* list = nullptr;
  rc = AddAttribute(&list, canonical(info), nullptr, 0, static_cast<unsigned>(info->asi_access_class), info, 0);
  if (!rc) rc = ProcessAcls(ari, ACL_OP_COMPARE, nullptr, list, e);
  if (!rc && list && list->denied == 1) rc = 50;
  FreeAttrStruct(list);
  FreeAccessRequestInfoStruct(ari);
  return rc;
}

// hasSubordinates and numSubordinates from the entry's subordinate count.
int compare_subordinates(const entry* e, asyntaxinfo* info, const berval* value) {
  const int n = e->e_subordinates;
  char text[16];
  if (named(info, "hasSubordinates")) {
    if (n == 0) return 5;
    snprintf(text, sizeof text, "%s", n > 0 ? "TRUE" : "FALSE");
  } else {
    snprintf(text, sizeof text, "%d", n > 0 ? n : 0);
  }
  berval mine = {static_cast<ber_len_t>(strlen(text)), text};
  return value_cmp(&mine, value, static_cast<int>(info->asi_syntax), 3) == 0 ? 6 : 5;
}

}  // namespace

int rdbm_back_compare(slapi_pblock* pb) {
  _Backend* be = nullptr;
  Connection* conn = nullptr;
  Operation* op = nullptr;
  char* ndn = nullptr;
  ldap_escDN* esc = nullptr;
  char* type = nullptr;
  berval* value = nullptr;
  LDAPControl** ctrls = nullptr;
  int manageDsaIT = 0;
  slapi_pblock_get(pb, SLAPI_BACKEND, &be);
  slapi_pblock_get(pb, SLAPI_CONNECTION, &conn);
  slapi_pblock_get(pb, SLAPI_OPERATION, &op);
  slapi_pblock_get(pb, SLAPI_TARGET_DN, &ndn);
  slapi_pblock_get(pb, SLAPI_TARGET_ESCDN, &esc);
  slapi_pblock_get(pb, SLAPI_COMPARE_TYPE, &type);
  slapi_pblock_get(pb, SLAPI_COMPARE_VALUE, &value);
  slapi_pblock_get(pb, SLAPI_REQCONTROLS, &ctrls);
  slapi_pblock_get(pb, SLAPI_MANAGEDSAIT, &manageDsaIT);
  Held h;
  if (!be || !FillRDBMRequest(&h.req, be, conn, op)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_back_compare: could not fill RDBMRequest.\n");
    send(conn, op, RDBM_LDAP_OTHER);
    return RDBM_LDAP_OTHER;
  }
  if (!ndn || !type || !value) {
    send(conn, op, 2);
    return 2;
  }
  h.policy = pwdIsPolicyOn() != 0;
  const bool wantsControl = h.policy && rdbm_find_control(ctrls, kPolicyControl) != nullptr;
  if (conn && conn->c_version >= 3 && !manageDsaIT && scan_ref_list_v3(be, conn, op, ndn, -1, nullptr, 0) == 10)
    return 10;
  asyntaxinfo* info = ldcf_api_attr_get_info(type, 0);
  int rc = 0;
  int result = 0;
  do {
    if (!info) {
      result = 16;
      break;
    }
    // An assertion its syntax refuses matches nothing: 21 (rules on a
    // first component assert another syntax).
    if (!(info->asi_equality && strcasestr(info->asi_equality, "FirstComponent")) &&
        (result = value_check_syntax(info, value)) != 0)
      break;
    int isCap = 0;
    if ((rc = is_capabilities_rdn(&esc, ndn, &isCap, 0)) != 0 || isCap) {
      result = rc ? rc : RDBM_LDAP_UNWILLING_TO_PERFORM;
      break;
    }
    if (info->asi_wellknown == ATTR_WK_MEMBER || info->asi_wellknown == ATTR_WK_UNIQUEMEMBER) {
      result = rdbm_compare_member(&h.req, ndn, info, value);
      break;
    }
    DnCacheOptions opts;
    const bool subordinates = named(info, "hasSubordinates") || named(info, "numSubordinates");
    if (subordinates) opts.getSubordinates = 4;
    else opts.normalizeValues = 1;
    rc = dn_cache_map_entry_locked(ndn, &h.eid, &h.e, &h.matched, &h.req, &opts);
    if (rc || !h.e) {
      if (rc == 32 || (rc != 91 && !h.e)) {
        PrintMessage(2, 2, 61, ndn);
        result = 32;
      } else {
        result = rc;
      }
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_back_compare: dn_cache_map_entry_locked() failed.\n");
      break;
    }
    if ((rc = compare_access(&h.req, h.e, info)) != 0) {
      result = rc;
      break;
    }
    if (named(info, "orv-allMembers") || named(info, "orv-allGroups")) {
      char* v = strndup(value->bv_val, value->bv_len);
      result = named(info, "orv-allMembers") ? rdbm_compare_allMembers(&h.req, ndn, v)
                                             : rdbm_compare_allGroups(&h.req, ndn, v);
      free(v);
      break;
    }
    if (subordinates) {
      result = compare_subordinates(h.e, info, value);
      break;
    }
    attr* a = attr_find_attr_or_lang_tag_version(h.e, type);
    if (!a) {
      result = 16;
      break;
    }
    int code = 0;
    if (h.policy && (rc = pwdPrecompareProcess(&h.req, h.eid, &code)) != 0) {
      policy_control(op, code);
      result = rc;
      break;
    }
    if (info->asi_wellknown == ATTR_WK_USERPASSWORD) {
      int verified = 1;
      if (code == 0 || (!legacy_compare() && code == PWD_CODE_CHANGE_AFTER_RESET)) verified = verify(a, value);
      if (h.policy) {
        int value2 = 0;
        h.rollback = pwdPostcompareProcess(&h.req, h.eid, &verified, &code, &value2, replication_on(be) ? 1 : 0,
                                           replication_on(be) ? &h.mods : nullptr) != 0;
        if (replication_on(be) && h.mods) op->o_update_flags |= kOpReplicatedChanges;
        if (wantsControl) policy_control(op, code);
      }
      result = verified == 0 ? 6 : 5;
      break;
    }
    // The type's equality rule decides, in the form searches compare.
    result = 5;
    for (; a && result == 5; a = attr_find_next_attr_match(a, type))
      for (berval** v = a->a_vals; v && *v; ++v)
        if (value_match(info, *v, value) == 0) {
          result = 6;
          break;
        }
  } while (false);
  if (result == 32) matched_dn_for_requester(&h.req, &h.matched);
  send(conn, op, result, result == 32 ? h.matched : nullptr);
  int ret = complete(h, result, false);
  return ret == 6 || ret == 5 ? 0 : ret;
}

int rdbm_back_bind(slapi_pblock* pb) {
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "entering rdbm_back_bind...\n");
  _Backend* be = nullptr;
  Connection* conn = nullptr;
  Operation* op = nullptr;
  char* ndn = nullptr;
  ldap_escDN* esc = nullptr;
  int method = 0, manageDsaIT = 0;
  berval* cred = nullptr;
  LDAPControl** ctrls = nullptr;
  slapi_pblock_get(pb, SLAPI_BACKEND, &be);
  slapi_pblock_get(pb, SLAPI_CONNECTION, &conn);
  slapi_pblock_get(pb, SLAPI_OPERATION, &op);
  slapi_pblock_get(pb, SLAPI_TARGET_DN, &ndn);
  slapi_pblock_get(pb, SLAPI_TARGET_ESCDN, &esc);
  slapi_pblock_get(pb, SLAPI_BIND_METHOD, &method);
  slapi_pblock_get(pb, SLAPI_BIND_CREDENTIALS, &cred);
  slapi_pblock_get(pb, SLAPI_MANAGEDSAIT, &manageDsaIT);
  slapi_pblock_get(pb, SLAPI_REQCONTROLS, &ctrls);
  if (!be) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "rdbm_back_bind> An invalid Backend (NULL) is encountered\n");
    send(conn, op, RDBM_LDAP_CONFIG_ERROR);
    return RDBM_LDAP_OTHER;
  }
  // A SASL mechanism verified the client's proof itself and hands over
  // its verdict: the store applies the password policy (lock, failure
  // count, expiry) and returns the outcome; the mechanism answers.
  // A SASL bind without that verdict is no bind the store can answer.
  int saslVerified = 1;
  const bool sasl =
      method == SLAPI_BIND_METHOD_SASL && slapi_pblock_get_int(pb, SLAPI_BIND_SASL_VERIFIED, &saslVerified) == 0;
  if (method != 128 && !sasl) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "rdbm_back_bind> An invalid bind method (%d) is encountered\n", method);
    send(conn, op, RDBM_LDAP_CONFIG_ERROR);
    return 48;
  }
  Held h;
  if (!FillRDBMRequest(&h.req, be, conn, op)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "rdbm_back_bind: could not fill RDBMRequest.\n");
    if (!sasl) send(conn, op, RDBM_LDAP_OTHER);
    return RDBM_LDAP_OTHER;
  }
  rdbminfo* ri = rdbm_info(be);
  if (!ri->connected) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "bind error, no database connection.\n");
    if (!sasl) send(conn, op, RDBM_LDAP_OTHER);
    return RDBM_LDAP_OTHER;
  }
  h.policy = pwdIsPolicyOn() != 0;
  // Without the policy a bind only reads.
  ReadOperation reading(!h.policy && !(op && op->o_txn));
  int result = 0;
  bool sendResult = !sasl;
  do {
    if (!ndn) {
      result = 49;
      break;
    }
    int isCap = 0;
    if (int rc = is_capabilities_rdn(&esc, ndn, &isCap, 0)) {
      result = rc;
      break;
    }
    if (isCap) {
      result = RDBM_LDAP_UNWILLING_TO_PERFORM;
      break;
    }
    const bool wantsControl = h.policy && rdbm_find_control(ctrls, kPolicyControl) != nullptr;
    LDAPControl** refused = rdbm_find_control(ctrls, kBindRefusedControl);
    if (refused && (*refused)->ldctl_iscritical) {
      result = 50;
      break;
    }
    // The mechanism found the entry here: no referral is sent for it.
    const bool referrals = !sasl && conn && conn->c_version >= 3 && !manageDsaIT;
    // The stored forms are verified as they are: nothing is decoded into
    // the entry every reader of the cache shares.
    int rc = dn_cache_map_entry_locked(ndn, &h.eid, &h.e, &h.matched, &h.req, nullptr);
    if (rc || !h.e) {
      if (rc == 91 && !h.e) {
        result = 91;  // the host answers a lost database
        sendResult = false;
        break;
      }
      PrintMessage(2, 2, 60, ndn);
      if (referrals && scan_ref_list_v3(be, conn, op, ndn, -1, nullptr, 0) == 10) {
        result = 10;
        sendResult = false;
      } else {
        result = 49;  // an unknown DN is not told apart from a wrong password
      }
      break;
    }
    if (referrals && scan_ref_list_v3(be, conn, op, ndn, -1, nullptr, 0) == 10) {
      result = 10;
      sendResult = false;
      break;
    }
    attr* pw = attr_find(h.e, "userpassword", 0, nullptr);
    if (!pw) pw = attr_find(h.e, "userpassword;binary", 0, nullptr);
    if (!pw) {
      result = 48;
      break;
    }
    int code = 0;
    if (h.policy && (rc = pwdPrebindProcess(&h.req, h.eid, &code)) != 0) {
      policy_control(op, code);
      result = rc;
      break;
    }
    int verified = sasl ? saslVerified : cred && pw->a_vals && pw->a_vals[0] ? verify(pw, cred) : 1;
    if (h.policy) {
      int value = 0;
      int brc = verified == 0 ? 0 : 49;
      const bool repl = replication_on(be);
      const int prc = pwdPostbindProcess(&h.req, h.eid, &brc, &code, &value, repl ? 1 : 0, repl ? &h.mods : nullptr);
      h.rollback = prc != 0;
      if (repl && h.mods) op->o_update_flags |= kOpReplicatedChanges;
      // The seconds left or the grace logins left go with the warning.
      if (wantsControl) policy_control(op, code, value);
      if (brc) {
        result = brc;
        break;
      }
      // The policy's checks (reset, expiry, grace logins) did not all run:
      // the bind is not granted on a half-done bookkeeping.
      if (prc) {
        RDBM_DEBUG(RDBM_LEVEL_ERROR, "rdbm_back_bind: password policy bookkeeping failed, rc=%d\n", prc);
        result = RDBM_LDAP_CONFIG_ERROR;  // 80
        break;
      }
    } else if (verified != 0) {
      result = 49;
      break;
    }
    // The host's per-connection texts go with the old identity.
    if (conn) {
      for (ConnListNode* n = conn->c_str_list; n;) {
        ConnListNode* next = n->next;
        free(n->item);
        free(n);
        n = next;
      }
      conn->c_str_list = nullptr;
    }
    result = 0;
  } while (false);
  // The policy state this bind wrote is committed before the client hears
  // the result: its next bind must see the failure or grace login counted.
  complete(h, result, true);
  if (sendResult) send(conn, op, result);
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "leaving rdbm_back_bind...\n");
  return result;
}
