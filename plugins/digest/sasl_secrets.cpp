// sasl_secrets.cpp - stored passwords as keys of the SASL digests, and
// the kit's random bytes.
#include "plugins/digest/sasl_secrets.h"

#include <stdlib.h>
#include <string.h>

#include "security/include/aes_keydata.h"
#include "security/include/krx_crypto.h"
#include "security/include/pwd_format.h"

char *sasl_usable_secret(const char *stored, size_t len) {
  if (!stored) return nullptr;
  size_t n = strnlen(stored, len);
  switch (check_format(stored, static_cast<unsigned>(n))) {
    case PWD_FORMAT_CLEAR: return strndup(stored, n);
    case PWD_FORMAT_IMASK:
    case PWD_FORMAT_AES256:
    case PWD_FORMAT_AES192:
    case PWD_FORMAT_AES128: {
      char *copy = strndup(stored, n);
      char *out = nullptr;
      int ok = copy ? unformat_password(copy, &out, getDirKeyDataGlobal()) : 0;
      free(copy);
      if (ok == 1) return out;
      sasl_wipe_free(out);
      return nullptr;
    }
    default: return nullptr;
  }
}

void sasl_wipe_free(char *text) {
  if (!text) return;
  explicit_bzero(text, strlen(text));
  free(text);
}

int sasl_random_bytes(unsigned char *out, size_t n) {
  KRX_Context *ctx = nullptr;
  if (initKrxCrypto(&ctx) != 0 || !ctx || !pKRX_RAND_bytes) return -1;
  return pKRX_RAND_bytes(ctx, out, static_cast<int>(n)) == 1 ? 0 : -1;
}
