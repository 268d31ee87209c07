/*
 * hostrt.h - the offline host runtime: start-up, back-end records, the
 * configuration reader and its value utilities.
 *
 * The loaders (and the server program) call init() once, then
 * read_config32 with their caller kind, then finish_be_init. Everything
 * here runs on the main thread before other threads exist; the tokenizer
 * (fp_parse_line, strtok_quote) keeps its position in one static.
 *
 * Every read of the configuration file goes through the cfg_ interface.
 * Results are LDAP-style codes: 0 success, 1 general failure, 12, 21, 32,
 * 50, 80, 90 as each function says.
 */
#ifndef WEV_OFFLINE_HOSTRT_H
#define WEV_OFFLINE_HOSTRT_H

#include <pthread.h>

#include "config/include/cfg_api.h"
#include "platform/host/include/slap_backend.h"
#include "platform/host/include/slap_list.h"
#include "platform/host/include/slap_objects.h"
#include "platform/host/include/plugapi.h"
#include "support/include/cfghelpers.h"

typedef CFG _CFG;
typedef CFGMessage _CFGMessage;

/* ---- Start-up ---- */

/* The front-end record: four words, the last three pointing at arrays of
 * FE_SLOTS words, mutexes and words. */
#define FE_SLOTS 28
struct FrontEnd {
  long word0;
  long *words1;
  pthread_mutex_t *mutexes;
  long *words3;
};

extern "C" {
extern FrontEnd *g_fe;
extern void *g_connections;
extern int g_maxConnections;
extern pthread_mutex_t g_connMutex;
extern pthread_mutex_t g_kerberos_get_TGT;
extern pthread_mutex_t num_sent_mutex;
extern pthread_t g_null_tid;
extern slapi_pblock *g_pb;

/* Who the process becomes (set by the program before step_down). */
extern int g_rootUID;
extern int g_serverInstanceUID;
extern int g_serverInstanceGID;
extern char *g_primaryGroup;
extern char *g_srvInstanceName;
}

/* Default referrals of the configuration (built before main). */
extern List<Referral *> g_default_referrals;

/* How the runtime finds what the instance repository knows about an
 * instance: the server's error-log path of an instance and the instance's
 * location. Both return a new text (freed by the caller) or null; the
 * location look-up sets *rc to the repository's code when it has none.
 * The program installs the repository's functions before init(); without
 * them the instance has no error-log path and no known location. */
struct InstanceLookup {
  char *(*errorLogPath)(const char *instance);
  char *(*location)(const char *instance, int *rc);
};
void setInstanceLookup(const InstanceLookup *lookup);

void init();
int set_uid(const char *user);
int set_gid(const char *group);
int get_uid(const char *user);
int get_gid(const char *group);
void step_down(_portList *ports);
/* A root process becomes the instance owner, whose account has the
 * instance's name: 0, or 1 when it cannot (no such account, or root's
 * identity still held). Any other process stays as it is (0). */
int become_instance_owner(const char *instance);

/* ---- Back-end records ---- */

/* Process-wide settings copied into new records. */
extern "C" {
extern int defsize;
extern int deftime;
extern int g_pw_encoding_format;
extern char *adminDn;
extern char *adminPw;
}

extern "C" {
WEV_EXPORT _Backend *new_backend(const char *type, int reserved, be_callers caller);
WEV_EXPORT int finish_be_init(_Backend *first, _Backend **firstRdbm);
WEV_EXPORT void clean_backend(const char *type);
WEV_EXPORT int CheckDnSuffix(const char *dn, const char *suffix);
}
int assignBackendFuncs(_Backend *be);
int assignReplicationFuncs(_Backend *be);
SlapiFunc getPluginFunc(_Backend *be, int hostSlot, const char *label, int &rc);
/* Calls be_init of a record that has one, as the current back end. */
void callBackendInit(_Backend *be);

/* ---- Value utilities ---- */

enum file_type {
  FILE_TYPE_ERROR_LOG = 0,
  FILE_TYPE_CLI_ERROR_LOG = 1,
  FILE_TYPE_BULK_ERROR_LOG = 2,
  FILE_TYPE_ADMIN_LOG = 3,
  FILE_TYPE_ADMIN_AUDIT_LOG = 4,
  FILE_TYPE_TOOLS_LOG = 5,
  FILE_TYPE_LOST_AND_FOUND_LOG = 6
};
enum normalization_type { NORMALIZE_NONE = 0, NORMALIZE_LIGHT_RDN = 1, NORMALIZE_LIGHT = 2 };


