/*
 * rdbm.h - the relational store's private block and the records that hang
 * on it.
 *
 * Every piece of the store's state that outlives one request lives in one
 * rdbminfo, made by rdbm_back_init and hung on the back end's be_private;
 * rdbm_back_close tears it down. The groups that belong to other parts of
 * the store (entry, filter and DN caches, pool, ACL cache) are declared
 * here with the members the life cycle creates and destroys; their own
 * code adds the rest.
 */
#ifndef WEV_STORE_CORE_RDBM_H
#define WEV_STORE_CORE_RDBM_H

#include <pthread.h>
#include <stdint.h>

#include "include/wev_export.h"
#include "platform/host/include/slap_backend.h"
#include "platform/host/include/srvutil.h"
#include "platform/qx7/include/sqlcli.h"

// Result codes the store's entry points return.
enum {
  RDBM_LDAP_SUCCESS = 0,
  RDBM_LDAP_OTHER = 1,
  RDBM_LDAP_NO_BACKEND = 17,  // close without a record or private block
  RDBM_LDAP_UNWILLING_TO_PERFORM = 53,
  RDBM_LDAP_CONFIG_ERROR = 80,
  RDBM_LDAP_CHAR_CONVERSION = 83,
  RDBM_LDAP_NO_MEMORY = 90,
};

// Program modes of the back-end record (be_caller).
enum { RDBM_MODE_SERVER = 1, RDBM_MODE_LDIF_IMPORT = 2, RDBM_MODE_BULKLOAD = 4 };

enum {
  RDBM_NAME_LEN = 32,           // database name and alias
  RDBM_USER_LEN = 255,          // user ID and password
  RDBM_SCHEMA_LEN = 8,          // table schema: the user ID cut to 8
  RDBM_SYS_TABLES = 18,
  RDBM_SYS_TABLE_LEN = 138,
  RDBM_DEFAULT_CACHE_SIZE = 25000,
  RDBM_DEFAULT_BYPASS_LIMIT = 100,
  RDBM_MIN_DN_CACHE = 150,
  RDBM_STMT_HANDLE_LIMIT = 400,  // handles on one connection before check-in drops them
};

// Bits of rdbminfo.defined.
enum { RDBM_DEFINED_DBNAME = 1, RDBM_DEFINED_USERID = 2, RDBM_DEFINED_USERPW = 4 };

enum {
  RDBM_DN_LEN = 4000,              // longest DN the store's buffers take
  RDBM_DN_CHARS = 1000,            // characters the entry table's DN column holds
  RDBM_NAME_BUF = 1001,            // creator and modifier: up to 1000 bytes
  RDBM_ENTRYDATA_LEN = 24004,      // longest entry text kept in ENTRYDATA
  RDBM_RESULT_BUF = 24005,         // entry-text result buffer of a connection
  RDBM_RESULT_BUF_SHRINK = 32769,  // a buffer grown to this is shrunk at check-in
  RDBM_LONG_BUF_MIN = 32700,       // a long-text read buffer is at least this
};
#define RDBM_BLOB_MAX 1073741824L  // longest entry text (ENTRYBLOB)

struct vec_base;
struct eid_list;

// Where a resumable filter resolution stands on a pooled connection
// (store/search/filter_resolve.cpp); the statements bind these fields.
struct rdbm_search_state {
  char cache_param[100];   // the value of a cached one-value statement
  SQLINTEGER eid;          // fetched identifier
  SQLINTEGER base_eid;     // parameter 1 of every statement
  SQLINTEGER alias_eid;
  char alias_oc[2][12];    // "ALIASOBJECT", "ALIAS"
  SQLINTEGER alias_oc_ind[2];
  char alias_dn[4001];
  SQLINTEGER alias_dn_ind;
  vec_base* base_list;     // bases still to search, the search base first
  eid_list* base_node;
  vec_base* alias_targets;
  eid_list* alias_node;
  vec_base* paged_list;    // everything a paged search returned so far
  int base_scope_bound;    // the base-scope statement holds this search's values
  int with_rows;           // the statement reads the entries' rows too
};

