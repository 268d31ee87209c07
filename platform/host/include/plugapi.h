/*
 * plugapi.h - libplugapi, the host's plug-in interface: the parameter
 * block and its slots, the plug-in and back-end registry, supported
 * controls, SASL mechanisms and features, internal operations, the senders
 * of results and entries, audit records, the change-event queue and the
 * change-log glue.
 *
 * Back ends and plug-ins are loaded with newPlugin, whose init function
 * fills a parameter block with the functions it registers (the slots
 * below); the host calls them with a block holding the request. The header
 * compiles as C and as C++; the Connection and Operation records are C++
 * (include/host_connection.h, include/host_operation.h).
 *
 * 64-bit rule: the library knows each slot's type. An int slot (marked
 * (i) below) is set from an int* (the value is copied) and read into an
 * int; every other slot, known or not, holds a pointer, set from the
 * pointer itself and read into a pointer-sized variable.
 */
#ifndef WEV_HOST_PLUGAPI_H
#define WEV_HOST_PLUGAPI_H

#include <pthread.h>

#include "client/include/ldap_records.h"
#include "include/wev_export.h"
#include "platform/host/include/slap_audit.h"
#include "platform/host/include/slap_backend.h"
#include "platform/host/include/slap_records.h"

WEV_EXTERN_C_BEGIN

