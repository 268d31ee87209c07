/*
 * unique_attrs.cpp - the unique-attribute policy and its constraints.
 *
 * The lists live in the host's record; the store reads them from the two
 * policy entries, keeps one UNIQUE constraint per listed type on its value
 * table and remembers per type whether the constraint is known to exist.
 * A type listed in both entries keeps its constraint until both drop it.
 * Names taken from the schema reach SQL text only through the quoting
 * function; catalog look-ups bind their values.
 */
#include "store/core/include/unique_attrs.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "platform/host/include/ldcf_api.h"
#include "platform/host/include/plugapi.h"
#include "platform/host/include/slap_backend.h"
#include "platform/host/include/srv_globals.h"
#include "platform/host/include/srv_registries.h"
#include "platform/host/include/srvutil.h"
#include "store/core/include/dbx.h"
#include "store/core/include/entry_rows.h"
#include "store/core/include/rdbm_debug.h"
#include "store/core/include/startup.h"
#include "store/core/include/tables.h"
#include "store/core/table_stmt.h"
#include "support/include/catmsg.h"

using rdbm_tables::fetched;
using rdbm_tables::Stmt;

namespace {

enum { kConstraintNameMax = 18, kColumnPrefix = 16, kNoSuchAttribute = 16 };

const char kManageDsaIT[] = "2.16.840.1.113730.3.4.2";

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

bool listed(const UAList* list, const char* name) {
  for (; list; list = list->next)
    if (list->attrType && strcasecmp(list->attrType, name) == 0) return true;
  return false;
}

bool in_names(char** names, const char* name) {
  for (char** n = names; n && *n; ++n)
    if (strcasecmp(*n, name) == 0) return true;
  return false;
}

// The state record the flag lives on: the attribute's first record,
// made for this store's database when the attribute has none yet.
backendAttrStruct* flag_record(asyntaxinfo* info, rdbminfo* ri) {
  if (!info) return nullptr;
  if (info->asi_backend_states) return info->asi_backend_states;
  backendAttrStruct* made = nullptr;
  char* name = ri ? ri->dbname : nullptr;
  return create_backendAttrStruct(&made, info, &name) == 0 ? made : nullptr;
}

// The attribute's qualified table, constraint name and constraint column,
// quoted for SQL text; 0, or the code the caller gives for it.
struct ConstraintNames {
  std::string table, bare, constraint, column;
};
int constraint_names(asyntaxinfo* info, ConstraintNames* out) {
  if (!info->asi_value_column) return 1;
  if (!info->asi_value_column->col_name) return RDBM_LDAP_CONFIG_ERROR;
  char* qualified = get_qualified_table_name(info);
  if (!qualified) return RDBM_LDAP_CONFIG_ERROR;
  out->table = rdbm_quoted(qualified);
  out->bare = upper(rdbm_after_point(qualified));
  free_qualified_table_name(qualified);
  std::string name;
  ua_constraint_name(info, &name);
  out->constraint = rdbm_quoted(name);
  out->column = rdbm_quoted(ua_constraint_column(info));
  if (out->table.empty() || out->bare.empty() || out->constraint.empty() || out->column.empty())
    return RDBM_LDAP_CONFIG_ERROR;
  return 0;
}

// Reads the constraint flags of the names from the catalog.
void sync_flags(const UAList* list, rdbminfo* ri, SQLHDBC hdbc, const char* who, UAList** failed) {
  for (const UAList* u = list; u; u = u->next) {
    asyntaxinfo* info = attr_get_info(u->attrType);
    if (!info) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, " %s: Unable to get the attribute information.\n", who);
      continue;
    }
    std::string name;
    if (!ua_constraint_name(info, &name)) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, " %s: no memory!\n", who);
      continue;
    }
    char* qualified = get_qualified_table_name(info);
    std::string table = upper(rdbm_after_point(qualified));
    free_qualified_table_name(qualified);
    int rc = constraint_existed(ri, name.c_str(), ri->schema, hdbc, table.c_str());
    if (rc == 1) {
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "Constraint exists for: %s\n", u->attrType);
      ua_set_constraint_flag(info, ri, 1);
    } else if (rc == 0) {
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "Constraint does not exist for: %s\n", u->attrType);
      ua_set_constraint_flag(info, ri, 0);
      if (failed) {
        UAList* n = createUAList(u->attrType);
        if (n) {
          n->next = *failed;
          *failed = n;
        }
      }
    }
  }
}

}  // namespace

