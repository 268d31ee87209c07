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

// The per-connection read-statement record; its statement slots grow
// with the search code.
struct allOpStruct {
  int free_stmts_at_checkin;  // drop every prepared statement at the next check-in
};

// The per-connection update-statement record.
struct updateStruct {
  int unused;
};

// Two buffers every pooled connection shares between its statements.
struct commonBufStruct {
  char* buf1;
  char* buf2;
};

// One pooled database connection.
struct connection_entry {
  SQLHDBC hdbc;
  updateStruct* updateInfo;
  allOpStruct* allOpInfo;
  commonBufStruct* commonBuf;
  int stmt_count;        // statement handles allocated on hdbc (statement map)
  int in_use;
  int dead;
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
  Avlnode* root;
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
  Avlnode* root;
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
  void* attr_table_list;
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