/* ---- Slots ---- */
/* Plug-in arguments, set by newPlugin for the init function. */
#define SLAPI_PLUGIN_ARGV 6                 /* char** */
#define SLAPI_PLUGIN_ARGC 7                 /* (i) */
/* Result block of an internal operation. */
#define SLAPI_PLUGIN_INTOP_RESULT 15        /* (i) LDAP result code */
#define SLAPI_PLUGIN_INTOP_SEARCH_ENTRIES 16 /* entry** (null-terminated) */
#define SLAPI_NENTRIES 195                  /* (i) number of entries in 16 */
/* Configuration. */
#define SLAPI_CONFIG_FILENAME 40            /* char* (null) */
#define SLAPI_CONFIG_LINENO 41              /* (i) (0) */
#define SLAPI_CONFIG_ARGC 42                /* (i) */
#define SLAPI_CONFIG_ARGV 43                /* char**; argv[0] is the attribute name */
#define SLAPI_CONFIG_PHASE (-9)             /* (i) 0, 1 or 2 */
#define SLAPI_CONFIG_FURTHER (-130)         /* (i) 0 */
#define SLAPI_UPDATE_CONFIG_RECORD (-88)    /* run-time update record */
/* The request. */
#define SLAPI_TARGET_DN 50                  /* char*, normalised */
#define SLAPI_TARGET_ESCDN (-94)            /* ldap_escDN*, may be null */
#define SLAPI_REQCONTROLS 51                /* LDAPControl** */
#define SLAPI_ADD_ENTRY 60                  /* entry* */
#define SLAPI_BIND_METHOD 70                /* (i) 128 simple */
#define SLAPI_BIND_CREDENTIALS 71           /* berval* */
#define SLAPI_BIND_SASLMECHANISM 72         /* char* */
#define SLAPI_BIND_SASL_VERIFIED (-140)     /* (i) method 163: 0 when the mechanism verified the client's proof */
#define SLAPI_BIND_METHOD_SASL 163          /* a back end's bind applies the password policy to a SASL bind */
#define SLAPI_COMPARE_TYPE 80               /* char* */
#define SLAPI_COMPARE_VALUE 81              /* berval* */
#define SLAPI_MODIFY_MODS 90                /* LDAPMod* chain */
#define SLAPI_MODRDN_TARGET 100             /* char*, the DN as sent */
#define SLAPI_MODRDN_NEWRDN 101             /* char* */
#define SLAPI_MODRDN_DELOLDRDN 102          /* (i) */
#define SLAPI_MODRDN_NEWSUPERIOR 103        /* char* or null */
#define SLAPI_SEARCH_SCOPE 110              /* (i) 0 base, 1 one level, 2 subtree */
#define SLAPI_SEARCH_DEREF 111              /* (i) */
#define SLAPI_SEARCH_SIZELIMIT 112          /* (i) */
#define SLAPI_SEARCH_TIMELIMIT 113          /* (i) */
#define SLAPI_SEARCH_FILTER 114             /* filter* */
#define SLAPI_SEARCH_STRFILTER 115          /* char* */
#define SLAPI_SEARCH_ATTRS 116              /* char** */
#define SLAPI_SEARCH_ATTRSONLY 117          /* (i) */
#define SLAPI_ABANDON_MSGID 120             /* (i) */
#define SLAPI_BACKEND 130                   /* _Backend* */
#define SLAPI_CONNECTION 131                /* Connection* */
#define SLAPI_OPERATION 132                 /* Operation* */
#define SLAPI_CONN_SASL (-4)                /* Connection*; SLAPI_INTERNAL_CONN_MARK for internal operations */
#define SLAPI_BACKEND_LIST (-5)             /* head of the back-end list */
#define SLAPI_PROXY_NOWAIT (-131)           /* (i) 0 normally */
#define SLAPI_CONN_DN 143                   /* char* */
#define SLAPI_CONN_DN_ORIG (-47)            /* char* */
#define SLAPI_CONN_AUTHTYPE 144             /* char* */
#define SLAPI_BROADCAST_BE (-23)            /* (i) 1: the pre-bind function bound the user */
#define SLAPI_SASL_USER (-99)               /* char* */
#define SLAPI_SASL_AUTHN_DN (-100)          /* char* */
#define SLAPI_SASL_AUTHZID (-101)           /* char* */
#define SLAPI_EXT_OP_REQ_OID 160            /* char* */
#define SLAPI_EXT_OP_REQ_VALUE 161          /* berval* */
#define SLAPI_EXT_OP_RET_OID 162            /* char*, heap; the host takes it over */
#define SLAPI_EXT_OP_RET_VALUE 163          /* berval*, heap; the host takes it over */
#define SLAPI_EXT_OP_RESULT 166             /* (i) result of an ext-op function that sent its own */
#define SLAPI_CHANGED_GROUPS 192            /* ChangeList* */
/* Transaction hand-offs (the store leaves them for slot -107 and events). */
#define SLAPI_TXN_ADDED_ENTRY (-36)
#define SLAPI_TXN_DELETED_ENTRY (-37)
#define SLAPI_TXN_MODIFIED_ENTRY (-38)
#define SLAPI_TXN_MODS (-39)
#define SLAPI_TXN_MODRDN_ENTRY (-40)
#define SLAPI_TXN_NEW_DN (-41)              /* also for post-modrdn */
#define SLAPI_MANAGEDSAIT 1000              /* (i) */
#define SLAPI_AUDIT_DATA 1100               /* audit_data* */

