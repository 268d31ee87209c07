/*
 * schema_change.cpp - the schema-change hooks, the object-class rules and
 * the commit, rollback and end phases of a schema modification.
 *
 * A rule that cannot decide refuses: a failure never allows a change.
 * Class names and values are bound; table names come from the schema
 * records and reach SQL text only through the quoting function.
 */
#include "store/core/include/schema_change.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <exception>
#include <string>

#include "platform/host/include/srvutil.h"
#include "store/access/include/acl_cache.h"
#include "store/core/include/dbx.h"
#include "store/core/include/entry_rows.h"
#include "store/core/include/pool.h"
#include "store/core/include/rdbm_debug.h"
#include "store/core/include/tables.h"
#include "store/core/table_stmt.h"
#include "store/search/include/entry_cache.h"
#include "store/update/include/attr_values.h"

using rdbm_tables::fetched;
using rdbm_tables::Stmt;

namespace {

// A statement passes fits() only while its text is shorter than this: 1023 characters pass and
// 1024 are refused, so the text and its terminating null stay within 1024 bytes.
enum { kStmtMax = 1024 };

// A strdup copy owned here and shared by the whole process, not kept per back end. Null means
// rdbm_commit has no prepared statements to drop.
char* g_old_attribute_name = nullptr;

// The class's name as the current schema gives it, normalised as the
// objectclass table holds its values (by that type's syntax); "" when
// there is none.
std::string normalised_class(const ldcf_objclass* oc) {
  // The lookup goes by OID, so the class is found even when the passed element carries another
  // name. Without an OID or a match, the element's own name is used.
  const ldcf_objclass* cur = oc && oc->oc_oid ? ldcf_api_get_objclass_from_schema_g(oc->oc_oid) : nullptr;
  if (!cur) cur = oc;
  asyntaxinfo* info = attr_get_info("objectclass");
  if (!cur || !cur->oc_names || !cur->oc_names[0] || !info) return std::string();
  char* norm = nullptr;
  // norm is a heap string that the caller must free, so it is copied into the std::string and
  // released before returning.
  if (value_normalize_for_tables(cur->oc_names[0], &norm, static_cast<int>(info->asi_syntax)) != 0 || !norm)
    return std::string();
  std::string out = norm;
  free(norm);
  return out;
}

// Gives log calls a string that is never null, since the result goes straight to a %s.
const char* class_name(const ldcf_objclass* oc) {
  return oc && oc->oc_names && oc->oc_names[0] ? oc->oc_names[0] : "";
}

// One integer from a query with one bound class name: the fetch's DBX
// code (DBX_SUCCESS with *value, DBX_NO_DATA, or the failing call's).
int query_int(rdbminfo* ri, const std::string& sql, const std::string& param, int* value) {
  SQLHDBC hdbc = rdbm_schema_hdbc(ri);
  Stmt st(hdbc);
  if (!st.ok()) return st.rc();
  SQLINTEGER v = 0, ind = 0;
  // The column is bound before the statement runs, so the fetch writes straight into v. *value is
  // touched only once a row has arrived; otherwise the caller's initial value stands.
  int rc = DBXBindCol(st.h(), 1, SQL_C_LONG, &v, sizeof v, &ind);
  if (dbx_ok(rc)) rc = st.run(sql, {param});
  if (dbx_ok(rc)) rc = st.fetch();
  if (fetched(rc)) {
    *value = v;
    // Whatever code fetched() accepts is folded into plain DBX_SUCCESS, which lets callers compare
    // with == instead of testing for variants.
    return DBX_SUCCESS;
  }
  return rc;
}

bool fits(const std::string& sql) { return sql.size() < kStmtMax; }

// Only the check phase looks at the kind of change and the element; commit and rollback act on the
// back end alone. Adding a class passes without a query, because the rules here concern entries
// that already use a class. An unknown phase or change returns 1, which refuses.
int dispatch_objclass(_Backend* be, int change, int phase, ldcf_objclass* oc) {
  switch (phase) {
    case RDBM_SCHEMA_CHECK:
      switch (change) {
        case RDBM_SCHEMA_ADD: return 0;
        case RDBM_SCHEMA_DELETE: return rdbm_delete_objclass_allowed(be, oc);
        case RDBM_SCHEMA_REPLACE: return rdbm_replace_objclass_allowed(be, oc);
        default: return 1;
      }
    case RDBM_SCHEMA_COMMIT: return rdbm_commit(be);
    case RDBM_SCHEMA_ROLLBACK: return rdbm_rollback(be);
    default: return 1;
  }
}

// Same shape as dispatch_objclass, except that an add has a check of its own as well.
int dispatch_attrtype(_Backend* be, int change, int phase, ldcf_attrtype* at) {
  switch (phase) {
    case RDBM_SCHEMA_CHECK:
      switch (change) {
        case RDBM_SCHEMA_ADD: return rdbm_add_attrtype_allowed(be, at);
        case RDBM_SCHEMA_DELETE: return rdbm_delete_attrtype_allowed(be, at);
        case RDBM_SCHEMA_REPLACE: return rdbm_replace_attrtype_allowed(be, at);
        default: return 1;
      }
    case RDBM_SCHEMA_COMMIT: return rdbm_commit(be);
    case RDBM_SCHEMA_ROLLBACK: return rdbm_rollback(be);
    default: return 1;
  }
}

// The start of every hook call, the end phase, the dispatch and the
// exceptions that must not leave the hook.
template <typename Element, typename Dispatch>
int run_hook(const char* who, _Backend* be, int change, int phase, Element* element, Dispatch dispatch) {
  rdbminfo* ri = rdbm_info(be);
  if (!ri) return 1;
  try {
    // The end phase is handled before a connection would be taken, so ending a change that never
    // got one is harmless. It also drops the remembered attribute name, so it cannot leak into the
    // next change.
    if (phase == RDBM_SCHEMA_END) {
      if (ri->schema_conn) give_thread_connection_back_to_pool(ri, ri->schema_conn);
      ri->schema_conn = nullptr;
      rdbm_set_old_attribute_name(nullptr);
      return 0;
    }
    // The first call of a change takes a pooled connection and later calls reuse it until the end
    // phase. The checks, the commit and the rollback must share one connection, because a
    // transaction belongs to the connection it was started on.
    if (!ri->schema_conn) {
      connection_entry* ce = getODBCConnectionForThread(ri, 0);
      if (!ce) return 1;
      ri->schema_conn = ce;
      rdbm_set_old_attribute_name(nullptr);
    }
    return dispatch(be, change, phase, element);
  } catch (...) {
    // Control falls through to the refusing return below. schema_conn is left set, so a later
    // rollback still reaches the same transaction and the end phase can give the connection back.
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "%s: exception thrown\n", who);
  }
  return 1;
}

}  // namespace

