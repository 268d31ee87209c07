/*
 * attr_widen.cpp - a wider value column for an attribute whose table holds
 * values: altered in place where the layout stays, otherwise a new table
 * built beside the old one, filled inside the database and put in its
 * place.
 *
 * A rebuild commits the filled new table before it touches the old one,
 * so a stop at any point leaves either the old table intact or the filled
 * new table to go on from. A new table left by an earlier attempt is
 * trusted only once the old table is gone: while the old one still
 * exists, it may have changed since, and the copy is made afresh.
 */
#include <stdlib.h>
#include <string.h>

#include <string>

#include "platform/qx7/admin/include/qx7adm.h"
#include "store/core/include/dbx.h"
#include "store/core/include/rdbm_debug.h"
#include "store/core/include/schema_change.h"
#include "store/core/include/tables.h"
#include "store/core/include/unique_attrs.h"
#include "support/include/catmsg.h"

namespace {

// Lengths and estimates here are compared with these limits to choose between altering in place
// and rebuilding. With no language tag a value length of 3521 gives 3521 + 484 = 4005, the largest
// estimate within kInlineRowLimit, and 32216 gives exactly kRowLimit. A LANG_TAG column takes 240
// off both lengths. The three negative or small kSql values are matched against col_sqltype.
enum {
  kTruncLen = 240,
  kRowBase = 484,
  kLangTagLen = 240,
  kInlineRowLimit = 4005,
  kRowLimit = 32700,
  kMaxIndexColumn = 19,
  kStmtMax = 1024,
  kSqlVarchar = 12,
  kSqlVargraphic = -96,
  kSqlLongVarchar = -1,
};

// An estimate from the declared length, not from stored data, so the same length gives the same
// choice whatever the table holds. Length 1000 comes to 1484, or 1724 with a language tag.
int row_estimate(int length, bool langtag) { return length + kRowBase + (langtag ? kLangTagLen : 0); }

std::string index_column(const asyntaxinfo* r) { return attr_index_column(r); }

// A name for the new table that is an ordinary identifier whatever the
// attribute's name holds ("-" and the like become "_").
std::string resize_table_name(const char* schema, const char* attr) {
  // The name depends on the attribute name alone, which is how a later attempt finds the table an
  // earlier one left. "user-id" becomes the prefix followed by USER_ID. Changing this mapping
  // would orphan a table left by an interrupted rebuild.
  std::string name = RDBM_RESIZE_PREFIX;
  for (const char* p = attr; p && *p; ++p) {
    // isalnum and toupper are undefined for negative values other than EOF, so a byte above 127
    // must be made unsigned first.
    const unsigned char c = static_cast<unsigned char>(*p);
    name += isalnum(c) ? static_cast<char>(toupper(c)) : '_';
  }
  // The cut to 128 characters counts the prefix but not the schema and its point.
  return std::string(schema) + "." + name.substr(0, 128);
}

// Falls back to an empty string, so the result can go straight into a message or a std::string,
// neither of which accepts a null pointer.
const char* attr_name(const asyntaxinfo* r) { return r->asi_names && r->asi_names[0] ? r->asi_names[0] : ""; }

// Turns a database result into 0 or an LDAP code, so callers can write "if (int r = exec(...))
// return r". It issues no commit: the rebuild decides itself when its work becomes permanent.
int exec(rdbminfo* ri, const std::string& sql, const char* failure) {
  int rc = rdbm_exec_direct(rdbm_schema_hdbc(ri), sql);
  if (dbx_ok(rc)) return 0;
  RDBM_DEBUG(RDBM_LEVEL_ERROR, "rdbm_create_new_table_with_increased_column: %s\n", failure);
  return dbx_to_ldap(rc);
}

}  // namespace

