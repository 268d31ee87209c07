/*
 * add.cpp - the store's add operation.
 *
 * One add, in order: the checks (controls, password-policy state, the DN,
 * the restricted-attribute split), the DN states of the new DN and of its
 * parent, a new EID, the store's copy of the entry with its passwords in
 * stored form, held for update in the entry cache, then the write pass in
 * one database transaction: the access check (which also writes the ACL,
 * owner and source rows), the entry row, the value tables, the
 * nested-group rows and the descendant rows. A deadlock repeats the pass
 * (five passes at most); an EID already taken by another writer moves the
 * add to MAX(EID)+1, then 7 further. A failure rolls everything back and
 * drops the entry from the caches, so nothing of it remains.
 */
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "platform/host/include/host_connection.h"
#include "platform/host/include/ldcf_api.h"
#include "platform/host/include/plugapi.h"
#include "platform/host/include/srv_globals.h"
#include "platform/host/include/srv_misc.h"
#include "platform/host/include/srv_mods.h"
#include "platform/host/include/srv_registries.h"
#include "platform/host/include/srvutil.h"
#include "store/access/include/acl.h"
#include "store/access/include/acl_eval.h"
#include "store/access/include/ppolicy.h"
#include "store/access/include/matched_dn.h"
#include "store/core/include/dbx.h"
#include "store/core/include/entry_rows.h"
#include "platform/host/include/host_operation.h"
#include "store/core/include/opattrs.h"
#include "store/core/include/pool.h"
#include "store/core/include/rdbm_debug.h"
#include "store/core/include/rdbm_slots.h"
#include "store/core/include/startup.h"
#include "store/core/include/tables.h"
#include "store/core/include/tran_completion.h"
#include "store/search/include/alias.h"
#include "store/search/include/dn_cache.h"
#include "store/search/include/entry_cache.h"
#include "store/search/include/filter_cache.h"
#include "store/search/include/attr_cache.h"
#include "store/search/include/referral_list.h"
#include "store/search/include/search_core.h"
#include "store/update/include/add_split.h"
#include "store/update/include/attr_values.h"
#include "store/update/include/dyn_groups.h"
#include "store/update/include/nested_groups.h"
#include "store/update/include/pwd_values.h"
#include "store/update/include/update_common.h"
#include "support/include/catmsg.h"
#include "support/include/strfmt.h"

namespace {

constexpr char kPwdPolicyControl[] = "1.3.6.1.4.1.42.2.27.8.5.1";

// Everything one add holds, released in one place.
struct AddCall {
  slapi_pblock* pb = nullptr;
  _Backend* be = nullptr;
  Connection* conn = nullptr;
  Operation* op = nullptr;
  entry* e = nullptr;    // the host's entry (clear values)
  entry* e2 = nullptr;   // the store's copy: written and cached
  LDAPControl** ctrls = nullptr;
  int manage_dsa_it = 0;
  _RDBMRequest req{};
  bool filled = false, in_txn = false;
  bool opattrs_from_control = false, policy_control = false;
  bool dn_held = false, parent_held = false, cached = false, handled = false;
  int table_locked = 0;
  uint32_t eid = DN_CACHE_NO_EID, peid = DN_CACHE_NO_EID;
  char* pndn = nullptr;
  char* matched = nullptr;
  char* text = nullptr;  // what a refusal says to the client, when it says more than its code
  attrstruct *restricted = nullptr, *system = nullptr;
  char* uuid = nullptr;
  LDAPMod* pwdmods = nullptr;
  int pwd_code = 0, pwd_value = 0;
  accessrequestinfo* ari = nullptr;
  grp_info_list* parents = nullptr;
  GSLEntry* gsl = nullptr;
  int proxy_kind = 0;
  entry* change = nullptr;  // the change entry handed to the transaction
  int upkeep = 0;

