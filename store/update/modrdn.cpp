/*
 * modrdn.cpp - the store's modify-DN operation.
 *
 * A leaf gets a new RDN, keeps or loses its old RDN values, and may move
 * under a new superior of the same back end. The four DN states are taken
 * in the fixed order of modrdn_states; in one database transaction the
 * access check (which also re-points the moved subtree's ACL sources),
 * the RDN value rows, the entry row, the descendant rows of a move and
 * every group value naming the entry are written; a deadlock repeats the
 * work (five attempts). The entry keeps its EID.
 *
 * Groups only (an administrator's control): only the group values naming
 * the old DN are renamed; the entry is neither read nor reserved nor
 * written, and it need not even be held here.
 */
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "platform/host/include/host_connection.h"
#include "platform/host/include/ldcf_api.h"
#include "platform/host/include/plugapi.h"
#include "platform/host/include/srv_mods.h"
#include "platform/host/include/srvutil.h"
#include "store/access/include/acl.h"
#include "store/access/include/acl_eval.h"
#include "store/access/include/matched_dn.h"
#include "store/core/include/dbx.h"
#include "store/core/include/entry_rows.h"
#include "platform/host/include/host_operation.h"
#include "store/core/include/opattrs.h"
#include "store/update/include/admin_groups.h"
#include "store/core/include/pool.h"
#include "store/core/include/rdbm_debug.h"
#include "store/core/include/rdbm_slots.h"
#include "store/core/include/tran_completion.h"
#include "store/search/include/attr_cache.h"
#include "store/search/include/dn_cache.h"
#include "store/search/include/entry_cache.h"
#include "store/search/include/filter_cache.h"
#include "store/search/include/referral_list.h"
#include "store/search/include/search_core.h"
#include "store/update/include/attr_values.h"
#include "store/update/include/dyn_groups.h"
#include "store/update/include/entry_rewrite.h"
#include "store/update/include/group_refs.h"
#include "store/update/include/modrdn_states.h"
#include "store/update/include/update_common.h"
#include "support/include/catmsg.h"
#include "support/include/strfmt.h"

namespace {


struct Names {
  std::string target, targetParent, newRdn, newParent, newDn, newNdn;
};

std::string norm(const char* dn, int* rc) {
  ldap_escDN* n = dn ? dn_normalize_esc(dn) : nullptr;
  std::string out;
  if (!n) *rc = RDBM_LDAP_NO_MEMORY;
  else if (n->errcode) *rc = n->errcode;
  else out = n->ndn;
  free_ldap_escDN(&n);
  return out;
}

// The server and the store find these entries by their names: they keep
// them, and no entry may take one of them over by a rename.
const char* const kFixedNames[] = {"CN=PROXYGROUP,CN=LOCALHOST", "CN=PROXYGROUP,CN=ORVPOLICIES",
                                   "CN=UNIQUEATTRIBUTES,CN=LOCALHOST", "CN=UNIQUEATTRIBUTES,CN=ORVPOLICIES",
                                   "CN=AUDIT,CN=LOCALHOST"};

bool fixed_name(const char* ndn) {
  for (const char* f : kFixedNames)
    if (!strcasecmp(ndn, f)) return true;
  return false;
}

int capabilities_entry(const char* ndn, int* is, const char* trace) {
  ldap_escDN* esc = nullptr;
  int rc = is_capabilities_rdn(&esc, ndn, is, 0);
  if (rc) RDBM_DEBUG(RDBM_LEVEL_ERROR, trace, rc);
  return rc;
}

}  // namespace

