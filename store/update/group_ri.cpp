// group_ri.cpp - the groups naming a deleted or renamed entry, found through
// their value tables and changed in memory for the calling operation.
#include "store/update/include/group_ri.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "platform/host/include/ldcf_api.h"
#include "platform/host/include/srvutil.h"
#include "store/core/include/codepage.h"
#include "store/core/include/dbx.h"
#include "store/core/include/rdbm_debug.h"
#include "store/core/include/tables.h"
#include "store/search/include/dn_cache.h"
#include "store/search/include/entry_cache.h"
#include "store/update/include/group_sets.h"
#include "store/update/include/ordered_mods.h"

const char BASE_SELECT[] =
    "SELECT DISTINCT %s.EID FROM %s, %s WHERE %s.%s=? AND %s AND (%s.EID = %s.EID) %sORDER BY %s.EID FOR FETCH ONLY";
const char ONE_OC_CLAUSE[] = "(%s.OBJECTCLASS = ?)";
const char MEMBER_OC_CLAUSE[] =
    "(%s.OBJECTCLASS = ? OR %s.OBJECTCLASS = ? OR %s.OBJECTCLASS = ? OR %s.OBJECTCLASS = ? OR %s.OBJECTCLASS = ?)";
const char USE_FULL_DN_CLAUSE[] = "AND %s.%s = ? ";