  const char* ndn() const { return e && e->e_ndn ? e->e_ndn : ""; }
  rdbminfo* ri() const { return rdbm_info(be); }
};

// The entry is a group of one of the eight group classes.
const char* const kGroupClasses[] = {"orv-dynamicGroup", "orv-staticGroup", "groupOfURLs", "orv-nestedGroup",
                                     "accessRole",       "accessGroup",     "groupOfUniqueNames", "groupOfNames"};

bool privileged_for_state(const AddCall& c) {
  return ((c.op->o_user_type & 4) && (c.op->o_admin_group_mark == 1 || c.op->o_admin_group_mark == 2)) ||
         c.op->o_repl == 1;
}

int read_block(AddCall& c) {
  if (slapi_pblock_get(c.pb, SLAPI_BACKEND, &c.be) || slapi_pblock_get(c.pb, SLAPI_CONNECTION, &c.conn) ||
      slapi_pblock_get(c.pb, SLAPI_OPERATION, &c.op) || slapi_pblock_get(c.pb, SLAPI_ADD_ENTRY, &c.e) ||
      !c.be || !c.op || !c.e || !c.e->e_dn) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_back_add: slapi_pblock_get() failed, rc=%d\n", 1);
    return RDBM_LDAP_OTHER;
  }
  // A request without controls may leave their slot unset.
  if (slapi_pblock_get(c.pb, SLAPI_REQCONTROLS, &c.ctrls)) c.ctrls = nullptr;
  int mdsa = 0;  // an int slot: read into an int
  if (slapi_pblock_get(c.pb, SLAPI_MANAGEDSAIT, &mdsa) == 0) c.manage_dsa_it = mdsa;
  if (!c.e->e_ndn) {
    ldap_escDN* n = dn_normalize_esc(c.e->e_dn);
    if (n && n->errcode == 0) c.e->e_ndn = strdup(n->ndn);
    free_ldap_escDN(&n);
    if (!c.e->e_ndn) return 34;
  }
  return 0;
}

// Checks before any state is taken.
int checks(AddCall& c) {
  if (LDAPControl** found = rdbm_find_control(c.ctrls, RDBM_OPATTRS_CONTROL)) {
    LDAPControl* admin = *found;
    // Who may set creator, modifier and their times: a supplier, the
    // directory administrator or a member of an administration group.
    if (!c.op->o_repl && !c.op->o_admin_group_mark && !(c.op->o_user_type & 4)) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_back_add: no administrative control\n");
      return 50;
    }
    if (int rc = setOpAttribsInOperationFromControls(c.op, admin)) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_back_add: setOpAttribsInOperationFromControls() failed, rc=%d\n", rc);
      return rc;
    }
    c.opattrs_from_control = true;
  }
  c.policy_control = rdbm_find_control(c.ctrls, kPwdPolicyControl) && pwdIsPolicyOn();
  if (int rc = checkForSplitAclsOnAdd(c.be, c.op, c.e)) return rc;
  if (int rc = pwdCheckEntryForPWDAttributes(&c.pwdmods, c.e)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_back_add: pwdCheckEntryForPWDAttributes() failed, rc=%d\n", rc);
    return rc;
  }
  if (c.pwdmods && !privileged_for_state(c)) {
    // Password-policy state is the server's, not a client's.
    PrintMessage(2, 2, 54, c.e->e_dn);
    RDBM_DEBUG(RDBM_LEVEL_ERROR,
               "rdbm_back_add: pwdPolicy operational attributes found in the input entry. Specify -k option to do the "
               "operation \n");
    return 65;
  }
  if (int rc = pwdCheckEntryForPWDLockAttribute(&c.pwdmods, c.e)) return rc;
  if (!strchr(c.e->e_dn, '=')) return 34;
  int capabilities = 0;
  ldap_escDN* esc = nullptr;
  slapi_pblock_get(c.pb, SLAPI_TARGET_ESCDN, &esc);
  ldap_escDN* mine = esc;
  if (int rc = is_capabilities_rdn(&mine, c.ndn(), &capabilities, 0)) return rc;
  if (capabilities) return 53;
  c.proxy_kind = strcasecmp(c.ndn(), "CN=PROXYGROUP,CN=LOCALHOST") == 0     ? 1
                 : strcasecmp(c.ndn(), "CN=PROXYGROUP,CN=ORVPOLICIES") == 0 ? 2
                                                                              : 0;
  if (attr_find(c.e, "orv-searchTimeLimit", 0, nullptr)) {
    if (dn_issuffix_norm(c.ndn(), "CN=LOCALHOST") || dn_issuffix_norm(c.ndn(), "CN=ORVPOLICIES")) {
      int grc = 0;
      if (!(c.gsl = createGSLEntry(c.e, &grc))) {
        RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_back_add: createGSLEntry failed!\n");
        return grc ? grc : RDBM_LDAP_OTHER;
      }
    } else {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_back_add: group search limit entry is added with invalid suffix name!\n");
    }
  }
  int rc = rdbm_split_restricted_attrs(c.e, &c.restricted, &c.system, &c.uuid, c.be, c.op, c.op->o_admin_group_mark,
                                       &c.text);
  if (rc == 65 || rc == 21) PrintMessage(2, 2, 54, c.e->e_dn);
  if (rc) return rc;
  if (c.system) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_back_add: trying to modify system attribute, request rejected\n");
    return 50;
  }
  if (!c.opattrs_from_control && (rc = setOpAttribsInOperation(c.op, OP_TAG_ADD))) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_back_add: setOpAttribsInOperation() failed, rc=%d\n", rc);
    return rc;
  }
  return 0;
}

