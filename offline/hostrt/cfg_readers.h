// cfg_readers.h - the settings readers the driver runs and the pieces the
// back-end readers share.
#ifndef WEV_OFFLINE_HOSTRT_CFG_READERS_H
#define WEV_OFFLINE_HOSTRT_CFG_READERS_H

#include "offline/include/hostrt.h"

int getLogInfo(_CFG* h);
int getMasterServerInfo(_CFG* h, int krbEnabled, char** holder);
int getORVSchemaConfigurationInfo(_CFG* h);
int getSchemaDBLDCFORVSchemaConfigurationInfo(_CFG* h, _Backend* be, int mode);
int setSchemaCheck(const char* value);
int processIncludeSchema(const char* path);
int getRDBMCLIErrorLog(_CFG* h);
int getRDBMMassimportErrorLog(_CFG* h);
int getRDBMErrorLogs(_CFG* h);
int getPrimaryRDBMConfigInfo(_CFG* h, char** holder, int mode, int eventEnabled,
                             int tranEnabled, be_callers caller);
int getOtherRDBMConfigInfo(_CFG* h, char** holder, int mode, int eventEnabled, int tranEnabled,
                           be_callers caller);
int getRDBMBAttributes(_CFG* h, CFGMessage* entry, _Backend* be, int mode);
int set_be_config_entry_dn(_Backend* be, const char* dn);
_Backend* get_be_for_config_entry_dn(const char* dn);
int getProxyAttributes(_CFG* h, CFGMessage* entry, _Backend* be, int withPlugins);
int getPrimaryProxyConfigInfo(_CFG* h, int mode, be_callers caller);
int callProxyConfig(_Backend* be);
int updateRdbmAttribute(const char* dn, int attrCode, char** values);

int initEventNotificationPlugin();
int initTransactionPlugin();
int initReplExOpPlugin();
int initLogonPlugins(_CFG* h, int krbIdentityMap, int krbEnabled, char* digestRealm,
                     char* digestAttr, char* digestAdminUser, _Backend* be);

namespace hostrt {

extern const char kConfigDbDn[];
extern const char kRdbmPrimaryDn[];

// The configuration back end from its entry (1 when the entry is
// missing); newBeMode and plugins as the caller reads it.
int configBackend(_CFG* h, int newBeMode, be_callers caller, int plugins);
// Registers the orv-slapdPlugin lines of an entry. An attribute that
// cannot be read gives 1 when missingFails, else only a real cfg_ error.
int registerPluginLines(_CFG* h, CFGMessage* entry, _Backend* be, bool missingFails);
// The phase-0 call of be_config for one attribute's first value.
int configCallFromValue(_Backend* be, const char* name, const char* value);

}  // namespace hostrt

#endif
