// ssl_env.cpp - the process's SSL environment: loading the kit, opening an
// environment into a counted reference record, giving it the key database
// (or PKCS#11 token), password or stash file, session time-out, protocol
// and FIPS settings and the socket callbacks, and initialising it; the
// replacement of the current environment and the release of old ones.
//
// FIPS processing that the kit refuses fails the set-up (the kit's status
// in the reason) instead of going on without it.
#include "client/ssl/ssl_internal.h"
#include "client/ssl/tls_policy.h"

#include "client/include/ldap_locks.h"
#include "client/include/ldap_plugin.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

using namespace dirclient;

extern "C" {
VktEnvRef *g_pCurrentVktEnv = nullptr;
int g_initialized_vktit = 0;
int use_device_for_keys = 0;
}

namespace {

constexpr char kInstallRoot[] = "/opt/ORV/ldap/V6.0";
constexpr int kMaxTimeout = 86400;
constexpr int kDefaultTimeout = 43200;

// The two PKCS#11 variables, read once (until the first is seen set).
bool g_deviceVarsRead = false;
char *g_tokenLabel = nullptr;

// The texts of the two set-up calls.
struct SetUpTexts {
  const char *loading;
  const char *opening;
  const char *openFailed;
  const char *deleteBad;
  const char *initializing;
  const char *initFailed;
};

const SetUpTexts kClientInit = {
    "ldap_ssl_client_init: Loading VKTit functions\n",
    "ldap_ssl_client_init: Opening VKTit environment\n",
    "ldap_ssl_client_init: vkt_environment_open() rc=%d %s\n",
    "Error - ldap_ssl_client_init: Delete bad VKTit environment reference.\n",
    "ldap_ssl_client_init: Initialize VKTit environment...\n",
    "Error - ldap_ssl_client_init: vkt_environment_init() returns rc=%d %s\n",
};

const SetUpTexts kEnvironmentInit = {
    "ldap_ssl_environment_init: Loading VKTit functions... \n",
    "ldap_ssl_environment_init: Opening VKTit environment... \n",
    "Error - ldap_ssl_environment_init: vkt_environment_open() rc=%d %s\n",
    "ldap_ssl_environment_init: Delete bad VKTit environment reference.\n",
    "ldap_ssl_environment_init: Initialize VKTit environment...\n",
    "Error - ldap_ssl_environment_init(): vkt_environment_init() returns rc=%d %s\n",
};

void dropCurrent() {
  freeVktEnvRef(g_pCurrentVktEnv);
  g_pCurrentVktEnv = nullptr;
}

void readDeviceVars() {
  if (g_deviceVarsRead)
    return;
  char *use = envCopy("ORV_LDAP_USE_KEYS_ON_PKCS11");
  if (!use) {
    CL_DEBUG(kLevelTrace, "prepare_vkt_init_data: ORV_LDAP_USE_KEYS_ON_PKCS11 not set in the environment\n");
    return;
  }
  std::free(use);
  g_deviceVarsRead = true;
  use_device_for_keys = 1;
  CL_DEBUG(kLevelTrace, "prepare_vkt_init_data: ORV_LDAP_USE_KEYS_ON_PKCS11 is set: keys are on a PKCS11 device\n");
  g_tokenLabel = envCopy("ORV_LDAP_PKCS11_TOKEN_LABEL");
  if (g_tokenLabel)
    CL_DEBUG(kLevelTrace, "prepare_vkt_init_data: ORV_LDAP_PKCS11_TOKEN_LABEL=[%s]\n", g_tokenLabel);
  else
    CL_DEBUG(kLevelTrace, "prepare_vkt_init_data: ORV_LDAP_PKCS11_TOKEN_LABEL not set in the environment\n");
}

// The stash file next to the key database: its extension replaced by
// "sth", or ".sth" appended when the file name has none (a dot in a
// directory name does not count).
char *stashName(const char *kdb) {
  const char *slash = std::strrchr(kdb, '/');
  const char *dot = std::strrchr(kdb, '.');
  if (dot && (!slash || dot > slash))
    return ldap_change_extension(kdb, '.', "sth");
  return ldap_change_extension(kdb, 0, ".sth");
}

// A refused kit call: its status written with `what` (a format taking the
// status and its text) and recorded in *reason; the result is `code`.
int refused(const char *what, int status, int *reason, int code) {
  CL_DEBUG(kLevelError, what, status, getVktError(status));
  *reason = status;
  return code;
}

// Sets a text attribute: 0, or `code` after refused().
int setText(vkt_handle env, int id, const char *value, const char *what, int *reason, int code) {
  int st = pVktAttributeSetBuffer(env, id, value, 0);
  return st == 0 ? 0 : refused(what, st, reason, code);
}

const char kKdbText[] = "Error - prepare_vkt_init_data: vkt_attribute_set_buffer(...kdb...) rc=%d %s\n";

// Steps 6 to 8 of the preparation: key source, password, stash file.
int prepareKeys(vkt_handle env, const char *keyring, const char *password, int *reason) {
  int rc;
  bool wantStash = false;
  if (use_device_for_keys) {
    if (g_tokenLabel && *g_tokenLabel && strcasecmp(g_tokenLabel, "none") != 0 &&
        (rc = setText(env, VKT_PKCS11_TOKEN_LABEL, g_tokenLabel,
                      "Error - prepare_vkt_init_data: vkt_attribute_set_buffer(...label...) rc=%d %s\n",
                      reason, LDAP_SSL_PARAM_ERROR)) != 0)
      return rc;
    if (!keyring) {
      CL_DEBUG(kLevelError, "Error - prepare_vkt_init_data: PKCS11 device driver path cannot be NULL\n");
      *reason = -1;
      return LDAP_SSL_PARAM_ERROR;
    }
    if ((rc = setText(env, VKT_PKCS11_DRIVER_PATH, keyring, kKdbText, reason, LDAP_SSL_PARAM_ERROR)) != 0)
      return rc;
    wantStash = true;
    keyring = nullptr; // the key database is then the default one
  }
  if (keyring) {
    CL_DEBUG(kLevelTrace, "prepare_vkt_init_data: set key database filename to [%s]\n", keyring);
    if ((rc = setText(env, VKT_KEYRING_FILE, keyring, kKdbText, reason, LDAP_SSL_PARAM_ERROR)) != 0)
      return rc;
  } else {
    char *def = nullptr;
    if (getDefaultKeyName("ldapkey.kdb", '/', &def) != 0)
      return LDAP_SSL_KEYRING_NOT_FOUND;
    CL_DEBUG(kLevelTrace, "prepare_vkt_init_data: set key database filename to default=[%s]\n", def);
    rc = setText(env, VKT_KEYRING_FILE, def,
                 "Error - prepare_vkt_init_data: vkt_attribute_get_buffer(...kdb...) rc=%d %s\n", reason,
                 LDAP_SSL_KEYRING_NOT_FOUND);
    std::free(def);
    if (rc != 0)
      return rc;
  }

  if (password && *password) {
    int id = use_device_for_keys ? VKT_PKCS11_TOKEN_PWD : VKT_KEYRING_PW;
    CL_DEBUG(kLevelTrace, use_device_for_keys ? "prepare_vkt_init_data: set PKCS11 token password\n"
                                              : "prepare_vkt_init_data: set key database password\n");
    if ((rc = setText(env, id, password,
                      "Error - prepare_vkt_init_data: vkt_attribute_set_buffer(...kdb-pw...) rc=%d %s\n",
                      reason, LDAP_SSL_PASSWORD_NOT_SPECIFIED)) != 0)
      return rc;
  } else if (use_device_for_keys) {
    CL_DEBUG(kLevelError, "Error - prepare_vkt_init_data: PKCS11 token password cannot be NULL or empty string\n");
    *reason = -1;
    return LDAP_SSL_PASSWORD_NOT_SPECIFIED;
  } else {
    wantStash = true;
  }
  if (!wantStash)
    return 0;

  char *kdb = nullptr;
  int len = 0;
  int st = pVktAttributeGetBuffer(env, VKT_KEYRING_FILE, &kdb, &len);
  if (st != 0 || !kdb)
    return refused("prepare_vkt_init_data: vkt_attribute_get_buffer(...kdb...) rc=%d %s\n", st, reason,
                   LDAP_SSL_KEYRING_NOT_FOUND);
  char *stash = stashName(kdb);
  if (!stash)
    return LDAP_SSL_KEYRING_NOT_FOUND;
  CL_DEBUG(kLevelTrace, "prepare_vkt_init_data: set stash file name=[%s]\n", stash);
  rc = setText(env, VKT_KEYRING_STASH_FILE, stash,
               "Error - prepare_vkt_init_data: vkt_attribute_set_buffer(...stashfile...) rc=%d %s\n", reason,
               LDAP_SSL_KEYRING_NOT_FOUND);
  std::free(stash);
  return rc;
}

// Steps 2 to 9; the record is freed where the protocol and FIPS settings
// fail.
int prepare(const char *keyring, const char *password, int timeout, int *reason) {
  if (timeout == 0)
    timeout = kDefaultTimeout;
  vkt_handle env = g_pCurrentVktEnv->env;
  int st = pVktAttributeSetNumericValue(env, VKT_V3_SESSION_TIMEOUT, timeout);
  if (st != 0)
    return refused("Error - prepare_vkt_init_data: vkt_attribute_set_enum(...timeout...) rc=%d %s\n", st,
                   reason, LDAP_SSL_PARAM_ERROR);
  bool fips = g_SSL_FIPS_processing_mode == 1;
  if (fips)
    CL_DEBUG(kLevelTrace, "prepare_vkt_init_data: setting base crypto library for FIPS to VKT_BASE_CRYPTO_KRX\n");
  CL_DEBUG(kLevelTrace, "prepare_vkt_init_data: setting %s\n",
           fips ? "VKT_FIPS_MODE_PROCESSING_ON" : "VKT_FIPS_MODE_PROCESSING_OFF");
  // TLS on (the kit's TLS is 1.2 or later; nothing older is ever asked
  // for), the FIPS crypto library when FIPS is wanted, and the FIPS mode.
  // A refusal here frees the record.
  const struct {
    bool wanted;
    int id, value;
    const char *failed;
  } steps[] = {
      {true, VKT_PROTOCOL_TLSV12, VKT_PROTOCOL_TLSV12_ON,
       "Error - prepare_vkt_init_data: vkt_attribute_set_enum() rc=%d %s\n"},
      {fips, VKT_BASE_CRYPTO_LIBRARY, VKT_BASE_CRYPTO_KRX,
       "Error - prepare_vkt_init_data: vkt_attribute_set_enum(...VKT_BASE_CRYPTO_LIBRARY...) rc=%d %s\n"},
      {true, VKT_FIPS_MODE_PROCESSING, fips ? VKT_FIPS_MODE_PROCESSING_ON : VKT_FIPS_MODE_PROCESSING_OFF,
       "Error - prepare_vkt_init_data: vkt_attribute_set_enum(...VKT_FIPS_MODE_PROCESSING...) rc=%d %s\n"},
  };
  for (const auto &step : steps) {
    if (step.wanted && (st = pVktAttributeSetEnum(env, step.id, step.value)) != 0) {
      dropCurrent();
      return refused(step.failed, st, reason, LDAP_SSL_INITIALIZE_FAILED);
    }
  }
  int rc = prepareKeys(env, keyring, password, reason);
  if (rc != 0)
    return rc;
  if (pVktAttributeSetCallback(env, VKT_IO_CALLBACK,
                               const_cast<vkt_iocallback *>(&ldap_ssl_io_callbacks)) != 0) {
    CL_DEBUG(kLevelError, "Error - prepare_vkt_init_data: setting I/O callback\n");
    return LDAP_OTHER;
  }
  return 0;
}

// The sequence both set-up calls share, under the SSL mutex: load, open,
// prepare, apply the environment's TLS policy, initialise.
int setUp(const SetUpTexts &t, const char *keyring, const char *password, int timeout,
          int *reason) {
  CL_DEBUG(kLevelTrace, "%s", t.loading);
  int rc = loadSkitShared();
  if (rc != 0) {
    *reason = rc;
    return rc;
  }
  if (loadClientControlEnvVars() != 0)
    return LDAP_SSL_INITIALIZE_FAILED;
  CL_DEBUG(kLevelTrace, "%s", t.opening);
  if (!createVktEnvRef())
    return LDAP_NO_MEMORY;
  int st = pVktEnvOpen(&g_pCurrentVktEnv->env);
  if (st != 0) {
    CL_DEBUG(kLevelError, t.openFailed, st, getVktError(st));
    CL_DEBUG(kLevelError, "%s", t.deleteBad);
    dropCurrent();
    *reason = st;
    return LDAP_SSL_INITIALIZE_FAILED;
  }
  if ((rc = prepare_vkt_init_data(keyring, password, timeout, reason)) != 0)
    return rc;
  vkt_handle env = g_pCurrentVktEnv->env;
  getVktitProcessEnvVars(env);
  if ((st = setClientProtocols(nullptr, 2, nullptr, nullptr)) != 0) {
    *reason = st == LDAP_SSL_PARAM_ERROR ? 0 : st;
    return st == LDAP_SSL_PARAM_ERROR ? st : LDAP_SSL_INITIALIZE_FAILED;
  }
  CL_DEBUG(kLevelTrace, "%s", t.initializing);
  if ((st = initVKTitEnv(env, password)) != 0) {
    CL_DEBUG(kLevelError, t.initFailed, st, getVktError(st));
    *reason = st;
    return LDAP_SSL_INITIALIZE_FAILED;
  }
  ++g_initialized_vktit;
  return 0;
}

} // namespace