// The values of the RDN belong to the entry (RFC 4511 4.7): those its
// attribute list lacks are added. An RDN type the schema does not know
// makes the DN invalid.
int add_rdn_values(entry* e) {
  char** avas = expand_rdn_esc(e->e_dn);
  if (!avas) return 21;
  int rc = 0;
  for (char** p = avas; *p && rc == 0; ++p) {
    const char* eq = strchr(*p, '=');
    asyntaxinfo* info = eq ? ldcf_api_attr_get_info(std::string(*p, static_cast<size_t>(eq - *p)).c_str(), 0) : nullptr;
    if (!info) {
      rc = 34;
      break;
    }
    berval v{static_cast<ber_len_t>(strlen(eq + 1)), const_cast<char*>(eq + 1)};
    attr* held = nullptr;
    for (attr* a = e->e_attrs; a && !held; a = a->a_next)
      if (!strchr(a->a_type, ';') && (a->a_info ? a->a_info : ldcf_api_attr_get_info(a->a_type, 0)) == info) held = a;
    bool present = false;
    for (berval** hv = held ? held->a_vals : nullptr; hv && *hv && !present; ++hv)
      present = value_match(info, *hv, &v) == 0;
    if (present) continue;
    berval* vals[2] = {&v, nullptr};
    const char* type = held ? held->a_type : info->asi_names && info->asi_names[0] ? info->asi_names[0] : *p;
    if (attr_merge(e, type, vals, 0, 0, info) != 0) rc = 90;
  }
  charray_free(avas);
  return rc;
}

// The DN state of the new DN (a replicated add of an existing DN is
// handed to the modify), referrals, the schema, and the parent's state.
int states(AddCall& c) {
  int granted = 0;
  const bool resolve = c.op->o_repl == 1 && !c.op->o_no_conflict;
  int rc = dn_cache_request_state(c.ndn(), &c.eid, resolve ? add_or_modify_pending : add_pending, &c.req, &c.matched,
                                  resolve ? &granted : nullptr);
  if (rc == 0 || (resolve && rc == 32)) c.dn_held = true;
  if (rc == 68) PrintMessage(2, 2, 52, c.e->e_dn);
  if (rc == 32) rc = 0;
  if (rc) return rc;
  free(c.matched);
  c.matched = nullptr;
  if (resolve && granted == modify_pending) {
    pwdAddPWDAttributestoEntry(c.pwdmods, c.e);
    if (int mrc = AddMergeRestrictedAttrs(c.restricted, c.e)) return mrc;
    if (int mrc = AddMergeEntryUUID(c.uuid, c.e, 0)) return mrc;
    bool handled = false;
    rc = handle_add_replication_conflict(c.pb, &c.req, c.opattrs_from_control, c.eid, c.e, &handled);
    if (handled) {
      c.handled = true;
      PrintMessage(2, 2, rc == 0 ? 74 : 75, c.e->e_dn);
      return rc;
    }
    c.dn_held = false;  // given back by the conflict handling
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "rdbm_back_add: conflict resolution not handled by modify.\n");
    if (rc == 0) {
      PrintMessage(2, 2, 75, c.e->e_dn);
      rc = 68;
    }
    return rc;
  }
  const bool v3 = !c.conn || c.conn->c_version >= 3;
  if (v3 && !c.manage_dsa_it) {
    rc = scan_ref_list_v3(c.be, c.conn, c.op, c.ndn(), -1, nullptr, 0xA0);
    if (rc) {
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "rdbm_back_add: scan_ref_list_v3 rc=%d\n", rc);
      return rc;
    }
  }
  if ((rc = checkForEJXData(c.be, c.e, nullptr))) return rc;
  if ((rc = add_rdn_values(c.e))) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_back_add: expand_rdn_esc failed, rc=%d\n", rc);
    return rc;
  }
  if (int sc = ldcf_api_schema_check_why(c.e, nullptr, 0, &c.text)) {
    PrintMessage(2, 2, 54, c.e->e_dn);
    return sc;
  }
  // The referral list takes the entry after the commit, when nothing may
  // fail any more: its URLs are checked now.
  if (int urc = Check_Ref_Urls(c.e); urc && urc != 16) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_back_add: ref value is not a usable URL, rc=%d\n", urc);
    return urc == 90 ? 90 : 21;
  }
  if ((rc = dn_get_parent_norm(c.be, c.ndn(), &c.pndn, 0))) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_back_add: dn_get_parent_norm() failed, rc=%d\n", rc);
    return rc;
  }
  if (c.pndn && *c.pndn) {
    char* matched = nullptr;
    rc = dn_cache_request_state(c.pndn, &c.peid, add_child_pending, &c.req, &matched, nullptr);
    if (rc == 0 && c.peid != DN_CACHE_NO_EID) {
      c.parent_held = true;
      free(matched);
    } else {
      if (rc == 0) dn_cache_complete_state(c.pndn, add_child_pending, 1, c.peid, c.ri(), c.in_txn);
      PrintMessage(2, 2, 55, c.e->e_dn);
      free(c.matched);
      c.matched = rc == 32 ? matched : nullptr;
      if (rc != 32) free(matched);
      c.peid = DN_CACHE_NO_EID;
      return 32;
    }
  }
  return 0;
}