bool ua_constraint_name(const asyntaxinfo* info, std::string* out) {
  if (!info || !info->asi_value_column || !info->asi_value_column->col_name) return false;
  *out = upper(std::string(info->asi_value_column->col_name).substr(0, kColumnPrefix)) + "UA";
  return out->size() <= kConstraintNameMax;
}

std::string ua_constraint_column(const asyntaxinfo* info) {
  if (!info->asi_value_column || !info->asi_value_column->col_name) return std::string();
  if (info->asi_value_column->col_length > 240 && (info->asi_syntax & SYNTAX_REV) == 0 &&
      (info->asi_syntax & (SYNTAX_CES | SYNTAX_IA5 | SYNTAX_CIS)))
    return attr_index_column(info);
  return info->asi_value_column->col_name;
}

int ua_constraint_flag(const asyntaxinfo* info) {
  return info && info->asi_backend_states ? info->asi_backend_states->reserved : 0;
}

void ua_set_constraint_flag(asyntaxinfo* info, rdbminfo* ri, int flag) {
  if (backendAttrStruct* b = flag_record(info, ri)) b->reserved = flag;
}

int internal_search_and_build_UA(const char* base) {
  if (!base) return 1;
  LDAPControl manage = {const_cast<char*>(kManageDsaIT), {0, nullptr}, 0};
  LDAPControl* ctrls[] = {&manage, nullptr};
  slapi_pblock* pb = slapi_search_internal(base, 2, "(objectclass=ORV-UNIQUEATTRIBUTES)", ctrls, nullptr, 0);
  if (!pb) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "internal_search_and_build_UA: internal search Unique Attributes failed with base=%s\n",
               base);
    return 1;
  }
  int rc = 0, count = 0;
  entry** entries = nullptr;
  slapi_pblock_get_int(pb, SLAPI_PLUGIN_INTOP_RESULT, &rc);
  if (rc == 32) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "internal_search_and_build_UA: No unique attr entry found by internal search with base=%s\n",
               base);
    rc = 0;
  } else if (rc == 0) {
    slapi_pblock_get_int(pb, SLAPI_NENTRIES, &count);
    slapi_pblock_get(pb, SLAPI_PLUGIN_INTOP_SEARCH_ENTRIES, &entries);
    if (count == 0) {
      RDBM_DEBUG(RDBM_LEVEL_TRACE,
                 "internal_search_and_build_UA: No unique attr entry found by internal search with base=%s\n", base);
    } else if (!entries) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "internal_search_and_build_UA: search unique attr error for base=%s\n", base);
      rc = 1;
    } else {
      for (int i = 0; i < count && entries[i] && rc == 0; ++i) {
        const char* dn = entries[i]->e_dn ? entries[i]->e_dn : "";
        int which = strcasecmp(dn, UA_LOCALHOST_DN) == 0 ? 0 : strcasecmp(dn, UA_ORVPOLICIES_DN) == 0 ? 1 : -1;
        if (which < 0) continue;
        attr* a = attr_find(entries[i], "orv-UniqueAttributeTypes", 0, nullptr);
        for (struct berval** v = a ? a->a_vals : nullptr; v && *v && rc == 0; ++v) {
          int arc = addToUAList(which, (*v)->bv_val);
          if (arc != 0 && arc != 68) {
            RDBM_DEBUG(RDBM_LEVEL_ERROR, "internal_search_and_build_UA: creating unique attr list failed!\n");
            rc = RDBM_LDAP_UNWILLING_TO_PERFORM;
          }
        }
        dumpUAList(which);
      }
    }
  }
  slapi_free_search_results_internal(pb);
  slapi_pblock_destroy(pb);
  return rc;
}

int buildUAList(void) {
  for (_Backend* be = g_backends; be; be = be->be_next) {
    if (!be->be_type || strcmp(be->be_type, "rdbm") != 0 || !rdbm_is_directory_backend(be) || !be->be_suffix)
      continue;
    for (char** s = be->be_suffix; *s; ++s) {
      if (strcasecmp(*s, "CN=LOCALHOST") != 0 && strcasecmp(*s, "CN=ORVPOLICIES") != 0) continue;
      int rc = internal_search_and_build_UA(*s);
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "buildUAList: internal_search_and_build_UA: base=%s,rc=%d\n", *s, rc);
      if (rc) return rc;
    }
  }
  return 0;
}