// ---- Shared state ----

SQLHDBC rdbm_schema_hdbc(rdbminfo* ri) {
  // Outside a schema change there is no connection, and callers get the null handle instead of a
  // dereferenced null pointer.
  return ri && ri->schema_conn ? ri->schema_conn->hdbc : SQL_NULL_HDBC;
}

int rdbm_schema_table_lock(rdbminfo* ri) {
  // The flag makes repeated calls within one change harmless: the mutex is created with default
  // attributes, and locking it twice from one thread could deadlock. Calls do not nest, so a
  // single unlock releases it however often this was called.
  if (ri->tableList_held) return 0;
  if (pthread_mutex_lock(&ri->tableList_Mutex) != 0) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Could not lock tableList_Mutex\n");
    return RDBM_LDAP_CONFIG_ERROR;
  }
  ri->tableList_held = 1;
  return 0;
}

void rdbm_schema_table_unlock(rdbminfo* ri) {
  if (!ri->tableList_held) return;
  // The flag is cleared while the mutex is still held. Clearing it afterwards could wipe out the 1
  // that the next holder has just set.
  ri->tableList_held = 0;
  pthread_mutex_unlock(&ri->tableList_Mutex);
}

// The pointer still belongs to this module and is valid only until the next
// rdbm_set_old_attribute_name call.
const char* rdbm_old_attribute_name() { return g_old_attribute_name; }