// The per-connection read record: the statements of the read side and
// their working storage. Every statement slot is null until the code that
// owns it prepares it on this connection; free_allOpStruct_stmt_handles
// drops them all.
struct allOpStruct {
  SQLHSTMT lookup_stmts[9];  // 4-7: DN to entry, long entry, DN to EID, EID to entry; 8: entries by EIDs
  SQLHSTMT cur_search_stmt;  // borrowed: one of the statements below
  struct {
    char* text;
    SQLHSTMT stmt;
  } search_stmt_cache[5];
  SQLHSTMT search_stmts[6];
  char* d2e_result_buffer;  // entry text
  unsigned d2e_result_size;
  SQLINTEGER d2e_ind;        // character-data length indicator
  SQLINTEGER long_data_ind;  // long-data length indicator
  uint32_t d2e_eid;
  uint32_t d2e_entry_size;   // ENTRYSIZE of the row read
  char d2e_create_ts[32], d2e_modify_ts[32];
  SQLINTEGER d2e_create_ind, d2e_modify_ind;
  SQLINTEGER e2e_ind;        // the EID-to-entry statement's text indicator
  SQLINTEGER d2id_eid;       // the DN-to-EID statement's result
  int free_stmts_at_checkin;  // drop every statement at the next check-in
  int page_state;             // 9 once the paged state was cleaned up
  char* page_buf;
  SQLHSTMT page_stmt;
  SQLHSTMT* page_slot;        // the statement slot the paged search reads
  // Filter resolution: search_stmts[0] general, [1] base scope, [2..4]
  // aliases by scope, [5] creator and modifier of a sent entry.
  rdbm_search_state srch;
  // The creator and modifier of an entry a search sends (store/search).
  SQLINTEGER cm_eid;
  char cm_creator[RDBM_NAME_BUF], cm_modifier[RDBM_NAME_BUF];
  SQLINTEGER cm_creator_ind, cm_modifier_ind;
  // Password policy: the state a search reads for one entry (store/access).
  struct pwdSearchAttrs* pwd_attrs;
};

struct nestedGrpStruct;  // the nested-group closure's statements (store/update)

// The per-connection write record.
struct updateStruct {
  SQLHSTMT entry_insert_stmt;
  SQLHSTMT desc_select_ancestors_stmt;  // copies the parent's ancestors as the entry's
  SQLHSTMT desc_insert_stmt;
  SQLHSTMT desc_delete_stmt;
  // DN change: [with creator][parent changes]
  SQLHSTMT entry_rename_stmt[2][2];
  SQLHSTMT entry_update_modifier_stmt;
  SQLHSTMT entry_update_creator_stmt;
  SQLHSTMT entry_touch_stmt;
  int init_flag;  // 1 once init_updateStruct ran
  SQLINTEGER desc_deid_param;
  SQLINTEGER desc_deid;
  SQLINTEGER peid_param;  // the parent's EID; -1 for an entry without a parent
  SQLINTEGER desc_aeid;
  SQLINTEGER entryblob_ind;
  SQLINTEGER entrydata_ind;
  SQLINTEGER entry_len;
  char* entrydata_buf;  // RDBM_RESULT_BUF bytes
  char* modifier_buf;   // RDBM_NAME_BUF bytes
  SQLINTEGER modifier_len;
  char* creator_buf;
  SQLINTEGER creator_len;
  TIMESTAMP_STRUCT* create_ts;
  TIMESTAMP_STRUCT* modify_ts;
  SQLINTEGER create_ts_ind;
  SQLINTEGER modify_ts_ind;
  SQLINTEGER eid_param;
  nestedGrpStruct* nested_grp;  // null until the closure upkeep uses the connection
  // The value tables' kept statements (store/update attr_values.cpp): one
  // record per attribute in each tree, at most 400 in all, and the
  // parameters their executions bind.
  Avlnode* attr_insert_tree;
  Avlnode* attr_delete_tree;
  int attr_record_count;
  SQLINTEGER attr_eid;
  char attr_lang_tag[241];
  SQLINTEGER attr_lang_tag_len;  // SQL_NULL_DATA: no tag
  SQLHSTMT group_ri_stmt;        // group referential integrity's query
  // Password policy: the kept state statements (store/access), null until used.
  struct pwdStmtStruct* pwd_stmts;
};

// The DN work buffers of a pooled connection.
struct commonBufStruct {
  char* dn;        // RDBM_DN_LEN + 1 bytes
  char* dn_trunc;  // 241 bytes
  SQLINTEGER dn_len;
  SQLINTEGER dn_trunc_len;
};

struct aclStmtStruct;  // the access-control statements (store/access)

// One pooled database connection.
struct connection_entry {
  SQLHDBC hdbc;
  updateStruct* updateInfo;
  allOpStruct* allOpInfo;
  commonBufStruct* commonBuf;
  int stmt_count;  // statement handles allocated on hdbc (statement map)
  int in_use;      // 1 while checked out
  int dead;        // 1 once the connection was found lost; never handed out again
  void* nodes;     // nodes owned by the entry
  int attr_table_flag;  // 1 while it holds tableList_Mutex after creating attribute tables
  void* group_dn_list;  // DN-cache states the current operation took for member upkeep
  aclStmtStruct* aclStmts;  // null until the access-control code uses the connection
  int reads_alone;  // 1 while its reads run outside a transaction (ReadOperation)
};

// The context of one request: who asks, on which pooled connection.
struct _RDBMRequest {
  _Backend* be;
  Connection* conn;
  Operation* op;
  connection_entry* hdbc_entry;  // null until one is taken
  int dyngroup_lock_count;
};