int constraint_existed(rdbminfo* ri, const char* name, const char* creator, SQLHDBC hdbc, const char* table) {
  if (!ri || !name || !creator) return RDBM_LDAP_OTHER;
  Stmt st(hdbc);
  if (!st.ok()) return st.rc();
  // The table is part of the question: two attributes whose columns share
  // their first 16 characters would otherwise answer for each other.
  std::string sql = "SELECT DCONSTNAME FROM SYSORV.SYSCONSTDEP WHERE DCONSTNAME = ? AND BCREATOR = ?";
  std::vector<std::string> values = {upper(name), upper(creator)};
  if (table && *table) {
    sql += " AND DTBNAME = ?";
    values.push_back(upper(table));
  }
  char found[129] = {0};
  SQLINTEGER ind = 0;
  int rc = st.bindText(1, found, sizeof found, &ind);
  if (dbx_ok(rc)) rc = st.run(sql, values);
  if (dbx_ok(rc)) rc = st.fetch();
  if (fetched(rc)) return strcasecmp(found, name) == 0 ? 1 : 0;
  if (rc == DBX_NO_DATA) return 0;
  return rc;
}

int checkforUniqueConstraints(_Backend* be, connection_entry* ce) {
  rdbminfo* ri = rdbm_info(be);
  if (!ri || !ce || ce->hdbc == SQL_NULL_HDBC) return 1;
  if (!createUAInfoCB()) return 1;
  if (int rc = buildUAList()) return rc;
  UAInfoCB* cb = getUAInfoCB();
  if (!cb) return 1;
  UAList* failed = nullptr;
  for (int w = 0; w < 2; ++w)
    for (UAList* u = cb->lists[w]; u; u = u->next) {
      asyntaxinfo* info = attr_get_info(u->attrType);
      if (!info) {
        RDBM_DEBUG(RDBM_LEVEL_ERROR, " checkforUniqueConstraints: Unable to get the attribute information.\n");
        freeUAList(failed);
        return kNoSuchAttribute;
      }
      std::string name;
      if (!ua_constraint_name(info, &name)) {
        RDBM_DEBUG(RDBM_LEVEL_ERROR, " checkforUniqueConstraints: no memory!\n");
        freeUAList(failed);
        return RDBM_LDAP_NO_MEMORY;
      }
      UAList one = {u->attrType, nullptr};
      sync_flags(&one, ri, ce->hdbc, "checkforUniqueConstraints", &failed);
    }
  // The host's failed list is replaced at every check.
  freeUAList(cb->failed);
  cb->failed = nullptr;
  for (UAList* f = failed; f; f = f->next) setUAFailedList(f->attrType);
  freeUAList(failed);
  return 0;
}

