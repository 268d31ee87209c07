/*
 * modify.cpp - the store's modify operation.
 *
 * One modify, in order: the DN's modify state, the entry write-locked from
 * the entry cache, the replication-conflict decision, the split of the
 * request into ACL modifications (written by the access check's upkeep)
 * and ordered attribute modifications, the change in memory, the schema
 * check, the entry row and the value tables, commit or rollback, then the
 * caches and the host's registries. A failure rolls the database back and
 * drops the changed entry from the cache, so that nothing of it remains.
 * A deadlock is answered with its mapped code: only the add repeats its
 * work.
 */
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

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
#include "store/core/include/tran_completion.h"
#include "store/core/include/dbx.h"
#include "platform/host/include/host_operation.h"
#include "store/core/include/opattrs.h"
#include "store/core/include/pool.h"
#include "store/core/include/rdbm_debug.h"
#include "store/core/include/rdbm_slots.h"
#include "store/core/include/startup.h"
#include "store/core/include/tables.h"
#include "store/core/include/unique_attrs.h"
#include "store/search/include/attr_cache.h"
#include "store/search/include/dn_cache.h"
#include "store/search/include/entry_cache.h"
#include "store/search/include/filter_cache.h"
#include "store/search/include/referral_list.h"
#include "store/update/include/add_split.h"
#include "store/update/include/admin_groups.h"
#include "store/update/include/attr_values.h"
#include "store/update/include/dyn_groups.h"
#include "store/update/include/entry_rewrite.h"
#include "store/update/include/group_ri.h"
#include "store/update/include/modify_conflict.h"
#include "store/update/include/ordered_mods.h"
#include "store/update/include/pwd_values.h"
#include "store/update/include/update_common.h"
#include "support/include/catmsg.h"

namespace {

constexpr char kPwdPolicyControl[] = "1.3.6.1.4.1.42.2.27.8.5.1";
constexpr char kRefreshControl[] = "1.3.6.1.4.1.32473.1.10.24";

// Everything one call holds, released in one place.
struct ModifyCall {
  slapi_pblock* pb = nullptr;
  _Backend* be = nullptr;
  Connection* conn = nullptr;
  Operation* op = nullptr;
  char* ndn = nullptr;
  LDAPMod* mods = nullptr;
  LDAPControl** ctrls = nullptr;
  int manage_dsa_it = 0;
  entry* add_entry = nullptr;

  _RDBMRequest req{};
  uint32_t eid = DN_CACHE_NO_EID;
  entry* e = nullptr;
  bool state_taken = false, fetched = false, policy_control = false, refresh = false, in_txn = false;
  int table_locked = 0;
  int table_state = 0;
  char* matched = nullptr;
  char* text = nullptr;  // what a refusal says to the client, when it says more than its code
  OrderedMods *general = nullptr, *member = nullptr, *unique = nullptr, *group = nullptr;
  LDAPMod* acl_mods = nullptr;  // taken out of the request list, given back at the end
  LDAPMod* pwd_copy = nullptr;
  LDAPMod* pwd_state = nullptr;  // policy state attributes, taken out of the request list
  LDAPMod* pwd_lock = nullptr;
  int pwd_code = 0, pwd_value = 0;
  int fake_member = 0, fake_unique = 0;
  int proxy_kind = 0;
  GSLEntry* gsl = nullptr;
  int ejx_domain_before = 0, ejx_domain_after = 0;
  int ua_kind = 0;                     // 1 the LOCALHOST list, 2 the ORVPOLICIES list
  std::vector<std::string> ua_names;   // the entry's unique types after the change
  bool ua_processed = false;
  entry* displaced = nullptr;  // a replicated add's target as it was, for the lost-and-found log
  // The target as stored before a password change: the policy checks the
  // new password against its current one and records that one in the
  // history, so it must not see the change applied.
  entry* before = nullptr;