/* Registration slots (pointers, set by init functions). */
#define SLAPI_PLUGIN_DB_BIND_FN 200         /* int f(slapi_pblock*) ... */
#define SLAPI_PLUGIN_DB_UNBIND_FN 201
#define SLAPI_PLUGIN_DB_SEARCH_FN 202
#define SLAPI_PLUGIN_DB_COMPARE_FN 203
#define SLAPI_PLUGIN_DB_MODIFY_FN 204
#define SLAPI_PLUGIN_DB_MODRDN_FN 205
#define SLAPI_PLUGIN_DB_ADD_FN 206
#define SLAPI_PLUGIN_DB_DELETE_FN 207
#define SLAPI_PLUGIN_DB_ABANDON_FN 208
#define SLAPI_PLUGIN_DB_CONFIG_FN 209       /* phases through SLAPI_CONFIG_PHASE */
#define SLAPI_PLUGIN_CLOSE_FN 210           /* int f(_Backend*) */
#define SLAPI_PLUGIN_DB_INIT_FN (-19)       /* int f(_Backend*) */
#define SLAPI_PLUGIN_THREAD_INIT_FN (-15)
#define SLAPI_PLUGIN_THREAD_TERM_FN (-16)
#define SLAPI_PLUGIN_SCHEMA_ATTRTYPE_FN (-17)
#define SLAPI_PLUGIN_SCHEMA_OBJCLASS_FN (-18)
#define SLAPI_PLUGIN_ROOTDSE_FN 251         /* int f(_Backend*, entry*, char** attrs) */
#define SLAPI_PLUGIN_UPDATE_CONFIG_FN 302   /* int f(slapi_pblock*) */
#define SLAPI_PLUGIN_TEST_AUTHORITY_FN (-87)
#define SLAPI_PLUGIN_POLL_FN (-97)
#define SLAPI_PLUGIN_ATTR_CACHE_FN (-104)   /* int f(_Backend*) */
#define SLAPI_PLUGIN_TRAN_COMMIT_FN (-105)  /* int f(_Backend*, Connection*) */
#define SLAPI_PLUGIN_TRAN_ROLLBACK_FN (-106)
#define SLAPI_PLUGIN_TRAN_REPL_OPS_FN (-107) /* int f(Connection*, Operation*, int post) */
#define SLAPI_PLUGIN_START_FN (-26)         /* int f(slapi_pblock*) with {130: back end} */
#define SLAPI_PLUGIN_EXT_OP_FN 300          /* int f(slapi_pblock*) */
#define SLAPI_PLUGIN_EXT_OP_OIDLIST 301     /* char** */
#define SLAPI_PLUGIN_PRE_BIND_FN 401        /* 0 not handled, 1 handled */
#define SLAPI_PLUGIN_POST_UNBIND_FN 502
#define SLAPI_PLUGIN_POST_MODIFY_FN 505
#define SLAPI_PLUGIN_POST_MODRDN_FN 506
#define SLAPI_PLUGIN_POST_ADD_FN 507
#define SLAPI_PLUGIN_POST_DELETE_FN 508
#define SLAPI_PLUGIN_AUDIT_FN 1101          /* int f(slapi_pblock*) */
#define SLAPI_PLUGIN_AUDIT_CLEAR_FN 1102    /* int f(void) */

/* The global block (getGlobalPBlock). */
#define SLAPI_GLOBAL_EVENTS_ON (-42)        /* (i) */
#define SLAPI_GLOBAL_MAX_REGISTRATIONS (-43) /* (i) */
#define SLAPI_GLOBAL_MAX_PER_CONNECTION (-44) /* (i) */
#define SLAPI_GLOBAL_COUNTER_1 (-45)        /* int* of the plug-in's counters */
#define SLAPI_GLOBAL_COUNTER_2 (-46)
#define SLAPI_GLOBAL_ADMIN_LOG (-76)
#define SLAPI_GLOBAL_ADMIN_AUDIT_LOG (-98)
/* A back end's own block (be_pb) of the change-log back end. */
#define SLAPI_CL_INFO (-28)                 /* cl_info* */
#define SLAPI_CL_MAX_ENTRIES (-30)          /* (i) */
#define SLAPI_CL_MAX_AGE (-95)              /* (i) hours */
#define SLAPI_CL_CLEANUP_FN (-96)           /* void f(void) */

/* What slot -4 holds for an internal operation. */
#define SLAPI_INTERNAL_CONN_MARK ((void *)-1)

/* 1 when slot is an int slot of the table. */
WEV_EXPORT int slapi_pblock_slot_is_int(int slot);

/* ---- Parameter block ----
 * An ordered list of (slot, value) with a read cursor: a get of the slot
 * at the cursor takes it and advances, any other get searches (and puts the
 * cursor after what it found). A set replaces an existing value in place or
 * appends. Blocks are used by one thread at a time. */
