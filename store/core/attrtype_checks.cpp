/*
 * attrtype_checks.cpp - whether an attribute type may be added, deleted
 * or replaced, decided from its table, and the table work that makes the
 * store follow the change: a new type gets its table, a type no entry
 * uses loses it, a replaced type gets a new table while it holds no
 * values or a wider value column when it does.
 */
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "store/core/include/dbx.h"
#include "store/core/include/rdbm_debug.h"
#include "store/core/include/schema_change.h"
#include "store/core/include/tables.h"
#include "store/core/table_stmt.h"
#include "support/include/catmsg.h"

using rdbm_tables::fetched;
using rdbm_tables::Stmt;

namespace {

// A maximum of exactly 32768 passes the length checks and 32769 does not. kTableNameTaken is
// returned by the add check alone, so its caller can tell a name clash from other refusals.
enum { kMaxValueLength = 32768, kStmtMax = 1024, kTableNameTaken = 20 };

// Compared with the new type's syntax in a replacement: a match lifts the limit on value length.
const char kBinarySyntax[] = "1.3.6.1.4.1.1466.115.121.1.5";

// Two nulls count as equal and a null against a string as different, so setting or removing a
// value is seen as a change. Case is ignored: "CN" and "cn" do not differ.
bool differ(const char* a, const char* b) {
  if (!a || !b) return a != b;
  return strcasecmp(a, b) != 0;
}

// Some other type of the schema already has a table of that name.
bool table_name_taken(const asyntaxinfo* record) {
  // A name that cannot be formed counts as taken, so the doubt ends in a refusal and not in a
  // second type sharing a table.
  char* q = get_qualified_table_name(record);
  if (!q) return true;
  // The lambda captures nothing, which lets it convert to a plain function pointer; the name
  // travels as the context argument and must stay allocated until the walk returns.
  int rc = ldcf_api_attrtype_apply(
      [](asyntaxinfo* info, void* name) { return rdbm_compare_table_name(info, name); }, q);
  free_qualified_table_name(q);
  return rc != 0;
}

// DROP TABLE of a record's table on the schema-change connection.
int drop_table(rdbminfo* ri, const asyntaxinfo* record) {
  // Does not look at the contents or take the lock: callers first make sure that no entry uses the
  // type and that the schema lock is held.
  const std::string table = rdbm_quoted_table(record);
  if (table.empty()) return RDBM_LDAP_NO_MEMORY;
  const std::string sql = "DROP TABLE " + table;
  if (sql.size() >= kStmtMax) return RDBM_LDAP_CONFIG_ERROR;
  return dbx_ok(rdbm_exec_direct(rdbm_schema_hdbc(ri), sql)) ? 0 : RDBM_LDAP_CONFIG_ERROR;
}

const char* first_name(const ldcf_attrtype* t) { return t && t->at_name ? t->at_name : ""; }

// Compares five bytes of the index settings and needs both pointers non-null. A difference leads
// the replacement to its index step even when the table definition is unchanged.
bool indexes_differ(const ldcf_attrtype* a, const ldcf_attrtype* b) { return memcmp(a->at_index, b->at_index, 5) != 0; }

// Creates (or completes) the record's table on the schema connection.
int create_table(rdbminfo* ri, asyntaxinfo* record) {
  // Runs on the same connection as drop_table, so dropping and recreating a table belong to one
  // unit of work.
  return create_attr_table(record, ri, rdbm_schema_hdbc(ri), -1);
}

}  // namespace

// Answers 1 for a match and 0 for none, ignoring case. The out-of-memory code shares the return
// value, and table_name_taken, which tests for non-zero, treats it like a match.
int rdbm_compare_table_name(asyntaxinfo* record, void* name) {
  char* q = get_qualified_table_name(record);
  if (!q) return RDBM_LDAP_NO_MEMORY;
  int same = strcasecmp(q, static_cast<const char*>(name)) == 0 ? 1 : 0;
  free_qualified_table_name(q);
  return same;
}

