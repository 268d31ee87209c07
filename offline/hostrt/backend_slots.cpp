// The slot tables of the back-end record and the replication hooks.
#include "offline/hostrt/backend_slots.h"

namespace hostrt {

// Maps slot numbers to places inside a back-end record or its replication hook record, so that
// both ways of binding can fill a record without naming its fields. Binding by name walks a whole
// table, looks up the function name in the column for the back end's type and stores the address
// at the row's offset. Binding from the plug-in registry instead walks a lookup-order array, turns
// each number into its row through backendSlot or replSlot, and stores what the library
// registered. Each order array must therefore stay in step with its table. The tables are constant
// and hold no per-record state.
#define BE(slot, label, field, rdbm, ldcf) {slot, label, offsetof(_Backend, field), rdbm, ldcf}
// The offset counts from the start of ReplInfoCB, while BE counts from the start of _Backend. The
// binding code takes the record as a void pointer, so pairing a row with the wrong kind of record
// would compile and write into an unrelated field. A misspelt field fails in offsetof at compile
// time, but a misspelt function name shows up only as a failed dlsym and an empty slot. The last
// column is null because the hooks are bound by name from the first name column, whatever the back
// end's type.
#define RP(slot, label, field, fn) {slot, label, offsetof(ReplInfoCB, field), fn, nullptr}

// The first name column serves "rdbm" records and the second "ldcf" records. A null name makes
// bindByName skip the row, so the slot stays empty as calloc left it: slot 206 is bound by name
// for rdbm but not for ldcf, and 203 for neither. The two schema rows carry the same name in both
// columns, so an rdbm record also gets the schema back end's modify functions. The names are
// symbols for dlsym and must match exactly; they don't always follow the label, as slot -107
// shows. bindByName passes the size 60 as a literal, so a new row means changing that too.
const SlotInfo kBackendSlots[60] = {
    BE(200, "Database BIND", be_bind, nullptr, "ldcf_back_bind"),
    BE(201, "Database UNBIND", be_unbind, nullptr, "ldcf_back_unbind"),
    BE(202, "Database SEARCH", be_search, "rdbm_back_search", "ldcf_back_search"),
    BE(203, "Database COMPARE", be_compare, nullptr, nullptr),
    BE(204, "Database MODIFY", be_modify, nullptr, "ldcf_back_modify"),
    BE(205, "Database MODRDN", be_modrdn, nullptr, nullptr),
    BE(206, "Database ADD", be_add, "rdbm_back_add", nullptr),
    BE(207, "Database DELETE", be_delete, nullptr, nullptr),
    BE(209, "Database CONFIG", be_config, "rdbm_back_config32", nullptr),
    BE(302, "Database UPDATE_CONFIG", be_update_config, nullptr, nullptr),
    BE(208, "Database ABANDON", be_abandon, nullptr, nullptr),
    BE(-19, "Database INIT", be_init, "rdbm_back_init", "ldcf_back_init"),
    BE(210, "Database CLOSE", be_close, "rdbm_back_close", "ldcf_back_close"),
    BE(-15, "Database THREAD_INITIALIZE", be_thread_init, nullptr, nullptr),
    BE(-16, "Database THREAD_TERMINATE", be_thread_term, nullptr, nullptr),
    BE(-18, "Database SCHEMA_MODIFY_OBJCLASS", be_schema_modify_objclass,
       "ldcf_schema_modify_objclass", "ldcf_schema_modify_objclass"),
    BE(-17, "Database SCHEMA_MODIFY_ATTRTYPE", be_schema_modify_attrtype,
       "ldcf_schema_modify_attrtype", "ldcf_schema_modify_attrtype"),
    BE(-72, "Database REPL_INIT", be_repl_init, "rdbm_repl_init", nullptr),
    BE(-73, "Database REPL_TEARDOWN", be_repl_teardown, "rdbm_repl_teardown", nullptr),
    BE(-62, "Database REPL_INSERT_TO_CHANGE", be_repl_insert_to_change, "rdbm_repl_insert_change",
       nullptr),
    BE(-63, "Database REPL_INSERT_TO_STATUS", be_repl_insert_to_status,
       "rdbm_repl_insert_to_status", nullptr),
    BE(-64, "Database REPL_GET_CHANGES", be_repl_get_changes, "rdbm_repl_get_changes", nullptr),
    BE(-86, "Database REPL_COUNT_CHANGES", be_repl_count_changes, "rdbm_repl_count_changes",
       nullptr),
    BE(-65, "Database REPL_GET_CHANGE_DATA", be_repl_get_change_data, "rdbm_repl_get_change_data",
       nullptr),
    BE(-66, "Database REPL_UPDATE_TO_STATUS", be_repl_update_to_status, "rdbm_repl_update_status",
       nullptr),
    BE(-69, "Database REPL_DELETE_FROM_CHANGE", be_repl_delete_from_change,
       "rdbm_repl_delete_from_change", nullptr),
    BE(-70, "Database REPL_DELETE_FROM_STATUS", be_repl_delete_from_status,
       "rdbm_repl_delete_from_status", nullptr),
    BE(-71, "Database REPL_GET_LASTCHANGEID", be_repl_get_lastChangeId,
       "rdbm_repl_get_lastChangeId", nullptr),
    BE(-87, "Database TEST_AUTHORITY", be_test_authority, nullptr, nullptr),
    BE(-89, "Database REPL_CHECK_MIGRATION_COMPLETE", be_repl_check_migration_complete,
       "rdbm_repl_check_migration_complete", nullptr),
    BE(-90, "Database REPL_INSERT_MIGRATION_SUFFIX", be_repl_insert_migration_suffix,
       "rdbm_repl_insert_migration_suffix", nullptr),
    BE(-91, "Database REPL_UPDATE_MIGRATION_SUFFIX", be_repl_update_migration_suffix,
       "rdbm_repl_update_migration_suffix", nullptr),
    BE(-92, "Database REPL_MIGRATE_CHANGE_TABLE", be_repl_migrate_change_table,
       "rdbm_repl_migrate_change_table", nullptr),
    BE(-93, "Database REPL_MIGRATE_STATUS_TABLES", be_repl_migrate_status_tables,
       "rdbm_repl_migrate_status_tables", nullptr),
    BE(-103, "Database REPL_STORE_RST_PW", be_repl_store_rst_pw, nullptr, nullptr),
    BE(-124, "Database REPL_INIT_CHANGE_TABLE", be_repl_init_change_table,
       "rdbm_repl_init_change_table", nullptr),
    BE(-125, "Database REPL_DROP_TABLE", be_repl_drop_table, nullptr, nullptr),
    BE(-117, "Database REPLERROR_INIT", be_replerror_init, "rdbm_replerror_init", nullptr),
    BE(-118, "Database REPLERROR_COUNT", be_replerror_count, "rdbm_replerror_count", nullptr),
    BE(-119, "Database REPLERROR_INSERT", be_replerror_insert, "rdbm_replerror_insert", nullptr),
    BE(-120, "Database REPLERROR_GET", be_replerror_get, "rdbm_replerror_get", nullptr),
    BE(-123, "Database REPLERROR_GET_IDs", be_replerror_get_IDs, "rdbm_replerror_get_IDs",
       nullptr),
    BE(-121, "Database REPLERROR_DELETE_ERROR", be_replerror_delete_error,
       "rdbm_replerror_delete_error", nullptr),
    BE(-122, "Database REPLERROR_DELETE_AGREEMENT", be_replerror_delete_agreement,
       "rdbm_replerror_delete_agreement", nullptr),
    BE(-132, "Database REPL_FIXUP_REPLSTATUS", be_repl_fixup_replstatus, nullptr, nullptr),
    BE(-97, "Database POLL", be_poll, "rdbm_poll", nullptr),
    BE(-104, "Database UPDATE_ATTR_CACHE_CONFIG", be_update_attr_cache_config,
       "rdbm_update_attr_cache_config", nullptr),
    BE(-105, "Database TRAN_COMMIT", be_tran_commit, "rdbm_tran_commit", nullptr),
    BE(-106, "Database TRAN_ROLLBACK", be_tran_rollback, "rdbm_tran_rollback", nullptr),
    BE(-107, "Database TRAN_DO_REPL_OPS", be_tran_do_repl_ops, "tran_fr_do_tran_repl_ops",
       nullptr),
    BE(-108, "Database RDBM_SET_SQL_TYPE", be_set_sql_type, "rdbm_set_sql_type", nullptr),
    BE(-109, "Database RDBM_SET_CREATOR_NAME", be_set_creator_name, "rdbm_set_creator_name",
       nullptr),
    BE(-110, "Database RDBM_SET_LDAP_ENTRY_NAME", be_set_ldap_entry_name,
       "rdbm_set_ldap_entry_name", nullptr),
    BE(-111, "Database RDBM_INIT_LOCALCONFIG_VALS", be_init_localconfig_vals,
       "rdbm_init_localConfig_vals", nullptr),
    BE(-112, "Database RDBM_SET_RUNNING_FLAG", be_set_running_flag, "rdbm_set_running_flag",
       nullptr),
    BE(-113, "Database RDBM_RESTORE_RUNNING_FLAG", be_restore_running_flag,
       "rdbm_restore_running_flag", nullptr),
    BE(-114, "Database RDBM_SET_TRANSACTION_FLAG", be_set_transaction_flag,
       "rdbm_set_transaction_flag", nullptr),
    BE(-115, "Database RDBM_SET_CANDIDATES_GLOBALS", be_set_candidates_globals,
       "rdbm_set_candidates_globals", nullptr),
    BE(-116, "Database RDBM_SET_MONITOR_GLOBALS", be_set_monitor_globals,
       "rdbm_set_monitor_globals", nullptr),
    BE(251, "Database ADD_ROOTDSE_INFO_FN", be_add_rootdse_info, nullptr, nullptr),
};

// new_backend binds these rows for every record it makes, before it looks at the type. The last
// five have no name, so that pass leaves them empty and they can be filled from the plug-in
// registry. Their numbers don't overlap those of kBackendSlots, so a number belongs to one table.
const SlotInfo kReplSlots[22] = {
    RP(-77, "Repl DUMP_REPL_CTXT", dumpReplCtxt, "_DumpReplCtxt"),
    RP(-78, "Repl AGMT_SUPPLIED", replAgmtSupplied, "_replAgmtSupplied"),
    RP(-79, "Repl AGMT_IS_OPERATIONAL_ATTR", replAgmtIsOperationalAttr,
       "_replAgmtIsOperationalAttr"),
    RP(-80, "Repl AGMT_APPEND_STATUS", replAgmtAppendStatus, "_replAgmtAppendStatus"),
    RP(-61, "Repl GET_REPLCTXT_NAME_AND_TYPE", getReplCtxtNameAndType, "_GetReplCtxtNameAndType"),
    RP(-49, "Repl ADD_ADD_ENTRY", addAddChangeEntry, "_AddAddChangeEntry"),
    RP(-52, "Repl ADD_DEL_ENTRY", addDeleteChangeEntry, "_AddDeleteChangeEntry"),
    RP(-55, "Repl ADD_MOD_ENTRY", addModifyChangeEntry, "_AddModifyChangeEntry"),
    RP(-58, "Repl ADD_RDN_ENTRY", addModRdnChangeEntry, "_AddModRdnChangeEntry"),
    RP(-50, "Repl ADD_ADD_ENTRY_PRE", addAddChangeEntryPre, "_AddAddChangeEntryPre"),
    RP(-53, "Repl ADD_DEL_ENTRY_PRE", addDeleteChangeEntryPre, "_AddDeleteChangeEntryPre"),
    RP(-56, "Repl ADD_MOD_ENTRY_PRE", addModifyChangeEntryPre, "_AddModifyChangeEntryPre"),
    RP(-59, "Repl ADD_RDN_ENTRY_PRE", addModRdnChangeEntryPre, "_AddModRdnChangeEntryPre"),
    RP(-51, "Repl ADD_ADD_ENTRY_POST", addAddChangeEntryPost, "_AddAddChangeEntryPost"),
    RP(-54, "Repl ADD_DEL_ENTRY_POST", addDeleteChangeEntryPost, "_AddDeleteChangeEntryPost"),
    RP(-57, "Repl ADD_MOD_ENTRY_POST", addModifyChangeEntryPost, "_AddModifyChangeEntryPost"),
    RP(-60, "Repl ADD_RDN_ENTRY_POST", addModRdnChangeEntryPost, "_AddModRdnChangeEntryPost"),
    RP(-126, "Repl CLEANUP", replCleanup, nullptr),
    RP(-127, "Repl LOG_LOSTANDFOUND_ENTRY", logLostAndFoundEntry, nullptr),
    RP(-128, "Repl DB_TRANSACT_DONE", replDBTransactionDone, nullptr),
    RP(-129, "Repl SET_CONTEXT_CACHE_SIZE", setContextCacheSize, nullptr),
    RP(-133, "Repl RESET_CONFIGURATION", resetConfiguration, nullptr),
};

// A permutation of the slot numbers in kBackendSlots, in a different order from the rows. The
// order matters when a lookup fails with a code other than 80: assignSlots stops there. If 209
// fails so, the nine slots before it are already bound, 209 is set to null, and 208 and all later
// ones are not touched. Failures of -124 and -125 are tolerated, so the pass goes on to -117. An
// array shorter than 60 would be padded with zeros, and 0 has no row.
const int kBackendLookupOrder[60] = {
    200,  201,  202,  203,  204,  205,  206,  207,  -19,  209,  208,  210,  -72,  -73,  -62,
    -63,  -64,  -65,  -86,  -66,  -69,  -70,  -71,  -89,  -90,  -91,  -92,  -93,  -124, -125,
    -117, -118, -119, -120, -123, -121, -122, -132, -15,  -16,  -17,  -18,  -87,  302,  -97,
    -103, -104, -105, -106, -107, -108, -109, -110, -111, -112, -113, -114, -115, -116, 251};

// Here the plain, PRE and POST hooks of one operation are looked up together (-49, -50, -51),
// whereas the table groups them by stage. A failure of -129 is tolerated, so -133 is still tried
// after it.
const int kReplLookupOrder[22] = {-77, -78, -79, -80, -61, -49, -50, -51, -52, -53, -54,
                                  -55, -56, -57, -58, -59, -60, -126, -127, -128, -129, -133};

namespace {
// Linear search that returns the first match, so a duplicated slot number would hide the later
// row. The result points into the constant table: it stays valid for the whole run and must not be
// freed.
const SlotInfo* find(const SlotInfo* table, size_t n, int hostSlot) {
  // For slot 209 in kBackendSlots the match comes at i = 8, since 209 stands before 208 there.
  for (size_t i = 0; i < n; ++i)
    if (table[i].hostSlot == hostSlot) return &table[i];
  // assignSlots dereferences the result without a check, so each number in a lookup order needs a
  // row in the matching table.
  return nullptr;
}
}  // namespace

// Passed to assignSlots as a function pointer, so its signature must stay the same as replSlot's.
// A replication number such as -77 gives null here.
const SlotInfo* backendSlot(int hostSlot) { return find(kBackendSlots, 60, hostSlot); }
const SlotInfo* replSlot(int hostSlot) { return find(kReplSlots, 22, hostSlot); }

}  // namespace hostrt