WEV_EXPORT slapi_pblock *slapi_pblock_new(void);
/* Frees the block, not the values. */
WEV_EXPORT void slapi_pblock_destroy(slapi_pblock *pb);
/* 0; non-zero (-1) for a null block, null out or an unset slot (out is then
 * untouched). */
WEV_EXPORT int slapi_pblock_get(slapi_pblock *pb, int slot, void *out);
/* 0; non-zero for a null block, a null int* of an int slot or no memory;
 * after a failed set the caller still owns the value. */
WEV_EXPORT int slapi_pblock_set(slapi_pblock *pb, int slot, void *value);
/* An int slot's value in *out (any slot set from an int*). 0 or -1. */
WEV_EXPORT int slapi_pblock_get_int(slapi_pblock *pb, int slot, int *out);
/* Forgets a slot (the value is not freed). 0, or -1 when unset. */
WEV_EXPORT int slapi_pblock_delete(slapi_pblock *pb, int slot);
/* The process-wide block of the event, administration-log settings. */
WEV_EXPORT slapi_pblock *getGlobalPBlock(void);
WEV_EXPORT void setGlobalPBlock(slapi_pblock *pb);

/* ---- Plug-ins ---- */
#define SLAPI_PLUGIN_DATABASE 1
#define SLAPI_PLUGIN_EXTENDEDOP 2
#define SLAPI_PLUGIN_PREOPERATION 3
#define SLAPI_PLUGIN_POSTOPERATION 4
#define SLAPI_PLUGIN_AUDIT 7
#define SLAPI_PLUGIN_REPLICATION 8

typedef int (*SlapiPluginInit)(slapi_pblock *);

typedef struct slapi_plugin {
  int plg_type;              /* SLAPI_PLUGIN_* */
  char *plg_libpath;         /* as given to newPlugin */
  char *plg_initfunc;
  void *plg_handle;          /* the loaded library */
  int plg_argc;
  char **plg_argv;           /* copies, null-terminated */
  slapi_pblock *plg_pb;      /* every slot the init function set (and 6/7) */
  struct slapi_plugin *plg_next;  /* on its back end or audit chain */
  int plg_inserted;          /* 1 once on a chain */
} Slapi_Plugin;

/* Loads lib (a path, a name the loader finds, or null for the program
 * itself), calls initName with a fresh block holding 6/7 (copies of argv)
 * and keeps the block. Null when the library, the function or memory is
 * missing or the init function returns non-zero. */
WEV_EXPORT Slapi_Plugin *newPlugin(int type, const char *lib, const char *initName, int argc,
                                   char **argv);
/* Unloads and frees a plug-in that is on no chain. */
WEV_EXPORT void slapi_plugin_free(Slapi_Plugin *p);
/* Appends p to the plug-ins of be (be_plugins; order kept). 0, 89 for a
 * null argument or a plug-in already on a chain. */
WEV_EXPORT int insertPlugin(_Backend *be, Slapi_Plugin *p);
/* The audit chain: a record outside g_backends whose plug-ins are the audit
 * plug-ins; insertAuditPlugin appends to it as insertPlugin does. */
WEV_EXPORT extern _Backend *audit_backend;
WEV_EXPORT int insertAuditPlugin(_Backend *chain, Slapi_Plugin *p);
/* The functions (or other values) of every plug-in of be that set slot,
 * in insertion order, as a new null-terminated array (caller frees it with
 * free). 0, 80 when none set it (*array null), 89 for a null be. */
WEV_EXPORT int getAllPluginFuncs(_Backend *be, int slot, void ***array);
/* Takes every plug-in off be (unloading them when unload is 1). */
WEV_EXPORT void slapi_plugins_release(_Backend *be, int unload);

/* Extended operations: an item per plug-in and OID list (slots 300 and
 * 301 of the plug-in, copied). be null: the stand-alone operations. */
typedef struct ExtendedOpList ExtendedOpList;
WEV_EXPORT extern ExtendedOpList *pGExtendedOps;
/* 0; 80 when p set no 300 function or no 301 list, 89 for a null list or
 * plug-in, 90. */