// Returns a count of zero or more, -1 when the database fails and -2 when the table does not
// exist. Callers depend on the last two being distinct: a missing table holds no values, while a
// failed query says nothing about them. A missing backend or unknown attribute gives 1, which
// reads as being in use.
int rdbm_entries_using_this_attrtype(_Backend* be, ldcf_attrtype* type, int mode) {
  rdbminfo* ri = rdbm_info(be);
  asyntaxinfo* info = type && type->at_name ? attr_get_info(type->at_name) : nullptr;
  if (!ri || !info) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "rdbm_entries_using_this_attrtype: ldcf_api_attr_get failed !\n");
    return 1;
  }
  const std::string table = rdbm_quoted_table(info);
  if (table.empty()) return RDBM_LDAP_NO_MEMORY;
  if (mode != 0 && mode != 1) return RDBM_LDAP_CONFIG_ERROR;
  int count = 0;
  // The return value reports failure of the lookup itself; whether the table is there comes back
  // through count.
  if (table_exists(info, ri, &count)) return -1;
  if (count == 0) return -2;
  // Mode 0 counts rows, one for each value, and mode 1 counts entries. If entry 7 has two values
  // and entry 8 has one, mode 0 gives 3 and mode 1 gives 2.
  const std::string sql = (mode == 0 ? "SELECT COUNT(*) FROM " : "SELECT COUNT(DISTINCT EID) FROM ") + table + " ";
  if (sql.size() >= kStmtMax) return RDBM_LDAP_CONFIG_ERROR;
  Stmt st(rdbm_schema_hdbc(ri));
  // The result column is bound before the statement runs, and the fetch writes into v, so both
  // variables must outlive the fetch.
  SQLINTEGER v = 0, ind = 0;
  if (!st.ok() || !dbx_ok(DBXBindCol(st.h(), 1, SQL_C_LONG, &v, sizeof v, &ind)) || !dbx_ok(st.run(sql)) ||
      !fetched(st.fetch()))
    return -1;
  return v;
}

// Adds up the entries using the type and its listed subtypes, so an entry using two of them is
// counted twice; what matters to the delete check is whether the sum is zero. The type must not be
// null, as its subtype list is read directly.
int rdbm_entries_using_this_attrtype_and_subtypes(_Backend* be, ldcf_attrtype* type) {
  int sum = 0;
  bool missing = false;
  // A missing table is remembered but adds nothing and lets the walk go on; a database failure
  // stops it, since a partial sum could pass for zero.
  auto add = [&](ldcf_attrtype* t) {
    int n = rdbm_entries_using_this_attrtype(be, t, 1);
    if (n == -2) {
      missing = true;
      return true;
    }
    if (n == -1) return false;
    sum += n;
    return true;
  };
  if (!add(type)) return RDBM_LDAP_CONFIG_ERROR;
  for (char** s = type->at_subtypes; s && *s; ++s) {
    ldcf_attrtype* sub = ldcf_api_get_attrtype_from_schema_g(*s);
    if (!sub) {
      // A subtype the schema cannot resolve counts as one use. Its entries cannot be counted, and
      // the non-zero sum makes the delete check refuse.
      sum += 1;
      continue;
    }
    if (!add(sub)) return RDBM_LDAP_CONFIG_ERROR;
  }
  // Uses outweigh missing tables: a type without a table whose subtype has 3 entries gives 3. The
  // -2 answer needs a zero sum and at least one missing table.
  if (sum) return sum;
  return missing ? -2 : 0;
}

// Compares rows with distinct entries: equal counts mean that no entry has a second value. With 5
// rows for 4 entries, one entry holds two values and the change is refused.
int rdbm_multi_to_single_value_allowed(_Backend* be, const ldcf_attrtype* type) {
  auto* t = const_cast<ldcf_attrtype*>(type);
  int rows = rdbm_entries_using_this_attrtype(be, t, 0);
  int entries = rdbm_entries_using_this_attrtype(be, t, 1);
  // A table that does not exist has no entry with several values, so -2 becomes zero in both
  // counts. A remaining negative number is a failure and is refused.
  if (rows == -2) rows = 0;
  if (entries == -2) entries = 0;
  if (rows < 0 || entries < 0 || rows != entries) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR,
               "Multi-value changed to single-valued is not allowed since some entries have multiple values of the "
               "attribute %s\n",
               first_name(type));
    return RDBM_LDAP_CONFIG_ERROR;
  }
  return 0;
}