void rdbm_set_old_attribute_name(const char* name) {
  // The old copy is freed before the new name is read, so name must not be the pointer that
  // rdbm_old_attribute_name returned. Passing null just clears it.
  free(g_old_attribute_name);
  g_old_attribute_name = name ? strdup(name) : nullptr;
}

// The caller must make sure nobody else is using the connection, because its statement records are
// freed here. rdbm_commit calls this for idle connections while holding conn_mutex, and for the
// schema connection itself.
void rdbm_forget_attribute_statements(connection_entry* ce, const char* attr_name) {
  updateStruct* u = ce ? ce->updateInfo : nullptr;
  if (!u || !attr_name) return;
  // Insert and delete statements sit in separate trees, and an attribute may have a record in
  // either, both or neither.
  for (Avlnode** tree : {&u->attr_insert_tree, &u->attr_delete_tree}) {
    auto* rec = static_cast<attribute_entry*>(avl_find(*tree, attr_name, attr_type_cmp));
    if (!rec) continue;
    // The record is unlinked before it is freed, since the tree would otherwise keep a dangling
    // pointer. The count drops only when the tree really gave up a node.
    if (avl_delete(tree, rec, attribute_cmp)) --u->attr_record_count;
    free_attribute(rec);
  }
}

// ---- The catalog probe ----

int table_exists(asyntaxinfo* record, rdbminfo* ri, int* count) {
  *count = 0;
  const char* qualified = record ? record->asi_table_name : nullptr;
  // The record must hold a qualified name: "S.CN" is probed as "CN". A missing name or one without
  // a dot is a configuration error, with *count left at 0.
  const char* dot = qualified ? strchr(qualified, '.') : nullptr;
  if (!dot) return RDBM_LDAP_CONFIG_ERROR;
  // Only this store's schema counts: a table of the same name that another
  // store keeps in the database says nothing about this one.
  int exists = 0;
  // Probing on the schema connection lets the answer include table changes this transaction has
  // made but not yet committed.
  int rc = rdbm_table_exists(ri, rdbm_schema_hdbc(ri), dot + 1, &exists);
  if (!dbx_ok(rc)) return dbx_to_ldap(rc);
  *count = exists ? 1 : 0;
  return 0;
}

// ---- Object classes ----

int rdbm_entries_using_this_objclass(_Backend* be, ldcf_objclass* oc) {
  rdbminfo* ri = rdbm_info(be);
  asyntaxinfo* info = attr_get_info("objectclass");
  if (!ri || !info) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "rdbm_entries_using_this_objclass: ldc_api_attr_get_info failed !\n");
    return RDBM_LDAP_CONFIG_ERROR;
  }
  const std::string table = rdbm_quoted_table(info);
  const std::string name = normalised_class(oc);
  if (table.empty()) return RDBM_LDAP_CONFIG_ERROR;
  if (name.empty()) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "rdbm_entries_using_this_objclass: strdup failed !\n");
    return RDBM_LDAP_NO_MEMORY;
  }
  // One row is enough to prove the class is in use, so the query stops there instead of counting
  // every entry.
  const std::string sql = "SELECT EID FROM " + table + " WHERE OBJECTCLASS = ? FETCH FIRST 1 ROWS ONLY";
  if (!fits(sql)) return RDBM_LDAP_CONFIG_ERROR;
  int eid = 0;
  int rc = query_int(ri, sql, name, &eid);
  // The result has more than two outcomes: 1 for in use, 0 for unused, -1 for a failed query, and
  // an LDAP code from the earlier exits. Callers must therefore test for exactly 0 before treating
  // the class as unused.
  if (rc == DBX_SUCCESS) return 1;
  if (rc == DBX_NO_DATA) return 0;
  return -1;
}