  bool is_add() const { return op && op->o_tag == OP_TAG_ADD; }
};

bool has_values(const LDAPMod* m) { return m->mod_bvalues && m->mod_bvalues[0]; }

int read_block(slapi_pblock* pb, ModifyCall& c) {
  if (slapi_pblock_get(pb, SLAPI_BACKEND, &c.be) || slapi_pblock_get(pb, SLAPI_CONNECTION, &c.conn) ||
      slapi_pblock_get(pb, SLAPI_OPERATION, &c.op) || slapi_pblock_get(pb, SLAPI_TARGET_DN, &c.ndn) ||
      slapi_pblock_get(pb, SLAPI_MODIFY_MODS, &c.mods))
    return RDBM_LDAP_OTHER;
  // A request without controls may leave their slot unset.
  if (slapi_pblock_get(pb, SLAPI_REQCONTROLS, &c.ctrls)) c.ctrls = nullptr;
  int mdsa = 0;  // an int slot: read into an int
  if (slapi_pblock_get(pb, SLAPI_MANAGEDSAIT, &mdsa) == 0) c.manage_dsa_it = mdsa;
  if (c.op && c.op->o_tag == OP_TAG_ADD && slapi_pblock_get(pb, SLAPI_ADD_ENTRY, &c.add_entry)) return RDBM_LDAP_OTHER;
  return 0;
}

// Targets the store itself keeps: cn=localhost takes only ACL changes, the
// key entry none.
int protected_target(const ModifyCall& c) {
  const char* ndn = c.ndn ? c.ndn : "";
  if (strcasecmp(ndn, "CN=CRYPTO,CN=LOCALHOST") == 0) return 64;
  if (strcasecmp(ndn, "CN=LOCALHOST") == 0)
    for (LDAPMod* m = c.mods; m; m = m->mod_next)
      if (!m->mod_type || strcasecmp(m->mod_type, "aclentry") != 0) return 64;
  return 0;
}

// The requester's access for every modification, and the filing of the
// non-ACL ones into the four ordered lists. The ACL and owner
// modifications move from the request list to acl_mods (the access
// check's upkeep writes their tables).
int SeparateModsAndCheckACLs(ModifyCall& c) {
  accessrequestinfo* ari = nullptr;
  if (int rc = CreateAccessRequestStruct(&ari)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - SeparateModsAndCheckACLs: CreateAccessRequestStruct(rc=%d)\n", rc);
    return rc;
  }
  attrstruct *acl_attrs = nullptr, *other_attrs = nullptr;
  int rc = 0;
  LDAPMod** link = &c.mods;
  LDAPMod** acl_tail = &c.acl_mods;
  while (*link && !rc) {
    LDAPMod* m = *link;
    const int op = m->mod_op & ~LDAP_MOD_BVALUES;
    int kind = op == LDAP_MOD_ADD ? ACL_MODE_ADD
               : op == LDAP_MOD_DELETE ? (has_values(m) ? ACL_MODE_DELETE_VALUES : ACL_MODE_DELETE)
               : op == LDAP_MOD_REPLACE ? ACL_MODE_REPLACE
                                        : -1;
    if (kind < 0) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - SeparateModsAndCheckACLs: found an undefined modtype \"%d\"\n", op);
      rc = 2;
      break;
    }
    asyntaxinfo* info = attr_get_info(m->mod_type);
    if (!info) {
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "SeparateModsAndCheckACLs: couldn't find attribute %s \n", m->mod_type);
      PrintMessage(RDBM_CATALOG, 2, 50, m->mod_type);
      rc = 16;
      break;
    }
    if (getAttrinfoPasswordType(info)) c.op->o_update_flags |= 0x08;
    if (info->asi_wellknown == ATTR_WK_ENTRYUUID && op != LDAP_MOD_DELETE) {
      const bool allowed = c.op->o_repl || c.op->o_admin_group_mark;
      if (!allowed || !has_values(m)) {
        rc = 50;
        break;
      }
      if (m->mod_bvalues[1]) {
        RDBM_DEBUG(RDBM_LEVEL_ERROR, "SeparateModsAndCheckACLs: more than one entry UUID for %s\n", c.ndn);
        rc = 65;
        break;
      }
      if (validate_entryUUID(m->mod_bvalues[0]->bv_val, static_cast<int>(m->mod_bvalues[0]->bv_len))) {
        rc = 21;
        break;
      }
    }
    const unsigned cls = static_cast<unsigned>(info->asi_access_class);
    if (cls == ACCESS_SYSTEM) {
      rc = 50;
      break;
    }
    if (cls == ACCESS_RESTRICTED) {
      if (has_values(m)) {
        for (berval** v = m->mod_bvalues; *v && !rc; ++v)
          rc = AddAttribute(&acl_attrs, m->mod_type, (*v)->bv_val, kind, cls, info, 0);
      } else {
        rc = AddAttribute(&acl_attrs, m->mod_type, nullptr, kind, cls, info, 0);
      }
      // The request list gives the modification up to the ACL list.
      *link = m->mod_next;
      m->mod_next = nullptr;
      *acl_tail = m;
      acl_tail = &m->mod_next;
      continue;
    }
    // New values hold to their syntax here: a group's member values never
    // reach the entry's own check.
    if (op != LDAP_MOD_DELETE && has_values(m))
      for (berval** v = m->mod_bvalues; *v && !rc; ++v) rc = value_check_syntax(info, *v);
    if (rc) break;
    rc = AddAttribute(&other_attrs, m->mod_type, nullptr, kind, cls, info, 1);
    if (!rc) rc = insert_mod(&c.general, &c.member, &c.unique, &c.group, m, info, m->mod_type, nullptr, op);
    link = &m->mod_next;
  }
  if (!rc) {
    ari->targeteid = static_cast<int>(c.eid);
    ari->targetdn = c.e->e_ndn;
    ari->req = &c.req;
    ari->entry_ = c.e;
    if ((rc = set_access_req_info_vals(ari, c.op))) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - SeparateModsAndCheckACLs: => set_access_req_info_vals failed!\n");
    } else if ((rc = ProcessAcls(ari, c.is_add() ? ACL_OP_RESTRICTED : ACL_OP_MODIFY, acl_attrs, other_attrs,
                                 c.e))) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - SeparateModsAndCheckACLs: ProcessAcls returned unsuccessful (rc=%d)\n",
                 rc);
    }
  }
  FreeAttrStruct(acl_attrs);
  FreeAttrStruct(other_attrs);
  ari->targetdn = nullptr;
  FreeAccessRequestInfoStruct(ari);
  return rc;
}

