// sasl_plugin.cpp - handing a synchronous SASL bind to the client plug-in
// of its mechanism: the plug-in is registered from the configuration file
// on first use, gets a new parameter block (kept by the default connection
// afterwards) and drives the exchange itself through
// ldap_plugin_sasl_bind_s.
#include "client/bind/bind_internal.h"
#include "client/plugin/plugin_internal.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace dirclient;

namespace {

constexpr int kMaxArgs = 64;
constexpr char kSasl[] = "sasl";

void *word(intptr_t n) { return reinterpret_cast<void *>(n); }
void *ptr(const void *p) { return const_cast<void *>(p); }

// The block stays with the connection after the call; what it borrowed
// from this call (texts, controls, credentials, the words) is gone then,
// so the clean-up procedure must not find it.
void forgetBorrowed(LDAPPluginPBlock *pb) {
  const int keys[] = {LDAP_PLUGIN_ARGV, LDAP_PLUGIN_SASL_BIND_DN, LDAP_PLUGIN_SASL_CREDENTIALS,
                      LDAP_PLUGIN_SASL_MECHANISM, LDAP_PLUGIN_CLIENT_CTRLS,
                      LDAP_PLUGIN_SERVER_CTRLS};
  for (int k : keys) {
    void *v = nullptr;
    if (ldap_plugin_pblock_get(pb, k, &v) == 0)
      ldap_plugin_pblock_set(pb, k, nullptr);
  }
  ldap_plugin_pblock_set(pb, LDAP_PLUGIN_ARGC, word(0));
}

int callPlugin(LDAP *ld, GptEntry *e, const char *dn, const char *mech,
               const struct berval *cred, LDAPControl **sctrls, LDAPControl **cctrls, int async,
               int *msgidp, char **argv, int argc) {
  LDAPConn *lc = get_default_connection(ld);
  if (!lc)
    return LDAP_LOCK_ERROR;
  LDAPPluginPBlock *pb = ldap_plugin_pblock_new();
  if (!pb)
    return LDAP_NO_MEMORY;
  dropPluginBlock(lc);
  lc->lconn_pblock = pb;
  bool gssapi = std::strcmp(mech, "GSSAPI") == 0;
  if (gssapi && e->init && e->init(pb) != 0)
    return 195;
  int rc = 0;
  auto set = [&](int key, void *value) {
    if (rc == 0)
      rc = ldap_plugin_pblock_set(pb, key, value);
  };
  set(LDAP_PLUGIN_LD, ld);
  set(LDAP_PLUGIN_TYPE, ptr(kSasl));
  set(LDAP_PLUGIN_ARGC, word(argc));
  set(LDAP_PLUGIN_ARGV, argv);
  if (!gssapi)
    set(LDAP_PLUGIN_SASL_BIND_DN, ptr(dn));
  set(LDAP_PLUGIN_SASL_MECHANISM, ptr(mech));
  set(LDAP_PLUGIN_SASL_CREDENTIALS, ptr(cred));
  set(LDAP_PLUGIN_SERVER_CTRLS, sctrls);
  set(LDAP_PLUGIN_CLIENT_CTRLS, cctrls);
  if (gssapi) {
    set(LDAP_PLUGIN_HOST, lc->lconn_host);
    set(LDAP_PLUGIN_SASL_MODE, word(ld->ld_opt54));
    set(LDAP_PLUGIN_SASL_STATE, &ld->ld_opt55);
  } else {
    set(LDAP_PLUGIN_HOST, ld->ld_defhost);
  }
  if (rc != 0)
    return rc;
  int r = e->bind(pb);
  if (async) {
    if (r >= 0 && msgidp) {
      *msgidp = r;
      r = 0;
    }
  } else if (gssapi && r > 0 && ld->ld_opt55 >= 2) {
    void *ext = nullptr;
    if (ldap_plugin_pblock_get(pb, LDAP_PLUGIN_EXT_ERROR, &ext) == 0)
      ldap_set_exterror_direct(ld, static_cast<int>(reinterpret_cast<intptr_t>(ext)));
  }
  forgetBorrowed(pb);
  return r;
}

} // namespace

extern "C" {

int ldap_sasl_bind_call_plugin(LDAP *ld, const char *dn, const char *mechanism,
                               const struct berval *cred, LDAPControl **serverctrls,
                               LDAPControl **clientctrls, struct berval **servercredp,
                               int /*xlate*/, int async, int *msgidp) {
  CL_DEBUG(kLevelTrace, "ldap_sasl_bind_call_plugin \n");
  if (servercredp)
    *servercredp = nullptr;
  ldap_read_conf_file(&conf_file);
  int rc = ensurePluginRegistered(kSasl, mechanism);
  GptKey key{kSasl, mechanism};
  GptEntry *e = rc == 0 ? ldap_gpt_get(&key) : nullptr;
  if (rc == 0 && !e)
    rc = LDAP_UNAVAILABLE_CRITICAL_EXTENSION;
  if (rc == 0 && !e->bind) {
    CL_DEBUG(kLevelError, "ldap_sasl_bind_call_plugin: %s bind function not defined in plugin\n",
             async ? "Asynchronous" : "Synchronous");
    rc = LDAP_UNAVAILABLE_CRITICAL_EXTENSION;
  }
  if (rc == 0) {
    char *argv[kMaxArgs + 1] = {nullptr};
    int argc = 0;
    rc = e->params ? ldap_convert_to_arg(e->params, kMaxArgs, &argc, argv) : 0;
    if (rc == 0)
      rc = callPlugin(ld, e, dn, mechanism, cred, serverctrls, clientctrls, async, msgidp, argv,
                      argc);
    std::free(argv[0]);
  }
  ldap_set_lderrno_direct(ld, rc, nullptr, nullptr);
  return rc;
}

} // extern "C"
