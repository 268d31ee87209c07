/*
 * slap_backend.h - the back-end record _Backend and its replication hooks.
 *
 * A _Backend is made by the host (or an offline tool's new_backend), linked
 * into g_backends through be_next, and bound either directly or from the
 * plug-in registry: the sixty function slots lie in the order the binding
 * fills them. ReplInfoCB is the change-writer table that the replication
 * and change-log plug-ins chain their hooks into. Plain C records.
 */
#ifndef WEV_HOST_SLAP_BACKEND_H
#define WEV_HOST_SLAP_BACKEND_H

#include <pthread.h>

#include "platform/host/include/slap_records.h"

WEV_EXTERN_C_BEGIN

/* Who runs the back end (be_caller). */
typedef enum be_callers {
  BE_CALLER_SERVER = 1,
  BE_CALLER_LDIF_IMPORT = 2,
  BE_CALLER_BULKLOAD = 4,
  BE_CALLER_OTHER = 6
} be_callers;

/* A slot whose arguments the registering library and its callers agree on;
 * callers cast it to the slot's own type. */
typedef int (*SlapiFunc)(void);
typedef int (*SlapiPbFunc)(slapi_pblock *);
typedef int (*SlapiBeFunc)(_Backend *);
typedef int (*SlapiBeConnFunc)(_Backend *, Connection *);
typedef int (*SlapiSchemaFunc)(_Backend *, int change, int phase, void *element);
typedef int (*SlapiRootDseFunc)(_Backend *, entry *, char **attrs);
typedef int (*SlapiTranReplFunc)(Connection *, Operation *, int post);
typedef int (*SlapiSqlTypeFunc)(asyntaxinfo *);

#define REPL_CTXT_SLOTS 50

typedef struct ReplInfoCB {
  int levels;
  void **replCtxts;          /* REPL_CTXT_SLOTS chain heads */
  int running;               /* 1 in the server, 0 offline */
  SlapiFunc dumpReplCtxt;            /* -77 */
  SlapiFunc replAgmtSupplied;        /* -78 */
  SlapiFunc replAgmtIsOperationalAttr; /* -79 */
  SlapiFunc replAgmtAppendStatus;    /* -80 */
  SlapiFunc getReplCtxtNameAndType;  /* -61 */
  SlapiFunc addAddChangeEntry;       /* -49 */
  SlapiFunc addDeleteChangeEntry;    /* -52 */
  SlapiFunc addModifyChangeEntry;    /* -55 */
  SlapiFunc addModRdnChangeEntry;    /* -58 */
  SlapiFunc addAddChangeEntryPre;    /* -50 */
  SlapiFunc addDeleteChangeEntryPre; /* -53 */
  SlapiFunc addModifyChangeEntryPre; /* -56 */
  SlapiFunc addModRdnChangeEntryPre; /* -59 */
  SlapiFunc addAddChangeEntryPost;   /* -51 */
  SlapiFunc addDeleteChangeEntryPost;  /* -54 */
  SlapiFunc addModifyChangeEntryPost;  /* -57 */
  SlapiFunc addModRdnChangeEntryPost;  /* -60 */
  SlapiFunc replCleanup;             /* -126 */
  SlapiFunc logLostAndFoundEntry;    /* -127 */
  int (*replDBTransactionDone)(Connection *, int failed); /* -128 */
  SlapiFunc setContextCacheSize;     /* -129 */
  SlapiFunc resetConfiguration;      /* -133 */
  pthread_mutex_t mutex;
} ReplInfoCB;

#define SLAPD_DEFAULT_SIZELIMIT 500
#define SLAPD_DEFAULT_TIMELIMIT 3600

struct _Backend {
  char **be_suffix;
  char *be_root_dn;
  char *be_root_pw;
  int be_readonly;
  int be_size_limit;
  int be_time_limit;
  char *be_type;             /* "rdbm", "ldcf", "config", "proxy" */
  void *be_private;
  int be_config_status;
  struct _Backend *be_next;

