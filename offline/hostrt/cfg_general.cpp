// The general settings of "CN=CONFIGURATION": administrator, listener,
// password encoding, limits, server identifier, administration group,
// server type (and the relational database's client library), and the
// start-up trace settings.
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/include/ldap_session.h"
#include "offline/hostrt/cfg_common.h"
#include "offline/hostrt/instance.h"
#include "ossupport/include/oslibs.h"
#include "ossupport/include/ospaths.h"
#include "platform/host/include/srv_globals.h"
#include "platform/host/include/srv_misc.h"
#include "platform/host/include/srvutil.h"
#include "security/include/aes_keydata.h"
#include "security/include/slapd_mask.h"

// Provided by the host once it keeps the administrator's password policy;
// until then the administrator is not registered there.
extern "C" int pwdpolicy_add_admin_group_member(const char* dn, bool primary, bool global)
    __attribute__((weak));

extern "C" {
char* adminDn = nullptr;
char* adminPw = nullptr;
int g_port = 0;
int g_workers = 0;
int g_pw_encoding_format = 5;
int g_admin_group_enabled = 0;
}

namespace {

const char kConfigDn[] = "CN=CONFIGURATION";
const char kAdminGroupFeature[] = "1.3.6.1.4.1.32473.1.32.8";
const char kProxyFeature[] = "1.3.6.1.4.1.32473.1.32.49";

// The alias-dereferencing words of the configuration.
int setDerefOption(const char* word) {
  static const char* kWords[] = {"never", "search", "find", "always"};
  for (int i = 0; i < 4; ++i)
    if (word && strcasecmp(word, kWords[i]) == 0) {
      setAliasOptGlobal(i);
      return 0;
    }
  HRT_ERROR("Error - getConfigurationInfo: unknown alias dereferencing %s\n", word ? word : "");
  return 1;
}

int serverType(const char* value) {
  const int build = is_reentrant_client();
  hostrt::message(0, 1, 134,
                  build == 0   ? "RDBM backend client library loaded"
                  : build == 1 ? "Proxy client library loaded"
                               : "Unknown client library loaded");
  if (value && strcasecmp(value, "proxy") == 0) {
    g_srvType = 0;
    slapi_set_supported_feature_enabled(kProxyFeature, 1);
    if (build == 0) HRT_ERROR("Error: RDBM backend client library loaded for proxy server.\n");
    return 0;
  }
  if (value && strcasecmp(value, "rdbm") == 0) {
    g_srvType = 1;
    if (build == 1) {
      HRT_ERROR("Error: Proxy client library loaded for rdbm server. Quitting.\n");
      return 1;
    }
    loadQx7SharedLibrary();  // its result does not count
    return 0;
  }
  hostrt::message(0, 1, 94, value ? value : "");
  return 1;
}

int generalAttribute(const char* name, char** values) {
  using hostrt::isAttr;
  const char* first = values ? values[0] : nullptr;
  if (isAttr(name, "objectclass") || isAttr(name, "cn")) return 0;
  if (isAttr(name, "orv-slapdAdminDN")) {
    if (!first) return 0;
    if (values[1]) HRT_TRACE("Error: more then one admin DN \n");
    free(adminDn);
    adminDn = nullptr;
    int rc = getConfigFileDN(first, &adminDn, NORMALIZE_LIGHT);
    if (rc == 0 && pwdpolicy_add_admin_group_member)
      rc = pwdpolicy_add_admin_group_member(adminDn, true, false);
    return rc;
  }
  if (isAttr(name, "orv-slapdAdminPW")) {
    if (!first) return 0;
    HRT_TRACE("getConfigurationInfo: orv-slapdAdminPW *****\n");
    hostrt::freeSecret(adminPw);
    adminPw = nullptr;
    return decodePW(&adminPw, first);
  }
  if (isAttr(name, "orv-slapdSysLogLevel")) return 0;
  if (isAttr(name, "orv-slapdIpAddress")) {
    int n = cfg_count_values(values);
    auto** list = static_cast<char**>(calloc(static_cast<size_t>(n) + 1, sizeof(char*)));
    if (!list) return 90;
    for (int i = 0; i < n; ++i)
      if (!(list[i] = strdup(values[i]))) {
        charray_free(list);
        return 90;
      }
    charray_free(g_ipAddressList);
    g_ipAddressList = list;
    g_ipAddressListSize = n;
    return 0;
  }
  if (isAttr(name, "orv-slapdPort")) {
    if (first) g_port = atoi(first);
    return 0;
  }
  if (isAttr(name, "orv-slapdPwEncryption")) return convertPWEncryptionMethod(first, &g_pw_encoding_format);
  if (isAttr(name, "orv-slapdCryptoSync")) return first ? setCfgCryptoSyncGlobal(first) : 0;
  if (isAttr(name, "orv-slapdTimeLimit")) {
    if (first) deftime = atoi(first);
    return 0;
  }
  if (isAttr(name, "orv-slapdWorkers")) {
    if (first) g_workers = atoi(first);
    return 0;
  }
  if (isAttr(name, "orv-slapdSizeLimit")) {
    if (first) defsize = atoi(first);
    return 0;
  }
  if (isAttr(name, "orv-slapdDerefAliases")) return setDerefOption(first);
  if (isAttr(name, "orv-slapdStartupTraceEnabled") || isAttr(name, "orv-slapdTraceMessageLog") ||
      isAttr(name, "orv-slapdTraceMessageLevel"))
    return 0;
  if (isAttr(name, "orv-slapdServerID")) {
    if (!first) return 0;
    if (values[1]) {
      HRT_ERROR("Error - getConfigurationInfo: more than one server ID\n");
      return 1;
    }
    free(g_serverId);
    g_serverId = strdup(first);
    return g_serverId ? 0 : 90;
  }
  if (isAttr(name, "orv-slapdsupportedACIMechanisms")) return 0;
  if (isAttr(name, "orv-slapdAdminGroupEnabled")) {
    bool off = first && strcasecmp(first, "false") == 0;
    g_admin_group_enabled = off ? 0 : 1;
    return slapi_set_supported_feature_enabled(kAdminGroupFeature, off ? 0 : 1);
  }
  if (isAttr(name, "orv-slapdVersion") || isAttr(name, "orv-slapdSupportedWebAdmVersion")) return 0;
  if (isAttr(name, "orv-slapdServerBackend")) return serverType(first);
  hostrt::message(0, 4, 103, name, kConfigDn);
  return 0;
}

int configure_trace(const char* level, const char* log) {
  traceSetFileOwner(g_srvInstanceName);
  if (level) {
    if (traceSetLevelFromString(level)) {
      char shown[16];
      snprintf(shown, sizeof shown, "0x%X", traceMessageLevel());
      hostrt::message(0, 2, 80, shown);
    } else {
      hostrt::message(0, 8, 79);
    }
  } else {
    traceSetLevel(0xFFFF);
  }
  if (log) {
    // Only a file of the instance may be replaced: a path outside the
    // instance owner's reach is not deleted by a process run as root.
    if (strcasecmp(log, "stderr") != 0 && hostrt::mayReplaceInstanceFile(log)) unlink(log);
    hostrt::message(0, traceSetLog(log) == 0 ? 2 : 8, 82, log);
  }
  traceEnable(1);
  if (traceEnabled()) {
    hostrt::message(0, 1, 78);
    return 0;
  }
  hostrt::message(0, 8, 77);
  return 1;
}

int get_trace_configuration(_CFG* h) {
  if (!h) return 1;
  char enabled[] = "orv-slapdStartupTraceEnabled", logAttr[] = "orv-slapdTraceMessageLog",
       levelAttr[] = "orv-slapdTraceMessageLevel";
  char* attrs[] = {enabled, logAttr, levelAttr, nullptr};
  CFGMessage* result = nullptr;
  CFGMessage* entry = nullptr;
  char* dn = nullptr;
  int rc = hostrt::searchEntry(h, kConfigDn, CFG_SCOPE_BASE, "objectclass=*", attrs, &result,
                               &entry, &dn);
  if (rc != 0) {  // no entry: nothing to do; a failed search: 1
    cfg_msgfree(result);
    cfg_memfree(dn);
    return rc == 32 ? 0 : 1;
  }
  bool wanted = false;
  char* level = nullptr;
  char* log = nullptr;
  rc = hostrt::walkAttributes(h, entry, [&](const char* name, char** values) {
    const char* first = values ? values[0] : nullptr;
    if (hostrt::isAttr(name, enabled)) {
      wanted = hostrt::isTrue(first);
    } else if (first && (hostrt::isAttr(name, logAttr) || hostrt::isAttr(name, levelAttr))) {
      char*& slot = hostrt::isAttr(name, logAttr) ? log : level;
      free(slot);
      slot = slapi_ch_strdup(first);
      if (!slot) {
        hostrt::message(0, 8, 7);
        return 90;
      }
    }
    return 0;
  });
  cfg_msgfree(result);
  cfg_memfree(dn);
  if (rc != 0)
    cfg_perror(h, kConfigDn);
  else if (wanted)
    rc = configure_trace(level, log);
  free(level);
  free(log);
  return rc;
}

// The library stays loaded for the life of the process: the first handle
// is kept; a later load of it only drops its extra reference.
bool keepLoaded(SharedLibHandle* h) {
  static SharedLibHandle* kept = nullptr;
  if (!h) return false;
  if (!kept)
    kept = h;
  else if (h != kept)
    unloadSharedLib(h);
  return true;
}

}  // namespace