namespace {

std::string quoted_table(const asyntaxinfo* info) {
  char* q = get_qualified_table_name(info);
  std::string out;
  if (q && !rdbm_quote_name(q, &out)) out.clear();
  if (q) free_qualified_table_name(q);
  return out;
}

std::string quoted(const std::string& name) {
  std::string out;
  return rdbm_quote_name(name.c_str(), &out) ? out : std::string();
}

bool in_list(Group_Entries* l, int eid, entry** found) {
  for (; l; l = l->next)
    if (l->e && static_cast<int>(l->e->e_id) == eid) {
      *found = l->e;
      return true;
    }
  return false;
}

int append(Group_Entries** list, entry* e) {
  auto* n = static_cast<Group_Entries*>(calloc(1, sizeof(Group_Entries)));
  if (!n) return RDBM_LDAP_NO_MEMORY;
  n->e = e;
  Group_Entries** tail = list;
  while (*tail) tail = &(*tail)->next;
  *tail = n;
  return 0;
}

int do_group_RI(const std::string& oc_table, _RDBMRequest* req, asyntaxinfo* attr, LDAPMod* del_mod, LDAPMod* add_mod,
                const std::string& dn_trunc, const std::string& dn_full, Group_Entries* earlier_a,
                Group_Entries* earlier_b, ChangeList** changes, Group_Entries** list, int eid) {
  if (!req || !req->hdbc_entry || !req->hdbc_entry->updateInfo || !attr || !del_mod || !changes || !list) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - do_group_RI: Bad input parameter.\n");
    return RDBM_LDAP_OTHER;
  }
  const int wk = attr->asi_wellknown;
  const int kind = wk == ATTR_WK_MEMBER ? 0 : wk == ATTR_WK_UNIQUEMEMBER ? 1 : wk == ATTR_WK_MEMBERGROUP ? 2 : -1;
  if (kind < 0) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - do_group_RI: attr_info not for valid attribute.\n");
    return RDBM_LDAP_OTHER;
  }
  del_mod->mod_type = attr->asi_names[0];
  if (add_mod) add_mod->mod_type = attr->asi_names[0];
  const std::string table = quoted_table(attr);
  const std::string col = attr->asi_value_column ? attr->asi_value_column->col_name : "";
  const std::string tcol = quoted(attr->asi_trunc_column && attr->asi_trunc_column->col_name
                                      ? std::string(attr->asi_trunc_column->col_name)
                                      : col + "_T");
  const std::string vcol = quoted(col);
  if (table.empty() || tcol.empty() || vcol.empty()) return RDBM_LDAP_OTHER;
  char oc_test[806], full[174], sql[1024];
  const char* o = oc_table.c_str();
  int n = kind == 0 ? snprintf(oc_test, sizeof oc_test, MEMBER_OC_CLAUSE, o, o, o, o, o)
                    : snprintf(oc_test, sizeof oc_test, ONE_OC_CLAUSE, o);
  if (n < 0 || n >= static_cast<int>(sizeof oc_test)) return RDBM_LDAP_OTHER;
  const bool long_dn = dn_full.size() > RDBM_DN_TRUNC_LEN;
  full[0] = 0;
  if (long_dn) {
    n = snprintf(full, sizeof full, USE_FULL_DN_CLAUSE, table.c_str(), vcol.c_str());
    if (n < 0 || n >= static_cast<int>(sizeof full)) return RDBM_LDAP_OTHER;
  }
  const char* t = table.c_str();
  n = snprintf(sql, sizeof sql, BASE_SELECT, t, t, o, t, tcol.c_str(), oc_test, t, o, full, t);
  if (n < 0 || n >= static_cast<int>(sizeof sql)) return RDBM_LDAP_OTHER;

  updateStruct* upd = req->hdbc_entry->updateInfo;
  SQLHSTMT& st = upd->group_ri_stmt;
  int rc = DBX_SUCCESS;
  if (st != SQL_NULL_HSTMT) {
    if (!dbx_ok(rc = DBXFreeStmt(st, SQL_UNBIND))) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "DBXFreeStmt SQL_UNBIND: failed in do_group_RI! rc = %d\n", rc);
      return dbx_to_ldap(rc);
    }
    if (!dbx_ok(rc = DBXFreeStmt(st, SQL_RESET_PARAMS))) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "DBXFreeStmt SQL_RESET_PARAMS: failed in do_group_RI! rc = %d\n", rc);
      return dbx_to_ldap(rc);
    }
  } else if (!dbx_ok(rc = DBXAllocStmt(req->hdbc_entry->hdbc, &st))) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "DBXAllocStmt: failed in do_group_RI! rc = %d\n", rc);
    st = SQL_NULL_HSTMT;
    return dbx_to_ldap(rc);
  }
  rc = DBXPrepare(st, reinterpret_cast<SQLCHAR*>(sql), SQL_NTS);
  SQLINTEGER trunc_len = static_cast<SQLINTEGER>(dn_trunc.size()), full_len = static_cast<SQLINTEGER>(dn_full.size());
  SQLINTEGER oc_lens[5] = {0, 0, 0, 0, 0};
  if (dbx_ok(rc))
    rc = DBXBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, RDBM_DN_TRUNC_LEN, 0,
                          const_cast<char*>(dn_trunc.c_str()), trunc_len + 1, &trunc_len);
  if (dbx_ok(rc)) rc = bindObjectclassParams(st, kind, 2, oc_lens);
  if (dbx_ok(rc) && long_dn)
    rc = DBXBindParameter(st, static_cast<SQLUSMALLINT>(kind == 0 ? 7 : 3), SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR,
                          RDBM_DN_LEN, 0, const_cast<char*>(dn_full.c_str()), full_len + 1, &full_len);
  SQLINTEGER group = 0, ind = 0;
  if (dbx_ok(rc)) rc = DBXBindCol(st, 1, SQL_C_LONG, &group, 0, &ind);
  if (dbx_ok(rc)) rc = DBXExecute(st);
  // The groups first (the statement is free before any group is read).
  std::vector<int> groups;
  while (dbx_ok(rc) && dbx_ok(rc = DBXFetch(st))) groups.push_back(group);
  DBXFreeStmt(st, SQL_CLOSE);
  if (rc != DBX_NO_DATA) return dbx_to_ldap(rc);
  rc = 0;
  for (int g : groups) {
    if (g == eid) continue;
    entry* e = nullptr;
    if (!in_list(earlier_a, g, &e) && !in_list(earlier_b, g, &e)) {
      rc = GetGroupEntry(&e, g, req, nullptr);
      if (rc == 0 && e) {
        if (!*changes) *changes = new ChangeList();
        if ((*changes)->add(e->e_dn ? e->e_dn : ""))
          RDBM_DEBUG(RDBM_LEVEL_ERROR, "Couldn't track %s group changes for plugins: %s\n", e->e_dn,
                     "Fatal Error: couldn't malloc");
      }
    }
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "Doing group RI on group %s\n",
               e && e->e_dn ? e->e_dn : "NULL (GetGroupEntry() timed out)");
    if (rc == 32) {
      rc = 0;
      continue;
    }
    if (rc) break;
    rc = delete_values(req, e, del_mod, attr, nullptr);
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "Deleted dn from group.  rc = %d\n", rc);
    if (!rc && add_mod) {
      rc = add_values(req, e, add_mod, attr, nullptr);
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "Added new dn to group.  rc = %d\n", rc);
    }
    if (!rc) rc = append(list, e);
    if (rc) break;
  }
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "Exiting do_group_RI: rc = %d \n", rc);
  return rc;
}

}  // namespace

