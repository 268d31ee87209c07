// pw_format.cpp - turning a clear value into its stored form.
//
// Safety rules kept here: "{AES256}" never falls back to another form when
// no key data is loaded (a value meant to be encrypted is not stored
// reversibly masked instead); the result of crypt(3) is used only when it
// is a traditional 13-character result; a client's clear value is never
// taken for a raw SHA-1 digest.
#include "security/include/aes_crypto.h"
#include "security/include/base64_blob.h"
#include "security/include/pwd_format.h"
#include "security/include/slapd_mask.h"
#include "security/src/pw_internal.h"
#include "security/src/sec_deps.h"
#include "security/src/sec_trace.h"

#include <crypt.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

using namespace secutil;
using namespace secutil::pw;

namespace {

// crypt(3) returns a shared static buffer: one call at a time, and its
// result is copied out before the lock is released. A constant-initialised
// mutex exists before the first call from any thread.
std::mutex cryptMutex;

int noMemory() {
  SEC_ERR(kIdFormat, "format_password: Memory allocation - calloc - failed\n");
  return 0;
}

// prefix + body into a new *out; its length, or 0.
int withPrefix(const char *prefix, const char *body, size_t bodyLen, char **out) {
  size_t plen = strlen(prefix);
  char *r = static_cast<char *>(calloc(plen + bodyLen + 1, 1));
  if (!r)
    return noMemory();
  memcpy(r, prefix, plen);
  memcpy(r + plen, body, bodyLen);
  *out = r;
  return static_cast<int>(plen + bodyLen);
}

int formatMask(const char *value, int length, char **out) {
  char buf[50] = {};
  memcpy(buf, value, static_cast<size_t>(length < 46 ? length : 46));
  char *masked = nullptr;
  int rc = _slapd_utils_encode_buffer(buf, &masked);
  explicit_bzero(buf, sizeof buf);
  if (rc != 0 || !masked)
    return 0;
  int n = withPrefix("{iMASK}", masked, kMaskTextLen, out);
  _slapd_utils_encode_buffer_free(&masked);
  return n;
}

int formatSha(const char *value, int length, char **out, bool digestForm) {
  unsigned char digest[20];
  const size_t len = static_cast<size_t>(length);
  if (digestForm && hasPrefix(value, len, "{SHA}")) {
    if (len == 33) {
      SEC_INFO(kIdFormat, "format_password: This pwd update is in SHA format and is from an QRLS "
                          "supplier. Do nothing.\n");
      return 0;
    }
    SEC_INFO(kIdFormat, "format_password: This pwd update is in SHA format and is NOT from an QRLS "
                        "supplier. Base64 it.\n");
    if (len < 5 + sizeof digest)
      return 0; // no complete digest after the prefix
    memcpy(digest, value + 5, sizeof digest);
  } else {
    // Bytes after the first NUL count as zero bytes.
    char *copy = static_cast<char *>(calloc(len + 1, 1));
    if (!copy)
      return noMemory();
    memcpy(copy, value, len);
    size_t first = strnlen(copy, len);
    memset(copy + first, 0, len - first);
    sha1(copy, len, digest);
    explicit_bzero(copy, len);
    free(copy);
  }
  char *b64 = binaryBlobToBase64(digest, sizeof digest);
  if (!b64)
    return 0;
  int n = withPrefix("{SHA}", b64, strlen(b64), out);
  free(b64);
  return n;
}

int formatCrypt(const char *salt, const char *value, int length, char **out) {
  char buf[1024] = {};
  memcpy(buf, value, static_cast<size_t>(length < 1023 ? length : 1023));
  char twoChars[3] = {salt[0], salt[0] ? salt[1] : '\0', '\0'}; // the traditional DES form
  char result[14] = {};
  {
    std::lock_guard<std::mutex> lock(cryptMutex);
    const char *r = crypt(buf, twoChars);
    // A failed crypt gives null or a text starting with '*'; anything but
    // the 13 characters of the traditional form is refused.
    if (r && r[0] != '*' && strlen(r) == 13)
      memcpy(result, r, 13);
  }
  explicit_bzero(buf, sizeof buf);
  if (!result[0]) {
    SEC_ERR(kIdFormat, "Error - format_password: crypt() failed.\n");
    return 0;
  }
  return withPrefix("{crypt}", result, 13, out);
}

int formatAes(int code, const aes_key_data *keyData, const char *value, int length, char **out) {
  SEC_INFO(kIdFormat, "computing aes_pwd_len...\n");
  std::string clear(value, static_cast<size_t>(length));  // holds no NUL (see formatValue)
  const int slot = aesSlot(code);
  aes_key iv = {reinterpret_cast<unsigned char *>(keyData->cryptoSalt), keyData->cryptoSaltLen};
  char *b64 = nullptr;
  int rc = aesEncryptBuffer(clear.c_str(), &b64, cipherName(slot), &keyData->aesKeys[slot], &iv);
  explicit_bzero(clear.data(), clear.size());
  if (rc != 0 || !b64)
    return 0;
  const char *prefix = code == 5 ? "{AES256}" : code == 6 ? "{AES192}" : "{AES128}";
  int n = withPrefix(prefix, b64, strlen(b64), out);
  free(b64);
  return n;
}

} // namespace

namespace secutil::pw {

int formatValue(int code, const char *salt, const aes_key_data *keyData, const char *value,
                int length, char **out, bool digestForm) {
  if (!out)
    return 0;
  *out = nullptr;
  if (code < 0 || code > 7) {
    SEC_ERR(kIdFormat, "Error - format_password: Format-UNKNOWN pwd encoding %d\n", code);
    return 0;
  }
  if (code >= 5 && !keyData) {
    if (code == 5)
      SEC_ERR(kIdFormat, "Error - format_password: no key data for pwd encoding %d\n", code);
    return 0;
  }
  if (code == 4 && !salt)
    return 0;
  if (!value || length < 0)
    return 0;
  // crypt(3) and the AES forms encode a text: a value with a NUL would be
  // stored (and a presented one compared) only up to it, so that anything
  // after a right password would pass. Such a value has no form there.
  if ((code == 4 || code >= 5) && memchr(value, 0, static_cast<size_t>(length))) {
    SEC_ERR(kIdFormat, "Error - format_password: a value holding a NUL has no pwd encoding %d\n", code);
    return 0;
  }
  switch (code) {
  case 1: {
    char *r = static_cast<char *>(calloc(static_cast<size_t>(length) + 1, 1));
    if (!r)
      return noMemory();
    memcpy(r, value, static_cast<size_t>(length));
    *out = r;
    return length;
  }
  case 3:
    SEC_ERR(kIdFormat, "Format:UNIMPLEMENTED pwd encoding %d\n", code);
    return 0;
  case 0:
    return formatMask(value, length, out);
  case 2:
    return formatSha(value, length, out, digestForm);
  case 4:
    return formatCrypt(salt, value, length, out);
  default:
    return formatAes(code, keyData, value, length, out);
  }
}

} // namespace secutil::pw

extern "C" int format_password(int code, const char *salt, const aes_key_data *keyData,
                               const char *value, int length, char **out) {
  FnScope<kIdFormat> scope;
  return scope.ret(formatValue(code, salt, keyData, value, length, out, true));
}