// Widens one column per call, so a table holding a value and its reversal needs two calls. The SQL
// type comes from the record's value column even when the column named is the reversed one, which
// gives both the same type. Returns 0, 1 for a null argument, or an LDAP code.
int rdbm_alter_attr_column(asyntaxinfo* record, rdbminfo* ri, const char* column, int length) {
  if (!record || !column || !ri) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "rdbm_alter_attr_column:  at least one of the input parms is NULL.\n");
    return 1;
  }
  rdbm_schema_table_lock(ri);
  // A record without a value column yields type 0, which matches neither word and ends in the
  // refusal below. LONG VARCHAR (-1) is refused here too, as it takes no length to alter.
  const short type = record->asi_value_column ? record->asi_value_column->col_sqltype : 0;
  const char* word = type == kSqlVarchar ? "VARCHAR" : type == kSqlVargraphic ? "VARGRAPHIC" : nullptr;
  if (!word) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR,
               "rdbm_alter_attr_column: VARGRAPHIC and VARCHAR are the only data types being supported by ALTER "
               "TABLE statement.\n");
    return RDBM_LDAP_UNWILLING_TO_PERFORM;
  }
  char* qualified = get_qualified_table_name(record);
  // A null name is carried on as an empty string and caught by the check before execution, so the
  // name buffer is released on one path whether or not anything goes wrong later.
  const std::string table = qualified ? rdbm_quoted(qualified) : std::string();
  free_qualified_table_name(qualified);
  const std::string col = rdbm_quoted(column);
  const std::string sql =
      "ALTER TABLE " + table + " ALTER COLUMN " + col + " SET DATA TYPE " + word + " (" + std::to_string(length) + ")";
  // An empty quoted name means the name could not be used, and would leave a malformed statement.
  // The longest statement accepted is 1023 characters.
  if (table.empty() || col.empty() || sql.size() >= kStmtMax) return RDBM_LDAP_CONFIG_ERROR;
  int rc = rdbm_exec_direct(rdbm_schema_hdbc(ri), sql);
  if (!dbx_ok(rc)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "rdbm_alter_attr_column: DBXExecDirect failed to alter table!\n");
    return dbx_to_ldap(rc);
  }
  return 0;
}

// The rebuild calls this with the old record, after the filled copy has been committed. A failed
// DROP is reported as a configuration error whatever the database said, while a name that cannot
// be formed gives the out-of-memory code.
int rdbm_drop_attr_table(asyntaxinfo* record, rdbminfo* ri) {
  if (!record || !ri) return 1;
  rdbm_schema_table_lock(ri);
  char* qualified = get_qualified_table_name(record);
  if (!qualified) return RDBM_LDAP_NO_MEMORY;
  const std::string table = rdbm_quoted(qualified);
  free_qualified_table_name(qualified);
  const std::string sql = "DROP TABLE " + table;
  if (table.empty() || sql.size() >= kStmtMax) return RDBM_LDAP_CONFIG_ERROR;
  return dbx_ok(rdbm_exec_direct(rdbm_schema_hdbc(ri), sql)) ? 0 : RDBM_LDAP_CONFIG_ERROR;
}