int uaEstablishUniqueConstraint(_RDBMRequest* req, const char* attr_name) {
  if (!req || !attr_name) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "uaEstablishUniqueConstraint: input req and/or attr_name is null.\n");
    return 1;
  }
  rdbminfo* ri = rdbm_info(req->be);
  asyntaxinfo* info = attr_get_info(attr_name);
  if (!ldcf_api_is_unique_attr(attr_name)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR,
               "uaEstablishUniqueConstraint:  Attribute %s is not supported by the unique attributes feature.\n",
               attr_name);
    PrintMessage(RDBM_CATALOG, 2, 36, attr_name);
    return RDBM_LDAP_UNWILLING_TO_PERFORM;
  }
  if (!ri || !req->hdbc_entry || req->hdbc_entry->hdbc == SQL_NULL_HDBC) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "uaEstablishUniqueConstraint: Unable to get a connection.\n");
    return 1;
  }
  SQLHDBC hdbc = req->hdbc_entry->hdbc;
  if (!info) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "uaEstablishUniqueConstraint: Unable to get attribute information for %s.\n",
               attr_name);
    PrintMessage(RDBM_CATALOG, 2, 34, attr_name);
    return kNoSuchAttribute;
  }
  ConstraintNames n;
  if (int rc = constraint_names(info, &n)) return rc;

  backendAttrStruct* mine = find_backendAttrStruct(info, ri->dbname);
  if (!mine || mine->table_state != 1) {
    int rc = create_attr_table(info, ri, hdbc, -1);
    if (rc) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "uaEstablishUniqueConstraint: Unable to create QX7 table %s\n", n.table.c_str());
      set_attr_table_flag(ri, 2);
      return rc;
    }
    if ((rc = set_attr_table_flag(ri, 1))) return rc;
  }

  backendAttrStruct* first = info->asi_backend_states;
  if (!first) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE,
               "uaEstablishUniqueConstraint: Unable to determine if attribute %s is language tag unabled.\n",
               attr_name);
  } else if (first->langtag_state != 0) {
    int tagged = 0;
    if (int rc = count_rows(hdbc, "LANG_TAG", &tagged, n.table.c_str())) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "uaEstablishUniqueConstraint: count_rows failed with rc=%d.\n", rc);
      return rc;
    }
    if (tagged > 0) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR,
                 "uaEstablishUniqueConstraint:  Unable to establish a unique constraint for %s because %s is "
                 "language tag enabled.\n",
                 attr_name, attr_name);
      PrintMessage(RDBM_CATALOG, 2, 35, attr_name);
      return RDBM_LDAP_UNWILLING_TO_PERFORM;
    }
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "uaEstablishUniqueConstraint: Attribute %s is not language tag enabled.\n", attr_name);
  } else {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "uaEstablishUniqueConstraint: Attribute %s is not language tag enabled.\n", attr_name);
  }

  int rc = rdbm_exec_direct(hdbc, "ALTER TABLE " + n.table + " ADD CONSTRAINT " + n.constraint + " UNIQUE (" +
                                      n.column + ")");
  if (!dbx_ok(rc)) {
    PrintMessage(RDBM_CATALOG, 2, 32, attr_name);
    return dbx_to_ldap(rc);
  }
  ua_set_constraint_flag(info, ri, 1);
  return 0;
}

int uaDropUniqueConstraint(_RDBMRequest* req, const char* attr_name) {
  rdbminfo* ri = req ? rdbm_info(req->be) : nullptr;
  if (!ri || !attr_name || !req->hdbc_entry || req->hdbc_entry->hdbc == SQL_NULL_HDBC) return 1;
  asyntaxinfo* info = attr_get_info(attr_name);
  if (!info) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "uaDropUniqueConstraint: Unable to get the attribute information.\n");
    PrintMessage(RDBM_CATALOG, 2, 34, attr_name);
    return kNoSuchAttribute;
  }
  ConstraintNames n;
  if (int rc = constraint_names(info, &n)) return rc;
  int rc = rdbm_exec_direct(req->hdbc_entry->hdbc, "ALTER TABLE " + n.table + " DROP CONSTRAINT " + n.constraint);
  if (!dbx_ok(rc)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "uaDropUniqueConstraint: DBXExecDirect failed.  rc=%d\n", rc);
    PrintMessage(RDBM_CATALOG, 2, 31, attr_name);
    return dbx_to_ldap(rc);
  }
  ua_set_constraint_flag(info, ri, 0);
  return 0;
}

int uaProcessUniqueAttributesList(_RDBMRequest* req, char** names, int which) {
  if (!req) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "uaProcessUniqueAttributesList: input is null.\n");
    return 1;
  }
  UAInfoCB* cb = getUAInfoCB();
  const UAList* current = cb ? cb->lists[which == 1 ? 0 : 1] : nullptr;
  const UAList* other = cb ? cb->lists[which == 1 ? 1 : 0] : nullptr;
  for (char** n = names; n && *n; ++n) {
    if (listed(current, *n) || listed(other, *n)) continue;
    int rc = uaEstablishUniqueConstraint(req, *n);
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "Establishing a unique constaint for %s completed with rc:%d\n", *n, rc);
    if (rc) return rc;
  }
  for (const UAList* u = current; u; u = u->next) {
    if (in_names(names, u->attrType) || listed(other, u->attrType)) continue;
    int rc = uaDropUniqueConstraint(req, u->attrType);
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "Dropping the unique constaint for %s completed with rc:%d\n", u->attrType, rc);
  }
  return 0;
}

void undoUniqueConstraintsInfo(UAList* list, rdbminfo* ri, SQLHDBC hdbc) {
  if (!ri) return;
  sync_flags(list, ri, hdbc, "undoUniqueConstraintsInfo", nullptr);
}