int rdbm_delete_objclass_allowed(_Backend* be, ldcf_objclass* oc) {
  // Anything but 0, including -1 and the LDAP codes, refuses the delete.
  return rdbm_entries_using_this_objclass(be, oc) == 0 ? 0 : RDBM_LDAP_CONFIG_ERROR;
}

int rdbm_entries_using_this_objclass_and_attrtype(_Backend* be, ldcf_objclass* oc, const char* attr_name) {
  rdbminfo* ri = rdbm_info(be);
  asyntaxinfo* ocinfo = attr_get_info("objectclass");
  asyntaxinfo* info = attr_name ? attr_get_info(attr_name) : nullptr;
  if (!ri || !ocinfo || !info) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "rdbm_entries_using_this_objclass_and_attrtype: ldc_api_attr_get_info failed !\n");
    return RDBM_LDAP_CONFIG_ERROR;
  }
  const std::string octable = rdbm_quoted_table(ocinfo), table = rdbm_quoted_table(info), name = normalised_class(oc);
  if (octable.empty() || table.empty() || name.empty()) return RDBM_LDAP_NO_MEMORY;
  int count = 0;
  if (table_exists(info, ri, &count) || count != 1) return 0;
  // The inner query finds the entries of the class and the outer one counts those with a row in
  // the attribute's table. DISTINCT counts entries, not values: rows with EIDs 5, 5 and 7 give 2.
  const std::string sql = "SELECT COUNT(DISTINCT EID) FROM " + table + " WHERE EID IN (SELECT DISTINCT EID FROM " +
                          octable + " WHERE OBJECTCLASS = ?)";
  if (!fits(sql)) return RDBM_LDAP_CONFIG_ERROR;
  int n = 0;
  return query_int(ri, sql, name, &n) == DBX_SUCCESS ? n : -1;
}

int rdbm_deleted_from_may_allowed(_Backend* be, ldcf_objclass* oc, const char* attr_name) {
  // Only a count of 0 lets the attribute go; a positive count and a failed query's -1 both refuse.
  if (rdbm_entries_using_this_objclass_and_attrtype(be, oc, attr_name) == 0) return 0;
  RDBM_DEBUG(RDBM_LEVEL_ERROR,
             " attrtype %s is not allowed to be deleted from MAY set of objeclass %s. Some entries  are using this "
             "attrtype\n",
             attr_name, class_name(oc));
  return RDBM_LDAP_CONFIG_ERROR;
}

int rdbm_added_to_must_allowed(_Backend* be, ldcf_objclass* oc, const char* attr_name) {
  rdbminfo* ri = rdbm_info(be);
  asyntaxinfo* ocinfo = attr_get_info("objectclass");
  asyntaxinfo* info = attr_name ? attr_get_info(attr_name) : nullptr;
  // Shared exit for the refusals below, so each one logs the same message and returns the same
  // code.
  auto refuse = [&]() {
    RDBM_DEBUG(RDBM_LEVEL_ERROR,
               " attrtype %s is not allowed to be added to MUST set of objeclass %s. Some entries don't have  "
               "attrtype value\n",
               attr_name ? attr_name : "", class_name(oc));
    return RDBM_LDAP_CONFIG_ERROR;
  };
  if (!ri || !ocinfo) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "rdbm_added_to_must_allowed: ldc_api_attr_get_info failed !\n");
    return RDBM_LDAP_NO_MEMORY;
  }
  // A type the store has no table record for: no entry can hold it.
  if (!info) return refuse();
  const std::string o = rdbm_quoted_table(ocinfo), a = rdbm_quoted_table(info), name = normalised_class(oc);
  if (o.empty() || a.empty() || name.empty()) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "rdbm_added_to_must_allowed: strdup failed !\n");
    return RDBM_LDAP_NO_MEMORY;
  }
  int count = 0;
  // Without a table no entry can have a value, so a class whose entries must now carry the
  // attribute cannot gain it.
  if (table_exists(info, ri, &count) || count != 1) return refuse();
  // The outer join keeps entries of the class that have no attribute row and fills that side with
  // NULL. With class entries 5 and 7 and an attribute row only for 5, the query returns 7, the
  // entry that would break the new rule.
  const std::string sql = "SELECT " + o + ".EID FROM " + o + " LEFT OUTER JOIN " + a + " ON " + o + ".EID = " + a +
                          ".EID WHERE " + a + ".EID IS NULL AND " + o + ".OBJECTCLASS = ? FETCH FIRST 1 ROWS ONLY";
  if (!fits(sql)) return refuse();
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "rdbm_added_to_must_allowed: The query that will get executed is %s\n", sql.c_str());
  int eid = 0;
  int rc = query_int(ri, sql, name, &eid);
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "rdbm_added_to_must_allowed:DBXFetch - The value of rc is %d\n", rc);
  // Here an empty result is the good one: no entry lacks the attribute. A row found and a failed
  // query both refuse.
  return rc == DBX_NO_DATA ? 0 : refuse();
}