  /* The sixty function slots (host slot in brackets). */
  SlapiPbFunc be_bind;       /* 200 */
  SlapiPbFunc be_unbind;     /* 201 */
  SlapiPbFunc be_search;     /* 202 */
  SlapiPbFunc be_compare;    /* 203 */
  SlapiPbFunc be_modify;     /* 204 */
  SlapiPbFunc be_modrdn;     /* 205 */
  SlapiPbFunc be_add;        /* 206 */
  SlapiPbFunc be_delete;     /* 207 */
  SlapiPbFunc be_config;     /* 209 */
  SlapiPbFunc be_update_config; /* 302 */
  SlapiPbFunc be_abandon;    /* 208 */
  SlapiBeFunc be_init;       /* -19 */
  SlapiBeFunc be_close;      /* 210 */
  SlapiFunc be_thread_init;  /* -15 */
  SlapiFunc be_thread_term;  /* -16 */
  SlapiSchemaFunc be_schema_modify_objclass;  /* -18 */
  SlapiSchemaFunc be_schema_modify_attrtype;  /* -17 */
  SlapiFunc be_repl_init;              /* -72 */
  SlapiFunc be_repl_teardown;          /* -73 */
  SlapiFunc be_repl_insert_to_change;  /* -62 */
  SlapiFunc be_repl_insert_to_status;  /* -63 */
  SlapiFunc be_repl_get_changes;       /* -64 */
  SlapiFunc be_repl_count_changes;     /* -86 */
  SlapiFunc be_repl_get_change_data;   /* -65 */
  SlapiFunc be_repl_update_to_status;  /* -66 */
  SlapiFunc be_repl_delete_from_change;  /* -69 */
  SlapiFunc be_repl_delete_from_status;  /* -70 */
  SlapiFunc be_repl_get_lastChangeId;  /* -71 */
  SlapiFunc be_test_authority;         /* -87 */
  SlapiFunc be_repl_check_migration_complete; /* -89 */
  SlapiFunc be_repl_insert_migration_suffix;  /* -90 */
  SlapiFunc be_repl_update_migration_suffix;  /* -91 */
  SlapiFunc be_repl_migrate_change_table;     /* -92 */
  SlapiFunc be_repl_migrate_status_tables;    /* -93 */
  SlapiFunc be_repl_store_rst_pw;      /* -103 */
  SlapiFunc be_repl_init_change_table; /* -124 */
  SlapiFunc be_repl_drop_table;        /* -125 */
  SlapiFunc be_replerror_init;         /* -117 */
  SlapiFunc be_replerror_count;        /* -118 */
  SlapiFunc be_replerror_insert;       /* -119 */
  SlapiFunc be_replerror_get;          /* -120 */
  SlapiFunc be_replerror_get_IDs;      /* -123 */
  SlapiFunc be_replerror_delete_error; /* -121 */
  SlapiFunc be_replerror_delete_agreement; /* -122 */
  SlapiFunc be_repl_fixup_replstatus;  /* -132 */
  SlapiBeFunc be_poll;                 /* -97 */
  SlapiBeFunc be_update_attr_cache_config; /* -104 */
  SlapiBeConnFunc be_tran_commit;      /* -105 */
  SlapiBeConnFunc be_tran_rollback;    /* -106 */
  SlapiTranReplFunc be_tran_do_repl_ops; /* -107 */
  SlapiSqlTypeFunc be_set_sql_type;    /* -108 */
  SlapiFunc be_set_creator_name;       /* -109 */
  SlapiFunc be_set_ldap_entry_name;    /* -110 */
  SlapiFunc be_init_localconfig_vals;  /* -111 */
  SlapiFunc be_set_running_flag;       /* -112 */
  SlapiFunc be_restore_running_flag;   /* -113 */
  SlapiFunc be_set_transaction_flag;   /* -114 */
  SlapiFunc be_set_candidates_globals; /* -115 */
  SlapiFunc be_set_monitor_globals;    /* -116 */
  SlapiRootDseFunc be_add_rootdse_info; /* 251 */

  int be_pw_encoding;
  pthread_mutex_t be_cl_mutex;   /* the change log's class lock */
  void *be_ref_list;             /* List<RefObject*>* */
  pthread_mutex_t be_ref_list_mutex;
  pthread_mutex_t be_ref_list_mutex2;
  void *be_master_list;
  int be_server_mode;
  int be_skip_finish;            /* minimal start */
  int be_first_rdbm;             /* the primary store */
  pthread_mutex_t be_mutex1;
  be_callers be_caller;          /* program mode */
  pthread_mutex_t be_mutex2;
  pthread_mutex_t be_mutex3;
  ReplInfoCB *be_replInfoCB;
  int be_no_repl;
  pthread_mutex_t be_rdbm_mutex;
  pthread_cond_t be_rdbm_cond;

  char *be_config_entry_dn;
  slapi_pblock *be_pb;           /* the back end's own block */
  void *be_plugins;
  int be_db_connections;         /* "orv-slapdDbConnections" */
  pthread_mutex_t be_attr_cache_mutex;
  pthread_cond_t be_attr_cache_cond;
  long be_attr_cache_limit;
  long be_attr_cache_bytes;
  void *be_attr_cache_chain;
  int be_attr_cache_bypass;
  void *be_paged_results;        /* list of paged-results records */
  int be_total_paged_res;
  pthread_mutex_t be_paged_mutex;
  int be_restrictions;
  int be_admin_control;
  void *be_idmap_domains;
  pthread_mutex_t be_idmap_mutex;
  char **be_suffix_configured;   /* the suffixes as the configuration writes them */
};

WEV_EXTERN_C_END

#endif /* WEV_HOST_SLAP_BACKEND_H */