// The ACL modifications back at the end of the request list.
void join_mods(ModifyCall& c) {
  LDAPMod** tail = &c.mods;
  while (*tail) tail = &(*tail)->mod_next;
  *tail = c.acl_mods;
  c.acl_mods = nullptr;
}

bool any_ordered(const ModifyCall& c) { return c.general || c.member || c.unique || c.group; }

// Replicated modify: 0 apply, 82 discard (success, nothing written), or
// the refusal.
int replicated_conflict(ModifyCall& c) {
  int all_replaced = 0;
  bool exempt = false;
  if (!g_repl_conflict_res_for_groups && !is_conflict_res_reqd(c.e, c.mods, &all_replaced)) {
    c.op->o_no_conflict = 1;
    exempt = true;
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "rdbm_back_modify: conflict resolution for groups is evaluated to FALSE.\n");
  } else if (c.mods && !c.mods->mod_next && c.mods->mod_type && strcasecmp(c.mods->mod_type, "PWDFAILURETIME") == 0) {
    free(c.op->o_modify_timestamp);
    if (!(c.op->o_modify_timestamp = strdup(c.e->e_modify_ts))) return RDBM_LDAP_NO_MEMORY;
    return 0;
  } else if (!c.op->o_no_conflict) {
    int rc = resolve_modify_conflict(c.be, c.conn, c.op, c.e);
    if (rc == MODIFY_CONFLICT_REFRESH) c.refresh = true;
    return rc;
  } else {
    exempt = true;
  }
  if (exempt) {
    if (compare_timestamp_strs(c.op->o_modify_timestamp, c.e->e_modify_ts) > 0) {
      free(c.op->o_modify_timestamp);
      if (!(c.op->o_modify_timestamp = strdup(c.e->e_modify_ts))) {
        RDBM_DEBUG(RDBM_LEVEL_ERROR, "rdbm_back_modify: could not allocate memory for op->o_op_attrs.op_modify_time\n");
        return RDBM_LDAP_NO_MEMORY;
      }
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "rdbm_back_modify:No conflict resolution for groups,set group timestamp.\n");
    }
    if (all_replaced)
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "rdbm_back_modify:All members of group '%s' have been replaced.\n",
                 c.e->e_dn ? c.e->e_dn : "");
  }
  return 0;
}

// The cached entry keeps password values in their stored forms only.
void drop_clear_copies(entry* e) {
  for (int i = 0; i < 4; ++i) {
    for (berval** v = e->e_saved_pw[i]; v && *v; ++v) {
      if ((*v)->bv_val) explicit_bzero((*v)->bv_val, (*v)->bv_len);
      ber_bvfree(*v);
    }
    free(e->e_saved_pw[i]);
    e->e_saved_pw[i] = nullptr;
    e->e_saved_pw_count[i] = 0;
  }
  e->e_flags |= ENTRY_FLAG_SECRETS_STORED;
}

// The copy of an entry for the lost-and-found log: its passwords in their
// stored forms, as the tables hold them; a password whose stored form is
// not at hand is left out rather than logged in clear.
entry* stored_form_copy(entry* e) {
  entry* d = slapi_entry_dup(e);
  if (!d || (e->e_flags & ENTRY_FLAG_SECRETS_STORED)) return d;
  std::vector<std::string> unavailable;
  for (attr* a = d->e_attrs; a; a = a->a_next) {
    const int slot = pwd_slot_of(getAttrPasswordType(a));
    if (slot < 0) continue;
    berval** stored = e->e_saved_pw[slot];
    if (!stored) {
      unavailable.emplace_back(a->a_type);
      continue;
    }
    berval** copy = berval_array_dup(stored);
    if (!copy) {
      slapi_entry_free(d);
      return nullptr;
    }
    for (berval** v = a->a_vals; v && *v; ++v) {
      if ((*v)->bv_val) explicit_bzero((*v)->bv_val, (*v)->bv_len);
      ber_bvfree(*v);
    }
    free(a->a_vals);
    a->a_vals = copy;
  }
  for (const std::string& type : unavailable) attr_delete(d, type.c_str(), 0);
  d->e_flags |= ENTRY_FLAG_SECRETS_STORED;
  return d;
}