int rdbm_replace_objclass_allowed(_Backend* be, ldcf_objclass* oc) {
  // An unused class may change freely. A result of 1 or an LDAP code goes on to the stricter
  // comparison below, while -1 refuses at once.
  int used = rdbm_entries_using_this_objclass(be, oc);
  if (used == 0) return 0;
  if (used == -1) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, " rdbm_replace_objclass_allowed:  rdbm_entries_using_this_objclass failed\n");
    return RDBM_LDAP_CONFIG_ERROR;
  }
  // In use (or not known to be unused): only changes the entries survive.
  if (ldcf_api_compare_SUP(oc)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "SUP of %s can't be changed. Some entries are using it.\n", class_name(oc));
    return RDBM_LDAP_CONFIG_ERROR;
  }
  if (ldcf_api_compare_type(oc)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Type of %s can't be changed. Some entries are using it.\n", class_name(oc));
    return 65;
  }
  ldcf_diff_info* diff = ldcf_api_get_diff_info(oc);
  if (!diff) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "ldcf_api_get_diff_info failed\n");
    return RDBM_LDAP_CONFIG_ERROR;
  }
  int result = 0;
  // The loop carries on after a refusal so that every offending attribute is logged in one pass.
  // result is never set back to 0, so a later harmless change cannot undo an earlier refusal.
  for (ldcf_diff_node* n = diff->changed ? diff->list : nullptr; n; n = n->next) {
    const char* name = n->name ? n->name : "";
    ldcf_attrtype* at = ldcf_api_get_attrtype_from_schema_g(name);
    // The schema's own spelling is preferred; the name in the difference list serves when the type
    // is not found.
    const char* at_name = at && at->at_name ? at->at_name : name;
    switch (n->state) {
      case LDCF_DIFF_ADDED_MUST:
      case LDCF_DIFF_MAY_TO_MUST:
        if (rdbm_added_to_must_allowed(be, oc, at_name)) result = RDBM_LDAP_CONFIG_ERROR;
        break;
      case LDCF_DIFF_REMOVED_MUST:
        // No query is needed: the class is treated as in use here, and its entries are expected to
        // hold a required attribute.
        RDBM_DEBUG(RDBM_LEVEL_ERROR,
                   " attrtype %s is not allowed to be deleted from MUST set of objeclass %s. Some entries are using "
                   "it.\n",
                   at_name, class_name(oc));
        result = RDBM_LDAP_CONFIG_ERROR;
        break;
      case LDCF_DIFF_ADDED_MAY:
      // Both changes only loosen the class, so entries that were valid before remain valid.
      case LDCF_DIFF_MUST_TO_MAY: break;
      case LDCF_DIFF_REMOVED_MAY:
        if (rdbm_deleted_from_may_allowed(be, oc, at_name)) result = RDBM_LDAP_CONFIG_ERROR;
        break;
      default:
        RDBM_DEBUG(RDBM_LEVEL_ERROR, "rdbm_replace_objclass_allowed: invalid attr_state, abort\n ");
        // This early return must release the list and its header just as the normal exit does.
        ldcf_api_list_diff_info_delete(diff);
        free(diff);
        return RDBM_LDAP_CONFIG_ERROR;
    }
  }
  ldcf_api_list_diff_info_delete(diff);
  free(diff);
  return result;
}