// Whether the entry old_ndn may be renamed to new_ndn: 0, 50 or 53 for the
// global administration group, 64 for the names the server relies on.
// The user messages carry the DNs as given. (The password policy entry is
// kept too, as the delete keeps it: the policy is read by that name.)
int check_allowed_dn(const char* old_ndn, const char* old_dn, const char* new_ndn, const char* new_dn, Operation* op) {
  const bool admin = op && (op->o_user_type & 4);
  if (!strcasecmp(old_ndn, "CN=LOCALHOST") || !strcasecmp(old_ndn, "CN=CRYPTO,CN=LOCALHOST") ||
      !strcasecmp(old_ndn, "CN=PWDPOLICY") || fixed_name(old_ndn)) {
    PrintMessage(2, 2, 48, old_dn);
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - check_allowed_dn: trying to rename entry %s not allowed.\n", old_dn);
    return 64;
  }
  if (!strcasecmp(old_ndn, kGlobalAdminGroupNdn)) {
    PrintMessage(2, 2, 48, old_dn);
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - check_allowed_dn: attempt to rename global admin group not allowed.\n");
    return admin ? 53 : 50;
  }
  int is = 0;
  if (int rc = capabilities_entry(old_ndn, &is, "Error - check_allowed_dn: is_capabilities_rdn failed rc=%d.\n"))
    return rc;
  if (is) {
    PrintMessage(2, 2, 48, old_dn);
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - check_allowed_dn: the entry has an rdn of cn=orv-capabilities.\n");
    return 64;
  }
  if (!strcasecmp(new_ndn, "CN=CRYPTO,CN=LOCALHOST") || fixed_name(new_ndn)) {
    PrintMessage(2, 2, 49, new_dn);
    return 64;
  }
  if (!strcasecmp(new_ndn, kGlobalAdminGroupNdn)) {
    PrintMessage(2, 2, 49, new_dn);
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - check_allowed_dn: attempt to rename to global admin group not allowed.\n");
    return admin ? 53 : 50;
  }
  if (int rc = capabilities_entry(new_ndn, &is, "Error - check_allowed_dn: is_capabilities_rdn new failed rc=%d.\n"))
    return rc;
  if (is) {
    PrintMessage(2, 2, 49, new_dn);
    return 64;
  }
  return 0;
}

namespace {

// The new DN as the entry will show it: the new RDN over the new superior
// as the client spelled it, or over the parent as the entry's stored DN
// spells it (the normalised names are for look-ups only).
std::string shown_dn(_Backend* be, const char* new_rdn, const char* new_superior, const char* stored_dn) {
  std::string parent;
  if (new_superior) {
    parent = new_superior;
  } else if (char* p = dn_parent_norm(be, stored_dn)) {
    parent = p + strspn(p, " ");
    free(p);
  }
  return parent.empty() ? std::string(new_rdn) : std::string(new_rdn) + "," + parent;
}

// The AVAs of a DN's first RDN (types and values as given).
std::vector<std::pair<std::string, std::string>> first_rdn(const char* dn) {
  std::vector<std::pair<std::string, std::string>> out;
  ldap_escDN* n = dn_normalize_esc(dn);
  if (n && n->errcode == 0 && n->elems)
    for (int i = 0; i < n->elems->ava_count; ++i) out.emplace_back(n->elems->avas[i].type, n->elems->avas[i].value);
  free_ldap_escDN(&n);
  return out;
}

int children_of(_RDBMRequest* req, uint32_t eid, SQLINTEGER* count) {
  char sql[512];
  wev_snprintf(sql, sizeof sql, "SELECT COUNT(*) FROM %s WHERE PEID = ? FOR FETCH ONLY",
               rdbm_info(req->be)->sys_tables[RDBM_SYS_LDAP_ENTRY]);
  SQLHSTMT st = SQL_NULL_HSTMT;
  SQLINTEGER param = static_cast<SQLINTEGER>(eid), ind = 0;
  int rc = DBXAllocStmt(req->hdbc_entry->hdbc, &st);
  if (dbx_ok(rc)) rc = DBXPrepare(st, reinterpret_cast<SQLCHAR*>(sql), SQL_NTS);
  if (dbx_ok(rc)) rc = DBXBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &param, 0, nullptr);
  if (dbx_ok(rc)) rc = DBXBindCol(st, 1, SQL_C_LONG, count, 0, &ind);
  if (dbx_ok(rc)) rc = DBXExecute(st);
  if (dbx_ok(rc)) rc = DBXFetch(st);
  if (st) DBXFreeStmt(st, SQL_DROP);
  return dbx_ok(rc) ? 0 : dbx_to_ldap(rc);
}

// The value of type in e that equals v (case-blind), or -1.
bool has_value(entry* e, const std::string& type, const std::string& v) {
  attr* a = attr_find(e, type.c_str(), 0, nullptr);
  for (berval** p = a ? a->a_vals : nullptr; p && *p; ++p)
    if (strcasecmp((*p)->bv_val, v.c_str()) == 0) return true;
  return false;
}