int max_eid(AddCall& c, SQLINTEGER* out);
int set_eid(AddCall& c, uint32_t eid);

// EID, access record, UUID, password checks, the store's copy.
int prepare(AddCall& c) {
  rdbminfo* ri = c.ri();
  pthread_mutex_lock(&ri->eid_mutex);
  if (ri->next_eid < 0) ri->next_eid = 0;
  c.eid = static_cast<uint32_t>(ri->next_eid++);
  pthread_mutex_unlock(&ri->eid_mutex);
  c.req.hdbc_entry->updateInfo->peid_param = c.parent_held ? static_cast<SQLINTEGER>(c.peid) : -1;
  c.e->e_id = c.eid;
  if (int rc = CreateAccessRequestStruct(&c.ari)) return rc;
  c.ari->parenteid = c.parent_held ? static_cast<int>(c.peid) : -1;
  c.ari->targeteid = static_cast<int>(c.eid);
  c.ari->targetdn = const_cast<char*>(c.ndn());
  c.ari->req = &c.req;
  c.ari->entry_ = c.e;
  if (int rc = set_access_req_info_vals(c.ari, c.op)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_back_add: set_access_req_info_vals failed, rc=%d\n", rc);
    return rc;
  }
  if (!c.uuid && !c.op->o_repl && !c.op->o_repl_state.entry_kind && !attr_find(c.e, "orv-entryUUID", 0, nullptr))
    if (int rc = generate_entryUUID(&c.uuid)) return rc;
  if (c.uuid) {
    if (int rc = AddMergeEntryUUID(c.uuid, c.e, 0)) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_back_add: AddMergeEntryUUID() failed, rc=%d\n", rc);
      return rc;
    }
    c.op->o_update_flags |= 0x02;
  }
  if (pwdIsPolicyOn() && !c.op->o_repl && c.be->be_first_rdbm) {
    int has = 0;
    pwdCheckForPasswordInEntry(c.e, &has);
    if (has && pwdCheckForMultiplePasswords(c.e)) {
      c.pwd_code = 8;
      return 19;
    }
    if (int rc = pwdPreaddProcess(&c.req, c.e, &c.pwd_code, &c.pwd_value)) return rc;
  }
  if (!(c.e2 = entry_dup(c.e, ri))) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_back_add: entry_dup() failed.\n");
    return RDBM_LDAP_NO_MEMORY;
  }
  if (int rc = rdbm_attr_encode_pwd_secretkey(&c.req, c.e2, nullptr, 0, 1)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_back_add: rdbm_attr_encode_pwd_secretkey() failed, rc=%d\n", rc);
    return rc;
  }
  if (entry_cache_add_entry(c.e2, ri, c.in_txn, c.parent_held ? c.peid : DN_CACHE_NO_EID) == 0) {
    c.cached = true;
    return 0;
  }
  // The cache holds another entry under this EID: the counter is behind
  // the table, so the add moves above the highest EID in use.
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "rdbm_back_add: eid collision.");
  SQLINTEGER top = 0;
  if (int rc = max_eid(c, &top)) return rc;
  if (int rc = set_eid(c, static_cast<uint32_t>(top) + 1)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_back_add: entry_cache_add_entry() failed, rc=%d\n", rc);
    return rc;
  }
  return 0;
}

// Inside a client transaction the add's own work is undone to a savepoint,
// so that what the transaction did before stays.
void savepoint(AddCall& c) { rdbm_exec_direct(c.req.hdbc_entry->hdbc, "SAVEPOINT RDBM_ADD"); }

void undo_pass(AddCall& c) {
  if (c.in_txn)
    rdbm_exec_direct(c.req.hdbc_entry->hdbc, "ROLLBACK TO SAVEPOINT RDBM_ADD");
  else
    DBXTransact(c.ri()->henv, c.req.hdbc_entry->hdbc, SQL_ROLLBACK);
}