int refresh_member_flags(_RDBMRequest* req, entry* e) {
  if (!req || !req->hdbc_entry || !e) return 0;
  static const char* const kGroupClasses[] = {"groupOfNames", "accessGroup", "accessRole", "orv-staticGroup",
                                              "orv-globalAdminGroup", "orv-proxyGroup", "groupOfUniqueNames"};
  bool group = false;
  if (attr* oc = attr_find(e, "objectclass", 1, nullptr))
    for (berval** v = oc->a_vals; v && *v && !group; ++v)
      for (const char* c : kGroupClasses)
        if (strcasecmp((*v)->bv_val, c) == 0) group = true;
  if (!group) return 0;
  for (const char* type : {"member", "uniquemember"}) {
    if (attr_find(e, type, 1, nullptr)) continue;
    asyntaxinfo* info = attr_get_info(type);
    if (!info) continue;
    int rc = SetMemberFlagFromDB(req->hdbc_entry->hdbc, e, type, info);
    if (rc == 32 || rc == 16) rc = 0;  // no table yet: no rows
    if (rc) return rc;
  }
  return 0;
}

int GetGroupEntry(entry** out, int eid, _RDBMRequest* req, char* dn) {
  *out = nullptr;
  uint32_t id = static_cast<uint32_t>(eid);
  std::string name = dn ? dn : "";
  int rc = 32;
  for (int pass = 0; pass < 2 && rc == 32; ++pass) {
    if (name.empty() || pass == 1) {
      char* found = nullptr;
      if (entry_cache_get_dn_by_eid(id, req, &found, true)) {
        RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - GetGroupEntry: entry_cache_get_dn_by_eid() failed.\n");
        free(found);
        return 32;
      }
      if (!found) {
        RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - GetGroupEntry: Out of memeory\n");
        return RDBM_LDAP_NO_MEMORY;
      }
      name = found;
      free(found);
    }
    rc = dn_cache_request_group_state(name.c_str(), &id, req);
  }
  if (rc) return rc;
  EntryCacheOptions opts;
  opts.normalise = true;
  opts.backend = rdbm_info(req->be);
  rc = entry_cache_get_entry(id, req, out, ENTRY_WRITE_LOCK, opts);
  if (rc == 0) rc = refresh_member_flags(req, *out);
  return rc;
}

