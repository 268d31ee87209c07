// krb_ticket.cpp - obtaining a Kerberos ticket and releasing Kerberos
// credentials through the client plug-in registered for SASL mechanism
// "GSSAPI". The library holds no Kerberos code of its own: it finds the
// plug-in, passes the values through a parameter block and returns what
// the plug-in's functions return. The block is freed after the call; the
// cache and context travel back to the caller by value.
#include "client/bind/bind_internal.h"
#include "client/plugin/plugin_internal.h"

#include <initializer_list>

using namespace dirclient;

namespace {

constexpr char kSasl[] = "sasl";
constexpr char kGssapi[] = "GSSAPI";

struct Block {
  LDAPPluginPBlock *pb = ldap_plugin_pblock_new();
  ~Block() { ldap_plugin_pblock_destroy(pb); }
};

enum class Step { Ok, NoEntry, RegisterFailed, InitFailed, NoTable };

// Steps 1-3 common to the three calls: the plug-in registered and
// initialised with the block. *rc gets the failing code.
Step preparePlugin(LDAPPluginPBlock *pb, int *rc) {
  *rc = 0;
  ldap_read_conf_file(&conf_file);
  GptKey key{kSasl, kGssapi};
  if (!ldap_is_plugin_registered(&key)) {
    LDAPPluginInfo info{};
    if (!confEntryInfo(kSasl, kGssapi, &info)) {
      *rc = LDAP_UNAVAILABLE_CRITICAL_EXTENSION;
      return Step::NoEntry;
    }
    if ((*rc = ldap_register_plugin_direct(&info, 0)) != 0)
      return Step::RegisterFailed;
  }
  GptEntry *e = ldap_gpt_get(&key);
  if (!e) {
    *rc = LDAP_UNAVAILABLE_CRITICAL_EXTENSION;
    return Step::NoTable;
  }
  if (e->init && (*rc = e->init(pb)) != 0)
    return Step::InitFailed;
  return Step::Ok;
}

LDAP_PLUGIN_FUNC function(LDAPPluginPBlock *pb, int key) {
  void *fn = nullptr;
  if (ldap_plugin_pblock_get(pb, key, &fn) != 0)
    return nullptr;
  return reinterpret_cast<LDAP_PLUGIN_FUNC>(fn);
}

struct Input {
  int key;
  void *value;
};

// The two release calls: they go on after a failed registration or
// initialisation, and give 0 when the plug-in or its function is missing.
int release(const char *who, const char *initText, int fnKey, std::initializer_list<Input> inputs) {
  Block b;
  if (!b.pb)
    return LDAP_NO_MEMORY;
  int rc = 0;
  switch (preparePlugin(b.pb, &rc)) {
  case Step::NoEntry:
    CL_DEBUG(kLevelError, "%s:ldap_conf_entry_get() failed\n", who);
    return 0;
  case Step::RegisterFailed:
    CL_DEBUG(kLevelError, "%s:ldap_register_plugin_direct() failed\n", who);
    break;
  case Step::InitFailed:
    CL_DEBUG(kLevelError, "%s:%s\n", who, initText);
    break;
  case Step::NoTable:
    CL_DEBUG(kLevelError, "%s:ldap_gpt_get() failed\n", who);
    return 0;
  case Step::Ok:
    break;
  }
  LDAP_PLUGIN_FUNC fn = function(b.pb, fnKey);
  if (!fn)
    return 0;
  for (const Input &in : inputs)
    if (ldap_plugin_pblock_set(b.pb, in.key, in.value) != 0)
      return LDAP_NO_MEMORY;
  return fn(b.pb);
}

} // namespace

extern "C" {

int ldap_krb_init_tkt(LDAP *ld, void *value1, void *value2, void **ccache, void **context) {
  if (validHandle(ld))
    ldap_set_lderrno_direct(ld, 0, nullptr, nullptr);
  Block b;
  if (!b.pb)
    return LDAP_NO_MEMORY;
  int rc = 0;
  if (preparePlugin(b.pb, &rc) != Step::Ok)
    return rc;
  LDAP_PLUGIN_FUNC fn = function(b.pb, LDAP_PLUGIN_KRB_INIT_TKT_FN);
  if (!fn)
    return 0;
  if (ldap_plugin_pblock_set(b.pb, LDAP_PLUGIN_KRB_ARG1, value1) != 0 ||
      ldap_plugin_pblock_set(b.pb, LDAP_PLUGIN_KRB_ARG2, value2) != 0 ||
      ldap_plugin_pblock_set(b.pb, LDAP_PLUGIN_LD, ld) != 0)
    return LDAP_NO_MEMORY;
  rc = fn(b.pb);
  void *v = nullptr;
  if (ccache)
    *ccache = ldap_plugin_pblock_get(b.pb, LDAP_PLUGIN_KRB_CCACHE, &v) == 0 ? v : nullptr;
  v = nullptr;
  if (context)
    *context = ldap_plugin_pblock_get(b.pb, LDAP_PLUGIN_KRB_CONTEXT, &v) == 0 ? v : nullptr;
  return rc;
}

int ldap_krb_cc_destroy(LDAP * /*ld*/, void *ccache, void *context) {
  return release("ldap_krb_cc_destroy", "plugin init failed", LDAP_PLUGIN_KRB_CC_DESTROY_FN,
                 {{LDAP_PLUGIN_KRB_CCACHE, ccache}, {LDAP_PLUGIN_KRB_CONTEXT, context}});
}

int ldap_krb_ctx_destroy(LDAP * /*ld*/, void *context) {
  return release("ldap_krb_ctx_destroy", "init plugin failed", LDAP_PLUGIN_KRB_CTX_DESTROY_FN,
                 {{LDAP_PLUGIN_KRB_CCACHE, context}});
}

} // extern "C"