// The highest EID in use, on the connection.
int max_eid(AddCall& c, SQLINTEGER* out) {
  char sql[1024];
  if (wev_snprintf(sql, sizeof sql, "SELECT MAX(EID) FROM %s FOR FETCH ONLY", c.ri()->sys_tables[RDBM_SYS_LDAP_ENTRY]) <
      0) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_back_add: wev_snprintf failed.\n");
    return RDBM_LDAP_OTHER;
  }
  SQLHSTMT st = SQL_NULL_HSTMT;
  SQLINTEGER ind = 0;
  int rc = DBXAllocStmt(c.req.hdbc_entry->hdbc, &st);
  if (dbx_ok(rc)) rc = DBXPrepare(st, reinterpret_cast<SQLCHAR*>(sql), SQL_NTS);
  if (dbx_ok(rc)) rc = DBXBindCol(st, 1, SQL_C_LONG, out, 0, &ind);
  if (dbx_ok(rc)) rc = DBXExecute(st);
  if (dbx_ok(rc)) rc = DBXFetch(st);
  if (st) DBXFreeStmt(st, SQL_DROP);
  return dbx_ok(rc) ? 0 : dbx_to_ldap(rc);
}

// Moves the add to another EID: the cached copy goes under the new key.
int set_eid(AddCall& c, uint32_t eid) {
  rdbminfo* ri0 = c.ri();
  if (c.cached) {
    entry_cache_release_entry_lock(ri0, c.eid, nullptr, 1);  // the copy stays ours
    c.cached = false;
  }
  c.eid = eid;
  c.e->e_id = c.e2->e_id = eid;
  if (int rc = entry_cache_add_entry(c.e2, ri0, c.in_txn, c.parent_held ? c.peid : DN_CACHE_NO_EID)) return rc;
  c.cached = true;
  c.ari->targeteid = static_cast<int>(eid);
  rdbminfo* ri = c.ri();
  pthread_mutex_lock(&ri->eid_mutex);
  ri->next_eid = static_cast<int32_t>(eid + 1);
  pthread_mutex_unlock(&ri->eid_mutex);
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "Retrying add with eid = %d", static_cast<int>(eid));
  return 0;
}

// The entry row. An EID another writer took moves the add: to MAX(EID)+1
// after the first collision, 7 further after the second; the third fails.
// -1: the pass starts again under the new EID.
int insert_row(AddCall& c, int collisions) {
  int executed = 0, with_creator = 1;
  int rc = bind_and_execute(c.e2, c.op, c.ri(), c.req.hdbc_entry, const_cast<char*>(c.ndn()), nullptr, &executed,
                            &with_creator, nullptr);
  if (rc != 20) return rc;
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "rdbm_back_add: eid collision.");
  if (collisions >= 2) {
    PrintMessage(0, 1, 106, "Add entry - eid assignment failed.");
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_back_add: Add failed to find a unique eid\n");
    return RDBM_LDAP_OTHER;
  }
  // The failed insert ended the transaction's work: roll back (inside a
  // client transaction to the savepoint of this add) before the read, so
  // that the pass's rows are written again under the new EID.
  undo_pass(c);
  uint32_t next = c.eid + 7;
  if (collisions == 0) {
    SQLINTEGER top = 0;
    if ((rc = max_eid(c, &top))) return rc;
    next = static_cast<uint32_t>(top) + 1;
  }
  if ((rc = set_eid(c, next))) return rc;
  return -1;
}

int group_rows(AddCall& c) {
  bool is_group = false;
  if (attr* oc = attr_find(c.e2, "objectclass", 0, nullptr))
    for (const char* cls : kGroupClasses)
      if (value_find_short_list(oc, cls, static_cast<int>(strlen(cls))) == 0) is_group = true;
  if (!is_group) return 0;
  c.op->o_update_flags |= 0x400;
  if (!c.parents) {
    if (int rc = nested_grp_get_parents(&c.req, c.ndn(), &c.parents)) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_back_add: nested_grp_get_parents failed, rc=%d\n", rc);
      return rc;
    }
  }
  for (int i = 0; c.parents && i < c.parents->count; ++i) {
    unsigned long a = c.parents->items[i].eid, d = c.eid;
    if (int rc = process_nested_group(&c.req, &a, &d, NESTED_GRP_ADD)) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_back_add: process_nested_group failed, rc=%d\n", rc);
      return rc;
    }
  }
  return 0;
}

struct ValueArgs {
  AddCall* c;
  int rc;
};

// One attribute's values, in the order membership first.
int add_attribute(AddCall& c, attr* a, int mode) {
  asyntaxinfo* info = a->a_info ? a->a_info : ldcf_api_attr_get_info(a->a_type, 0);
  int rc = rdbm_attr_add_values(&c.req, a->a_type, c.eid, a->a_vals, mode, c.ndn(), info, nullptr);
  if (rc) RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_back_add: handle_one_add_attribute() failed, rc=%d\n", rc);
  return rc;
}

