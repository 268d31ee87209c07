// tls_apply.cpp - applying the process's TLS policy to the SSL kit: the
// protocol switches and cipher lists of the environment and of a secure
// socket with a cipher list of its own, the kit's CBC padding checks, and
// the debug lines naming what a handshake agreed on.
//
// Whatever the protocol list names, SSL 3.0 and TLS 1.0 are switched off
// and the kit's TLS 1.2 (and later) is what runs: a listed SSLV3 or TLS10
// is taken as "TLS", never as a request for the old protocol.
#include "client/ssl/ssl_internal.h"
#include "client/ssl/tls_policy.h"

#include <cstdlib>
#include <cstring>

using namespace dirclient;

namespace {

vkt_handle environmentHandle() { return g_pCurrentVktEnv ? g_pCurrentVktEnv->env : nullptr; }

// The library keeps no list of valid cipher codes: every list passes here
// and the kit refuses what it cannot use.
int checkCiphers(const char *) { return 0; }

// Sets one enumerated switch; a failure is logged with its name.
int setSwitch(vkt_handle h, int id, int value, const char *name) {
  int st = pVktAttributeSetEnum(h, id, value);
  if (st != 0)
    CL_DEBUG(kLevelError, "Error - ldap_ssl setClientProtocols(): vkt_attribute_set_enum( %s ) rc=%d %s\n",
             name, st, getVktError(st));
  return st;
}

int setCheck(vkt_handle env, const char *var, int id) {
  char *v = getClientEnvVar(var);
  int value = VKT_TRUE;
  if (v && std::strncmp(v, "VKT_FALSE", 9) == 0) {
    value = VKT_FALSE;
  } else if (v && std::strncmp(v, "VKT_TRUE", 8) != 0) {
    CL_DEBUG(kLevelConn, "%s invalid value: (%s) should be VKT_FALSE or VKT_TRUE\n", var, v);
    std::free(v);
    return VKT_ATTRIBUTE_INVALID_LENGTH;
  }
  std::free(v);
  int st = pVktAttributeSetEnum(env, id, value);
  if (st == 0)
    CL_DEBUG(kLevelConn, "%s was %s\n", var, value ? "enabled" : "disabled");
  else
    CL_DEBUG(kLevelConn, "%s %s  failed. rc = %d(%s)\n", value ? "enabling" : "disabling", var, st,
             getVktError(st));
  return st;
}

} // namespace