// ---- Commit, rollback ----

int rdbm_commit(_Backend* be) {
  rdbminfo* ri = rdbm_info(be);
  if (!ri || !ri->schema_conn) return 1;
  // Entries and access decisions cached under the old schema are dropped whatever the commit
  // returns; if it fails, the cost is only refilling them.
  clear_entry_cache(ri);
  if (ri->aclcache) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "Invalidating acl cache \n");
    InvalidateAclCache(static_cast<gatstruct*>(ri->aclcache));
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "Acl tree gone \n");
  }
  int rc = DBXTransact(ri->henv, ri->schema_conn->hdbc, SQL_COMMIT);
  // The change may already hold the table-list mutex through rdbm_schema_table_lock. Taking it
  // only when it is not held means the flag is set under the lock either way, and one unlock then
  // suits both cases.
  if (!ri->tableList_held) {
    pthread_mutex_lock(&ri->tableList_Mutex);
    ri->tableList_held = 1;
  }
  set_attr_table_flag(ri, dbx_ok(rc) ? 1 : 0);
  rdbm_schema_table_unlock(ri);
  if (const char* changed = rdbm_old_attribute_name()) {
    // Statements prepared against the old table must go. A connection in
    // use drops all its statements when it is given back, so the commit
    // never waits for another operation (which might wait for this one).
    pthread_mutex_lock(&ri->conn_mutex);
    for (int i = 0; i < ri->nconnections; ++i) {
      connection_entry* ce = &ri->connections[i];
      // The schema connection is skipped here and handled after the loop. It is checked out for
      // this change, so the in-use branch would only mark it instead of dropping its statements
      // now.
      if (ce->dead || ce == ri->schema_conn) continue;
      if (ce->in_use) {
        if (ce->allOpInfo) ce->allOpInfo->free_stmts_at_checkin = 1;
      } else {
        rdbm_forget_attribute_statements(ce, changed);
      }
    }
    rdbm_forget_attribute_statements(ri->schema_conn, changed);
    pthread_mutex_unlock(&ri->conn_mutex);
    rdbm_set_old_attribute_name(nullptr);
  }
  return dbx_to_ldap(rc);
}

int rdbm_rollback(_Backend* be) {
  rdbminfo* ri = rdbm_info(be);
  if (!ri || !ri->schema_conn) return 1;
  // Unlike rdbm_commit, this leaves the caches and prepared statements alone, since the tables
  // they were built from are unchanged. The remembered attribute name stays until the end phase
  // clears it.
  int rc = DBXTransact(ri->henv, ri->schema_conn->hdbc, SQL_ROLLBACK);
  if (!ri->tableList_held) {
    pthread_mutex_lock(&ri->tableList_Mutex);
    ri->tableList_held = 1;
  }
  set_attr_table_flag(ri, 0);
  rdbm_schema_table_unlock(ri);
  return dbx_to_ldap(rc);
}

// ---- The hooks ----

int rdbm_schema_modify_objclass(_Backend* be, int change, int phase, void* element) {
  // The cast is unchecked: element must really point to an ldcf_objclass, as the dispatcher hands
  // it on to the class rules.
  return run_hook("rdbm_schema_modify_objclass", be, change, phase, static_cast<ldcf_objclass*>(element),
                  dispatch_objclass);
}

int rdbm_schema_modify_attrtype(_Backend* be, int change, int phase, void* element) {
  // Differs from the class hook only in the element type and dispatcher; both share schema_conn
  // and the phase handling in run_hook.
  return run_hook("rdbm_schema_modify_attrtype", be, change, phase, static_cast<ldcf_attrtype*>(element),
                  dispatch_attrtype);
}