// The inserts of a plain entry's pass may go to the database together:
// outside a client transaction (a kept insert that fails takes the
// database transaction with it) and for an entry no group code reads
// back while it is written.
bool inserts_together(const AddCall& c) {
  if (c.in_txn) return false;
  for (const char* m : {"member", "uniquemember", "orv-membergroup"})
    if (attr_find(c.e2, m, 0, nullptr)) return false;
  if (attr* oc = attr_find(c.e2, "objectclass", 0, nullptr))
    for (const char* cls : kGroupClasses)
      if (value_find_short_list(oc, cls, static_cast<int>(strlen(cls))) == 0) return false;
  return true;
}

// The rows of the entry: access rows, the entry row, the value tables,
// the group rows and the descendant rows. together: the database layer
// keeps the inserts (see write).
int write_rows(AddCall& c, int pass, int collisions, bool together) {
  if (int rc = ProcessAcls(c.ari, ACL_OP_ADD, c.restricted, nullptr, c.e2)) return rc;
  if (pass == 0) set_table_locked_state(c.ri(), &c.table_locked);
  if (int rc = insert_row(c, collisions)) return rc;
  if (int rc = create_all_attribute_tables(c.ri(), &c.req, c.e2)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_back_add: create_all_attribute_tables() failed, rc=%d\n", rc);
    return rc;
  }
  // A table made by this transaction is known made until the update ends:
  // no pass may start again after it, so the inserts go one by one.
  if (together && c.req.hdbc_entry->attr_table_flag)
    if (int drc = defer_inserts(c.req.hdbc_entry, false); !dbx_ok(drc)) return dbx_to_ldap(drc);
  for (const char* m : {"member", "uniquemember"})
    if (attr* a = attr_find(c.e2, m, 0, nullptr))
      if (int rc = add_attribute(c, a, ATTR_ADD_NEW_MEMBERS)) return rc;
  if (attr* a = attr_find(c.e2, "orv-membergroup", 0, nullptr))
    if (int rc = add_attribute(c, a, ATTR_ADD_PLAIN)) return rc;
  if (int rc = group_rows(c)) return rc;
  for (attr* a = c.e2->e_attrs; a; a = a->a_next) {
    asyntaxinfo* info = a->a_info ? a->a_info : ldcf_api_attr_get_info(a->a_type, 0);
    const int wk = info ? info->asi_wellknown : ATTR_WK_NONE;
    if (wk == ATTR_WK_MEMBER || wk == ATTR_WK_UNIQUEMEMBER || wk == ATTR_WK_MEMBERGROUP) continue;
    if (int rc = add_attribute(c, a, ATTR_ADD_PLAIN)) return rc;
  }
  c.req.hdbc_entry->updateInfo->desc_deid = static_cast<SQLINTEGER>(c.eid);
  c.req.hdbc_entry->updateInfo->peid_param = c.parent_held ? static_cast<SQLINTEGER>(c.peid) : -1;
  if (int rc = rdbm_add_to_desc(&c.req)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_back_add: rdbm_add_to_desc failed, rc=%d\n", rc);
    return rc;
  }
  return 0;
}

// The rows, the password-policy state and the change record.
int write_pass(AddCall& c, int pass, int collisions, bool together) {
  int rc = write_rows(c, pass, collisions, together);
  if (rc) return rc;
  const bool state = !c.pwdmods && !c.op->o_repl;
  if (pwdIsPolicyOn() && state) {
    int has = 0;
    pwdCheckForPasswordInEntry(c.e, &has);
    if (has)
      if (int rc = pwdPostaddProcess(&c.req, c.eid, 0, &c.pwdmods)) return rc;
  } else if (c.pwdmods) {
    if (int rc = pwdPostaddProcessPWDMods(&c.req, c.eid, c.pwdmods)) return rc;
  }
  if (c.pwdmods)
    if (int rc = pwdPostaddProcessPWDLockMod(&c.req, c.eid, c.pwdmods)) return rc;
  // The change record: the stored entry with its restricted attributes,
  // and for a writer the password-policy state split out of the entry.
  auto writer = repl_hook<ReplDnEntryHook>(c.be, &ReplInfoCB::addAddChangeEntry);
  if (!c.change && (c.in_txn || (writer && (c.restricted || c.pwdmods)))) {
    if (!(c.change = entry_dup(c.e2, c.ri()))) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_back_add: entry_dup() failed, out of memory\n");
      return RDBM_LDAP_NO_MEMORY;
    }
    if (writer && c.pwdmods) {
      if (int rc = pwdAddPWDAttributestoEntry(c.pwdmods, c.change)) {
        RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_back_add: pwdAddPWDAttributestoEntry() failed, rc=%d\n", rc);
        return rc;
      }
      c.op->o_update_flags |= 0x10;
    }
    if (c.restricted) AddMergeRestrictedAttrs(c.restricted, c.change);
  }
  if (c.in_txn) {
    // The transaction records the added entry when it ends.
    slapi_pblock_set(c.pb, SLAPI_TXN_ADDED_ENTRY, c.change);
  } else if (writer) {
    repl_attach_opattrs(c.pb, c.op, 0);
    if (int rc = writer(c.be, c.conn, c.op, c.ndn(), c.change ? c.change : c.e2)) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_back_add: AddAddChangeEntry failed, rc=%d\n", rc);
      return rc;
    }
  }
  return 0;
}