// The checks come before the table is created, cheapest first, and each refusal after the lock is
// taken releases it. The record comes from the proposed schema, because the type being added is
// not yet in the one in force.
int rdbm_add_attrtype_allowed(_Backend* be, ldcf_attrtype* type) {
  rdbminfo* ri = rdbm_info(be);
  if (!ri || !type) return RDBM_LDAP_CONFIG_ERROR;
  if (rdbm_schema_table_lock(ri)) return RDBM_LDAP_CONFIG_ERROR;
  auto refuse = [&](int rc) {
    rdbm_schema_table_unlock(ri);
    return rc;
  };
  asyntaxinfo* record = ldcf_api_attr_get_info_from_proposed_schema(first_name(type));
  if (!record) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR,
               "rdbm_add_attrtype_allowed_allowed: ldcf_api_attr_get_info_from_proposed_schema failed !\n");
    return refuse(RDBM_LDAP_UNWILLING_TO_PERFORM);
  }
  // The exemption needs the syntax to equal SYNTAX_BIN exactly, whereas the index check further
  // down tests for that bit alone.
  if (type->at_max_length > kMaxValueLength && record->asi_syntax != SYNTAX_BIN) {
    PrintMessage(RDBM_CATALOG, 2, 21, type->at_max_length, first_name(type));
    return refuse(RDBM_LDAP_UNWILLING_TO_PERFORM);
  }
  if (!record->asi_table_name) return refuse(RDBM_LDAP_NO_MEMORY);
  if (table_name_taken(record)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Table name exists: %s. Can't be created\n", record->asi_table_name);
    return refuse(kTableNameTaken);
  }
  if (record->asi_index_flag == 1 && (record->asi_syntax & SYNTAX_BIN)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Can't create the attribute value index with BINARY syntax. Attribute: %s\n",
               first_name(type));
    return refuse(RDBM_LDAP_CONFIG_ERROR);
  }
  // The lock stays held until commit or rollback, whatever this returns.
  return create_table(ri, record);
}

// Allows deletion when neither the type nor its subtypes are in use, and then drops the type's own
// table; subtype tables are left alone.
int rdbm_delete_attrtype_allowed(_Backend* be, ldcf_attrtype* type) {
  rdbminfo* ri = rdbm_info(be);
  asyntaxinfo* info = type && type->at_name ? attr_get_info(type->at_name) : nullptr;
  if (!ri || !info) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "rdbm_delete_attrtype_allowed: ldcf_api_attr_get failed !\n");
    return RDBM_LDAP_CONFIG_ERROR;
  }
  int n = rdbm_entries_using_this_attrtype_and_subtypes(be, type);
  // With no table and no uses the deletion is allowed at once, before the lock is taken or the old
  // name recorded.
  if (n == -2) return 0;
  if (n != 0) return RDBM_LDAP_CONFIG_ERROR;
  // The name is recorded and checked before the drop, so running out of memory here leaves the
  // table in place.
  rdbm_set_old_attribute_name(type->at_name);
  if (!rdbm_old_attribute_name()) return RDBM_LDAP_NO_MEMORY;
  if (rdbm_schema_table_lock(ri)) return RDBM_LDAP_CONFIG_ERROR;
  return drop_table(ri, info) == 0 ? 0 : RDBM_LDAP_CONFIG_ERROR;
}

