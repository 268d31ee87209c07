// test_plugin.cpp - a client SASL plug-in built by the tests. It takes the
// library's functions from the process that loads it (it links nothing of
// the client library itself), stores its bind, clean-up and ticket
// functions in the parameter block, and drives its binds through
// ldap_plugin_sasl_bind_s. Its parameters choose the exchange:
//   mode=simple  one simple bind with the credentials as password;
//   mode=cram    a challenge-response exchange: an empty CRAM-MD5 bind,
//                then "<dn> <hex HMAC-MD5 of the challenge keyed with the
//                credentials>";
//   mode=gssapi  no exchange: reports a SASL state of 2 and an extended
//                error and answers 49.
// What it saw is kept in wevtest_seen for the tests to read. The library
// is built twice under two names (WEVTEST_PLUGIN_ID 1 and 2), so that a
// test can tell whose code ran.
#include "client/include/digest.h"
#include "client/include/ldap_bind.h"
#include "client/include/ldap_plugin.h"
#include "client/plugin/tests/test_plugin_seen.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#define WEVTEST_EXPORT extern "C" __attribute__((visibility("default")))


// Each build exports its own record only.
#if WEVTEST_PLUGIN_ID == 1
#define WEVTEST_SEEN wevtest_seen_1
#else
#define WEVTEST_SEEN wevtest_seen_2
#endif
extern "C" {
__attribute__((visibility("default"))) WevtestSeen WEVTEST_SEEN = {};
}

namespace {

WevtestSeen &seen() { return WEVTEST_SEEN; }

void *get(LDAPPluginPBlock *pb, int key) {
  void *v = nullptr;
  ldap_plugin_pblock_get(pb, key, &v);
  return v;
}

void copy(char *to, size_t size, const char *from) {
  std::snprintf(to, size, "%s", from ? from : "");
}

std::string param(LDAPPluginPBlock *pb, const std::string &name) {
  int argc = static_cast<int>(reinterpret_cast<intptr_t>(get(pb, LDAP_PLUGIN_ARGC)));
  auto **argv = static_cast<char **>(get(pb, LDAP_PLUGIN_ARGV));
  for (int i = 0; argv && i < argc; ++i)
    if (std::strncmp(argv[i], (name + "=").c_str(), name.size() + 1) == 0)
      return argv[i] + name.size() + 1;
  return "";
}

int cleanup(LDAPPluginPBlock *) {
  ++seen().cleanups;
  return 0;
}

int cram(LDAP *ld, const char *dn, const struct berval *cred, LDAPControl **sctrls,
         LDAPControl **cctrls) {
  struct berval *challenge = nullptr;
  int rc = ldap_plugin_sasl_bind_s(ld, nullptr, "CRAM-MD5", nullptr, sctrls, cctrls, &challenge);
  if (rc != LDAP_SASL_BIND_IN_PROGRESS || !challenge) {
    ber_bvfree(challenge);
    return rc == 0 ? LDAP_LOCAL_ERROR : rc;
  }
  unsigned char digest[16];
  hmac_md5(challenge->bv_val, static_cast<int>(challenge->bv_len), cred ? cred->bv_val : "",
           cred ? static_cast<int>(cred->bv_len) : 0, digest);
  ber_bvfree(challenge);
  char hex[33];
  std::string answer = std::string(dn ? dn : "") + " " + pt(hex, digest);
  struct berval response = {static_cast<ber_len_t>(answer.size()), answer.data()};
  return ldap_plugin_sasl_bind_s(ld, nullptr, "CRAM-MD5", &response, sctrls, cctrls, nullptr);
}

int bind(LDAPPluginPBlock *pb) {
  WevtestSeen &s = seen();
  ++s.binds;
  auto *ld = static_cast<LDAP *>(get(pb, LDAP_PLUGIN_LD));
  const char *dn = static_cast<const char *>(get(pb, LDAP_PLUGIN_SASL_BIND_DN));
  auto *cred = static_cast<const struct berval *>(get(pb, LDAP_PLUGIN_SASL_CREDENTIALS));
  auto **sctrls = static_cast<LDAPControl **>(get(pb, LDAP_PLUGIN_SERVER_CTRLS));
  auto **cctrls = static_cast<LDAPControl **>(get(pb, LDAP_PLUGIN_CLIENT_CTRLS));
  void *v = nullptr;
  s.hadDn = ldap_plugin_pblock_get(pb, LDAP_PLUGIN_SASL_BIND_DN, &v) == 0;
  s.argc = static_cast<int>(reinterpret_cast<intptr_t>(get(pb, LDAP_PLUGIN_ARGC)));
  auto **argv = static_cast<char **>(get(pb, LDAP_PLUGIN_ARGV));
  copy(s.argv0, sizeof s.argv0, argv ? argv[0] : nullptr);
  copy(s.mech, sizeof s.mech, static_cast<const char *>(get(pb, LDAP_PLUGIN_SASL_MECHANISM)));
  copy(s.dn, sizeof s.dn, dn);
  copy(s.host, sizeof s.host, static_cast<const char *>(get(pb, LDAP_PLUGIN_HOST)));
  s.saslMode = static_cast<int>(reinterpret_cast<intptr_t>(get(pb, LDAP_PLUGIN_SASL_MODE)));
  ldap_plugin_pblock_set(pb, LDAP_PLUGIN_CLEANUP_FN, reinterpret_cast<void *>(&cleanup));
  std::string mode = param(pb, "mode");
  if (mode == "simple")
    return ldap_plugin_sasl_bind_s(ld, dn, nullptr, cred, sctrls, cctrls, nullptr);
  if (mode == "cram")
    return cram(ld, dn, cred, sctrls, cctrls);
  if (mode == "gssapi") {
    if (int *state = static_cast<int *>(get(pb, LDAP_PLUGIN_SASL_STATE)))
      *state = 2;
    ldap_plugin_pblock_set(pb, LDAP_PLUGIN_EXT_ERROR, reinterpret_cast<void *>(intptr_t{1234}));
    return LDAP_INVALID_CREDENTIALS;
  }
  return LDAP_LOCAL_ERROR;
}

// Tickets: the cache and context given back are the two values plus one.
int initTicket(LDAPPluginPBlock *pb) {
  ++seen().tickets;
  auto a = reinterpret_cast<intptr_t>(get(pb, LDAP_PLUGIN_KRB_ARG1));
  auto b = reinterpret_cast<intptr_t>(get(pb, LDAP_PLUGIN_KRB_ARG2));
  ldap_plugin_pblock_set(pb, LDAP_PLUGIN_KRB_CCACHE, reinterpret_cast<void *>(a + 1));
  ldap_plugin_pblock_set(pb, LDAP_PLUGIN_KRB_CONTEXT, reinterpret_cast<void *>(b + 1));
  return get(pb, LDAP_PLUGIN_LD) ? 0 : 3;
}

int destroyCache(LDAPPluginPBlock *pb) {
  seen().ccache = get(pb, LDAP_PLUGIN_KRB_CCACHE);
  seen().context = get(pb, LDAP_PLUGIN_KRB_CONTEXT);
  return 21;
}

int destroyContext(LDAPPluginPBlock *pb) {
  seen().context = get(pb, LDAP_PLUGIN_KRB_CCACHE);
  return 22;
}

} // namespace

