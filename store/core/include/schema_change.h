/*
 * schema_change.h - the store's answers to a schema modification: the two
 * hooks the host calls per changed object class and attribute type (check,
 * then commit or roll back, then end), the rules that decide from the
 * store's tables whether a change may be made, and the table work a
 * change needs (new, dropped, widened or rebuilt attribute tables).
 *
 * All statements of one modification run on one pooled connection kept in
 * rdbminfo.schema_conn, so they form one database transaction; only a
 * table rebuild commits part of its work early. tableList_Mutex is held
 * from the first table operation until the commit or rollback phase.
 */
#ifndef WEV_STORE_CORE_SCHEMA_CHANGE_H
#define WEV_STORE_CORE_SCHEMA_CHANGE_H

#include <string>

#include "include/wev_export.h"
#include "platform/host/include/ldcf_api.h"
#include "store/core/include/rdbm.h"
#include "store/core/include/tables.h"

enum { RDBM_SCHEMA_ADD = 1, RDBM_SCHEMA_DELETE = 2, RDBM_SCHEMA_REPLACE = 3 };
enum { RDBM_SCHEMA_CHECK = 0, RDBM_SCHEMA_COMMIT = 1, RDBM_SCHEMA_ROLLBACK = 2, RDBM_SCHEMA_END = 3 };

// The prefix of the table a rebuild fills before it replaces the old one.
inline constexpr char RDBM_RESIZE_PREFIX[] = "SIMPLIFY_RESIZING_ATTRIBUTES_";

// The host's schema hooks (registered in the store's slot table).
int rdbm_schema_modify_objclass(_Backend* be, int change, int phase, void* element);
int rdbm_schema_modify_attrtype(_Backend* be, int change, int phase, void* element);

WEV_EXTERN_C_BEGIN
// Rows (mode 0) or distinct entries (mode 1) of the type's table: the
// count, -2 no table, -1 a failed statement, 1 no record, 90 no table
// name, 80 a bad mode. Runs on rdbminfo.schema_conn.
WEV_EXPORT int rdbm_entries_using_this_attrtype(_Backend* be, ldcf_attrtype* type, int mode);
WEV_EXPORT int rdbm_create_new_table_with_increased_column(asyntaxinfo* new_record, asyntaxinfo* old_record,
                                                           rdbminfo* ri, ldcf_attrtype* new_type,
                                                           ldcf_attrtype* old_type, int has_language_tag,
                                                           int row_estimate);
WEV_EXPORT int rdbm_drop_attr_table(asyntaxinfo* record, rdbminfo* ri);
WEV_EXTERN_C_END

// Object-class rules.
int table_exists(asyntaxinfo* record, rdbminfo* ri, int* count);
int rdbm_entries_using_this_objclass(_Backend* be, ldcf_objclass* oc);
int rdbm_delete_objclass_allowed(_Backend* be, ldcf_objclass* oc);
int rdbm_replace_objclass_allowed(_Backend* be, ldcf_objclass* oc);
int rdbm_added_to_must_allowed(_Backend* be, ldcf_objclass* oc, const char* attr_name);
int rdbm_entries_using_this_objclass_and_attrtype(_Backend* be, ldcf_objclass* oc, const char* attr_name);
int rdbm_deleted_from_may_allowed(_Backend* be, ldcf_objclass* oc, const char* attr_name);
int rdbm_commit(_Backend* be);
int rdbm_rollback(_Backend* be);

// Attribute-type rules.
int rdbm_add_attrtype_allowed(_Backend* be, ldcf_attrtype* type);
int rdbm_delete_attrtype_allowed(_Backend* be, ldcf_attrtype* type);
int rdbm_replace_attrtype_allowed(_Backend* be, ldcf_attrtype* type);
int rdbm_entries_using_this_attrtype_and_subtypes(_Backend* be, ldcf_attrtype* type);
int rdbm_multi_to_single_value_allowed(_Backend* be, const ldcf_attrtype* type);
int rdbm_compare_table_name(asyntaxinfo* record, void* name);

// Widening.
int rdbm_increase_attr_max_length(const ldcf_attrtype* old_type, const ldcf_attrtype* new_type, rdbminfo* ri,
                                  int* table_created);
int rdbm_alter_attr_column(asyntaxinfo* record, rdbminfo* ri, const char* column, int length);

// tableList_Mutex for a schema modification: taken once (the held flag
// says so), released by the commit or rollback phase. 0, or 80.
int rdbm_schema_table_lock(rdbminfo* ri);
void rdbm_schema_table_unlock(rdbminfo* ri);
// The schema-change connection's handle (null without one).
SQLHDBC rdbm_schema_hdbc(rdbminfo* ri);
// The attribute whose table the modification dropped or replaced (the
// commit forgets the statements prepared for it); null when none.
const char* rdbm_old_attribute_name();
void rdbm_set_old_attribute_name(const char* name);

// A connection forgets the insert and delete statements it keeps for an
// attribute whose table changed.
void rdbm_forget_attribute_statements(connection_entry* ce, const char* attr_name);

#endif