#define FP_MAX_ARGS 1001

void fp_parse_line(char *line, int *argc, char **argv);
char *strtok_quote(char *str, const char *delims);
int convertPWEncryptionMethod(const char *name, int *code);
int rewriteConfigSysLogLevel(const char *level);
int writeConfigSysLogLevel(const char *level);
int processErrorLogPath(const char *path, file_type type);
int dupAndUpperCase(char **out, const char *in);
int setEnvVariable(const char *assignment);
int getConfigFileDN(const char *value, char **out, normalization_type type);
int decodePW(char **out, const char *encoded);
int addReferral(List<Referral *> &list, const char *url, int *count, bool flag);
int add_to_namecontext_list(nameContext_list **list, char *dn);
void free_name_context_list(nameContext_list *list);
int processSuffixList(char **values, _Backend *be);
int addToSuffixList(char **values, _Backend *be);

/* ---- The reader ---- */

extern "C" {
extern int g_safe_mode_msg;
extern int g_port;
/* orv-slapdWorkers: the front end's worker threads (0: the machine's cores). */
extern int g_workers;
extern int g_admin_group_enabled;
extern int defIdleTimeOut;
/* orv-slapdWriteTimeout, orv-slapdAnonReapingThreshold of the front-end
 * entry (0: the front end's defaults). */
extern int defWriteTimeout;
extern int defAnonReapingThreshold;
extern char *g_overrideServerID;
extern char *g_auditDN;
extern char *g_pEventRegOID_value;
extern char *g_pEventUnregOID_value;
extern char **g_pEventRegOID;
extern char **g_pEventUnregOID;
extern char **g_pKrbRealm;
extern char **g_pKrbAdminDn;
extern char **g_DigestAdminUserName;
extern Slapi_Plugin *pENPlugin;
extern Slapi_Plugin *pTransPlugin;
extern Slapi_Plugin *pReplExOpPlugin;
extern int audit_plugged_in;
/* Search defaults of the relational back ends and the change-log record. */
extern int defSortKeyLimit;
extern int defAllowNonAdminBindOnSort;
extern int defAllowNonAdminBindOnPaging;
extern int defPagedResultsLimit;
extern _Backend *g_be_changelog;
}

int read_config32(int mode, int skipFinish, be_callers caller);
int init_readConfig(_CFG **handle);
int read_mainConfig(_CFG *handle, int mode, int skipFinish, be_callers caller);
int updateGlobals();
int normalize_suffixes();
int checkVariableDependencies(int rc, be_callers caller);
int alertRDBMBackendsDoneConfig(int skipFinish);
void setSafeMode();
void configGPBlock();
int processPlugin(_Backend *be, int argc, char **argv);
int initNewBackendVariablesFromGlobals(_Backend *be, char **masterList, int mode,
                                       int eventEnabled, int tranEnabled, be_callers caller);
int initInsertGlobalPlugin(_Backend *be, int which);

/* Back-end entries (phase-0 configuration calls). */
int getConfigAttributes(_CFG *handle, _CFGMessage *entry, _Backend *be, int withPlugins);
int getPrimaryConfigConfigInfo(_CFG *handle, int mode, be_callers caller);
/* One phase-0 call of be_config with argv (argc words, null-terminated). */
int callBackendConfig(_Backend *be, int argc, char **argv);

/* General settings. */
int getConfigurationInfo(_CFG *handle);
int loadQx7SharedLibrary();

/* Administration. */
int getAdministrationGroup(_CFG *handle);
int getAdminConfigurationInfo(_CFG *handle);
int getAdminAuditConfigurationInfo(_CFG *handle);

/* Front end, events, Kerberos, referrals, transactions, Digest. */
int getFrontEndInfo(_CFG *handle);
int getEventNotificationInfo(_CFG *handle, int *enabled);
int getKerberosInfo(_CFG *handle, int *enabled, int *identityMap);
int getReferralInfo(_CFG *handle);
int getTransactionInfo(_CFG *handle, int *enabled);
int getDigestInfo(_CFG *handle, char **realm, char **attr, char **adminUser);

#endif /* WEV_OFFLINE_HOSTRT_H */