// The new RDN values into the entry and their rows; the old ones out when
// asked.
int rdn_values(_RDBMRequest* req, entry* e, const char* old_dn, const char* new_rdn, int delete_old,
               attrstruct** written) {
  const auto next = first_rdn(new_rdn);
  if (next.empty()) return 34;
  for (const auto& [type, v] : next) {
    asyntaxinfo* info = ldcf_api_attr_get_info(type.c_str(), 0);
    if (!info) return 17;
    if (int rc = AddAttribute(written, type.c_str(), nullptr, ACL_MODE_ADD, static_cast<unsigned>(info->asi_access_class),
                              info, 1))
      return rc;
    if (has_value(e, type, v)) continue;
    berval bv{static_cast<ber_len_t>(v.size()), const_cast<char*>(v.c_str())};
    berval* vals[] = {&bv, nullptr};
    if (attr_merge(e, type.c_str(), vals, 1, 0, info)) return RDBM_LDAP_NO_MEMORY;
    if (int rc = create_one_attribute_table(rdbm_info(req->be), req, info, type.c_str())) return rc;
    if (int rc = rdbm_attr_add_values(req, type.c_str(), e->e_id, vals, ATTR_ADD_PLAIN, e->e_ndn, info, nullptr))
      return rc;
  }
  if (!delete_old) return 0;
  for (const auto& [type, v] : first_rdn(old_dn)) {
    bool kept = false;
    for (const auto& [nt, nv] : next) kept |= strcasecmp(nt.c_str(), type.c_str()) == 0 && strcasecmp(nv.c_str(), v.c_str()) == 0;
    if (kept || !has_value(e, type, v)) continue;
    asyntaxinfo* info = ldcf_api_attr_get_info(type.c_str(), 0);
    berval bv{static_cast<ber_len_t>(v.size()), const_cast<char*>(v.c_str())};
    berval* vals[] = {&bv, nullptr};
    LDAPMod m{LDAP_MOD_DELETE | LDAP_MOD_BVALUES, const_cast<char*>(type.c_str()), {nullptr}, nullptr};
    m.mod_bvalues = vals;
    delete_values_from_entry(e, &m);
    int rc = rdbm_attr_del_value(req, type.c_str(), e->e_id, vals, info, nullptr);
    if (rc && rc != 16) return rc;
    if (int arc = AddAttribute(written, type.c_str(), nullptr, ACL_MODE_DELETE_VALUES,
                               static_cast<unsigned>(info ? info->asi_access_class : ACL_CLASS_NORMAL), info, 1))
      return arc;
  }
  return 0;
}

}  // namespace