// Works in a fixed order: form the statements, look for tables of an earlier attempt, create and
// fill the new table, commit, drop the old table, rename, then restore statistics, indexes and the
// unique constraint. The two attrtype arguments are merely checked for null; names, lengths and
// syntax come from the two records. The estimate must be the one for the new length, since it
// selects the column type.
int rdbm_create_new_table_with_increased_column(asyntaxinfo* nrec, asyntaxinfo* orec, rdbminfo* ri,
                                                ldcf_attrtype* new_type, ldcf_attrtype* old_type,
                                                int has_language_tag, int estimate) {
  if (!nrec || !orec || !ri || !new_type || !old_type || !nrec->asi_value_column || !orec->asi_value_column ||
      !nrec->asi_value_column->col_name || !orec->asi_value_column->col_name) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR,
               "rdbm_create_new_table_with_increased_column:  at least one of the input parms is NULL.\n");
    return 1;
  }
  rdbm_schema_table_lock(ri);
  const std::string temp_name = resize_table_name(ri->schema, attr_name(nrec));
  const std::string final_name = rdbm_after_point(nrec->asi_table_name);
  if (final_name.empty()) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR,
               "rdbm_create_new_table_with_increased_column: short_table_name could not be initialized!\n");
    return 1;
  }
  // One of the three syntax bits is enough. The test stands before any database work, so a refusal
  // leaves both tables as they were.
  if (!(nrec->asi_syntax & (SYNTAX_CES | SYNTAX_IA5 | SYNTAX_CIS))) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "rdbm_create_new_table_with_increased_column: Invalid Syntax 0x%x, attr: %s\n",
               nrec->asi_syntax, attr_name(nrec));
    return RDBM_LDAP_CONFIG_ERROR;
  }
  // At most 18 characters pass, so the reversed column, named with a leading "R", has at most 19.
  const std::string icol_name = index_column(nrec);
  if (icol_name.size() >= kMaxIndexColumn) return RDBM_LDAP_CONFIG_ERROR;

  // Every statement is formed before any runs.
  char* nq = get_qualified_table_name(nrec);
  char* oq = get_qualified_table_name(orec);
  const std::string table = nq ? rdbm_quoted(nq) : std::string(), old_table = oq ? rdbm_quoted(oq) : std::string();
  free_qualified_table_name(nq);
  free_qualified_table_name(oq);
  const std::string temp = rdbm_quoted(temp_name), vcol = rdbm_quoted(nrec->asi_value_column->col_name), icol = rdbm_quoted(icol_name),
                    ricol = rdbm_quoted("R" + icol_name), ovcol = rdbm_quoted(orec->asi_value_column->col_name);
  // An old column of up to 240 characters has no separate index column: the value column serves as
  // its own. An old length of 100 therefore copies the value into both the new value and index
  // columns, and the old "R" column into the new reversed one. An old length of 1000 reads the
  // existing index columns instead.
  const bool old_short = orec->asi_value_column->col_length <= kTruncLen;
  const std::string oicol = old_short ? ovcol : rdbm_quoted(index_column(orec));
  const std::string oricol = old_short ? rdbm_quoted(std::string("R") + orec->asi_value_column->col_name)
                                       : rdbm_quoted("R" + index_column(orec));
  if (table.empty() || old_table.empty() || temp.empty() || vcol.empty() || icol.empty() || ricol.empty() ||
      ovcol.empty() || oicol.empty() || oricol.empty())
    return RDBM_LDAP_CONFIG_ERROR;
  const std::string lang = has_language_tag ? ", LANG_TAG VARCHAR(" + std::to_string(kLangTagLen) + ")" : "";
  // Without a language tag, length 32216 gives an estimate of 32700 and stays VARCHAR(32216);
  // length 32217 gives 32701 and becomes LONG VARCHAR, which carries no declared length.
  const std::string vtype =
      estimate <= kRowLimit ? "VARCHAR(" + std::to_string(nrec->asi_value_column->col_length) + ")" : "LONG VARCHAR";
  const std::string create = "CREATE TABLE " + temp + " (EID INTEGER NOT NULL, " + vcol + " " + vtype + " NOT NULL , " +
                             icol + " VARCHAR(240) NOT NULL , " + ricol + " VARCHAR(240) NOT NULL " + lang + ")";
  const std::string lt = has_language_tag ? ", LANG_TAG" : "";
  // INSERT and SELECT match columns by position, so both lists must keep the same order, and
  // LANG_TAG has to appear in both or in neither.
  const std::string copy = "INSERT INTO " + temp + " (EID, " + vcol + ", " + icol + ", " + ricol + lt +
                           ") SELECT EID, " + ovcol + ", " + oicol + ", " + oricol + lt + " FROM " + old_table;
  // The target of RENAME is the bare name, without schema, while the source is the qualified one.
  const std::string rename = "RENAME TABLE " + temp + " TO " + rdbm_quoted(final_name);
  for (const std::string* s : {&create, &copy, &rename})
    if (s->size() >= kStmtMax) return RDBM_LDAP_CONFIG_ERROR;

  SQLHDBC hdbc = rdbm_schema_hdbc(ri);
  int temp_exists = 0, old_exists = 0;
  // Both lookups use bare names. Together the answers select the path: both tables present means
  // copy again, new one alone means go on from the rename, old one alone means a first attempt.
  int rc = rdbm_table_exists(ri, hdbc, rdbm_after_point(temp_name.c_str()).c_str(), &temp_exists);
  if (dbx_ok(rc)) rc = rdbm_table_exists(ri, hdbc, rdbm_after_point(orec->asi_table_name).c_str(), &old_exists);
  if (!dbx_ok(rc)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "rdbm_create_new_table_with_increased_column: rdbm_table_exists failed!\n");
    return dbx_to_ldap(rc);
  }
  if (temp_exists && old_exists) {
    // An earlier attempt stopped before the old table went: its copy may
    // miss rows written since, so it is made again.
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "rdbm_create_new_table_with_increased_column: copying %s afresh\n",
               temp_name.c_str());
    if (int r = exec(ri, "DROP TABLE " + temp, "failed to drop the temporary table of an earlier attempt!\n"))
      return r;
    temp_exists = 0;
  }
  // Skipped when a new table is found and the old one is gone: that table is then the sole holder
  // of the values, and creating or filling it again must not be tried.
  if (!temp_exists) {
    if (int r = exec(ri, create, "DBXExecDirect failed to create a new table!\n")) return r;
    if (int r = exec(ri, copy, "DBXExecDirect failed to insert data into the temporary table!\n")) return r;
    // From here the copy survives a rollback. Moving the commit below the drop would put the old
    // table's removal and the copy in one unit of work, and a stop between them could no longer be
    // resumed from the filled table.
    rc = DBXTransact(ri->henv, hdbc, SQL_COMMIT);
    if (!dbx_ok(rc)) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR,
                 "rdbm_create_new_table_with_increased_column: DBXTransact failed to commit the creation and "
                 "insertion of data into the temporary table!\n");
      return dbx_to_ldap(rc);
    }
  }

  // Must be asked before the drop, because dropping a table removes its constraints with it. The
  // old record supplies the name to look for.
  std::string old_constraint;
  ua_constraint_name(orec, &old_constraint);
  const int had_constraint =
      old_exists ? constraint_existed(ri, old_constraint.c_str(), ri->schema, hdbc, rdbm_after_point(orec->asi_table_name).c_str())
                 : 0;
  // Used for failures once the filled table is committed: the message names the attribute and the
  // temporary table, which may by then be where the values are. The code passes through unchanged.
  auto failed = [&](int r) {
    PrintMessage(RDBM_CATALOG, 4, 82, attr_name(nrec), temp_name.c_str(), temp_name.c_str());
    return r;
  };
  if (old_exists && rdbm_drop_attr_table(orec, ri) != 0) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "rdbm_create_new_table_with_increased_column: failed to drop the attribute table!\n");
    return failed(RDBM_LDAP_CONFIG_ERROR);
  }
  // Has to follow the drop: when old and new records share a table name, that name is not free
  // until the old table is gone.
  if (int r = exec(ri, rename, "DBXExecDirect failed to rename the temporary table!\n")) return failed(r);
  {
    // The optimiser learns the new table; without it only speed suffers,
    // so the indexes and the constraint are still made.
    sqlca ca;
    char* fq = get_qualified_table_name(nrec);
    if (qxstats(fq, 0, nullptr, 'A', 'R', &ca) < 0 || ca.sqlcode < 0)
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "rdbm_create_new_table_with_increased_column: statistics failed, sqlcode %d\n",
                 static_cast<int>(ca.sqlcode));
    free_qualified_table_name(fq);
  }
  // The table's indexes as its record asks for them.
  if (int r = create_attr_table(nrec, ri, hdbc, -1)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "rdbm_create_new_table_with_increased_column: DBXExecDirect failed to create index!\n");
    return failed(r);
  }
  // Compared with 1 exactly, so another answer from the lookup adds no constraint. Name and column
  // now come from the new record, and the constraint is checked against the rows already copied.
  if (had_constraint == 1) {
    std::string name;
    ua_constraint_name(nrec, &name);
    if (int r = exec(ri, "ALTER TABLE " + table + " ADD CONSTRAINT " + rdbm_quoted(name) + " UNIQUE (" + rdbm_quoted(ua_constraint_column(nrec)) + ")",
                     "DBXExecDirect failed to create a unique constraint!\n"))
      return failed(r);
  }
  return 0;
}