WEV_EXPORT int newExtendedOp(_Backend *be, ExtendedOpList *list, Slapi_Plugin *p, int unused);
/* The functions registered for oid in list (stand-alone ones first, then
 * those of be when be is given; registration order), as a new
 * null-terminated array of SlapiPbFunc (caller frees it). 0, 80 when none. */
WEV_EXPORT int getExtendedOpFuncs(ExtendedOpList *list, _Backend *be, const char *oid,
                                  SlapiPbFunc **array);
/* Every OID registered in list (new array of copies, charray_free). */
WEV_EXPORT char **getExtendedOpOids(ExtendedOpList *list);
/* Empties a list (the plug-ins stay). */
WEV_EXPORT void clearExtendedOps(ExtendedOpList *list);

/* ---- Supported controls, SASL mechanisms, features ---- */
#define SLAPI_OPERATION_BIND 0x1
#define SLAPI_OPERATION_UNBIND 0x2
#define SLAPI_OPERATION_SEARCH 0x4
#define SLAPI_OPERATION_MODIFY 0x8
#define SLAPI_OPERATION_ADD 0x10
#define SLAPI_OPERATION_DELETE 0x20
#define SLAPI_OPERATION_MODDN 0x40
#define SLAPI_OPERATION_COMPARE 0x80
#define SLAPI_OPERATION_ABANDON 0x100
#define SLAPI_OPERATION_EXTENDED 0x200
#define SLAPI_OPERATION_ALL (-1)
/* The mask bit of an operation tag (0x60 ... 0x77); 0 for another tag. */
WEV_EXPORT int slapi_op_mask_from_tag(int tag);
/* Registers oid for the operations of mask; a second registration adds
 * its bits. 0, 89 for a null oid, 90. */
WEV_EXPORT int slapi_register_supported_control(const char *oid, int mask);
/* The OIDs registered for any operation of mask, in registration order
 * (new array of copies, charray_free; null when none). */
WEV_EXPORT char **slapi_get_supported_controls_for_op(int mask);
/* The registered mask of oid, 0 when not registered. */
WEV_EXPORT int slapi_get_supported_control_mask(const char *oid);
/* 0 when every critical control of ctrls is registered for the operation
 * bit mask; otherwise 12 (unavailable critical extension) with *badOid (when
 * given) pointing at the first such control's OID inside ctrls. */
WEV_EXPORT int slapi_check_critical_controls(LDAPControl **ctrls, int mask, const char **badOid);
/* 0; a name registered twice is listed once. 89, 90. */
WEV_EXPORT int slapi_register_supported_saslmechanism(const char *name);
/* The registered mechanisms (new array of copies, charray_free). */
WEV_EXPORT char **slapi_get_supported_saslmechanisms(void);

typedef struct ORVFeature {
  char *oid;
  int enabled;
  struct ORVFeature *next;
} ORVFeature;
/* Registers the host's features, all disabled. 0 (again: no change). */
WEV_EXPORT int initFeatureRegistration(void);
/* Sets the feature's flag, registering an unknown OID. 0, 89, 90. */
WEV_EXPORT int slapi_set_supported_feature_enabled(const char *oid, int on);
/* A copy of the feature list in registration order. 0, 90. */
WEV_EXPORT int slapi_get_supported_features(ORVFeature **list);
WEV_EXPORT void slapi_destroyORVFeatures(ORVFeature *list);
/* Forgets every registered control, mechanism and feature (tests, shutdown). */
WEV_EXPORT void slapi_clear_registrations(void);

/* ---- Back ends ---- */
/* The back end of g_backends whose suffix is the deepest one at or above
 * dn (select_backend normalises dn first); null when none. */
WEV_EXPORT _Backend *select_backend(const char *dn);
WEV_EXPORT _Backend *select_backend_opt(const char *ndn);
/* 1 when ndn is one of be's suffixes (normalised comparison). */
WEV_EXPORT int be_issuffix_norm(_Backend *be, const char *ndn);
/* Puts be into the first word of the thread's svrthread_key record (a
 * record of the host's own when the thread has none) before a call into
 * it. 0, 1 when the key cannot be set. */