extern "C" {

int setClientCipherSpecs(void *handle, int /*kind*/, int isEnvironment, const char *list,
                         const char *ciphers) {
  const char *name = "socket";
  if (!handle || isEnvironment) {
    if (!handle)
      handle = environmentHandle();
    if (!list)
      list = g_ClientSecurityProtocol;
    if (!ciphers)
      ciphers = g_sslV3Ciphers;
    name = "environment";
  }
  if (!ciphers)
    return 0;
  if (ldap_ssl_isStrValue(list, "SSLV3") == 1) {
    int rc = checkCiphers(ciphers);
    if (rc != 0) {
      CL_DEBUG(kLevelError, "ERROR setClientCipherSpecs. Invalid cipher list rc = %d  [%s]\n", rc, ciphers);
      return LDAP_SSL_PARAM_ERROR;
    }
    int st = pVktAttributeSetBuffer(handle, VKT_V3_CIPHER_SPECS, ciphers, 0);
    if (st != 0) {
      CL_DEBUG(kLevelError,
               "Error - ldap_ssl setClientCipherSpecs(): rc = %d setting vkt %s VKT_V3_CIPHER_SPECS ciphers to %s \n",
               st, name, ciphers);
      return LDAP_SSL_PARAM_ERROR;
    }
  }
  if (ldap_ssl_isStrValue(list, "TLS10") == 1) {
    int st = pVktAttributeSetBuffer(handle, VKT_TLSV10_CIPHER_SPECS, ciphers, 0);
    if (st != 0) {
      CL_DEBUG(kLevelError,
               "Error - ldap_ssl setClientCipherSpecs(): rc = %d setting vkt %s  VKT_TLSV10_CIPHER_SPECS ciphers to %s \n",
               st, name, ciphers);
      return st;
    }
  }
  return 0;
}

int setClientProtocols(void *handle, int kind, const char *list, const char *ciphers) {
  bool isEnv = !handle || handle == environmentHandle();
  if (isEnv) {
    handle = environmentHandle();
    if (!list)
      list = g_ClientSecurityProtocol;
  } else if (!list) {
    // A socket with a cipher list of its own follows the list in force
    // (without one its handshake could offer nothing).
    list = g_ClientSecurityProtocol;
  }
  const char *what = isEnv ? "environment" : "socket";
  CL_DEBUG(kLevelConn, "ldap_ssl setClientProtocols %s vkt %s enable %s [%s]  \n",
           kind == 1 ? "TLS nonSSL port" : "SSL/TLS over SSL port", what,
           list == g_ClientDefaultSecurityProtocol ? "defaults" : "user defined", list ? list : "none");
  if (!g_ClientSecurityProtocol)
    return 0;
  if (isEnv || ciphers) {
    int rc = setClientCipherSpecs(handle, kind, isEnv ? 1 : 0, list, ciphers);
    if (rc != 0)
      return rc;
  } else {
    CL_DEBUG(kLevelConn, " setClientProtocols(): set vkt %s  protocol [%s] and use default ciphers\n", what,
             list ? list : "none");
  }

  // SSL 3.0 is never enabled, whatever the list says.
  CL_DEBUG(kLevelConn, "ldap_ssl setClientProtocols(): FIPS %s %s set vkt %s protocol [SSLV3] OFF\n",
           g_SSL_FIPS_processing_mode ? "enabled" : "disabled", kind == 1 ? "TLS only" : "TLS or SSL", what);
  if (ldap_ssl_isStrValue(list, "SSLV3") == 1)
    CL_DEBUG(kLevelConn, " setClientProtocols(): [SSLV3] listed: SSL 3.0 is never enabled; TLS 1.2 or later is used\n");
  int st = setSwitch(handle, VKT_PROTOCOL_SSLV3, VKT_PROTOCOL_SSLV3_OFF, "SSLV3 ON/OFF");
  if (st != 0)
    return st;

  // TLS 1.0 (and 1.1) stay off; a listed TLS10 is served by TLS 1.2 or later.
  if (ldap_ssl_isStrValue(list, "TLS10") == 1)
    CL_DEBUG(kLevelConn, " setClientProtocols(): set vkt %s protocol [TLS10] ON as TLS 1.2 or later; TLS 1.0 stays off\n",
             what);
  else
    CL_DEBUG(kLevelConn, "setClientProtocols():  set vkt %s  protocol [TLS10] OFF\n", what);
  if ((st = setSwitch(handle, VKT_PROTOCOL_TLSV1, VKT_PROTOCOL_TLSV1_OFF, "TLS10 ON/OFF")) != 0 ||
      (st = setSwitch(handle, VKT_PROTOCOL_TLSV11, VKT_PROTOCOL_TLSV11_OFF, "TLS11 OFF")) != 0 ||
      (st = setSwitch(handle, VKT_PROTOCOL_TLSV12, VKT_PROTOCOL_TLSV12_ON, "TLS12 ON")) != 0)
    return st;
  return 0;
}

void ldap_ssl_TraceProtocolUsed(void *socket, const char *caller) {
  if (!debugOn(kLevelConn) || !pVktAttributeGetBuffer)
    return;
  char *value = nullptr;
  int len = 0;
  int st = pVktAttributeGetBuffer(socket, VKT_CONNECT_CIPHER_SPEC, &value, &len);
  if (st == 0)
    CL_DEBUG(kLevelConn, "In %s: cipher used(%d) %c%c\n", caller, len, len > 0 && value ? value[0] : ' ',
             len > 1 && value ? value[1] : ' ');
  else
    CL_DEBUG(kLevelConn, "In %s: get ciphers failed rc = %d\n", caller, st);
  value = nullptr;
  len = 0;
  st = pVktAttributeGetBuffer(socket, VKT_CONNECT_PROTOCOL, &value, &len);
  if (st == 0)
    CL_DEBUG(kLevelConn, "In %s: protocol used(%d) %s\n", caller, len, len > 0 && value ? value : " ");
  else
    CL_DEBUG(kLevelConn, "In %s: get protocol failed rc = %d\n", caller, st);
}

int getVktitProcessEnvVars(void *environment) {
  setCheck(environment, "VKT_STRICTCHECK_CBCPADBYTES", VKT_STRICTCHECK_CBCPADBYTES);
  setCheck(environment, "VKT_STRICTCHECK_CBCPADBYTES_SSL", VKT_STRICTCHECK_CBCPADBYTES_SSL);
  return 0;
}

} // extern "C"
