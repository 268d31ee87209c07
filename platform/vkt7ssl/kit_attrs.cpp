// kit_attrs.cpp - setting and reading the attributes of environments and
// secure sockets. An environment takes settings until it is initialised,
// a socket until its handshake; the passwords can be set but never read.
#include "platform/vkt7ssl/kit_internal.h"

#include <cstring>

namespace vkt {

namespace {

// One row describes an enumerated attribute: the values it accepts and the one reported while
// nothing has been set.
struct EnumInfo {
  int id;
  // Slots past count are zero-filled, and 0 is also VKT_FALSE, so a search has to stop at count.
  // Otherwise a two-value row such as VKT_PROTOCOL_TLSV12 would accept 0.
  int values[3];
  int count;
  int fallback;
};

// checkEnum and enumDefault both work from this table, so an identifier without a row here can
// neither be set nor fall back to a default.
const EnumInfo kEnums[] = {
    {VKT_SESSION_TYPE, {VKT_CLIENT_SESSION, VKT_SERVER_SESSION, VKT_SERVER_SESSION_WITH_CL_AUTH}, 3,
     VKT_CLIENT_SESSION},
    {VKT_PROTOCOL_SSLV2, {VKT_PROTOCOL_SSLV2_ON, VKT_PROTOCOL_SSLV2_OFF}, 2, VKT_PROTOCOL_SSLV2_OFF},
    {VKT_PROTOCOL_SSLV3, {VKT_PROTOCOL_SSLV3_ON, VKT_PROTOCOL_SSLV3_OFF}, 2, VKT_PROTOCOL_SSLV3_OFF},
    {VKT_BASE_CRYPTO_LIBRARY, {VKT_BASE_CRYPTO_DEFAULT, VKT_BASE_CRYPTO_KRX}, 2,
     VKT_BASE_CRYPTO_DEFAULT},
    {VKT_FIPS_MODE_PROCESSING, {VKT_FIPS_MODE_PROCESSING_ON, VKT_FIPS_MODE_PROCESSING_OFF}, 2,
     VKT_FIPS_MODE_PROCESSING_OFF},
    {VKT_PROTOCOL_TLSV1, {VKT_PROTOCOL_TLSV1_ON, VKT_PROTOCOL_TLSV1_OFF}, 2, VKT_PROTOCOL_TLSV1_OFF},
    {VKT_SSL_FIPS_MODE_PROCESSING,
     {VKT_SSL_FIPS_MODE_PROCESSING_ON, VKT_SSL_FIPS_MODE_PROCESSING_OFF}, 2,
     VKT_SSL_FIPS_MODE_PROCESSING_OFF},
    {VKT_PROTOCOL_TLSV11, {VKT_PROTOCOL_TLSV11_ON, VKT_PROTOCOL_TLSV11_OFF}, 2,
     VKT_PROTOCOL_TLSV11_OFF},
    {VKT_PROTOCOL_TLSV12, {VKT_PROTOCOL_TLSV12_ON, VKT_PROTOCOL_TLSV12_OFF}, 2,
     VKT_PROTOCOL_TLSV12_ON},
    {VKT_PROTOCOL_TLSV13, {VKT_PROTOCOL_TLSV13_ON, VKT_PROTOCOL_TLSV13_OFF}, 2,
     VKT_PROTOCOL_TLSV13_ON},
    {VKT_STRICTCHECK_CBCPADBYTES, {VKT_TRUE, VKT_FALSE}, 2, VKT_TRUE},
    {VKT_STRICTCHECK_CBCPADBYTES_SSL, {VKT_TRUE, VKT_FALSE}, 2, VKT_TRUE},
};

// Returns a pointer into the static table, or null for an identifier that has no row. Callers turn
// null into VKT_ATTRIBUTE_INVALID_ID.
const EnumInfo *enumInfo(int id) {
  for (const EnumInfo &e : kEnums)
    if (e.id == id)
      return &e;
  return nullptr;
}

// Settings of the environment alone (not of a socket).
bool envOnly(int id) {
  return id == VKT_BASE_CRYPTO_LIBRARY || id == VKT_FIPS_MODE_PROCESSING ||
         id == VKT_SSL_FIPS_MODE_PROCESSING;
}

// The text of a buffer argument: up to a NUL within length (0: to the NUL).
int textOf(const char *buffer, int length, std::string *out) {
  if (!buffer || length < 0)
    return VKT_ATTRIBUTE_INVALID_LENGTH;
  // strnlen keeps the scan inside the caller's length when there is no terminator. The five bytes
  // "ab", NUL, "cd" with length 5 give "ab", so the result never contains a NUL.
  size_t n = length == 0 ? std::strlen(buffer) : strnlen(buffer, static_cast<size_t>(length));
  out->assign(buffer, n);
  return VKT_OK;
}

// Hands out a pointer into the string itself, not a copy. The argument must therefore be a field
// of the environment or socket, never a local. The length is optional.
int give(const std::string &text, char **buffer, int *length) {
  *buffer = const_cast<char *>(text.c_str());
  if (length)
    *length = static_cast<int>(text.size());
  return VKT_OK;
}

// Runs with the environment's mutex held and only before initialisation; vkt_attribute_set_buffer
// sees to both.
int setEnvBuffer(Env &e, int id, const std::string &text) {
  switch (id) {
  case VKT_KEYRING_FILE:
    e.keyringFile = text;
    return VKT_OK;
  case VKT_KEYRING_PW:
    e.password.set(text.data(), text.size());
    return VKT_OK;
  case VKT_KEYRING_LABEL:
    // Stored without a lookup, unlike a socket's label, because the key database is loaded only at
    // initialisation.
    e.settings.label = text;
    return VKT_OK;
  case VKT_KEYRING_STASH_FILE:
    e.stashFile = text;
    return VKT_OK;
  case VKT_V2_CIPHER_SPECS:
    return VKT_OK; // SSL 2 is never used
  case VKT_V3_CIPHER_SPECS:
  // Both identifiers write the same field, so whichever is set last wins. Parsing goes into a
  // local first, so a refused list leaves the earlier setting in force.
  case VKT_TLSV10_CIPHER_SPECS: {
    std::string families;
    int rc = parseCipherCodes(text.data(), text.size(), &families);
    if (rc == VKT_OK)
      e.settings.families = families;
    return rc;
  }
  case VKT_PKCS11_DRIVER_PATH:
    e.pkcs11Driver = text;
    return VKT_OK;
  case VKT_PKCS11_TOKEN_LABEL:
    e.tokenLabel = text;
    return VKT_OK;
  case VKT_PKCS11_TOKEN_PWD:
    e.tokenPassword.set(text.data(), text.size());
    return VKT_OK;
  default:
    return VKT_ATTRIBUTE_INVALID_ID;
  }
}

// Applies to one socket before its handshake. What is stored here goes into the socket's own
// settings and leaves the environment's untouched.
int setSocketBuffer(Socket &s, int id, const std::string &text) {
  switch (id) {
  case VKT_KEYRING_LABEL:
    // The key database is already loaded when a socket exists, so an unknown label is refused here
    // and the previous one stays.
    if (!s.core->db->personal(text))
      return VKT_ERROR_BAD_KEYFILE_LABEL;
    s.settings.label = text;
    return VKT_OK;
  case VKT_V2_CIPHER_SPECS:
    return VKT_OK;
  case VKT_V3_CIPHER_SPECS:
  case VKT_TLSV10_CIPHER_SPECS: {
    std::string families;
    int rc = parseCipherCodes(text.data(), text.size(), &families);
    if (rc == VKT_OK)
      s.settings.families = families;
    return rc;
  }
  case VKT_USER_DATA:
    // Three characters and their terminator fill the four bytes of user data. "abc" copies 4
    // bytes, and a fourth character would run past them.
    if (text.size() > 3)
      return VKT_ATTRIBUTE_INVALID_LENGTH;
    std::memcpy(s.userData, text.c_str(), text.size() + 1);
    return VKT_OK;
  case VKT_PEER_HOST_NAME:
    s.peerHost = text;
    return VKT_OK;
  default:
    return VKT_ATTRIBUTE_INVALID_ID;
  }
}

} // namespace

// Tells an unknown identifier from a bad value. VKT_PROTOCOL_TLSV12 with 527 finds its row but
// matches neither 524 nor 525, so the answer is VKT_ATTRIBUTE_INVALID_ENUMERATION.
int checkEnum(int id, int value) {
  const EnumInfo *e = enumInfo(id);
  if (!e)
    return VKT_ATTRIBUTE_INVALID_ID;
  for (int i = 0; i < e->count; ++i)
    if (e->values[i] == value)
      return VKT_OK;
  return VKT_ATTRIBUTE_INVALID_ENUMERATION;
}

// On an unknown identifier *value is left as it was, so the status has to be checked first.
int enumDefault(int id, int *value) {
  const EnumInfo *e = enumInfo(id);
  if (!e)
    return VKT_ATTRIBUTE_INVALID_ID;
  *value = e->fallback;
  return VKT_OK;
}

} // namespace vkt

