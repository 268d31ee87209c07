/*
 * cfgadmin_core.cpp - the object itself (construction, destruction, bind
 * status), the three generic operations every typed accessor is built on,
 * the proxy-server test and the library's static data.
 */
#include <cstring>
#include <strings.h>

#include "admin/confadmin/cfgadmin_int.h"

using namespace cfgadm;

const char *const rdbmPlugInPath = "database libsqlstore.so rdbm_backend_init";
const char *const clogPlugInPath = "preoperation  libchangelog.so CLInit cn=changelog";

namespace {

char kAnybody[] = "CN=ANYBODY";
char kThis[] = "CN=THIS";
char kAuthenticated[] = "CN=AUTHENTICATED";
char *reservedDNs[] = {kAnybody, kThis, kAuthenticated, nullptr};

}  // namespace

namespace WEVConfigAdmin {

CfgAdmin::CfgAdmin(char *configFile, aes_key_data *keyData)
    : m_configFile(nullptr), m_bindStatus(0), m_configUtils(configFile, keyData) {
  CA_TRACE(0x40010100);
  // The copy is kept for the object's life only; no operation reads it.
  if (configFile) m_configFile = strdup(configFile);
  m_bindStatus = m_configUtils.getBindStatus();
}

CfgAdmin::~CfgAdmin() {
  CA_TRACE(0x40010200);
  free(m_configFile);
}

int CfgAdmin::getBindStatus() { return m_bindStatus; }

int CfgAdmin::cfg_GetAttribute(const char *dn, const char *attribute, char **value) {
  CA_TRACE(0x40010300);
  if (!m_configUtils.doesEntryExists(dn)) {
    CA_DEBUG("CfgAdmin::cfg_GetAttribute Error '%s' DN does not exist.\n", dn ? dn : "(null)");
    CA_RETURN(32);
  }
  const int rc = m_configUtils.getParamValueInfo(dn, attribute, value);
  if (rc == 0) CA_RETURN(0);
  if (rc == 1) {
    CA_DEBUG("CfgAdmin::cfg_GetAttribute Error '%s' attribute does not exist\n.", attribute ? attribute : "(null)");
    CA_RETURN(16);
  }
  CA_DEBUG("CfgAdmin::cfg_GetAttribute Error '%d' querying '%s' from config file.\n", rc,
           attribute ? attribute : "(null)");
  CA_RETURN(rc);
}

int CfgAdmin::cfg_SetAttribute(const char *dn, const char *attribute, const char *value, bool hideValue) {
  CA_TRACE(0x40010400);
  if (!value) {
    CA_DEBUG("CfgAdmin::cfg_SetAttribute passed a null pointer.\n");
    CA_RETURN(89);
  }
  const int rc = m_configUtils.setValue(dn, attribute, value);
  if (rc != 0) {
    const char *name = attribute ? attribute : "(null)";
    if (hideValue || isPasswordAttribute(attribute))
      CA_DEBUG("CfgAdmin: Error m_configUtils.setValue( %s='********' ) returned RC='%d'.\n", name, rc);
    else
      CA_DEBUG("CfgAdmin: Error m_configUtils.setValue( %s='%s' ) returned RC='%d'.\n", name, value, rc);
  }
  CA_RETURN(rc);
}

int CfgAdmin::cfg_RemoveAttribute(const char *dn, const char *attribute) {
  CA_TRACE(0x40010500);
  const int rc = m_configUtils.delOneValue(dn, attribute, nullptr);
  if (rc != 0)
    CA_DEBUG("CfgAdmin::cfg_RemoveAttribute m_configUtils.delOneValue( '%s' ) returned rc = '%d'.\n",
             attribute ? attribute : "(null)", rc);
  CA_RETURN(rc);
}

bool CfgAdmin::cfg_IsProxyServer() {
  CA_TRACE(0x40010600);
  char *value = nullptr;
  if (cfg_GetAttribute(kConfigDn, kServerBackend, &value) != 0) {
    CA_DEBUG("CfgAdmin::cfg_IsProxyServer cannot read attribute %s\n", kServerBackend);
    CA_RETURN(false);
  }
  const bool proxy = value && strlen(value) == 5 && strncasecmp(value, "proxy", 5) == 0;
  free(value);
  CA_RETURN(proxy);
}

char **CfgAdmin::cfg_GetReservedDNs() { return reservedDNs; }

}  // namespace WEVConfigAdmin