extern "C" {

int getDefaultKeyName(const char *name, char separator, char **out) {
  if (!name || !out)
    return LDAP_PARAM_ERROR;
  std::string root = kInstallRoot;
  if (root.empty())
    return LDAP_LOCAL_ERROR;
  std::string path = root + separator + "etc" + separator + name;
  *out = strdup(path.c_str());
  return *out ? 0 : LDAP_NO_MEMORY;
}

VktEnvRef *createVktEnvRef(void) {
  if (g_pCurrentVktEnv && g_pCurrentVktEnv->refcount == 0) {
    CL_DEBUG(kLevelTrace, "createVktEnvRef: Delete unused VKTit environment reference.\n");
    dropCurrent();
  }
  CL_DEBUG(kLevelTrace, "createVktEnvRef: Create new VKTit environment reference...\n");
  auto *ref = static_cast<VktEnvRef *>(std::calloc(1, sizeof(VktEnvRef)));
  if (!ref) {
    CL_DEBUG(kLevelError, "Error - createVktEnvRef: File %s:%d - Allocation failed for VKTit environment reference\n",
             __FILE__, __LINE__);
    return nullptr;
  }
  g_pCurrentVktEnv = ref;
  return ref;
}

void freeVktEnvRef(VktEnvRef *ref) {
  if (!ref)
    return;
  CL_DEBUG(kLevelTrace, "freeVktEnvRef: vkt_environment_close(%p) and free %p\n", ref->env,
           static_cast<void *>(ref));
  if (ref->env && pVktEnvClose) {
    int st = pVktEnvClose(&ref->env);
    if (st != 0)
      CL_DEBUG(kLevelError, "Error - freeVktEnvRef: vkt_environment_close() rc=%d %s\n", st, getVktError(st));
  }
  std::free(ref);
}

void deleteVktEnvRef(void *p) {
  auto *ref = static_cast<VktEnvRef *>(p);
  if (!ref)
    return;
  ldap_lock_ssl_mutex();
  --ref->refcount;
  CL_DEBUG(kLevelTrace, "deleteVktEnvRef: Reset VKTit environment reference count for %p to %d.\n",
           static_cast<void *>(ref), ref->refcount);
  if (ref->refcount <= 0 && ref != g_pCurrentVktEnv)
    freeVktEnvRef(ref);
  ldap_unlock_ssl_mutex();
}

int ldap_ssl_take_env_ref(LDAP *ld) {
  ldap_lock_ssl_mutex();
  int rc = LDAP_SSL_CLIENT_INIT_NOT_CALLED;
  if (g_pCurrentVktEnv && g_initialized_vktit) {
    if (ld->ld_ssl_env != g_pCurrentVktEnv) {
      ++g_pCurrentVktEnv->refcount;
      VktEnvRef *old = static_cast<VktEnvRef *>(ld->ld_ssl_env);
      ld->ld_ssl_env = g_pCurrentVktEnv;
      if (old) {
        // The session moves to the current environment; the old one goes
        // with its last session.
        --old->refcount;
        if (old->refcount <= 0)
          freeVktEnvRef(old);
      }
    }
    rc = 0;
  }
  ldap_unlock_ssl_mutex();
  return rc;
}

int prepare_vkt_init_data(const char *keyring, const char *password, int timeout, int *reason) {
  readDeviceVars();
  if (timeout > kMaxTimeout)
    return LDAP_PARAM_ERROR; // refused before anything is set
  int rc = prepare(keyring, password, timeout, reason);
  CL_DEBUG(kLevelTrace, "prepare_vkt_init_data: rc=%d\n", rc);
  return rc;
}

int initVKTitEnv(vkt_handle env, const char *password) {
  (void)password;
  CL_DEBUG(kLevelTrace, "SSLVKTIT::envInit: initialize the server VKTit environment\n");
  int st = pVktEnvInit(env);
  if (st == 0)
    return 0;
  if (st == VKT_FIPS_MODE_NOT_AVAILABLE) {
    // FIPS processing was asked for and refused: the set-up fails rather
    // than going on without it.
    char *why = nullptr;
    int len = 0;
    if (pVktAttributeGetBuffer(env, VKT_FIPS_STATUS_TEXT, &why, &len) != 0)
      why = nullptr;
    CL_DEBUG(kLevelError, "Error - initVKTitEnv(): FIPS processing refused by the SSL kit: %s\n",
             why && *why ? why : getVktError(st));
  }
  CL_DEBUG(kLevelError, "Error - initVKTitEnv(): pVktEnvInit()\n");
  return st;
}

int ldap_ssl_client_init(const char *keyring, const char *password, int timeout, int *reason) {
  debugStart();
  CL_DEBUG(kLevelTrace, "ldap_ssl_client_init\n");
  ldap_init_all_global_mutex();
  ldap_lock_ssl_mutex();
  int why = 0;
  int rc;
  if (g_initialized_vktit) {
    CL_DEBUG(kLevelTrace, "ldap_ssl_client_init: Multiple calls have been made.  Attempt %d.\n",
             g_initialized_vktit + 1);
    rc = LDAP_SSL_ALREADY_INITIALIZED;
  } else {
    rc = setUp(kClientInit, keyring, password, timeout, &why);
  }
  ldap_unlock_ssl_mutex();
  if (reason)
    *reason = why;
  return rc;
}

int ldap_ssl_environment_init(const char *keyring, const char *password, int timeout, int *reason) {
  if (reason)
    *reason = 0;
  debugStart();
  CL_DEBUG(kLevelTrace, "ldap_ssl_environment_init\n");
  ldap_init_all_global_mutex();
  ldap_lock_ssl_mutex();
  int why = 0;
  int rc = setUp(kEnvironmentInit, keyring, password, timeout, &why);
  ldap_unlock_ssl_mutex();
  if (reason)
    *reason = why;
  return rc;
}

int ldap_ssl_set_fips_mode_np(int on) {
  // A mode the environment set stays.
  if (g_SSL_FIPS_processing_mode_env == -1)
    g_SSL_FIPS_processing_mode = on ? 1 : 0;
  CL_DEBUG(kLevelTrace, "ldap_ssl_set_fips_mode_np: FIPS mode=%d\n", g_SSL_FIPS_processing_mode);
  return 0;
}

} // extern "C"