int rdbm_back_modrdn(slapi_pblock* pb) {
  _Backend* be = nullptr;
  Connection* conn = nullptr;
  Operation* op = nullptr;
  char *dn = nullptr, *ndn = nullptr, *newrdn = nullptr, *newsuperior = nullptr;
  int deloldrdn = 0;
  if (slapi_pblock_get(pb, SLAPI_BACKEND, &be) || slapi_pblock_get(pb, SLAPI_CONNECTION, &conn) ||
      slapi_pblock_get(pb, SLAPI_OPERATION, &op) || slapi_pblock_get(pb, SLAPI_MODRDN_TARGET, &dn) ||
      slapi_pblock_get(pb, SLAPI_TARGET_DN, &ndn) || slapi_pblock_get(pb, SLAPI_MODRDN_NEWRDN, &newrdn) ||
      slapi_pblock_get(pb, SLAPI_MODRDN_DELOLDRDN, &deloldrdn) ||
      slapi_pblock_get(pb, SLAPI_MODRDN_NEWSUPERIOR, &newsuperior) || !be || !op || !ndn || !newrdn ||
      !rdbm_info(be)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_back_modrdn_internal: slapi_pblock_get failed rc=%d.\n", 1);
    return RDBM_LDAP_OTHER;
  }
  rdbminfo* ri = rdbm_info(be);
  _RDBMRequest req{};
  const bool in_txn = op->o_txn != 0;
  int rc = 0;
  char* why = nullptr;  // what a schema refusal says to the client
  Names n;
  ModrdnStates s;
  std::vector<uint32_t> changed;
  entry* e = nullptr;
  bool locked = false;
  int table_locked = 0;
  if (!FillRDBMRequest(&req, be, conn, op) || !req.hdbc_entry) rc = RDBM_LDAP_OTHER;
  LDAPControl** ctrls = nullptr;
  if (slapi_pblock_get(pb, SLAPI_REQCONTROLS, &ctrls)) ctrls = nullptr;  // may be unset
  int group_mode = 0;
  if (!rc) rc = checked_group_control_mode(op, ctrls, &group_mode);
  const bool groups_only = group_mode == 1;
  bool wrong_suffix = false;  // the new DN under another back end's suffix
  if (!rc) {
    n.target = ndn;
    char* parent = nullptr;
    if (dn_get_parent_norm(be, ndn, &parent, 0) == 0 && parent) n.targetParent = parent;
    free(parent);
    n.newParent = newsuperior ? norm(newsuperior, &rc) : n.targetParent;
    n.newDn = n.newParent.empty() ? std::string(newrdn) : std::string(newrdn) + "," + n.newParent;
    if (!rc) n.newNdn = norm(n.newDn.c_str(), &rc);
  }
  const bool moving = !rc && n.newParent != n.targetParent;
  // The new DN must stay in this back end: under another one's suffix it
  // is refused, under none it has no parent to go to. (This back end's own
  // suffixes count as its own also before the host has listed it.)
  std::string noSuffix;
  if (!rc && moving) {
    _Backend* owner = select_backend_opt(n.newNdn.c_str());
    bool own = owner == be;
    for (char** sfx = be->be_suffix; !own && !owner && sfx && *sfx; ++sfx)
      own = dn_issuffix_norm(n.newNdn.c_str(), *sfx) != 0;
    if (!owner && !own) {
      noSuffix = n.newParent.empty() ? n.newNdn : n.newParent;
      rc = 32;
    } else if (!own) {
      rc = 53;
      wrong_suffix = true;
    }
  }
  if (!rc) rc = check_allowed_dn(ndn, dn ? dn : ndn, n.newNdn.c_str(), n.newDn.c_str(), op);
  // No entry to take the spelling from: the target's as the client gave it.
  if (!rc && groups_only && dn) n.newDn = shown_dn(be, newrdn, newsuperior, dn);
  // A supplier's rename keeps the supplier's modifier and time, as its
  // add and modify do; others may not set them.
  if (LDAPControl** found = rc ? nullptr : rdbm_find_control(ctrls, RDBM_OPATTRS_CONTROL)) {
    if (!op->o_repl && !op->o_admin_group_mark && !(op->o_user_type & 4))
      rc = 50;
    else
      rc = setOpAttribsInOperationFromControls(op, *found);
  }
  if (!rc && !op->o_modifiers_name) rc = setOpAttribsInOperation(op, OP_TAG_MODIFY);
  if (!rc && !groups_only) {
    s.target = n.target.data();
    s.target_parent = moving && !n.targetParent.empty() ? n.targetParent.data() : nullptr;
    s.new_dn = n.newNdn.data();
    s.new_parent = moving && !n.newParent.empty() ? n.newParent.data() : nullptr;
    rc = request_dn_state(&req, s);
    if (rc == 32 && s.failed && s.failed == s.target) {
      const bool v3 = !conn || conn->c_version >= 3;
      if (v3 && scan_ref_list_v3(be, conn, op, ndn, -1, nullptr, 0xa0) == 10) rc = 10;
    }
  }
  SQLINTEGER kids = 0;
  if (!rc && !groups_only && (rc = children_of(&req, static_cast<uint32_t>(s.target_eid), &kids)) == 0 && kids > 0) rc = 66;
  if (!rc && !groups_only) {
    EntryCacheOptions o;
    o.backend = ri;
    o.txnFlag = in_txn;
    rc = entry_cache_get_entry(static_cast<uint32_t>(s.target_eid), &req, &e, ENTRY_WRITE_LOCK, o);
    locked = rc == 0 && e;
    if (!rc) n.newDn = shown_dn(be, newrdn, newsuperior, e->e_dn);
  }
  if (!rc) rc = repl_context_of(be, op, ndn);
  if (!rc)
    if (auto pre = repl_hook<ReplModRdnPostHook>(be, &ReplInfoCB::addModRdnChangeEntryPre))
      rc = pre(be, conn, op, ndn, deloldrdn, newrdn, n.newNdn.c_str(), e);
  for (int attempt = 0; !rc; ++attempt) {
    attrstruct* written = nullptr;
    accessrequestinfo* ari = nullptr;
    changed.clear();
    if (!groups_only) rc = CreateAccessRequestStruct(&ari);
    if (!rc && e) {
      ari->targeteid = static_cast<int>(s.target_eid);
      ari->targetdn = e->e_ndn;
      ari->parenteid = moving ? static_cast<int>(s.new_parent_eid) : -1;
      ari->req = &req;
      ari->entry_ = e;
      ari->newdn = dn_normalize_esc(n.newDn.c_str());
      rc = set_access_req_info_vals(ari, op);
    }
    if (!rc && e) rc = rdn_values(&req, e, e->e_dn, newrdn, deloldrdn, &written);
    if (!rc && e) rc = ProcessAcls(ari, moving ? ACL_OP_MODDN_MOVE : ACL_OP_MODDN, written, nullptr, e);
    if (!rc && e) {
      // A group whose members live in its tables only has them for the
      // check (placeholders, taken out again).
      int fakeMember = 0, fakeUnique = 0;
      rc = add_fake_members(e, &fakeMember, &fakeUnique);
      free(why);  // an earlier attempt's
      why = nullptr;
      if (!rc)
        if (int check = ldcf_api_schema_check_why(e, nullptr, 0, &why)) rc = schema_result(check);
      if (int frc = remove_fake_members(e, fakeMember, fakeUnique); frc && !rc) rc = frc;
    }
    if (!rc) set_table_locked_state(ri, &table_locked);
    if (!rc && e) {
      req.hdbc_entry->updateInfo->peid_param = moving ? static_cast<SQLINTEGER>(s.new_parent_eid) : -1;
      int executed = 0, with_creator = 0;
      std::string newdn = n.newDn;
      rc = bind_and_execute(e, op, ri, req.hdbc_entry, n.newNdn.data(), newdn.data(), &executed, &with_creator,
                            moving ? n.newParent.data() : nullptr);
    }
    if (!rc && e && moving) {
      updateStruct* u = req.hdbc_entry->updateInfo;
      u->desc_deid_param = static_cast<SQLINTEGER>(s.target_eid);
      rc = rdbm_delete_from_desc(&req);
      u->desc_deid = static_cast<SQLINTEGER>(s.target_eid);
      u->peid_param = static_cast<SQLINTEGER>(s.new_parent_eid);
      if (!rc) rc = rdbm_add_to_desc(&req);
    }
    // The groups get the new DN as the client wrote it (their tables keep
    // its normal form beside).
    if (!rc && op->o_flags[0] != 2)
      rc = groups_only ? replace_group_refs(&req, n.target.c_str(), n.newDn.c_str(), DN_CACHE_NO_EID, &changed, true)
                       : replace_group_refs(&req, n.target.c_str(), n.newDn.c_str(),
                                            static_cast<uint32_t>(s.target_eid), &changed);
    // Outside a transaction the change writer records the rename in this
    // database transaction.
    if (!rc && !in_txn)
      if (auto writer = repl_hook<ReplModRdnHook>(be, &ReplInfoCB::addModRdnChangeEntry)) {
        repl_attach_opattrs(pb, op, 2);
        if ((rc = writer(be, conn, op, dn, deloldrdn, newrdn, n.newDn.c_str(), newsuperior, e)))
          RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_back_modrdn_internal: AddModRdnChangeEntry failed rc=%d.\n", rc);
      }
    if (ari) {
      free_ldap_escDN(&ari->newdn);
      FreeAccessRequestInfoStruct(ari);
    }
    FreeAttrStruct(written);
    if (!in_txn)
      rc = end_update_attempt(&req, be, conn, rc, "Error: rdbm_back_modrdn_internal: ReplDBTransactDone failed. rc=%d\n");
    if (rc != kDeadlock || in_txn || attempt + 1 >= kUpdateAttempts) break;
    if (groups_only) {
      rc = 0;
      continue;
    }
    // The entry in memory took this attempt's changes: read it again.
    entry_cache_release_entry_lock(ri, static_cast<uint32_t>(s.target_eid), &e, 1);
    locked = false;
    EntryCacheOptions o;
    o.backend = ri;
    if ((rc = entry_cache_get_entry(static_cast<uint32_t>(s.target_eid), &req, &e, ENTRY_WRITE_LOCK, o))) break;
    locked = true;
  }
  if (rc == kDeadlock) rc = 51;
  // The new DN (and the renamed entry) for the post-operation plug-ins and,
  // inside a transaction, for its record. Outside one the host frees both
  // copies when the operation ends; the entry goes along there only without
  // a change writer, which has recorded the rename already. Inside one the
  // transaction keeps both (it records the rename when it ends, after this
  // call's names are gone and the cached entry may have left the cache)
  // and frees them at its end.
  if (rc == 0) {
    const bool keep_entry =
        e && (in_txn || !repl_hook<ReplModRdnHook>(be, &ReplInfoCB::addModRdnChangeEntry));
    entry* renamed = keep_entry ? entry_dup(e, ri) : nullptr;
    char* new_dn = strdup(n.newDn.c_str());
    if (!new_dn || (keep_entry && !renamed)) {
      if (renamed) entry_free(renamed);
      free(new_dn);
      rc = RDBM_LDAP_NO_MEMORY;
    } else {
      if (in_txn) {
        if (renamed) tran_keep_entry(req.hdbc_entry, renamed);
        tran_keep_text(req.hdbc_entry, new_dn);
      }
      slapi_pblock_set(pb, SLAPI_TXN_MODRDN_ENTRY, renamed);
      slapi_pblock_set(pb, SLAPI_TXN_NEW_DN, new_dn);
    }
  }
  // The rename is written: what follows keeps memory in step and no longer
  // changes the answer.
  if (rc == 0) {
    // Groups only with no group naming the DN changed nothing searches see.
    if ((!groups_only || !changed.empty()) && flush_filter_cache(&ri->fcache))
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_back_modrdn_internal: flush_filter_cache failed\n");
    hand_changed_groups(pb, &req, changed, in_txn);
    for (uint32_t g : changed) {
      entry* cached = nullptr;
      entry_cache_release_entry_lock(ri, g, &cached, 1);
    }
    if (auto* reg = e ? rdbm_dyn_groups(be) : nullptr) {
      ldap_escDN* parsed = dn_normalize_esc(n.newDn.c_str());
      int ch = 0;
      reg->modrdn(s.target_eid, parsed, &ch);
      free_ldap_escDN(&parsed);
      if (ch && in_txn) ri->tran_dyngroups_changed = 1;
    }
    if (e) {
      Delete_from_Ref_List(be, e, in_txn);
      int arc = Add_to_Ref_List(be, e, in_txn);
      if (arc && arc != 16)
        RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_back_modrdn_internal: Add_to_Ref_List failed rc=%d.\n", arc);
    }
    if (e && !in_txn)
      if (int urc = attr_caches_follow_entry(be, e, moving ? s.new_parent_eid : DN_CACHE_NO_EID, moving ? 2 : 3))
        RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_back_modrdn_internal: cache upkeep failed rc=%d.\n", urc);
  }
  if (rc == 0 && !in_txn && (e || groups_only))
    if (auto post = repl_hook<ReplModRdnPostHook>(be, &ReplInfoCB::addModRdnChangeEntryPost))
      if (int prc = post(be, conn, op, ndn, deloldrdn, newrdn, n.newDn.c_str(), e))
        RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_back_modrdn_internal: AddModRdnChangeEntryPost failed rc3=%d.\n", prc);
  release_table_locked_state(ri, op, &table_locked);
  // A failed rename leaves a changed entry in memory: the cache drops it.
  if (locked) entry_cache_release_entry_lock(ri, static_cast<uint32_t>(s.target_eid), &e, rc != 0 ? 1 : 0);
  if (req.hdbc_entry) complete_dn_state(&req, rc != 0, s);
  if (rc == 32) matched_dn_for_requester(&req, &s.matched);
  if (req.hdbc_entry && !in_txn) give_connection_back_to_pool(ri, req.hdbc_entry, conn, &req, rc);
  if (wrong_suffix && conn && conn->c_send_ldap_result) {
    conn->c_send_ldap_result(conn, op, rc, nullptr, const_cast<char*>("Cannot move entry to that suffix"), nullptr);
  } else if (!noSuffix.empty() && conn && conn->c_send_ldap_result) {
    conn->c_send_ldap_result(conn, op, rc, nullptr, noSuffix.data(), nullptr);
  } else if (rc != 10 && conn && conn->c_send_ldap_result) {
    conn->c_send_ldap_result(conn, op, rc, rc == 32 ? s.matched : nullptr, rc == 65 ? why : nullptr, nullptr);
  }
  free(s.matched);
  free(why);
  return rc;
}
