// mask_cipher.cpp - block ciphering of the masking encoder: DES in 8-byte
// electronic-codebook blocks under a key from the built-in key table
// (modes 7 and 11), or the XOR masking (mode 1).
//
// A key exists only while one block sequence is ciphered and is wiped
// before it is released. When a key cannot be made the operation fails;
// it never leaves a block in clear and reports success.
#include "security/include/des_cipher.h"
#include "security/src/mask_internal.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

namespace secutil::mask {

int desBlocks(unsigned char *buf, int len, int selector, int mode, bool decrypt) {
  if (selector < 0 || selector > kMaxSelector || len % 8 != 0)
    return kBadParam;
  unsigned char *key = makeKey(selector);
  if (!key)
    return kNoMemory;
  des_key_schedule ks;
  if (mode == kModeDes40)
    deskey40(ks, key, decrypt ? 1 : 0);
  else
    deskey56(ks, key, decrypt ? 1 : 0);
  for (int i = 0; i < len; i += 8)
    des(ks, buf + i);
  wipe(key, 8);
  free(key);
  wipe(ks, sizeof ks);
  return kResultOk;
}

int encryptData(const unsigned char *data, int len, unsigned char **out, int *outLen,
                unsigned char *selector) {
  int rounded = (len + 7) / 8 * 8;
  auto *buf = static_cast<unsigned char *>(calloc(static_cast<size_t>(rounded) + 1, 1));
  if (!buf)
    return kNoMemory;
  memcpy(buf, data, static_cast<size_t>(len));
  Rand r(static_cast<unsigned>(time(nullptr)));
  int s = r.selector();
  int rc = desBlocks(buf, rounded, s, encryptionType, false);
  if (rc != kResultOk) {
    wipe(buf, static_cast<size_t>(rounded));
    free(buf);
    return rc;
  }
  *selector = static_cast<unsigned char>(s);
  *out = buf;
  *outLen = rounded;
  return kResultOk;
}

int decryptData(const unsigned char *data, int len, unsigned char **out, int *outLen,
                int selector, int mode) {
  *out = nullptr;
  if (mode == kModeXor) {
    unsigned char *r = simpleCrypt(data, len);
    if (!r)
      return kNoMemory;
    *out = r;
    *outLen = len;
    return kResultOk;
  }
  if (mode != kModeDes40 && mode != kModeDes56)
    return kBadParam;
  int rounded = (len + 7) / 8 * 8;
  auto *buf = static_cast<unsigned char *>(calloc(static_cast<size_t>(rounded) + 1, 1));
  if (!buf)
    return kNoMemory;
  memcpy(buf, data, static_cast<size_t>(len));
  if (selector != -1) {
    int rc = desBlocks(buf, rounded, selector, mode, true);
    if (rc != kResultOk) {
      wipe(buf, static_cast<size_t>(rounded));
      free(buf);
      return rc;
    }
  }
  *out = buf;
  *outLen = rounded;
  return kResultOk;
}

} // namespace secutil::mask
