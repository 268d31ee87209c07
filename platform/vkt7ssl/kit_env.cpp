// kit_env.cpp - initialising an environment: FIPS processing, the key
// database and the SSL context that every socket of the environment uses.
// After a successful initialisation the environment's settings are frozen.
#include "platform/vkt7ssl/kit_internal.h"

#include <openssl/err.h>
#include <openssl/provider.h>

namespace vkt {

namespace {

const char kGroups[] = "X25519:P-256:P-384:P-521";
const char kFipsGroups[] = "P-256:P-384:P-521";
const char kFipsSigalgs[] =
    "ECDSA+SHA256:ECDSA+SHA384:ECDSA+SHA512:rsa_pss_rsae_sha256:rsa_pss_rsae_sha384:"
    "rsa_pss_rsae_sha512:RSA+SHA256:RSA+SHA384:RSA+SHA512";

std::string lastError() {
  unsigned long e = ERR_peek_last_error();
  char text[256] = "";
  if (e)
    ERR_error_string_n(e, text, sizeof text);
  ERR_clear_error();
  return text;
}

// FIPS processing needs the FIPS provider; without it the request is
// refused with a reason the caller can read (VKT_FIPS_STATUS_TEXT).
int startFips(Env &env, EnvCore &core) {
  core.libctx = OSSL_LIB_CTX_new();
  if (!core.libctx)
    return VKT_INSUFFICIENT_STORAGE;
  if (!OSSL_PROVIDER_load(core.libctx, "fips")) {
    env.fipsStatus =
        "FIPS processing refused: the FIPS provider cannot be loaded (" + lastError() + ")";
    return VKT_FIPS_MODE_NOT_AVAILABLE;
  }
  if (!OSSL_PROVIDER_load(core.libctx, "base") ||
      !EVP_default_properties_enable_fips(core.libctx, 1)) {
    env.fipsStatus = "FIPS processing refused: " + lastError();
    return VKT_FIPS_MODE_NOT_AVAILABLE;
  }
  return VKT_OK;
}

int enumOf(const Settings &s, int id) {
  auto it = s.enums.find(id);
  int v = 0;
  if (it != s.enums.end())
    return it->second;
  enumDefault(id, &v);
  return v;
}

} // namespace

// The protocol range of settings: TLS 1.2 and 1.3 unless switched off;
// nothing older whatever the other switches say.
int protocolRange(const Settings &s, int *min, int *max) {
  bool v12 = enumOf(s, VKT_PROTOCOL_TLSV12) == VKT_PROTOCOL_TLSV12_ON;
  bool v13 = enumOf(s, VKT_PROTOCOL_TLSV13) == VKT_PROTOCOL_TLSV13_ON;
  if (!v12 && !v13)
    return VKT_ERROR_BAD_SEC_TYPE_COMBINATION;
  *min = v12 ? TLS1_2_VERSION : TLS1_3_VERSION;
  *max = v13 ? TLS1_3_VERSION : TLS1_2_VERSION;
  return VKT_OK;
}

int buildContext(Env &env, EnvCore &core) {
  SSL_CTX *ctx = SSL_CTX_new_ex(core.libctx, core.libctx ? "fips=yes" : nullptr, TLS_method());
  if (!ctx) {
    ERR_clear_error();
    return VKT_ERROR_INITIALIZATION_FAILED;
  }
  core.ctx = ctx;
  int min = 0, max = 0;
  int rc = protocolRange(core.settings, &min, &max);
  if (rc != VKT_OK)
    return rc;
  SSL_CTX_set_min_proto_version(ctx, min);
  SSL_CTX_set_max_proto_version(ctx, max);
  if (SSL_CTX_get_security_level(ctx) < 2)
    SSL_CTX_set_security_level(ctx, 2);
  // LDAP frames its own messages, so a peer that closes without a TLS
  // close_notify (common after an unbind) is an ordinary end of stream.
  SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION |
                               SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  std::string families = core.settings.families.value_or(kAllFamilies);
  std::string v12 = tls12Ciphers(families, core.sslFips);
  std::string v13 = tls13Suites(families, core.sslFips);
  if ((v12.empty() && v13.empty()) ||
      (!v12.empty() && !SSL_CTX_set_cipher_list(ctx, v12.c_str())) ||
      !SSL_CTX_set_ciphersuites(ctx, v13.c_str())) {
    ERR_clear_error();
    return VKT_ERROR_NO_CIPHERS;
  }
  if (v12.empty())
    SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
  if (!SSL_CTX_set1_groups_list(ctx, core.sslFips ? kFipsGroups : kGroups) ||
      (core.sslFips && !SSL_CTX_set1_sigalgs_list(ctx, kFipsSigalgs))) {
    ERR_clear_error();
    return VKT_ERROR_INITIALIZATION_FAILED;
  }
  // Peers are trusted only through the key database's CA certificates.
  X509_STORE *store = SSL_CTX_get_cert_store(ctx);
  for (const KeyEntry &e : core.db->entries)
    if (!e.key && !X509_STORE_add_cert(store, e.cert)) {
      ERR_clear_error();
      return VKT_KEYFILE_INVALID_FORMAT;
    }
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_timeout(ctx, env.sessionTimeout);
  static const unsigned char kSessionContext[] = "vkt7ssl";
  SSL_CTX_set_session_id_context(ctx, kSessionContext, sizeof kSessionContext - 1);
  return VKT_OK;
}

} // namespace vkt

using namespace vkt;

extern "C" int vkt_environment_init(vkt_handle h) {
  Env *env = asEnv(h);
  if (!env)
    return VKT_INVALID_HANDLE;
  std::lock_guard<std::mutex> lock(env->mu);
  if (env->core)
    return VKT_INVALID_STATE;
  env->fipsStatus.clear();
  if (!env->pkcs11Driver.empty())
    return VKT_API_NOT_AVAILABLE; // keys on a PKCS#11 device are not supported
  auto core = std::make_shared<EnvCore>();
  core->settings = env->settings;
  core->keyringFile = env->keyringFile;
  core->sslFips = env->fips == VKT_FIPS_MODE_PROCESSING_ON ||
                  env->sslFips == VKT_SSL_FIPS_MODE_PROCESSING_ON;
  if (env->fips == VKT_FIPS_MODE_PROCESSING_ON) {
    int rc = startFips(*env, *core);
    if (rc != VKT_OK)
      return rc;
  }
  if (env->keyringFile.empty())
    return VKT_KEYRING_OPEN_ERROR;
  Secret stashed;
  const std::string *password = &env->password.get();
  if (env->password.empty()) {
    if (env->stashFile.empty())
      return VKT_NO_KEYFILE_PASSWORD;
    std::string text;
    int rc = readStash(env->stashFile, &text);
    stashed.set(text.data(), text.size());
    OPENSSL_cleanse(text.data(), text.size());
    if (rc != VKT_OK)
      return rc;
    password = &stashed.get();
  }
  int rc = loadKeyDb(env->keyringFile, *password, &core->db);
  if (rc != VKT_OK)
    return rc;
  if (env->settings.label && !env->settings.label->empty() &&
      !core->db->personal(*env->settings.label))
    return VKT_ERROR_BAD_KEYFILE_LABEL;
  rc = buildContext(*env, *core);
  if (rc != VKT_OK)
    return rc;
  env->core = std::move(core);
  return VKT_OK;
}