// The change in memory, the checks, and the rows.
int change_entry(ModifyCall& c) {
  rdbminfo* ri = rdbm_info(c.be);
  int referral_changed = 0;
  // An entry does not move into or out of the identity-mapping data.
  if (int rc = checkForEJXData(c.be, c.e, &c.ejx_domain_before)) return rc;
  const int ejx_kind = c.e->e_classification & EJX_OBJECT;
  const bool policy = pwdIsPolicyOn() && !c.op->o_repl && c.pwd_copy;
  int password = 0;
  if (policy) pwdCheckForPassword(c.pwd_copy, &password);
  if (password && !(c.before = slapi_entry_dup(c.e))) return RDBM_LDAP_NO_MEMORY;
  int rc = UpdateEntryStruct(&c.req, c.e, &referral_changed, c.general, c.member, c.unique, c.group);
  if (rc == 67 && c.is_add()) rc = 0;
  if (rc) return rc;
  // The entry UUID stays out of the schema check.
  std::string uuid;
  if (attr* a = attr_find(c.e, "orv-entryUUID", 1, nullptr))
    if (a->a_vals && a->a_vals[0]) uuid.assign(a->a_vals[0]->bv_val, a->a_vals[0]->bv_len);
  if (!uuid.empty()) attr_delete(c.e, "orv-entryUUID", 0);
  if ((rc = add_fake_members(c.e, &c.fake_member, &c.fake_unique))) return rc;
  int oc_changed = 0;
  int check = ldcf_api_schema_check_why(c.e, &oc_changed, 0, &c.text);
  if (!uuid.empty()) {
    if (int urc = AddMergeEntryUUID(uuid.c_str(), c.e, 0)) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_back_modify: bizarre error in AddMergeEntryUUID (rc3=%d)\n", urc);
      return urc;
    }
  }
  if (check) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "rdbm_back_modify: entry %s violates the schema (rc=%d)\n",
               c.e->e_dn ? c.e->e_dn : c.ndn, check);
    return schema_result(check);
  }
  if ((rc = checkForEJXData(c.be, c.e, &c.ejx_domain_after))) return rc;
  if ((c.e->e_classification & EJX_OBJECT) != ejx_kind) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "rdbm_back_modify: entry %s would change its identity-mapping kind\n", c.ndn);
    return RDBM_LDAP_UNWILLING_TO_PERFORM;
  }
  // Group search limits and the two proxy groups.
  if (attr_find(c.e, "orv-searchTimeLimit", 1, nullptr) || attr_find(c.e, "orv-searchSizeLimit", 1, nullptr)) {
    int grc = 0;
    if (dn_issuffix_norm(c.e->e_ndn, "CN=LOCALHOST") || dn_issuffix_norm(c.e->e_ndn, "CN=ORVPOLICIES")) {
      c.gsl = createGSLEntry(c.e, &grc);
      if (!c.gsl) {
        RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_back_modify: createGSLEntry failed,rc=%d!\n", grc);
        return grc ? grc : RDBM_LDAP_UNWILLING_TO_PERFORM;
      }
    } else {
      RDBM_DEBUG(RDBM_LEVEL_ERROR,
                 "Error - rdbm_back_modify: after modification, this is a gsl entry,but it has an invalid suffix!\n");
    }
  }
  // The two unique-attribute policy entries: the types they list after the
  // change.
  c.ua_kind = strcasecmp(c.ndn, UA_LOCALHOST_DN) == 0 ? 1 : strcasecmp(c.ndn, UA_ORVPOLICIES_DN) == 0 ? 2 : 0;
  if (c.ua_kind)
    if (attr* a = attr_find(c.e, "orv-UniqueAttributeTypes", 1, nullptr))
      for (berval** v = a->a_vals; v && *v; ++v) c.ua_names.emplace_back((*v)->bv_val, (*v)->bv_len);
  if (policy) {
    if (password && pwdCheckForMultiplePasswords(c.e)) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_back_modify: pwdCheckForMultiplePasswords() failed.\n");
      c.pwd_code = 8;
      return 19;
    }
    LDAPMod* history = nullptr;
    // Without a password change the checks read only the entry's name.
    rc = pwdPremodifyProcess(&c.req, c.pwd_copy, &history, password ? c.before : c.e, password, &c.pwd_code,
                             &c.pwd_value, 0);
    free_ldmll(history);
    if (rc) return rc;
  }
  // The rows: password values in their stored forms, the entry row, the
  // tables of new attributes, then the value tables list by list.
  if ((rc = rdbm_attr_encode_pwd_secretkey(&c.req, c.e, nullptr, 0, 0))) return rc;
  set_table_locked_state(ri, &c.table_locked);
  if ((rc = UpdateEntryTables(&c.req, c.e))) return rc;
  for (OrderedMods* list : {c.member, c.unique, c.group, c.general})
    if ((rc = create_one_attribute_table_mods(ri, &c.req, list, 0))) return rc;
  for (OrderedMods* list : {c.member, c.unique, c.group})
    if ((rc = UpdateAttributeTables(list, &c.req, c.e, &c.fake_member, &c.fake_unique, 0))) return rc;
  if ((rc = UpdateAttributeTables(c.general, &c.req, c.e, &c.fake_member, &c.fake_unique, oc_changed))) return rc;
  if (c.ua_kind) {
    std::vector<char*> names;
    for (std::string& n : c.ua_names) names.push_back(n.data());
    names.push_back(nullptr);
    UAInfoCB* cb = getUAInfoCB();
    if (cb) pthread_mutex_lock(&cb->mutex);
    c.ua_processed = true;
    rc = uaProcessUniqueAttributesList(&c.req, c.ua_names.empty() ? nullptr : names.data(), c.ua_kind);
    if (cb) pthread_mutex_unlock(&cb->mutex);
    if (rc) return RDBM_LDAP_UNWILLING_TO_PERFORM;
  }
  if (password) {
    LDAPMod* state = nullptr;
    rc = pwdPostmodifyProcess(&c.req, c.pwd_copy, c.before, 0, &state);
    free_ldmll(state);
    if (rc) return rc;
  }
  if (referral_changed) {
    Delete_from_Ref_List(c.be, c.e, c.in_txn);
    int arc = Add_to_Ref_List(c.be, c.e, c.in_txn);
    if (arc && arc != 16) return arc;
  }
  // The entry goes back to the cache with the stored forms only: the clear
  // copies of new values are dropped.
  drop_clear_copies(c.e);
  return 0;
}

