// kit_handles.cpp - environments and secure sockets: opening, closing,
// recognising a handle, and the settings in force on a socket (its own,
// else its environment's).
#include "platform/vkt7ssl/kit_internal.h"

#include <new>

namespace vkt {

// Creates and destroys the records behind the opaque handles, and casts a handle back only when
// its magic word fits the wanted kind. A socket can be opened only on an initialised environment,
// because it takes a share of the core that initialisation sets. The effective settings come from
// the socket first and then from that core, not from the environment's own record.
Env *asEnv(vkt_handle h) {
  auto *p = static_cast<Handle *>(h);
  return p && p->magic == Handle::kEnv ? static_cast<Env *>(p) : nullptr;
}

Socket *asSocket(vkt_handle h) {
  auto *p = static_cast<Handle *>(h);
  return p && p->magic == Handle::kSocket ? static_cast<Socket *>(p) : nullptr;
}

EnvCore::~EnvCore() {
  // The SSL context goes before the library context it was built on. Either may be null when
  // initialisation stopped early.
  SSL_CTX_free(ctx);
  OSSL_LIB_CTX_free(libctx);
}

Socket::~Socket() {
  // The core member is released after this body, so the library context still exists while the SSL
  // object is freed.
  SSL_free(ssl); // with its BIO
  magic = 0;
}

std::string effectiveLabel(const Socket &s) {
  // A label set to an empty text still overrides the environment's.
  if (s.settings.label)
    return *s.settings.label;
  return s.core->settings.label.value_or("");
}

std::string effectiveFamilies(const Socket &s) {
  if (s.settings.families)
    return *s.settings.families;
  return s.core->settings.families.value_or(kAllFamilies);
}

int effectiveSessionType(const Socket &s) {
  if (s.settings.sessionType)
    return *s.settings.sessionType;
  return s.core->settings.sessionType.value_or(VKT_CLIENT_SESSION);
}

const vkt_iocallback *effectiveCallbacks(const Socket &s) {
  if (s.settings.callbacks)
    return &*s.settings.callbacks;
  return s.core->settings.callbacks ? &*s.core->settings.callbacks : nullptr;
}

} // namespace vkt

using namespace vkt;

extern "C" {

int vkt_environment_open(vkt_handle *env) {
  if (!env)
    return VKT_INVALID_HANDLE;
  *env = nullptr;
  Env *e = new (std::nothrow) Env;
  if (!e)
    return VKT_INSUFFICIENT_STORAGE;
  *env = e;
  return VKT_OK;
}

int vkt_environment_close(vkt_handle *env) {
  Env *e = env ? asEnv(*env) : nullptr;
  if (!e)
    return VKT_INVALID_HANDLE;
  delete e; // sockets still open keep the frozen part they share
  *env = nullptr;
  return VKT_OK;
}

int vkt_secure_soc_open(vkt_handle env, vkt_handle *soc) {
  Env *e = asEnv(env);
  if (!e || !soc)
    return VKT_INVALID_HANDLE;
  *soc = nullptr;
  // vkt_environment_init sets the core under the same mutex.
  std::lock_guard<std::mutex> lock(e->mu);
  if (!e->core)
    return VKT_INVALID_STATE;
  Socket *s = new (std::nothrow) Socket;
  if (!s)
    return VKT_INSUFFICIENT_STORAGE;
  s->core = e->core;
  *soc = s;
  return VKT_OK;
}

int vkt_secure_soc_close(vkt_handle *soc) {
  Socket *s = soc ? asSocket(*soc) : nullptr;
  if (!s)
    return VKT_INVALID_HANDLE;
  delete s;
  *soc = nullptr;
  return VKT_OK;
}

} // extern "C"