WEVTEST_EXPORT int ldap_plugin_init(LDAPPluginPBlock *pb) {
  WevtestSeen &s = seen();
  s.id = WEVTEST_PLUGIN_ID;
  ++s.inits;
  const char *type = static_cast<const char *>(get(pb, LDAP_PLUGIN_TYPE));
  // The registry names the type; the Kerberos calls and the GSSAPI bind
  // initialise again with a block of their own.
  if (type && std::strcmp(type, "sasl") != 0)
    return 2;
  if (const char *fail = std::getenv("WEVTEST_PLUGIN_INIT_FAIL"))
    return std::atoi(fail);
  ldap_plugin_pblock_set(pb, LDAP_PLUGIN_SASL_BIND_S_FN, reinterpret_cast<void *>(&bind));
  ldap_plugin_pblock_set(pb, LDAP_PLUGIN_KRB_INIT_TKT_FN, reinterpret_cast<void *>(&initTicket));
  ldap_plugin_pblock_set(pb, LDAP_PLUGIN_KRB_CC_DESTROY_FN, reinterpret_cast<void *>(&destroyCache));
  ldap_plugin_pblock_set(pb, LDAP_PLUGIN_KRB_CTX_DESTROY_FN,
                         reinterpret_cast<void *>(&destroyContext));
  return 0;
}

// An initialisation that stores no bind function.
WEVTEST_EXPORT int wevtest_init_without_bind(LDAPPluginPBlock *) {
  ++seen().inits;
  return 0;
}

// An initialisation that fails.
WEVTEST_EXPORT int wevtest_init_failing(LDAPPluginPBlock *) { return 5; }