WEV_EXPORT int slapi_set_thread_backend(_Backend *be);
WEV_EXPORT _Backend *slapi_get_thread_backend(void);
/* The change-log back end of a suffix, or null. */
WEV_EXPORT _Backend *slapi_cl_get_be(const char *suffix);
/* Records be as the change-log back end of suffix (normalised); a null be
 * forgets the suffix. 0, 89, 90. */
WEV_EXPORT int slapi_register_changelog_suffix(const char *suffix, _Backend *be);
/* The suffixes with a change log (new array of copies, charray_free). */
WEV_EXPORT char **slapi_get_changelog_suffixes(void);

/* ---- Internal operations ----
 * Each returns a new result block (15 result, 16 entries, 195 count) or
 * null for no memory; free with slapi_free_search_results_internal and then
 * slapi_pblock_destroy. The request runs as the host itself (o_internal 1)
 * unless a _bind form names an identity. */
WEV_EXPORT slapi_pblock *slapi_search_internal(const char *base, int scope, const char *filter,
                                               LDAPControl **ctrls, char **attrs, int attrsonly);
WEV_EXPORT slapi_pblock *slapi_search_internal_bind(const char *dn, const char *secondDn,
                                                    const char *base, int scope,
                                                    const char *filter, char **attrs,
                                                    int attrsonly, LDAPControl **ctrls);
/* sizelimit -1: g_InternalSearchLimit. */
WEV_EXPORT slapi_pblock *slapi_search_internal_bind_sizelimit(
    const char *dn, const char *secondDn, const char *base, int scope, const char *filter,
    LDAPControl **ctrls, char **attrs, int attrsonly, int sizelimit);
WEV_EXPORT slapi_pblock *slapi_add_internal(const char *dn, LDAPMod **mods, LDAPControl **ctrls,
                                            int log);
WEV_EXPORT slapi_pblock *slapi_modify_internal(const char *dn, LDAPMod **mods,
                                               LDAPControl **ctrls, int flag);
WEV_EXPORT slapi_pblock *slapi_delete_internal(const char *dn, LDAPControl **ctrls, int flag);
WEV_EXPORT slapi_pblock *slapi_modrdn_internal(const char *dn, const char *newrdn,
                                               int deleteoldrdn, const char *newsuperior,
                                               LDAPControl **ctrls, int flag);
/* Frees the entries (16) of a result block and clears 16 and 195. */
WEV_EXPORT void slapi_free_search_results_internal(slapi_pblock *pb);

/* ---- Senders in block form ----
 * The connection comes from 131 (else -4), the operation from 132. */
WEV_EXPORT int slapi_send_ldap_result(slapi_pblock *pb, int rc, const char *matched,
                                      const char *text, int nentries, char **urls);
WEV_EXPORT int slapi_send_ldap_search_entry(slapi_pblock *pb, entry *e, LDAPControl **ectrls,
                                            char **attrs, int attrsonly);
WEV_EXPORT int slapi_send_ldap_extended_response(Connection *conn, Operation *op, int rc,
                                                 const char *oid, struct berval *value);

/* ---- Events ---- */
/* Change kinds of a notification. */
#define SLAPI_CHANGE_ADD 1
#define SLAPI_CHANGE_DELETE 2
#define SLAPI_CHANGE_MODIFY 4
#define SLAPI_CHANGE_MODDN 8
/* 1 once setStarted was called (the event plug-in's thread runs). */
WEV_EXPORT int ENStarted(void);
WEV_EXPORT void setStarted(void);
/* The event thread's work on one notification lies between ENWorkBegin
 * (1; 0 once the server stops: nothing is to be done) and ENWorkEnd. The
 * server's stop calls ENQuiesce before it closes the back ends: it waits
 * for the work in progress and lets none begin. */