int handle_group_RI(int eid, _RDBMRequest* req, ldap_escDN* new_dn, char* old_ndn, Group_Entries** member_list,
                    Group_Entries** uniquemember_list, Group_Entries** membergroup_list, ChangeList** changes) {
  if (!req || !old_ndn || !member_list || !uniquemember_list || !membergroup_list || !changes) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - handle_group_RI: Bad input parameter.\n");
    return RDBM_LDAP_OTHER;
  }
  if (req->be && req->be->be_caller != BE_CALLER_SERVER) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "Skipping handle_group_RI:  Only do for primary backend.\n");
    return 0;
  }
  berval old_value{static_cast<ber_len_t>(strlen(old_ndn)), old_ndn};
  berval* old_values[] = {&old_value, nullptr};
  LDAPMod del_mod{};
  del_mod.mod_op = LDAP_MOD_DELETE | LDAP_MOD_BVALUES;
  del_mod.mod_bvalues = old_values;
  const char* new_text = new_dn ? (new_dn->dn ? new_dn->dn : new_dn->ndn) : nullptr;
  berval new_value{static_cast<ber_len_t>(new_text ? strlen(new_text) : 0), const_cast<char*>(new_text ? new_text : "")};
  berval* new_values[] = {&new_value, nullptr};
  LDAPMod add_mod{};
  add_mod.mod_op = LDAP_MOD_ADD | LDAP_MOD_BVALUES;
  add_mod.mod_bvalues = new_values;

  // The stored value is the table form of the DN, as the writers keep it.
  char* norm = nullptr;
  asyntaxinfo* member = attr_get_info("member");
  int rc = value_normalize_for_tables(old_ndn, &norm, member ? static_cast<int>(member->asi_syntax) : SYNTAX_CIS);
  std::string table_form = rc == 0 && norm ? norm : old_ndn;
  free(norm);
  std::string full(RDBM_DN_LEN + 4, '\0'), trunc(RDBM_DN_TRUNC_LEN + 1, '\0');
  int full_len = 0, trunc_len = 0;
  if (table_form.size() > RDBM_DN_LEN) return 19;
  if ((rc = xlate_using_utf8toDB(table_form.c_str(), full.data(), &full_len, trunc.data(), &trunc_len))) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - handle_group_RI: xlate_using_utf8toDB() failed, rc = %d\n", rc);
    return rc;
  }
  full.resize(static_cast<size_t>(full_len));
  trunc.resize(static_cast<size_t>(trunc_len));
  asyntaxinfo* oc = attr_get_info("objectclass");
  if (!oc) return RDBM_LDAP_OTHER;
  const std::string oc_table = quoted_table(oc);
  if (oc_table.empty()) return RDBM_LDAP_NO_MEMORY;
  const struct {
    const char* type;
    Group_Entries** list;
    Group_Entries* earlier_a;
    Group_Entries** earlier_b;
  } order[] = {{"member", member_list, nullptr, nullptr},
               {"uniquemember", uniquemember_list, nullptr, member_list},
               {"orv-membergroup", membergroup_list, nullptr, nullptr}};
  for (const auto& step : order) {
    asyntaxinfo* info = attr_get_info(step.type);
    if (!info) continue;
    Group_Entries* a = step.list == membergroup_list ? *member_list : step.earlier_a;
    Group_Entries* b = step.list == membergroup_list ? *uniquemember_list : (step.earlier_b ? *step.earlier_b : nullptr);
    if (info->asi_wellknown == ATTR_WK_MEMBERGROUP && info->asi_value_column &&
        info->asi_value_column->col_length < strlen(old_ndn)) {
      RDBM_DEBUG(RDBM_LEVEL_TRACE,
                 "Trying to replace membergroup %s name longer than membergroup table column length.  Skipping group "
                 "RI for this dn.\n",
                 old_ndn);
      rc = 0;
      break;
    }
    if ((rc = do_group_RI(oc_table, req, info, &del_mod, new_dn ? &add_mod : nullptr, trunc, full, a, b, changes,
                          step.list, eid)))
      break;
  }
  rc = dbx_to_ldap(rc);
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "Exiting handle_group_RI: rc = %d\n", rc);
  return rc;
}

int RemoveFromGroups(int eid, _RDBMRequest* req, char* old_ndn, Group_Entries** member_list,
                     Group_Entries** uniquemember_list, Group_Entries** membergroup_list, ChangeList** changes) {
  return handle_group_RI(eid, req, nullptr, old_ndn, member_list, uniquemember_list, membergroup_list, changes);
}

int ModRdnGroups(int eid, _RDBMRequest* req, ldap_escDN* new_dn, char* old_ndn, Group_Entries** member_list,
                 Group_Entries** uniquemember_list, Group_Entries** membergroup_list, ChangeList** changes) {
  return handle_group_RI(eid, req, new_dn, old_ndn, member_list, uniquemember_list, membergroup_list, changes);
}