int getConfigurationInfo(_CFG* h) {
  getGlobalPBlock();
  g_srvType = 1;
  if (!traceEnabled()) get_trace_configuration(h);
  CFGMessage* result = nullptr;
  CFGMessage* entry = nullptr;
  char* dn = nullptr;
  int rc = hostrt::searchEntry(h, kConfigDn, CFG_SCOPE_BASE, "objectclass=*", nullptr, &result,
                               &entry, &dn);
  if (rc == 32) hostrt::message(0, 4, 102, kConfigDn);
  if (rc == 0) rc = hostrt::walkAttributes(h, entry, generalAttribute);
  cfg_msgfree(result);
  cfg_memfree(dn);
  if (rc != 0) {
    cfg_perror(h, kConfigDn);
    hostrt::message(0, 4, 101, kConfigDn);
  }
  return rc;
}

int loadQx7SharedLibrary() {
  int rc = 0;
  char* location = hostrt::instanceLocation(g_srvInstanceName, &rc);
  if (!location) {
    HRT_ERROR("loadQx7SharedLibrary: Cannot get location for instance %s.\n",
              g_srvInstanceName ? g_srvInstanceName : "");
    return rc != 0 ? rc : 80;
  }
  char path[2048];
  int n = snprintf(path, sizeof path, "%s/wevslapd-%s/qx7instance/lib/libqx7.so", location,
                   g_srvInstanceName);
  free(location);
  if (n < 0 || static_cast<size_t>(n) >= sizeof path) return 90;
  // The instance's link leads into a home the instance's users control: a
  // process run as root loads only a library there that only root can
  // change; otherwise the installation's library serves.
  if (hostrt::rootMayLoad(path) && keepLoaded(loadSharedLib(path, 0))) return 0;
  char* install = getQX7InstallPath();
  if (!install) return 90;
  n = snprintf(path, sizeof path, "%s/lib/libqx7.so", install);
  free(install);
  if (n < 0 || static_cast<size_t>(n) >= sizeof path) return 90;
  return keepLoaded(loadSharedLib(path, 0)) ? 0 : 32;
}