// Only ACL and owner values change: the entry row keeps its text but takes
// the modifier and time.
int change_acls_only(ModifyCall& c) {
  int rc = add_fake_members(c.e, &c.fake_member, &c.fake_unique);
  if (!rc && (rc = UpdateEntryTables(&c.req, c.e)))
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_back_modify: UpdateEntryTables() failed\n");
  if (!rc) RDBM_DEBUG(RDBM_LEVEL_TRACE, "rdbm_back_modify: only acl attrs to modify.\n");
  return rc;
}

// State attributes of the password policy given with the request.
int modify_policy_state(ModifyCall& c) {
  int rc = 0;
  if (c.pwd_state) rc = pwdPostmodifyProcessPWDMods(&c.req, c.eid, c.pwd_state, 0);
  if (!rc && c.pwd_lock) rc = pwdPostmodifyProcessPWDLockMod(&c.req, c.eid, c.pwd_lock);
  return rc;
}

int modify(ModifyCall& c) {
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "calling rdbm_back_modify...\n");
  if (!c.be || !c.op) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_back_modify: terminated with undefined be, conn, or op\n");
    return RDBM_LDAP_OTHER;
  }
  if (c.is_add() && !c.add_entry) return RDBM_LDAP_OTHER;
  if (int rc = protected_target(c)) return rc;
  rdbminfo* ri = rdbm_info(c.be);
  if (!ri) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_back_modify: terminated with undefined be->be_private\n");
    return RDBM_LDAP_OTHER;
  }
  // A modify request without changes is valid (it changes nothing); an
  // add handed over without its modifications is not.
  if (!c.ndn || (!c.mods && c.is_add())) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_back_modify: terminated with undefined mods\n");
    return RDBM_LDAP_OTHER;
  }
  c.proxy_kind = strcasecmp(c.ndn, kProxyGroupLocalNdn) == 0 ? 1 : strcasecmp(c.ndn, kProxyGroupPolicyNdn) == 0 ? 2 : 0;
  if (c.proxy_kind) {
    if (int rc = is_root_admin_mods(c.mods, c.op, c.be)) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_back_modify_internal: is_root_admin_mods failed. rc=%d\n", rc);
      return rc;
    }
  }
  if (!FillRDBMRequest(&c.req, c.be, c.conn, c.op)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_back_modify: could not fill RDBMRequest.\n");
    return RDBM_LDAP_OTHER;
  }
  c.in_txn = c.op->o_txn != 0;
  if (!c.req.hdbc_entry) return RDBM_LDAP_OTHER;
  LDAPControl** adminSlot = c.is_add() ? nullptr : rdbm_find_control(c.ctrls, RDBM_OPATTRS_CONTROL);
  LDAPControl* admin = adminSlot ? *adminSlot : nullptr;
  c.policy_control = rdbm_find_control(c.ctrls, kPwdPolicyControl) != nullptr;
  if (admin) {
    if (!c.op->o_repl && !c.op->o_admin_group_mark && !c.be->be_admin_control) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_back_modify: no administrative control\n");
      return 50;
    }
    if (int rc = setOpAttribsInOperationFromControls(c.op, admin)) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_back_add: setOpAttribsInOperationFromControls() failed.\n");
      return rc;
    }
  } else if (!c.is_add()) {
    if (int rc = setOpAttribsInOperation(c.op, OP_TAG_MODIFY)) return rc;
  }
  if (pwdIsPolicyOn() && !c.op->o_repl)
    if (int rc = pwdCopyMod(c.mods, &c.pwd_copy)) return rc;
  int capabilities = 0;
  ldap_escDN* parsed = nullptr;
  if (is_capabilities_rdn(&parsed, c.ndn, &capabilities, 0) == 0 && capabilities) return 53;
  if (!c.is_add()) {
    int rc = dn_cache_request_state(c.ndn, &c.eid, modify_pending, &c.req, &c.matched, nullptr);
    if (rc == 32 || (c.eid == DN_CACHE_NO_EID && (rc == 0 || rc != 91))) {
      if (rc == 0) c.state_taken = true;  // granted on an EID that names nothing
      PrintMessage(RDBM_CATALOG, 2, 63, c.ndn);
      const bool v3 = !c.conn || c.conn->c_version >= 3;
      if (v3 && !c.manage_dsa_it && scan_ref_list_v3(c.be, c.conn, c.op, c.ndn, -1, nullptr, 160) == 10) return 10;
      return 32;
    }
    if (rc) return rc;
    c.state_taken = true;
  } else {
    c.eid = c.add_entry->e_id;
    c.state_taken = true;
  }
  if ((!c.conn || c.conn->c_version >= 3) && !c.manage_dsa_it) {
    int rc = scan_ref_list_v3(c.be, c.conn, c.op, c.ndn, -1, nullptr, 0);
    if (rc && rc != 80) {
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "rdbm_back_modify: scan_ref_list_v3:rc=%d returned\n", rc);
      return rc;
    }
  }
  if (!c.mods) return 0;
  if (strcasecmp(c.ndn, "CN=PWDPOLICY") == 0) {
    int changed = 0;
    if (int rc = pwd_validate_attributes(c.mods, &changed)) return rc;
    if (changed) pwdInitChangedTimes(c.be, &c.req);
  }
  EntryCacheOptions opts;
  opts.normalise = true;
  opts.backend = ri;
  opts.txnFlag = c.in_txn;
  if (int rc = entry_cache_get_entry(c.eid, &c.req, &c.e, ENTRY_WRITE_LOCK, opts)) return rc;
  c.fetched = true;
  // The cached entry holds password values in their stored forms only.
  if (!c.e->e_saved_pw[0] && !c.e->e_saved_pw[1] && !c.e->e_saved_pw[2] && !c.e->e_saved_pw[3])
    c.e->e_flags |= ENTRY_FLAG_SECRETS_STORED;
  if (int rc = refresh_member_flags(&c.req, c.e)) return rc;
  if (!c.is_add()) {
    if (!c.op->o_repl) {
      free(c.op->o_base_timestamp);
      if (!(c.op->o_base_timestamp = strdup(c.e->e_modify_ts))) {
        RDBM_DEBUG(RDBM_LEVEL_ERROR, "rdbm_back_modify:allocate base timestamp failed. No memory.\n");
        return RDBM_LDAP_NO_MEMORY;
      }
    } else {
      int rc = replicated_conflict(c);
      if (rc == MODIFY_CONFLICT_DISCARD) return -MODIFY_CONFLICT_DISCARD;
      if (rc) return rc;
    }
  }
  // The policy's state attributes are the policy code's to write; only a
  // replicated change or an administrator brings them.
  if (pwdCheckModsForPWDAttributes(&c.pwd_state, &c.mods) || pwdCheckModsForPWDLockAttribute(&c.pwd_lock, &c.mods))
    return RDBM_LDAP_OTHER;
  if (c.pwd_state || c.pwd_lock) {
    if (!c.op->o_repl && c.op->o_admin_group_mark != 1 && c.op->o_admin_group_mark != 2 &&
        !(c.op->o_user_type & 0x4))
      return 65;
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "rdbm_back_modify: admin+control modify pwd op attribute.\n");
  }
  if (!c.mods && (c.pwd_state || c.pwd_lock)) {
    if (int rc = change_acls_only(c)) return rc;
    return modify_policy_state(c);
  }
  int rc = SeparateModsAndCheckACLs(c);
  if (rc) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_back_modify: SeparateModsAndCheckACLs(rc=%d) failed\n", rc);
    if (rc == 50 && c.pwd_copy && (c.op->o_update_flags & 0x08)) c.pwd_code = 6;
    return rc;
  }
  if (c.member || c.unique || c.group) c.op->o_update_flags |= 0x400;
  if (!c.is_add() && strcasecmp(c.ndn, kGlobalAdminGroupNdn) == 0 && (c.general || c.unique || c.group)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR,
               "Error - rdbm_back_modify: Attribute other than member being modified for global admin group.\n");
    return 53;
  }
  if (!c.is_add()) {
    const char* target = c.e->e_ndn ? c.e->e_ndn : c.ndn;
    if ((rc = repl_context_of(c.be, c.op, target))) return rc;
    if (auto pre = repl_hook<ReplModifyHook>(c.be, &ReplInfoCB::addModifyChangeEntryPre)) {
      // The pre-check judges the whole request: the owner and ACL
      // modifications, set apart above, are what it guards on a context.
      LDAPMod** tail = &c.mods;
      while (*tail) tail = &(*tail)->mod_next;
      *tail = c.acl_mods;
      rc = pre(c.be, c.conn, c.op, target, c.mods, c.e);
      *tail = nullptr;
      if (rc) return rc;
    }
  }
  // A replicated add replaces the entry it met: the replication log keeps
  // the entry as it was once the replacement has committed.
  if (c.is_add() && c.op->o_repl && !c.displaced && c.be->be_replInfoCB &&
      c.be->be_replInfoCB->logLostAndFoundEntry && !(c.displaced = stored_form_copy(c.e)))
    return RDBM_LDAP_NO_MEMORY;
  rc = any_ordered(c) ? change_entry(c) : change_acls_only(c);
  if (!rc) rc = modify_policy_state(c);
  if (rc) return rc;
  // Outside a client transaction the change writer records the change
  // now, after the writes and on their database transaction, so that its
  // failure rolls the modify back. Inside one the transaction calls it.
  if (!c.in_txn && !c.is_add())
    if (auto writer = repl_hook<ReplModifyHook>(c.be, &ReplInfoCB::addModifyChangeEntry)) {
      join_mods(c);
      repl_attach_opattrs(c.pb, c.op, 2);
      if ((rc = writer(c.be, c.conn, c.op, c.e->e_ndn ? c.e->e_ndn : c.ndn, c.mods, c.e))) {
        RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_back_modify: AddModifyChangeEntry failed, rc=%d\n", rc);
        return rc;
      }
    }
  if (c.in_txn && c.pb) {
    // The transaction records the change when it ends.
    join_mods(c);
    slapi_pblock_set(c.pb, SLAPI_TXN_MODIFIED_ENTRY, c.e);
    slapi_pblock_set(c.pb, SLAPI_TXN_MODS, c.mods);
  }
  return 0;
}

