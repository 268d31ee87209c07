/*
 * ospaths.h - paths of the installation and of the variable data.
 *
 * The installation directory is "WEV_LDAP_HOME", or /opt/ORV/ldap/V6.0 when
 * it is unset, less one trailing "/" or "\". The variable-data directory is
 * always /var/wevldap/V6.0. Every path is built anew at each call as a heap
 * string the caller frees. Compiles as C.
 */
#ifndef WEV_OSSUPPORT_OSPATHS_H
#define WEV_OSSUPPORT_OSPATHS_H

#include <stdbool.h>

#include "wev_export.h"

WEV_EXTERN_C_BEGIN

/* File below the installation directory whose presence marks the relational
 * back end as installed; "/lib/libdbadmin.so". */
WEV_EXPORT extern const char *rdbm_lib;

/* Administration log types of getAdminLogsPath. */
enum os_admin_log {
  OS_ADMIN_LOG_QX7 = 0,      /* "wevadmqx7.log" */
  OS_ADMIN_LOG_QX7CMDS = 1,  /* "wevadmqx7cmds.log" */
  OS_ADMIN_LOG_GENERAL = 2   /* "wevadm.log" */
};

WEV_EXPORT char *getWEVInstallPath(void);
WEV_EXPORT char *getQX7InstallPath(void);
WEV_EXPORT bool isRDBMComponentInstalled(void);
WEV_EXPORT char *getWEVBaseSchemaDirPath(const char *release);
WEV_EXPORT char *getAdminLogsPath(int type);
WEV_EXPORT char *getWEVVarBasePath(void);
WEV_EXPORT char *getWEVInstallLibPath(void);
WEV_EXPORT char *getWEVInstallSbinPath(void);
WEV_EXPORT char *getWEVScriptrunnerFilePath(void);

WEV_EXTERN_C_END

#endif