// The write pass in one database transaction, repeated after a deadlock
// or an EID collision.
int write(AddCall& c) {
  int rc = 0;
  connection_entry* ce = c.req.hdbc_entry;
  bool together = inserts_together(c);
  for (int pass = 0, collisions = 0;; ++pass) {
    if (c.in_txn) savepoint(c);
    // Kept inserts go with the pass's next statement or with the commit.
    const bool kept = together;
    if (kept) defer_inserts(ce, true);
    rc = write_pass(c, pass, collisions, kept);
    if (rc == -1) {
      if (kept) defer_inserts(ce, false);
      ++collisions;
      --pass;
      continue;
    }
    if (c.in_txn && rc) undo_pass(c);
    if (!c.in_txn)
      rc = end_update_attempt(&c.req, c.be, c.conn, rc, "Error - rdbm_back_add: ReplDBTransactDone failed, rc=%d\n");
    if (kept) {
      defer_inserts(ce, false);  // nothing is left: the commit or the rollback took them
      if (rc && deferred_insert_failed(ce)) {
        // A kept insert failed, reported where it was sent rather than
        // where it was made: the pass runs again from the start with each
        // insert answered at once (a deadlock counts as its attempt).
        together = false;
        if (rc != kDeadlock) {
          --pass;
          continue;
        }
      }
    }
    if (rc != kDeadlock || c.in_txn || pass + 1 >= kUpdateAttempts) break;
  }
  if (rc == kDeadlock) rc = 51;
  return rc;
}