// The attribute caches follow the committed change, list by list in the
// order the entry was changed.
int update_caches_of_attributes(ModifyCall& c) {
  std::vector<attr_cache_change> changes;
  for (OrderedMods* list : {c.general, c.member, c.unique, c.group})
    for (OrderedMods* m = list; m; m = m->next)
      changes.push_back(attr_cache_change{m->info, m->op, m->mod ? m->mod->mod_bvalues : nullptr, m->norm_vals,
                                          nullptr, nullptr});
  for (size_t i = 0; i + 1 < changes.size(); ++i) changes[i].next = &changes[i + 1];
  if (changes.empty()) return 0;
  int rc = update_attr_caches(c.be, rdbm_info(c.be), c.e, changes.data(), 2);
  if (rc) RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_back_modify: update_attr_caches failed rc=%d\n", rc);
  return rc;
}

// After the database work: the caches and the host's registries follow a
// committed change; a failure drops the changed entry.
void finish(ModifyCall& c, int& rc) {
  rdbminfo* ri = rdbm_info(c.be);
  if (rc == 32) matched_dn_for_requester(&c.req, &c.matched);
  const bool discarded = rc == -MODIFY_CONFLICT_DISCARD;
  if (discarded) rc = 0;
  if (c.acl_mods) join_mods(c);
  // The request list is the host's: every modification goes back to it.
  for (LDAPMod** taken : {&c.pwd_state, &c.pwd_lock}) {
    if (!*taken) continue;
    LDAPMod** tail = &c.mods;
    while (*tail) tail = &(*tail)->mod_next;
    *tail = *taken;
    *taken = nullptr;
  }
  free_ldmll(c.pwd_copy);
  c.pwd_copy = nullptr;
  if (ri && c.req.hdbc_entry && !c.in_txn) {
    rc = end_update_attempt(&c.req, c.be, c.conn, rc, "Error - rdbm_back_modify: ReplDBTransactDone failed, rc=%d\n");
    // After the commit the post hook, whose result is only traced.
    if (rc == 0 && !discarded && !c.is_add() && c.e)
      if (auto post = repl_hook<ReplModifyHook>(c.be, &ReplInfoCB::addModifyChangeEntryPost))
        if (int prc = post(c.be, c.conn, c.op, c.e->e_ndn ? c.e->e_ndn : c.ndn, c.mods, c.e))
          RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_back_modify: AddModifyChangeEntryPost failed, rc=%d\n", prc);
    // The replacement stays committed whatever the log answers.
    using LostAndFound = int (*)(Connection*, Operation*, int, entry*, int);
    if (rc == 0 && !discarded && c.displaced)
      if (int lrc = reinterpret_cast<LostAndFound>(reinterpret_cast<void*>(c.be->be_replInfoCB->logLostAndFoundEntry))(
              c.conn, c.op, OP_TAG_ADD, c.displaced, 1);
          lrc < 0)
        RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_back_modify: LogLostAndFoundEntry failed, rc=%d\n", lrc);
  }
  if (c.displaced) slapi_entry_free(c.displaced);
  c.displaced = nullptr;
  if (c.before) slapi_entry_free(c.before);
  c.before = nullptr;
  if (ri && c.req.hdbc_entry) release_attr_table_mutex(ri, c.req.hdbc_entry, rc == 0 ? 1 : 2);
  if (rc == 0 && ri && !discarded && any_ordered(c)) {
    if (flush_filter_cache(&ri->fcache)) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_back_modify: flush_filter_cache failed\n");
      rc = RDBM_LDAP_OTHER;
    }
    if (strcasecmp(c.ndn, "CN=PWDPOLICY") == 0 && c.e) pwdSetPolicyInfoFromEntry(c.e);
    if (c.ejx_domain_before != c.ejx_domain_after) {
      if (c.ejx_domain_after)
        addToEJXDomainList(c.be, c.ndn, c.in_txn);
      else
        deleteFromEJXDomainList(c.be, c.ndn, c.in_txn);
    }
    if (c.proxy_kind) {
      LDAPMod* arr[] = {nullptr, nullptr};
      for (OrderedMods* m = c.member; m; m = m->next) {
        arr[0] = m->mod;
        updateProxyGroup(arr, c.proxy_kind);
      }
    }
    if (c.member && strcasecmp(c.ndn, kGlobalAdminGroupNdn) == 0)
      update_global_admin_group_member_list(c.member, ri, c.in_txn);
    if (ri->dyn_groups && c.e) {
      int changed = 0;
      static_cast<DynamicGroups*>(ri->dyn_groups)->update(c.e, &changed);
      if (changed && c.in_txn) ri->tran_dyngroups_changed = 1;
    }
    if (c.gsl) {
      GSLInfoCB* cb = getGSLInfoCB();
      if (cb) pthread_mutex_lock(&cb->mutex);
      deleteGSLEntry(c.e->e_ndn);
      insertGSLEntry(c.gsl);
      c.gsl = nullptr;
      dumpGSLEntry();
      if (cb) pthread_mutex_unlock(&cb->mutex);
      if (c.in_txn) ri->tran_gsl_changed = 1;
    }
  }
  if (c.gsl) freeGSLEntry(c.gsl);
  c.gsl = nullptr;
  // The unique-attribute registry follows a committed change; after a
  // failure the constraint records are read back from the catalog.
  if (c.ua_processed && ri && c.req.hdbc_entry) {
    UAInfoCB* cb = getUAInfoCB();
    if (cb) pthread_mutex_lock(&cb->mutex);
    const int which = c.ua_kind - 1;
    if (rc == 0 && cb) {
      std::vector<std::string> old;
      for (UAList* u = cb->lists[which]; u; u = u->next) old.emplace_back(u->attrType);
      for (const std::string& t : old) deleteUAList(which, t.c_str());
      for (const std::string& t : c.ua_names) addToUAList(which, t.c_str());
      if (c.in_txn) ri->tran_uniqueattr_changed = 1;
    } else if (cb) {
      undoUniqueConstraintsInfo(cb->lists[which], ri, c.req.hdbc_entry->hdbc);
    }
    if (cb) pthread_mutex_unlock(&cb->mutex);
  }
  if (ri) release_table_locked_state(ri, c.op, &c.table_locked);
  if (c.e) remove_fake_members(c.e, c.fake_member, c.fake_unique);
  if (!c.in_txn && ri) {
    // The change is committed: a failed cache upkeep is reported, not undone.
    const int upkeep = rc == 0 && !discarded && c.e && any_ordered(c) ? update_caches_of_attributes(c) : 0;
    if (c.fetched) entry_cache_release_entry_lock(ri, c.eid, &c.e, rc != 0 || discarded ? 1 : 0);
    if (c.state_taken && !c.is_add()) {
      dn_cache_complete_state(c.ndn, modify_pending, rc != 0, c.eid, ri, 0);
      dn_cache_complete_groups(&c.req, rc != 0);
    }
    if (c.req.hdbc_entry) give_connection_back_to_pool(ri, c.req.hdbc_entry, c.conn, &c.req, rc);
    if (rc == 0) rc = upkeep;
  }
  for (OrderedMods* l : {c.general, c.member, c.unique, c.group}) free_orderedMods(l);
  c.general = c.member = c.unique = c.group = nullptr;
}