// Settles a replacement in stages: single-value check, lock, lengths, table definition, then
// indexes. Both versions are found by OID, so a type whose name changes is still matched with its
// old self. A failure is either returned at once or kept in result until the end.
int rdbm_replace_attrtype_allowed(_Backend* be, ldcf_attrtype* type) {
  rdbminfo* ri = rdbm_info(be);
  ldcf_attrtype* oldt = type && type->at_oid ? ldcf_api_get_attrtype_from_schema_g(type->at_oid) : nullptr;
  ldcf_attrtype* newt = type && type->at_oid ? ldcf_api_get_attrtype_from_proposed_schema_g(type->at_oid) : nullptr;
  if (!ri || !oldt || !newt) return RDBM_LDAP_CONFIG_ERROR;
  int result = 0;
  bool skip_index_step = false, table_created = false;

  // Checked when a type turns single-valued; the opposite change can break no stored entry. A
  // refusal is held in result and also keeps the index step from running.
  if (!oldt->at_single_value && newt->at_single_value) {
    if (rdbm_multi_to_single_value_allowed(be, oldt)) {
      result = RDBM_LDAP_CONFIG_ERROR;
      skip_index_step = true;
    }
  }
  if (rdbm_schema_table_lock(ri)) return RDBM_LDAP_CONFIG_ERROR;
  auto refuse = [&](int rc) {
    rdbm_schema_table_unlock(ri);
    return rc;
  };

  if (oldt->at_max_length != newt->at_max_length || oldt->at_db_length != newt->at_db_length) {
    // Binary syntax is exempt from the limit. With other syntaxes a new maximum of 32768 is
    // accepted and 32769 is refused.
    if (differ(newt->at_syntax_oid, kBinarySyntax) && newt->at_max_length > kMaxValueLength) {
      PrintMessage(RDBM_CATALOG, 2, 21, newt->at_max_length, first_name(newt));
      return RDBM_LDAP_UNWILLING_TO_PERFORM;
    }
    if (newt->at_max_length != newt->at_db_length) {
      PrintMessage(RDBM_CATALOG, 2, 22, newt->at_db_length, first_name(newt));
      return RDBM_LDAP_CONFIG_ERROR;
    }
  }

  // A change of indexes alone leaves this false, which skips the table work and goes on to the
  // index step.
  const bool table_change = differ(oldt->at_db_table, newt->at_db_table) ||
                            differ(oldt->at_db_column, newt->at_db_column) ||
                            oldt->at_db_length != newt->at_db_length ||
                            differ(oldt->at_syntax_written, newt->at_syntax_written);
  if (table_change) {
    // Checked when the name changes, because an unchanged name is already held by this very type.
    if (differ(oldt->at_db_table, newt->at_db_table)) {
      asyntaxinfo* proposed = ldcf_api_attr_get_info_from_proposed_schema(first_name(newt));
      if (!proposed) {
        RDBM_DEBUG(RDBM_LEVEL_ERROR, "ldcf_api_attr_get_info failed: %s\n", first_name(newt));
        return refuse(RDBM_LDAP_CONFIG_ERROR);
      }
      if (table_name_taken(proposed)) {
        RDBM_DEBUG(RDBM_LEVEL_ERROR, "Duplicate Table Name: %s. Can't be replaced\n", proposed->asi_table_name);
        return refuse(RDBM_LDAP_CONFIG_ERROR);
      }
    }
    int count = rdbm_entries_using_this_attrtype(be, oldt, 1);
    if (count == -1 || !attr_get_info(first_name(oldt))) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "rdbm_replace_attr_allowed: rdbm_entries_using_this_attrtype failed.\n");
      return refuse(RDBM_LDAP_CONFIG_ERROR);
    }
    // No values can be lost in either case. The difference matters below: 0 means an empty table
    // that has to be dropped, -2 that there is none to drop.
    if (count == 0 || count == -2) {
      asyntaxinfo* oldrec = attr_get_info(first_name(oldt));
      if (!oldrec) {
        RDBM_DEBUG(RDBM_LEVEL_ERROR, "rdbm_replace_attrtype_allowed ldcf_api_attr_get_info failed !\n");
        return refuse(RDBM_LDAP_CONFIG_ERROR);
      }
      asyntaxinfo* newrec = ldcf_api_attr_get_info_from_proposed_schema(first_name(newt));
      if (!newrec) {
        RDBM_DEBUG(RDBM_LEVEL_ERROR,
                   "rdbm_replace_attrtype_allowed ldcf_api_attr_get_info_fromproposed_schema failed !\n");
        return refuse(RDBM_LDAP_CONFIG_ERROR);
      }
      bool dropped_ok = true;
      if (count == 0 && drop_table(ri, oldrec) != 0) {
        result = RDBM_LDAP_CONFIG_ERROR;
        dropped_ok = false;
      }
      // A failed drop must stop the creation: the old table would still be there, and creating
      // could then act on its old layout.
      if (dropped_ok) {
        if (create_table(ri, newrec) != 0)
          result = RDBM_LDAP_CONFIG_ERROR;
        else
          table_created = true;
      }
      if (!dropped_ok) skip_index_step = true;
    } else {
      const asyntaxinfo* oldrec = attr_get_info(first_name(oldt));
      const asyntaxinfo* newrec = ldcf_api_attr_get_info_from_proposed_schema(first_name(newt));
      // A missing record or value column counts as length 0, so two missing ones compare as equal
      // and are refused just below.
      const int oldlen = oldrec && oldrec->asi_value_column ? oldrec->asi_value_column->col_length : 0;
      const int newlen = newrec && newrec->asi_value_column ? newrec->asi_value_column->col_length : 0;
      // Equal lengths mean that the change lies in the table, column or syntax, which is not
      // carried out on stored values. A shorter length, such as 1000 to 500, is refused next, so
      // only a longer one reaches the widening.
      if (oldlen == newlen) {
        PrintMessage(RDBM_CATALOG, 2, 77);
        RDBM_DEBUG(RDBM_LEVEL_ERROR,
                   "rdbm_replace_attr_allowed: Table name or column name cannot be changed when the attribute table "
                   "already contains data.\n");
        return refuse(RDBM_LDAP_UNWILLING_TO_PERFORM);
      }
      if (newlen < oldlen) {
        PrintMessage(RDBM_CATALOG, 2, 76, newlen, first_name(newt));
        RDBM_DEBUG(RDBM_LEVEL_ERROR,
                   "rdbm_increase_attr_length: The maximum length of the attribute cannot be reduced from %d to %d "
                   "for attribute %s\n",
                   oldlen, newlen, first_name(newt));
        return refuse(RDBM_LDAP_UNWILLING_TO_PERFORM);
      }
      // Starts at 0 because the widening sets it after a rebuild and leaves it alone after an
      // alteration in place.
      int created = 0;
      if (int rc = rdbm_increase_attr_max_length(oldt, newt, ri, &created)) {
        RDBM_DEBUG(RDBM_LEVEL_ERROR, "rdbm_replace_attr_allowed: rdbm_increase_attr_max_length failed!\n");
        return refuse(rc);
      }
      // A rebuilt table already has the indexes of its new record, so the index step must know not
      // to make them again.
      table_created = created != 0;
    }
  }

  if (result == 0 && !skip_index_step && indexes_differ(oldt, newt)) {
    asyntaxinfo* newrec = ldcf_api_attr_get_info_from_proposed_schema(first_name(newt));
    if (!newrec) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR,
                 "rdbm_replace_attrtype_allowed ldcf_api_attr_get_info_from_proposed_schema failed !\n");
      return refuse(RDBM_LDAP_CONFIG_ERROR);
    }
    if (newrec->asi_index_flag == 1 && (newrec->asi_syntax & SYNTAX_BIN)) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Can't create the attribute value index with BINARY syntax. Attribute: %s\n",
                 first_name(newt));
      return refuse(RDBM_LDAP_CONFIG_ERROR);
    }
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "index_flag %d\n", newrec->asi_index_flag);
    // Reached with table_created false when the table was altered in place or not touched at all;
    // create_table then completes the existing table with the indexes the new record asks for.
    if (!table_created && create_table(ri, newrec) != 0) result = RDBM_LDAP_CONFIG_ERROR;
  }

  if (!attr_get_info(first_name(oldt))) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "rdbm_replace_attrtype_allowed ldcf_api_attr_get_info failed !\n");
    return refuse(RDBM_LDAP_CONFIG_ERROR);
  }
  // Recorded last, under the name in the schema still in force. The final return keeps the schema
  // lock held, even when result carries a failure from an earlier stage.
  rdbm_set_old_attribute_name(first_name(oldt));
  if (!rdbm_old_attribute_name()) return refuse(RDBM_LDAP_NO_MEMORY);
  return result;
}
