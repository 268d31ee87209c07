/*
 * attr_values.h - the rows of the per-attribute value tables.
 *
 * Every attribute type has a table of its own: one row per value, keyed by
 * the entry's EID. Text values carry a reversed column (trailing-substring
 * searches) and, when the column is longer than 240 bytes, a 240-byte
 * truncated column with its own reversed form; member tables also keep the
 * value's LDIF line. The INSERT and DELETE statements of each attribute stay
 * prepared on the pooled connection (at most 400 records per connection; the
 * 401st takes over the statements of the tree's root). Every value is bound,
 * never part of a statement's text. All writes run in the caller's
 * transaction on the request's pooled connection.
 */
#ifndef WEV_STORE_UPDATE_ATTR_VALUES_H
#define WEV_STORE_UPDATE_ATTR_VALUES_H

#include "include/wev_export.h"

#include <string>

#include "platform/host/include/slap_records.h"
#include "store/core/include/rdbm.h"

struct OrderedMods;

// One attribute's kept statements. Inserts use stmt_a; deletes use stmt_b
// for an untagged value of a table with a LANG_TAG column, stmt_a
// otherwise. lang_variant: stmt_a's text names LANG_TAG with a bound tag.
struct attribute_entry {
  char* name;
  unsigned flags;
  int lang_variant;
  SQLHSTMT stmt_a;
  SQLHSTMT stmt_b;
};

enum { ATTR_STMT_RECORD_LIMIT = 400 };
// rdbm_attr_add_values modes. ATTR_ADD_NEW_MEMBERS: the member values of
// an entry being added, whose table holds no rows of it yet (so a duplicate
// is one of the values given); they are written many to a statement.
enum { ATTR_ADD_PLAIN = 0, ATTR_ADD_MEMBERS = 2, ATTR_ADD_NEW_MEMBERS = 3 };

int attribute_cmp(const void* a, const void* b);
int attr_type_cmp(const void* name, const void* rec);
int attribute_dup(void* a, void* b);
void free_attribute(void* rec);
// Drops both trees of a connection's write record (its statements too).
void free_attr_stmt_trees(updateStruct* u);

// Finds or makes the attribute's record in *tree. lang_variant (insert: the
// value carries a tag; delete: the table has a LANG_TAG column) and
// tag_state (the tag's length, -1 for none) pick the statement;
// *must_prepare is 1 when the statement is new. 0, 80 or 90.
int getAttrStmtHandle(attribute_entry** rec, Avlnode** tree, const rdbminfo* ri, const asyntaxinfo* info,
                      int* must_prepare, connection_entry* ce, int lang_variant, int tag_state,
                      SQLHSTMT** stmt_out);

// *needs 1 when the statement must name LANG_TAG for a value of the type
// (tag: the value's tag, "" for none). 0 or an LDAP code.
int rdbm_attr_needs_lang_tag_col(asyntaxinfo* info, const _RDBMRequest* req, int* needs, const char* tag);

// Inserts every value (null-terminated) of type for eid. mode 2 for member
// values (their LDIF line goes to the O column). normalized, when given,
// supplies the table form of a value or receives a new one (the caller
// frees it with ber_bvfree). 0 or an LDAP code: 20 for a value already
// there, 21 a bad integer, boolean or time, 65 a value too long, 19 an
// orv-memberGroup value naming the entry itself.
int rdbm_attr_add_values(_RDBMRequest* req, const char* type, long eid, berval** values, int mode,
                         const char* entry_ndn, asyntaxinfo* info, berval** normalized);
// Every row of the attribute for eid (of its language tag, or the untagged
// ones of a table with a LANG_TAG column). 16 when none, except for member
// tables.
int rdbm_attr_del_values(_RDBMRequest* req, const char* type, long eid, asyntaxinfo* info);
// The rows of the given values. 16 when a value has no row.
int rdbm_attr_del_value(_RDBMRequest* req, const char* type, long eid, berval** values, asyntaxinfo* info,
                        berval** normalized);

// Make sure the tables (and LANG_TAG columns for tagged values) exist before
// values are written; the connection then holds tableList_Mutex until its
// operation ends (release_attr_table_mutex).
int create_one_attribute_table(rdbminfo* ri, _RDBMRequest* req, asyntaxinfo* info, const char* type);
int create_all_attribute_tables(rdbminfo* ri, _RDBMRequest* req, entry* e);
int create_one_attribute_table_mods(rdbminfo* ri, _RDBMRequest* req, OrderedMods* mods, int first_only);
// Settles the tables the operation created (committed 1, rolled back 2) and
// releases tableList_Mutex when the connection holds it.
void release_attr_table_mutex(rdbminfo* ri, connection_entry* ce, int outcome);

// The value as shown in messages: "---" for password and secret-key values,
// else cut to 63 characters (60 and "..." when it is 64 or longer).
std::string attr_value_for_message(const char* type, const berval* value, const char* mask = "---");

// The text a value of a DN-syntax type is stored and searched by: the
// normalised DN, so that spacing and letter case of the way it was written
// do not matter; other values, and a DN that does not parse, as given.
WEV_EXPORT std::string attr_dn_search_form(const asyntaxinfo* info, const char* value, size_t len);

// The result of a refused schema check: a value's own refusal (19 a second
// value of a single-valued type, 20 two equal values, 21 a value its syntax
// refuses) as it is; any other an object-class violation (65).
inline int schema_result(int check) { return check == 19 || check == 20 || check == 21 ? check : 65; }

#endif