using namespace vkt;

extern "C" {

// The handle is tried as an environment first, then as a socket. An argument that textOf rejects
// is reported ahead of a wrong state, and a wrong state ahead of an unknown identifier.
int vkt_attribute_set_buffer(vkt_handle h, int id, const char *buffer, int length) {
  std::string text;
  if (Env *e = asEnv(h)) {
    int rc = textOf(buffer, length, &text);
    std::lock_guard<std::mutex> lock(e->mu);
    // A non-null core marks an initialised environment, whose settings are frozen.
    if (rc == VKT_OK)
      rc = e->core ? VKT_INVALID_STATE : setEnvBuffer(*e, id, text);
    // The local copy may hold a password, so it is wiped on success and failure alike before the
    // string releases its memory.
    OPENSSL_cleanse(text.data(), text.size());
    return rc;
  }
  Socket *s = asSocket(h);
  if (!s)
    return VKT_INVALID_HANDLE;
  int rc = textOf(buffer, length, &text);
  if (rc != VKT_OK)
    return rc;
  // Once ssl exists the handshake has begun and the socket's settings no longer change.
  return s->ssl ? VKT_INVALID_STATE : setSocketBuffer(*s, id, text);
}

int vkt_attribute_get_buffer(vkt_handle h, int id, char **buffer, int *length) {
  if (!buffer)
    return VKT_ATTRIBUTE_INVALID_LENGTH;
  if (Env *e = asEnv(h)) {
    std::lock_guard<std::mutex> lock(e->mu);
    switch (id) {
    case VKT_KEYRING_FILE:
      return give(e->keyringFile, buffer, length);
    case VKT_KEYRING_LABEL:
      // An unset label is filled in with an empty string so that the returned pointer has storage
      // that outlives the call. The cipher families below are treated the same way.
      if (!e->settings.label)
        e->settings.label = "";
      return give(*e->settings.label, buffer, length);
    case VKT_KEYRING_STASH_FILE:
      return give(e->stashFile, buffer, length);
    case VKT_V3_CIPHER_SPECS:
    case VKT_TLSV10_CIPHER_SPECS:
    case VKT_CONNECT_CIPHER_SPEC:
      // With no list set every family is in force, and that is what gets stored and reported.
      // VKT_CONNECT_CIPHER_SPEC reads the same field on an environment, whereas on a socket it
      // names the agreed cipher.
      if (!e->settings.families)
        e->settings.families = kAllFamilies;
      return give(*e->settings.families, buffer, length);
    case VKT_PKCS11_DRIVER_PATH:
      return give(e->pkcs11Driver, buffer, length);
    case VKT_PKCS11_TOKEN_LABEL:
      return give(e->tokenLabel, buffer, length);
    case VKT_FIPS_STATUS_TEXT:
      return give(e->fipsStatus, buffer, length);
    // Passwords get a status of their own, so a caller can tell a known but unreadable attribute
    // from an unknown one.
    case VKT_KEYRING_PW:
    case VKT_PKCS11_TOKEN_PWD:
      return VKT_ERROR_PERMISSION_DENIED;
    default:
      return VKT_ATTRIBUTE_INVALID_ID;
    }
  }
  Socket *s = asSocket(h);
  if (!s)
    return VKT_INVALID_HANDLE;
  switch (id) {
  case VKT_KEYRING_FILE:
    return give(s->core->keyringFile, buffer, length);
  case VKT_KEYRING_LABEL:
    // The effective value is worked out on each read and kept in the socket, because give needs a
    // string that lives on after the return.
    s->labelText = effectiveLabel(*s);
    return give(s->labelText, buffer, length);
  case VKT_V3_CIPHER_SPECS:
  case VKT_TLSV10_CIPHER_SPECS:
    s->familiesText = effectiveFamilies(*s);
    return give(s->familiesText, buffer, length);
  case VKT_CONNECT_CIPHER_SPEC:
    return s->handshakeDone ? give(s->cipher, buffer, length) : VKT_INVALID_STATE;
  case VKT_CONNECT_PROTOCOL:
    return s->handshakeDone ? give(s->protocol, buffer, length) : VKT_INVALID_STATE;
  case VKT_USER_DATA:
    *buffer = s->userData;
    if (length)
      *length = static_cast<int>(std::strlen(s->userData));
    return VKT_OK;
  case VKT_PEER_HOST_NAME:
    return give(s->peerHost, buffer, length);
  case VKT_HANDSHAKE_FAILURE_TEXT:
    return give(s->failureText, buffer, length);
  default:
    return VKT_ATTRIBUTE_INVALID_ID;
  }
}

// Checks run in the order identifier, table, read function, write function, state. A table without
// io_setsocketoptions is accepted here.
int vkt_attribute_set_callback(vkt_handle h, int id, void *callbacks) {
  Env *e = asEnv(h);
  Socket *s = e ? nullptr : asSocket(h);
  if (!e && !s)
    return VKT_INVALID_HANDLE;
  if (id != VKT_IO_CALLBACK)
    return VKT_ATTRIBUTE_INVALID_ID;
  if (!callbacks)
    return VKT_ATTRIBUTE_INVALID_LENGTH;
  const auto *cb = static_cast<const vkt_iocallback *>(callbacks);
  if (!cb->io_read)
    return VKT_ERROR_NO_READ_FUNCTION;
  if (!cb->io_write)
    return VKT_ERROR_NO_WRITE_FUNCTION;
  if (e) {
    std::lock_guard<std::mutex> lock(e->mu);
    if (e->core)
      return VKT_INVALID_STATE;
    // The table is copied by value, so the caller's structure need not outlive the call. The
    // functions it points to must.
    e->settings.callbacks = *cb;
    return VKT_OK;
  }
  if (s->ssl)
    return VKT_INVALID_STATE;
  s->settings.callbacks = *cb;
  return VKT_OK;
}

int vkt_attribute_set_numeric_value(vkt_handle h, int id, int value) {
  if (Env *e = asEnv(h)) {
    std::lock_guard<std::mutex> lock(e->mu);
    if (id != VKT_V3_SESSION_TIMEOUT)
      return VKT_ATTRIBUTE_INVALID_ID;
    // Both ends are allowed: 86400 is accepted and 86401 refused. The range is checked before the
    // state, so a bad value is reported even on an initialised environment.
    if (value < 0 || value > 86400)
      return VKT_ATTRIBUTE_INVALID_NUMERIC_VALUE;
    if (e->core)
      return VKT_INVALID_STATE;
    e->sessionTimeout = value;
    return VKT_OK;
  }
  Socket *s = asSocket(h);
  if (!s)
    return VKT_INVALID_HANDLE;
  // VKT_HANDSHAKE_WAIT can only be read, so setting it ends here as an invalid identifier.
  if (id != VKT_FD && id != VKT_HANDSHAKE_NONBLOCKING)
    return VKT_ATTRIBUTE_INVALID_ID;
  // Descriptor 0 is valid. A value of 2 is fine for VKT_FD but refused for the non-blocking
  // switch.
  if (value < 0 || (id == VKT_HANDSHAKE_NONBLOCKING && value > 1))
    return VKT_ATTRIBUTE_INVALID_NUMERIC_VALUE;
  if (s->ssl)
    return VKT_INVALID_STATE;
  if (id == VKT_HANDSHAKE_NONBLOCKING)
    s->nonBlockingHandshake = value == 1;
  else
    s->fd = value;
  return VKT_OK;
}

int vkt_attribute_get_numeric_value(vkt_handle h, int id, int *value) {
  if (!value)
    return VKT_ATTRIBUTE_INVALID_LENGTH;
  if (Env *e = asEnv(h)) {
    std::lock_guard<std::mutex> lock(e->mu);
    if (id != VKT_V3_SESSION_TIMEOUT)
      return VKT_ATTRIBUTE_INVALID_ID;
    *value = e->sessionTimeout;
    return VKT_OK;
  }
  Socket *s = asSocket(h);
  if (!s)
    return VKT_INVALID_HANDLE;
  switch (id) {
  case VKT_FD:
    *value = s->fd;
    return VKT_OK;
  case VKT_HANDSHAKE_NONBLOCKING:
    *value = s->nonBlockingHandshake ? 1 : 0;
    return VKT_OK;
  case VKT_HANDSHAKE_WAIT:
    *value = s->handshaking ? s->handshakeWait : 0;
    return VKT_OK;
  default:
    return VKT_ATTRIBUTE_INVALID_ID;
  }
}

int vkt_attribute_set_enum(vkt_handle h, int id, int value) {
  Env *e = asEnv(h);
  Socket *s = e ? nullptr : asSocket(h);
  if (!e && !s)
    return VKT_INVALID_HANDLE;
  // This check must come before the stores below, whose default branches put any identifier into
  // the enums map. It keeps identifiers and values from outside kEnums out of that map.
  int rc = checkEnum(id, value);
  if (rc != VKT_OK)
    return rc;
  if (s) {
    // The value has been checked by now, so on a socket VKT_FIPS_MODE_PROCESSING with 999 gives an
    // invalid enumeration, and with 516 an invalid identifier.
    if (envOnly(id))
      return VKT_ATTRIBUTE_INVALID_ID;
    if (s->ssl)
      return VKT_INVALID_STATE;
    if (id == VKT_SESSION_TYPE)
      s->settings.sessionType = value;
    else
      s->settings.enums[id] = value;
    return VKT_OK;
  }
  std::lock_guard<std::mutex> lock(e->mu);
  if (e->core)
    return VKT_INVALID_STATE;
  // The session type and the environment-only settings have fields of their own; the rest share
  // the enums map, where vkt_attribute_get_enum looks for them.
  switch (id) {
  case VKT_SESSION_TYPE:
    e->settings.sessionType = value;
    break;
  case VKT_BASE_CRYPTO_LIBRARY:
    e->baseCrypto = value; // the kit's crypto is OpenSSL's either way
    break;
  case VKT_FIPS_MODE_PROCESSING:
    e->fips = value;
    break;
  case VKT_SSL_FIPS_MODE_PROCESSING:
    e->sslFips = value;
    break;
  default:
    e->settings.enums[id] = value;
    break;
  }
  return VKT_OK;
}

int vkt_attribute_get_enum(vkt_handle h, int id, int *value) {
  if (!value)
    return VKT_ATTRIBUTE_INVALID_LENGTH;
  if (Env *e = asEnv(h)) {
    std::lock_guard<std::mutex> lock(e->mu);
    switch (id) {
    case VKT_SESSION_TYPE:
      *value = e->settings.sessionType.value_or(VKT_CLIENT_SESSION);
      return VKT_OK;
    case VKT_BASE_CRYPTO_LIBRARY:
      *value = e->baseCrypto;
      return VKT_OK;
    case VKT_FIPS_MODE_PROCESSING:
      *value = e->fips;
      return VKT_OK;
    case VKT_SSL_FIPS_MODE_PROCESSING:
      *value = e->sslFips;
      return VKT_OK;
    default: {
      auto it = e->settings.enums.find(id);
      if (it == e->settings.enums.end())
        return enumDefault(id, value);
      *value = it->second;
      return VKT_OK;
    }
    }
  }
  Socket *s = asSocket(h);
  if (!s)
    return VKT_INVALID_HANDLE;
  if (envOnly(id))
    return VKT_ATTRIBUTE_INVALID_ID;
  if (id == VKT_SESSION_TYPE) {
    *value = effectiveSessionType(*s);
    return VKT_OK;
  }
  // The socket's own value wins, then the environment's, then the table default. With
  // VKT_PROTOCOL_TLSV12 off in the environment, a socket reads 525 until it sets 524 itself.
  for (const auto *m : {&s->settings.enums, &s->core->settings.enums}) {
    auto it = m->find(id);
    if (it != m->end()) {
      *value = it->second;
      return VKT_OK;
    }
  }
  return enumDefault(id, value);
}

} // extern "C"
