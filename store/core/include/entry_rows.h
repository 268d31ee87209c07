/*
 * entry_rows.h - the rows of the entry table and the descendant table.
 *
 * An entry is one row of LDAP_ENTRY: texts of up to 24004 bytes in
 * ENTRYDATA, longer ones (up to 1 GiB) in ENTRYBLOB; DNs of up to 4000
 * bytes. LDAP_DESC holds one row (AEID, DEID) for an entry and each of its
 * ancestors, the entry itself included. Every statement is prepared once
 * per pooled connection and runs inside the caller's transaction.
 */
#ifndef WEV_STORE_CORE_ENTRY_ROWS_H
#define WEV_STORE_CORE_ENTRY_ROWS_H

#include "platform/host/include/slap_records.h"
#include "store/core/include/rdbm.h"

// The slots of rdbminfo.sys_tables this code uses.
enum { RDBM_SYS_LDAP_ENTRY = 0, RDBM_SYS_LDAP_DESC = 1 };

// Writes the entry's row: an insert (ndn set, dn null), a DN change (both
// set; new_parent non-null when the parent changes, peid_param then holds
// it) or an update of the data only (both null). peid_param is the
// caller's for inserts. An LDAP result code: 19 for a DN of more than 4000
// bytes or a creator or modifier of more than 1000, 16 when no row matched.
int bind_and_execute(entry* e, Operation* op, rdbminfo* ri, connection_entry* ce, char* ndn, char* dn,
                     int* executed, int* with_creator, char* new_parent);
// Binds parameters 1 to 3 (ENTRYDATA, ENTRYBLOB, ENTRYSIZE) of an entry-row
// statement for the text of upd->entry_len bytes.
int rdbm_bind_entrydata(rdbminfo* ri, SQLHSTMT stmt, const char* text, int first_time, updateStruct* upd);
// Reads the long text of one row (table_id 2: ENTRYBLOB of LDAP_ENTRY by
// EID) into *buffer, grown as needed.
int rdbm_select_entryblob(_RDBMRequest* req, const int* id, int total_length, char** buffer, unsigned* buffer_size,
                          SQLHSTMT other, SQLINTEGER* other_ind, SQLHSTMT* slot, int table_id, SQLINTEGER* ind);

// Settles the tables the finished operation created: kept (table_flag 1)
// or gone (0), in every listed attribute type's state for this store's
// database; empties the list. The caller holds tableList_Mutex. 0.
int set_attr_table_flag(rdbminfo* ri, int table_flag);

// The descendant rows of the entry desc_deid under peid_param, and their
// removal by desc_deid_param (fields of the request connection's
// updateStruct).
int rdbm_add_to_desc(_RDBMRequest* req);
int rdbm_delete_from_desc(_RDBMRequest* req);

#endif
