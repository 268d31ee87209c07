// simple_crypt.cpp - the XOR masking of masked texts with flag "0" and of
// cipher mode 1.
//
// The key string is built into the library and the same in every
// installation, so this masking is obfuscation only: it keeps a value from
// being read at a glance, nothing more. The protection of a masked value is
// the protection of the file that holds it. The key stays as it is because
// values masked with it must stay readable.
#include "security/include/des_cipher.h"

#include <cstdlib>
#include <cstring>

namespace {
const char kXorKey[] = "9kkxhouba4qhsx410h1vzc1x15ot04_yulvhaxx2rjeybuwduv23jdj8yq";
static_assert(sizeof kXorKey - 1 == 58, "the XOR key string has 58 characters");
} // namespace

namespace secutil {
const char *pEncrypt = kXorKey;
}

extern "C" unsigned char *simpleCrypt(const unsigned char *data, int count) {
  if (count < 0 || (!data && count))
    return nullptr;
  unsigned char *out = static_cast<unsigned char *>(calloc(static_cast<size_t>(count) + 1, 1));
  if (!out)
    return nullptr;
  const size_t keyLen = strlen(secutil::pEncrypt);
  size_t k = 4; // the walk starts at the key's fifth character
  for (int i = 0; i < count; ++i) {
    out[i] = data[i] ^ static_cast<unsigned char>(secutil::pEncrypt[k]);
    if (++k == keyLen)
      k = 0;
  }
  return out;
}