WEV_EXPORT int ENWorkBegin(void);
WEV_EXPORT void ENWorkEnd(void);
WEV_EXPORT void ENQuiesce(void);
/* Queues a notification (dn and the change list are copied) when the
 * event plug-in has started; 0, 89 for a null dn or bad type, 90; 0 and
 * nothing queued while not started. */
WEV_EXPORT int sendChangeNotification(const char *dn, int type, ChangeList *changes);
/* A notification of kind type for a suffix (4 for a schema change). */
WEV_EXPORT int slapi_sendchangenotification(const char *suffix, int type);

/* ---- Change log ----
 * The host builds the change-log entry "changenumber=<number>,<suffix>"
 * (number is the change number as decimal text; suffix the change log's)
 * and adds it through the change-log back end registered for suffix
 * (slapi_register_changelog_suffix). 0, 68 when that number is taken, 53
 * when no change-log back end is configured for suffix, 34 for a bad
 * number, 89 for missing arguments, else the back end's code. */
WEV_EXPORT int slapi_add_to_changelog(entry *e, const char *suffix, const char *number,
                                      Operation *op);
WEV_EXPORT int slapi_delete_changelog(const char *dn, const char *suffix, const char *number,
                                      Operation *op);
WEV_EXPORT int slapi_modify_changelog(const char *dn, LDAPMod *mods, const char *suffix,
                                      const char *number, Operation *op);
WEV_EXPORT int slapi_modifyrdn_changelog(const char *dn, const char *newrdn, int deleteold,
                                         const char *newsup, const char *suffix,
                                         const char *number, Operation *op);
/* The counters published for the change-log plug-in. */
WEV_EXPORT void slapi_update_changelog_counters(int next, int first);
WEV_EXPORT void slapi_get_changelog_counters(int *next, int *first);

/* ---- Audit ---- */
/* 1 when the audit configuration selects extended operations / attribute
 * texts of group evaluations (from the last configuration sent). */
WEV_EXPORT int slapi_is_audit_extop_on(void);
WEV_EXPORT int slapi_is_audit_attrs_on(void);
/* Stores text as the detail of the pending extended-operation record of
 * the operation in pb: 0, the record took text over; 89, none is pending
 * (the caller keeps text and frees it). */
WEV_EXPORT int slapi_audit_extop(slapi_pblock *pb, char *text);
/* The same for the attribute text of a group evaluation. */
WEV_EXPORT int slapi_audit_groups_attrs(slapi_pblock *pb, char *text);
/* Sends the configuration to every audit function (and keeps a copy for
 * the checks above). 0. */
WEV_EXPORT int slapi_audit_send_config(const audit_config_info *cfg);
/* Sends a server event to every audit function. 0. */
WEV_EXPORT int slapi_audit_send_event(unsigned int kind, const char *text);
/* Runs every audit-clear function (1102); the last non-zero result, or 0. */
WEV_EXPORT int slapi_audit_clear(void);

WEV_EXTERN_C_END

#ifdef __cplusplus
#include "platform/host/include/slap_list.h"
#include "platform/host/include/slap_objects.h"

