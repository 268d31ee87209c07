// tls_env.cpp - reading the process's TLS policy from the environment, once:
// the protocol list ("WEV_SSL_CLIENT_SECURITY_PROTOCOL", else
// "LDAP_OPT_SECURITY_PROTOCOL", else the default), the cipher list
// ("LDAP_OPT_SSL_CIPHER") and the FIPS switch, with the word tests that
// read a protocol list. Runs under the SSL mutex held by the SSL set-up.
#include "client/ssl/tls_policy.h"

#include "client/common/debug.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <strings.h>

using dirclient::kLevelConn;
using dirclient::kLevelError;

extern "C" {

int g_ClientSecurityInitialized = 0;
char *g_ClientSecurityProtocol = nullptr;
char g_ClientDefaultSecurityProtocol[] = "SSLV3 TLS10";
char *g_sslV3Ciphers = nullptr;
char *g_tls10Ciphers = nullptr;
char g_SSL_SSLV3_TLS10_default_ciphers[] = "352F0A";
int g_SSL_FIPS_processing_mode = 0;
int g_SSL_FIPS_processing_mode_env = -1;

char *getClientEnvVar(const char *name) {
  char *v = dirclient::envCopy(name);
  if (v && !*v) {
    std::free(v);
    return nullptr;
  }
  return v;
}

int ldap_ssl_isStrValue(const char *text, const char *name) {
  if (!text || !name) {
    CL_DEBUG(kLevelConn, "ldap_ssl_isStrValue NULL values rcStr: %s, pattern: %s\n",
             text ? text : "NULL", name ? name : "NULL");
    return 0;
  }
  size_t n = std::strlen(name);
  if (n == 0)
    return 0;
  int rc = 0;
  for (const char *at = std::strstr(text, name); at; at = std::strstr(at + 1, name)) {
    char next = at[n];
    if (next == '\0' || next == ' ' || next == ',')
      return 1;
    CL_DEBUG(kLevelError, "ldap_ssl_isStrValue [%s] partial %X(%s)  %s\n", name,
             static_cast<unsigned>(static_cast<unsigned char>(next)), at + n, at);
    rc = 2;
  }
  return rc;
}

int ldap_ssl_isValidProtocolList(const char *text, int *count) {
  int found = 0;
  for (const char *name : {"TLS10", "SSLV3"}) {
    int r = ldap_ssl_isStrValue(text, name);
    if (r == 1)
      ++found;
    else if (r == 2)
      CL_DEBUG(kLevelError, "ldap_ssl_isValidProtocolList %s partially exists in [%s]\n", name,
               text);
  }
  int listed = 0;
  if (text) {
    for (const char *p = text; *p; ++p)
      if (*p == 'T')
        ++listed;
    for (const char *p = std::strstr(text, "SSL"); p; p = std::strstr(p + 1, "SSL"))
      ++listed;
  }
  if (count)
    *count = listed;
  CL_DEBUG(kLevelConn, "ldap_ssl_isValidProtocolList %s return %d of %d[%s]\n",
           found < listed ? "ERROR invalid protocols listed" : " ", found, listed,
           text ? text : "");
  return found;
}

} // extern "C"

namespace {
// The outcome of the one reading: a list without a usable protocol keeps
// failing every later set-up instead of passing as read.
int g_loadResult = 0;

int loadOnce() {
  char *list = getClientEnvVar("WEV_SSL_CLIENT_SECURITY_PROTOCOL");
  if (!list)
    list = getClientEnvVar("LDAP_OPT_SECURITY_PROTOCOL");
  g_ClientSecurityProtocol = list ? list : g_ClientDefaultSecurityProtocol;
  if (ldap_ssl_isValidProtocolList(g_ClientSecurityProtocol, nullptr) == 0) {
    CL_DEBUG(kLevelConn, "loadClientControlEnvVars: invalid protocols specified: %s\n",
             g_ClientSecurityProtocol);
    return 1;
  }
  // The protocols of the list are accepted, but the kit is only ever asked
  // for TLS 1.2 or later (see setClientProtocols).
  if (ldap_ssl_isStrValue(g_ClientSecurityProtocol, "SSLV3") == 1 ||
      ldap_ssl_isStrValue(g_ClientSecurityProtocol, "TLS10") == 1)
    CL_DEBUG(kLevelConn,
             "loadClientControlEnvVars: protocols [%s] are served by TLS 1.2 or later; SSL 3.0, "
             "TLS 1.0 and TLS 1.1 are never enabled\n",
             g_ClientSecurityProtocol);

  char *ciphers = getClientEnvVar("LDAP_OPT_SSL_CIPHER");
  g_sslV3Ciphers = ciphers ? ciphers : strdup(g_SSL_SSLV3_TLS10_default_ciphers);
  g_tls10Ciphers = g_sslV3Ciphers ? strdup(g_sslV3Ciphers) : nullptr;
  if (!g_sslV3Ciphers || !g_tls10Ciphers) {
    CL_DEBUG(kLevelError, "getVKTLibrary: strdup failed\n");
    return 1;
  }

  if (char *fips = getClientEnvVar("LDAP_OPT_SSL_FIPS_PROCCESSING_MODE")) {
    g_SSL_FIPS_processing_mode = strcasecmp(fips, "ON") == 0 ? 1 : 0;
    g_SSL_FIPS_processing_mode_env = g_SSL_FIPS_processing_mode;
    std::free(fips);
  }
  return 0;
}
} // namespace

extern "C" {

int loadClientControlEnvVars(void) {
  if (g_ClientSecurityInitialized)
    return g_loadResult;
  g_ClientSecurityInitialized = 1;
  CL_DEBUG(kLevelConn, "loadClientControlEnvVars: loading\n");
  g_loadResult = loadOnce();
  return g_loadResult;
}

} // extern "C"