// Chooses between widening in place and rebuilding. table_created is set to 1 after a successful
// rebuild and otherwise left untouched, so the caller must set it to 0 first.
int rdbm_increase_attr_max_length(const ldcf_attrtype* old_type, const ldcf_attrtype* new_type, rdbminfo* ri,
                                  int* table_created) {
  if (!old_type || !new_type || !ri || !table_created) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "rdbm_increase_attr_max_length:  at least one of the input parms is NULL.\n");
    return 1;
  }
  // The new record is read from the proposed schema and the old one from the schema in force;
  // swapping the two lookups would compare the lengths the wrong way round.
  asyntaxinfo* nrec = ldcf_api_attr_get_info_from_proposed_schema(new_type->at_name);
  asyntaxinfo* orec = attr_get_info(old_type->at_name);
  if (!nrec || !orec || !nrec->asi_value_column || !orec->asi_value_column || !nrec->asi_value_column->col_name ||
      !orec->asi_value_column->col_name) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR,
               "rdbm_increase_attr_max_length: ldcf_api_attr_get_info_from_proposed_schmema failed.  Attribute "
               "information is not available for attribute %s\n",
               new_type->at_name ? new_type->at_name : "");
    return RDBM_LDAP_CONFIG_ERROR;
  }
  const short type = nrec->asi_value_column->col_sqltype;
  if (type != kSqlVarchar && type != kSqlVargraphic && type != kSqlLongVarchar) {
    PrintMessage(RDBM_CATALOG, 2, 80);
    RDBM_DEBUG(RDBM_LEVEL_ERROR,
               "rdbm_increase_attr_length: For increasing the maximum length of an attribute, VARCHAR, "
               "LONGVARGRAPHIC and LONG VARCHAR are the only data types being supported.\n");
    return RDBM_LDAP_CONFIG_ERROR;
  }
  const int newlen = nrec->asi_value_column->col_length, oldlen = orec->asi_value_column->col_length;
  const std::string vcol = nrec->asi_value_column->col_name;
  int rc = 0;
  bool rebuild = false;
  // Short values, and reversed-syntax tables at any length, keep the value
  // and its reversal side by side: both columns grow in place.
  if (newlen <= kTruncLen || (nrec->asi_syntax & SYNTAX_REV)) {
    // Both columns get the same length, as the reversal is as long as the value. If the first
    // ALTER fails the second is not tried.
    rc = rdbm_alter_attr_column(nrec, ri, vcol.c_str(), newlen);
    if (rc == 0) rc = rdbm_alter_attr_column(nrec, ri, ("R" + vcol).c_str(), newlen);
  } else {
    const std::string bare = rdbm_after_point(nrec->asi_table_name);
    if (bare.empty()) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "rdbm_increase_attr_length: short_table_name could not be initialized!\n");
      return 1;
    }
    // The language tag is looked up in the table itself, since it changes both the estimate and
    // the column list of a copy.
    const bool lt = column_existed(ri, "LANG_TAG", ri->schema, bare.c_str(), rdbm_schema_hdbc(ri)) == 1;
    // Three cases follow. An estimate above 32700 rebuilds. One between 4006 and 32700 rebuilds if
    // the old estimate was at most 4005: 3000 to 5000 goes from 3484 to 5484 and rebuilds, 4000 to
    // 5000 starts at 4484 and is altered. At or below 4005, 200 to 1000 rebuilds to gain separate
    // index columns, while 500 to 1000 is altered.
    const int ne = row_estimate(newlen, lt), oe = row_estimate(oldlen, lt);
    if (ne > kRowLimit)
      rebuild = true;
    else if (ne > kInlineRowLimit)
      rebuild = oe <= kInlineRowLimit;
    else
      rebuild = oldlen <= kTruncLen;
    if (rebuild) {
      rc = rdbm_create_new_table_with_increased_column(nrec, orec, ri, const_cast<ldcf_attrtype*>(new_type),
                                                       const_cast<ldcf_attrtype*>(old_type), lt ? 1 : 0, ne);
      if (rc == 0) *table_created = 1;
    } else {
      // The value column alone grows: the separate index and reversed columns keep their 240
      // characters at any value length.
      rc = rdbm_alter_attr_column(nrec, ri, vcol.c_str(), newlen);
    }
  }
  if (rc) {
    if (rebuild)
      RDBM_DEBUG(RDBM_LEVEL_ERROR,
                 "rdbm_increase_attr_length: rdbm_create_new_table_with_increased_column failed with rc=%d\n", rc);
    else
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "rdbm_increase_attr_length: rdbm_alter_attr_column failed with rc=%d\n", rc);
  }
  return rc;
}
