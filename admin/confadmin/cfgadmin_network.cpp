/*
 * cfgadmin_network.cpp - the network settings of an instance: the
 * directory server's security mode, its plain and secure ports, the
 * administration daemon's ports (attributes of the same names in an entry
 * of its own) and the addresses the server listens on.
 *
 * Ports are written as "%d" text and read back by atoi; no range is
 * checked here (the configuration model keeps its own limits).
 */
#include <cstdlib>
#include <strings.h>

#include "admin/confadmin/cfgadmin_int.h"

using namespace cfgadm;

namespace {

// The reading's code; on 0 the port holds the atoi of the stored text.
int readPort(WEVConfigUtils::CfgUtils &utils, const char *dn, const char *attribute, int *port) {
  FreeLater value;
  const int rc = utils.getParamValueInfo(dn, attribute, &value.p);
  if (rc == 0) *port = atoi(value.p ? value.p : "");
  return rc;
}

}  // namespace

namespace WEVConfigAdmin {

// ---- security mode ----

int CfgAdmin::cfg_GetSlapdSecurity(int *mode) {
  CA_TRACE(0x40050100);
  if (!mode) {
    CA_DEBUG("CfgAdmin::cfg_GetSlapdSecurity passed a null pointer.\n");
    CA_RETURN(20);
  }
  *mode = 0;
  FreeLater value;
  const int rc = m_configUtils.getParamValueInfo(kSslDn, kSecurity, &value.p);
  if (rc != 0) CA_RETURN(rc);
  if (value.p && strcasecmp(value.p, "none") == 0)
    *mode = 1;
  else if (value.p && strcasecmp(value.p, "ssl") == 0)
    *mode = 3;
  else if (value.p && strcasecmp(value.p, "sslonly") == 0)
    *mode = 2;
  else
    CA_RETURN(8);
  CA_RETURN(0);
}

// ---- ports ----

#define CA_GET_PORT(op, dn, attribute)                                                         \
  do {                                                                                         \
    if (!port) {                                                                               \
      CA_DEBUG("CfgAdmin::" op " passed a null pointer.\n");                                   \
      CA_RETURN(20);                                                                           \
    }                                                                                          \
    const int rc = readPort(m_configUtils, dn, attribute, port);                               \
    if (rc != 0)                                                                               \
      CA_DEBUG("CfgAdmin: Error '%d' querying '%s' from config file.\n", rc, attribute);       \
    CA_RETURN(rc);                                                                             \
  } while (0)

int CfgAdmin::cfg_GetSlapdPort(int *port) {
  CA_TRACE(0x40050200);
  CA_GET_PORT("cfg_GetSlapdPort", kConfigDn, kPort);
}

int CfgAdmin::cfg_GetSlapdSecurePort(int *port) {
  CA_TRACE(0x40050300);
  CA_GET_PORT("cfg_GetSlapdSecurePort", kSslDn, kSecurePort);
}

int CfgAdmin::cfg_GetDaemonPort(int *port) {
  CA_TRACE(0x40050400);
  CA_GET_PORT("cfg_GetDaemonPort", kAdminDaemonDn, kPort);
}

int CfgAdmin::cfg_GetDaemonSecurePort(int *port) {
  CA_TRACE(0x40050500);
  CA_GET_PORT("cfg_GetDaemonSecurePort", kAdminDaemonDn, kSecurePort);
}

int CfgAdmin::cfg_SetSlapdPort(int port) {
  CA_TRACE(0x40050600);
  const int rc = setNumber(port, [&](const char *t) { return m_configUtils.setValue(kConfigDn, kPort, t); });
  if (rc == 0) CA_DEBUG("m_configUtils.setValue( %s='%d' ) returned RC='%d'.\n", kPort, port, rc);
  CA_RETURN(rc);
}

int CfgAdmin::cfg_SetSlapdSecurePort(int port) {
  CA_TRACE(0x40050700);
  const int rc = setNumber(port, [&](const char *t) { return m_configUtils.setValue(kSslDn, kSecurePort, t); });
  if (rc != 0) CA_DEBUG("CfgAdmin::cfg_SetSlapdSecurePort Error while setting value for %s.\n", kSecurePort);
  CA_RETURN(rc);
}

int CfgAdmin::cfg_SetDaemonPort(int port) {
  CA_TRACE(0x40050800);
  const int rc = setNumber(port, [&](const char *t) { return m_configUtils.setValue(kAdminDaemonDn, kPort, t); });
  if (rc != 0) CA_DEBUG("CfgAdmin::cfg_SetDaemonPort Error while setting value for %s.\n", kPort);
  CA_RETURN(rc);
}

int CfgAdmin::cfg_SetDaemonSecurePort(int port) {
  CA_TRACE(0x40050900);
  const int rc =
      setNumber(port, [&](const char *t) { return m_configUtils.setValue(kAdminDaemonDn, kSecurePort, t); });
  if (rc != 0) CA_DEBUG("CfgAdmin::cfg_SetDaemonSecurePort Error while setting value for %s.\n", kSecurePort);
  CA_RETURN(rc);
}

// ---- listen addresses ----

int CfgAdmin::cfg_GetSlapdIPAddresses(char ***list, int *count) {
  CA_TRACE(0x40050A00);
  if (!list || !count) {
    CA_DEBUG("CfgAdmin::cfg_GetSlapdIPAddresses passed a null pointer.\n");
    CA_RETURN(89);
  }
  if (!m_configUtils.doesEntryExists(kConfigDn)) {
    CA_DEBUG("CfgAdmin::cfg_GetSlapdIPAddresses Error '%s' DN does not exist.\n", kConfigDn);
    CA_RETURN(32);
  }
  const int rc = m_configUtils.getParamArrayValueInfo(kConfigDn, kIpAddress, list, count);
  if (rc == 16 || rc == 1) {
    CA_DEBUG("CfgAdmin::cfg_GetSlapdIPAddresses Error '%s' attribute does not exist.\n", kIpAddress);
    CA_RETURN(16);
  }
  if (rc != 0)
    CA_DEBUG("CfgAdmin::cfg_GetSlapdIPAddresses Error rc = %d querying list of IP Addresses              from config file.\n",
             rc);
  CA_RETURN(rc);
}

int CfgAdmin::cfg_FreeIPAdresses(char **list) {
  CA_TRACE(0x40050B00);
  if (!list) {
    CA_DEBUG("CfgAdmin::cfg_FreeIPAdresses passed a null pointer.\n");
    CA_RETURN(56);
  }
  for (char **p = list; *p; ++p) {
    free(*p);
    *p = nullptr;
  }
  CA_RETURN(0);
}

int CfgAdmin::cfg_AddSlapdIPAddress(char *address) {
  CA_TRACE(0x40050C00);
  if (!address) {
    CA_DEBUG("CfgAdmin::cfg_AddSlapdIPAddress passed a null pointer.\n");
    CA_RETURN(89);
  }
  const int rc = m_configUtils.addValue(kConfigDn, kIpAddress, address);
  if (rc != 0)
    CA_DEBUG("CfgAdmin: Error m_configUtils.addValue( %s='%s' ) returned RC='%d'.\n", kIpAddress, address, rc);
  CA_RETURN(rc);
}

int CfgAdmin::cfg_RemoveSlapdIPAddress(char *address) {
  CA_TRACE(0x40050D00);
  if (!address) {
    CA_DEBUG("CfgAdmin::cfg_RemoveSlapdIPAddress passed a null pointer.\n");
    CA_RETURN(89);
  }
  const int rc = m_configUtils.delOneValue(kConfigDn, kIpAddress, address);
  if (rc != 0)
    CA_DEBUG("CfgAdmin::cfg_RemoveSlapdIPAddress m_configUtils.delOneValue('%s') returned rc = '%d'.\n", kIpAddress,
             rc);
  CA_RETURN(rc);
}

}  // namespace WEVConfigAdmin