extern "C" {
/* A new operation record for op, filled from conn and op (times,
 * protocol, security, bind state, identity, connection, operation kind;
 * no phase), with a zeroed body record of size bytes; it becomes op's
 * pending record (one pending before is freed; a caller that wants to keep
 * it detaches it first). operation is the AUDIT_OP_*, extKind the
 * AUDIT_EXTOP_* for operation 8. *header and *body (when body is given)
 * point into the record for the caller to fill. 0, 89, 90. */
WEV_EXPORT int audit_init_header(Connection *conn, Operation *op, audit_record **header,
                                 void **body, int operation, int extKind, int size);
/* Sends op's pending record with result rc (a record of phase 1 becomes
 * phase 2, its time the time of sending) to every audit function, then
 * frees it. 0, or 80 when none is pending. The block form is the one the
 * plug-ins call; the other serves the back ends that answer for the host
 * (the proxy). */
WEV_EXPORT int audit_send_record(slapi_pblock *pb, Connection *conn, Operation *op, int rc);
WEV_EXPORT int audit_send_record_backend(Connection *conn, Operation *op, int rc);
/* Hands a record as it is to every audit function (the front end's phase-1
 * records). 0, 89. */
WEV_EXPORT int audit_dispatch_record(audit_record *record);
/* Makes record op's pending record (null: none); a different one pending
 * before is freed. The Operation record does not free a pending record:
 * the host ends every operation with audit_set_pending(op, null). 0, 89. */
WEV_EXPORT int audit_set_pending(Operation *op, audit_record *record);
/* Frees a record made here, with everything the host hung on it. */
WEV_EXPORT void audit_free_record(audit_record *record);
/* Sets the unique identifier of op's pending record (copied). 0, 89, 90. */
WEV_EXPORT int audit_set_uniqueID(Operation *op, Connection *conn, const char *id);

/* A new operation record for the request in pb (connection 131, operation
 * 132, the request slots of the operation's kind) with the phase; not
 * made pending. Null for a block without both or on no memory. Free with
 * audit_free_record. */
WEV_EXPORT audit_record *audit_record_from_pblock(slapi_pblock *pb, int phase);

/* The waiting queue of change notifications the event plug-in reads. */
WEV_EXPORT List<ChangeNotification *> *getChangeQueue(void);

/* ---- Senders on a connection ----
 * Installs the host's collecting senders on a connection: results go into
 * o_result and, when o_pb is a result block, into its 15; entries are
 * copied into its 16/195. One final result per operation: the first marks
 * the operation (o_result_sent), later ones are dropped (return 0). */
WEV_EXPORT void slapi_set_internal_senders(Connection *conn);
/* The one-result rule for senders of other connections: 1 when this call
 * is the operation's first final result (and marks it), 0 when one was
 * already sent. */
WEV_EXPORT int slapi_claim_final_result(Operation *op);
/* The result code a sender puts on the wire for rc (27.120's mapping:
 * negative codes become 80, 9 on a version-3 session becomes 10). */
WEV_EXPORT int slapi_wire_result_code(Connection *conn, int rc);
/* The SASL bind result through the connection's c_send_sasl_result (or,
 * without one, its extended sender with code 14 and creds). */
WEV_EXPORT int c_send_sasl_result(Connection *conn, Operation *op, int rc, const char *text,
                                  struct berval *creds);

/* ---- Host operation calls ----
 * Calls the back end's function of slot (200-208) for a request block
 * with svrthread_key set. An update (204-207) on a connection with
 * c_in_txn set is marked (o_txn 1) and the transaction hook decides first.
 * After an update whose result was 0, and after every unbind, the
 * post-operation functions of its type (502, 505-508) of be's plug-ins run
 * with the same block. Returns the back end's code (or the hook's); a back end without
 * that function gets 53 sent and returned. */
WEV_EXPORT int slapi_call_backend(_Backend *be, int slot, slapi_pblock *pb);
/* The client-transaction hook: called with the request of an update inside
 * a client transaction; a result of 1 means it kept the operation (the
 * back end is not called and nothing is sent; the operation and its block
 * stay with the hook, e.g. on c_txn_extra, until it releases them), 0 lets
 * it run now, another value is sent as the operation's result. Null: none. */
typedef int (*SlapiTxnHook)(_Backend *be, Connection *conn, Operation *op, slapi_pblock *pb,
                            int slot);
WEV_EXPORT void slapi_set_txn_hook(SlapiTxnHook hook);
/* Runs every function of be's plug-ins registered in slot with pb. */
WEV_EXPORT int slapi_call_plugins(_Backend *be, int slot, slapi_pblock *pb);
}  // extern "C"
#endif

#endif /* WEV_HOST_PLUGAPI_H */