void finish(AddCall& c, int& rc) {
  rdbminfo* ri = c.ri();
  if (!ri) return;
  if (rc == 32) matched_dn_for_requester(&c.req, &c.matched);
  release_table_locked_state(ri, c.op, &c.table_locked);
  if (c.req.hdbc_entry && !c.in_txn) release_attr_table_mutex(ri, c.req.hdbc_entry, rc == 0 ? 1 : 2);
  if (rc == 0 && c.be->be_first_rdbm && c.e2 && isAliasObjectClass(c.e2) && !getAliasOptGlobal()) setAliasOptGlobal(1);
  // The entry is written (committed, or kept by the transaction): what
  // follows keeps the store's memory in step and no longer changes the
  // answer.
  if (rc == 0 && !c.handled) {
    if (flush_filter_cache(&ri->fcache))
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_back_add: flush_filter_cache failed, rc=%d\n", 1);
    if (ri->dyn_groups) {
      int changed = 0;
      static_cast<DynamicGroups*>(ri->dyn_groups)->update(c.e2, &changed);
      if (changed && c.in_txn) ri->tran_dyngroups_changed = 1;
    }
    int arc = Add_to_Ref_List(c.be, c.e2, c.in_txn);
    if (arc && arc != 16) RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_back_add: Add_to_Ref_List failed, rc=%d\n", arc);
    if (strcasecmp(c.ndn(), "CN=PWDPOLICY") == 0) {
      pwdSetPolicyInfoFromEntry(c.e2);
      if (c.in_txn) ri->tran_pwdpolicy_changed = 1;
    }
  }
  if (c.e2) rdbm_attr_decode_pwd_secretkey(c.e2, c.be);
  if (rc == 0 && !c.in_txn && !c.handled && c.e2)
    if (int urc = attr_caches_follow_entry(c.be, c.e2, c.parent_held ? c.peid : DN_CACHE_NO_EID, 0))
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_back_add: cache upkeep failed, rc=%d\n", urc);
  if (!c.in_txn && !c.handled && c.cached) entry_cache_release_entry_lock(ri, c.eid, &c.e2, rc != 0);
  if (!c.handled) {
    if (c.parent_held && !c.in_txn) dn_cache_complete_state(c.pndn, add_child_pending, rc != 0, c.peid, ri, c.in_txn);
    if (c.dn_held) {
      dn_cache_complete_state(c.ndn(), add_pending, rc != 0, c.eid, ri, c.in_txn);
      dn_cache_complete_groups(&c.req, rc != 0);
    }
  } else if (c.dn_held) {
    dn_cache_complete_state(c.ndn(), add_pending, rc != 0, c.e->e_id, ri, c.in_txn);
  }
  if (!c.in_txn && !c.handled && c.req.hdbc_entry) give_connection_back_to_pool(ri, c.req.hdbc_entry, c.conn, &c.req, rc);
  // After the commit the post hook; the proxy group follows only an
  // update the hook took.
  bool posted = true;
  if (rc == 0 && !c.handled && !c.in_txn)
    if (auto post = repl_hook<ReplDnEntryHook>(c.be, &ReplInfoCB::addAddChangeEntryPost))
      if (int prc = post(c.be, c.conn, c.op, c.ndn(), c.e)) {
        RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_back_add: AddAddChangeEntryPost failed, rc_replpost=%d\n", prc);
        posted = false;
      }
  if (rc == 0 && !c.handled) {
    if (c.gsl) {
      GSLInfoCB* cb = getGSLInfoCB();
      if (cb) pthread_mutex_lock(&cb->mutex);
      insertGSLEntry(c.gsl);
      c.gsl = nullptr;
      dumpGSLEntry();
      if (cb) pthread_mutex_unlock(&cb->mutex);
      if (c.in_txn) ri->tran_gsl_changed = 1;
    }
    if (c.proxy_kind && posted) {
      if (int prc = AddProxyList(c.e, c.proxy_kind))
        RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_back_add: AddProxyList failed, rc=%d\n", prc);
      else if (c.in_txn)
        ri->tran_proxygroup_changed = 1;
    }
  }
  if (c.gsl) freeGSLEntry(c.gsl);
  if (!c.cached && c.e2) entry_free(c.e2);  // the entry cache owns a cached copy
  c.e2 = nullptr;
  if (c.change) {
    // Slot -36 holds the copy until the transaction has recorded it.
    if (c.in_txn) tran_keep_entry(c.req.hdbc_entry, c.change);
    else entry_free(c.change);
    c.change = nullptr;
  }
  FreeAccessRequestInfoStruct(c.ari);
  FreeAttrStruct(c.restricted);
  FreeAttrStruct(c.system);
  free(c.uuid);
  free(c.pndn);
  free_ldmll(c.pwdmods);
  if (c.parents) {
    grp_list_free(c.parents);
    free(c.parents);
  }
}

}  // namespace

int rdbm_back_add(slapi_pblock* pb) {
  AddCall c;
  c.pb = pb;
  int rc = read_block(c);
  if (rc) return rc;
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "=> rdbm_back_add: Adding entry DN=[%s]\n", c.e->e_dn);
  if (!FillRDBMRequest(&c.req, c.be, c.conn, c.op) || !c.req.hdbc_entry) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_back_add: could not fill RDBMRequest.\n");
    rc = RDBM_LDAP_OTHER;
  } else {
    c.filled = true;
    c.in_txn = c.op->o_txn != 0;
    rc = checks(c);
    if (!rc) rc = states(c);
    if (!rc && !c.handled) rc = prepare(c);
    if (!rc && !c.handled) rc = repl_context_of(c.be, c.op, c.ndn());
    if (!rc && !c.handled)
      if (auto pre = repl_hook<ReplDnEntryHook>(c.be, &ReplInfoCB::addAddChangeEntryPre))
        rc = pre(c.be, c.conn, c.op, c.ndn(), c.e);
    if (!rc && !c.handled) rc = write(c);
  }
  if (!c.filled) {
    if (c.conn && c.conn->c_send_ldap_result) c.conn->c_send_ldap_result(c.conn, c.op, rc, nullptr, nullptr, nullptr);
    return rc;
  }
  const bool handled = c.handled;
  finish(c, rc);
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "<= rdbm_back_add: rc=%d\n", rc);
  if (!handled && rc != 10 && c.conn && c.conn->c_send_ldap_result) {
    if (c.policy_control) {
      BerElement* ber = nullptr;
      if (c.pwd_code && pwdCreatePolicyBer(&ber, c.pwd_code, c.pwd_value) == 0) pwdUpdateControlsInOp(c.op, &ber);
    }
    c.conn->c_send_ldap_result(c.conn, c.op, rc, rc == 32 ? c.matched : nullptr, rc == 65 ? c.text : nullptr,
                               nullptr);
  }
  free(c.matched);
  free(c.text);
  return rc;
}