// The password-policy response and the refresh request ride on the
// result.
void response_controls(ModifyCall& c, int rc) {
  if (rc == 10 || !c.op) return;
  if (pwdIsPolicyOn() && c.policy_control) {
    BerElement* ber = nullptr;
    if (pwdCreatePolicyBer(&ber, c.pwd_code, c.pwd_value) == 0) pwdUpdateControlsInOp(c.op, &ber);
  }
  if (c.refresh) {
    size_t n = 0;
    while (c.op->o_resp_ctrls && c.op->o_resp_ctrls[n]) ++n;
    auto** grown = static_cast<LDAPControl**>(realloc(c.op->o_resp_ctrls, (n + 2) * sizeof(LDAPControl*)));
    auto* ctrl = static_cast<LDAPControl*>(calloc(1, sizeof(LDAPControl)));
    char* oid = strdup(kRefreshControl);
    if (!grown || !ctrl || !oid) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "rdbm_back_modify:no memory for pControl!\n");
      if (grown) c.op->o_resp_ctrls = grown;
      free(ctrl);
      free(oid);
      return;
    }
    ctrl->ldctl_oid = oid;
    grown[n] = ctrl;
    grown[n + 1] = nullptr;
    c.op->o_resp_ctrls = grown;
  }
}

}  // namespace

int rdbm_back_modify(slapi_pblock* pb) {
  ModifyCall c;
  c.pb = pb;
  int rc = read_block(pb, c);
  if (!rc) rc = modify(c);
  finish(c, rc);
  response_controls(c, rc);
  if (rc != 10 && c.conn && c.conn->c_send_ldap_result)
    c.conn->c_send_ldap_result(c.conn, c.op, rc, c.matched, rc == 65 ? c.text : nullptr, nullptr);
  if (c.refresh) {
    PrintMessage(5, 8, 77, c.ndn ? c.ndn : "");
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "rdbm_back_modify: refresh entry request is sent\n");
  }
  free(c.matched);
  free(c.text);
  return rc;
}
