// pw_common.cpp - helpers of the password formats: prefixes, constant-time
// comparison, cipher slots and the decoding of masked values.
#include "security/include/slapd_mask.h"
#include "security/src/pw_internal.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

namespace secutil::pw {

bool hasPrefix(const char *v, size_t len, const char *prefix) {
  size_t n = strlen(prefix);
  return len >= n && strncasecmp(v, prefix, n) == 0;
}

bool ctEqual(const char *a, size_t alen, const char *b, size_t blen) {
  if (alen != blen)
    return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < alen; ++i)
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

size_t prefixLen(int code) {
  switch (code) {
  case 0:
  case 4:
    return 7;
  case 2:
  case 3:
    return 5;
  case 5:
  case 6:
  case 7:
    return 8;
  default:
    return 0;
  }
}

int aesSlot(int code) { return code == 5 ? 2 : code == 6 ? 1 : 0; }

const char *cipherName(int slot) {
  static const char *const kNames[3] = {"AES-128-ECB", "AES-192-ECB", "AES-256-ECB"};
  return g_CipherName[slot] ? g_CipherName[slot] : kNames[slot];
}

Decoded decodeMasked(const char *v, size_t len, std::string *out) {
  std::string text;
  if (len > 0 && v[0] == '>')
    text.assign(v, len);
  else if (len < 7)
    return Decoded::Failed;
  else
    text.assign(v + 7, len - 7 < kMaskTextLen ? len - 7 : kMaskTextLen);
  char *clear = nullptr;
  if (_slapd_utils_decode_buffer(text.c_str(), &clear) != 0)
    return Decoded::Failed;
  if (!clear)
    return Decoded::Nothing;
  out->assign(clear);
  explicit_bzero(clear, out->size());
  _slapd_utils_decode_buffer_free(&clear);
  return Decoded::Value;
}

} // namespace secutil::pw