// An attribute type whose table (or LANG_TAG column) the open operation
// created; rdbminfo.attr_table_list holds them until the operation ends.
struct attr_table_node {
  asyntaxinfo* attr;
  attr_table_node* next;
};

// One record of the statement map: which connection a statement belongs to.
struct _Stmt2Hdl {
  SQLHSTMT hstmt;
  SQLHDBC hdbc;
};

struct stmt_map_t {
  Avlnode* root;
  pthread_mutex_t mutex;
};

struct filter_cache {
  int max_size;
  int size;
  Avlnode* root;
  void* lru_head;
  void* lru_tail;
  pthread_mutex_t mutex;
  int bypass_limit;
  unsigned long generation;
};

struct dn_cache_group {
  int max_size;  // at least RDBM_MIN_DN_CACHE
  int count;
  void* index;  // normalised DN -> element, a hash table of dn_cache.cpp's own
  void* lru_head;
  void* lru_tail;
  rdbm_lock lock;  // "rdbm_dn_cache_lock"
  pthread_mutex_t mutex;
  pthread_mutex_t state_mutex;
  pthread_cond_t state_cond;
};

struct entry_cache_group {
  int max_size;
  int count;
  void* index;  // EID -> record, a hash table of entry_cache.cpp's own
  void* lru_head;
  void* lru_tail;
  pthread_mutex_t mutex;
  pthread_cond_t cond;
};

struct rdbminfo {
  char* dbname;   // -> dbname_buf
  char* dbalias;  // -> dbalias_buf
  char dbuserid[RDBM_USER_LEN + 1];
  char dbuserpw[RDBM_USER_LEN + 1];
  char schema[RDBM_SCHEMA_LEN + 1];
  char sys_tables[RDBM_SYS_TABLES][RDBM_SYS_TABLE_LEN];
  int32_t next_eid;
  pthread_mutex_t eid_mutex;
  SQLHENV henv;
  unsigned defined;
  int32_t connected;
  char* dbinstance;
  connection_entry* connections;
  int32_t nconnections;
  pthread_mutex_t conn_mutex;
  pthread_cond_t conn_cond;
  filter_cache fcache;
  int32_t num_entry_cache_hit, num_filter_cache_hit, num_entry_cache_miss, num_filter_cache_miss;
  void* aclcache;
  int32_t use_process_id;
  stmt_map_t* stmt_map;
  int32_t running;
  attr_table_node* attr_table_list;
  pthread_mutex_t tableList_Mutex;
  connection_entry* schema_conn;
  connection_entry* txn_conn;
  void* dyn_groups;
  dn_cache_group dncache;
  entry_cache_group ecache;
  void* tran_dn_list;
  void* tran_entry_list;
  rdbm_lock acl_lock;  // "rdbm_acl_lock"
  int32_t tran_referrals_changed, tran_dyngroups_changed, tran_ejx_domains_changed, tran_gsl_changed,
      tran_uniqueattr_changed, tran_proxygroup_changed, tran_gag_locked, tran_pwdpolicy_changed;
  int32_t table_locked_count;
  pthread_mutex_t search_copy_mutex;
  int32_t repl_db_conns;
  void* repl_pool;
  int32_t txn_flag;
  void* plookaside;
  pthread_mutex_t attr_cache_mutex;
  pthread_cond_t attr_cache_cond;
  Avlnode* attr_cache_candidates;
  pthread_mutex_t candidates_mutex;
  pthread_mutex_t table_lock_mutex;
  pthread_cond_t table_lock_cond;
  int32_t attr_cache_config_state;
  char dbname_buf[RDBM_NAME_LEN + 1];
  char dbalias_buf[RDBM_NAME_LEN + 1];
  int32_t num_candidates[2];             // candidate counts the host reads
  // Schema modification: 1 while it holds tableList_Mutex (taken once,
  // released by its commit or rollback).
  int32_t tableList_held;
};

WEV_EXTERN_C_BEGIN

// Registration: stores the store's functions in the host's block.
WEV_EXPORT int rdbm_backend_init(slapi_pblock* pb);

// Life cycle (slots -19, 210, 201, 208).
WEV_EXPORT int rdbm_back_init(_Backend* be);
WEV_EXPORT int rdbm_back_close(_Backend* be);
WEV_EXPORT int rdbm_back_unbind(slapi_pblock* pb);
WEV_EXPORT int rdbm_back_abandon(slapi_pblock* pb);

WEV_EXTERN_C_END

// Cache limits (their caches' own code grows around them).
void setECacheMax(rdbminfo* ri, int max);
void setFCacheMax(rdbminfo* ri, int max);
void setDNCacheMaxSize(rdbminfo* ri, int max);

// The private block of a back end, or null.
inline rdbminfo* rdbm_info(_Backend* be) { return be ? static_cast<rdbminfo*>(be->be_private) : nullptr; }

#endif
