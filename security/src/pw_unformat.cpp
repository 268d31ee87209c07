// pw_unformat.cpp - turning a reversible stored form ("{iMASK}", the AES
// forms) back into clear text. Clear, SHA, MD5 and crypt values are not
// reversible.
#include "security/include/aes_crypto.h"
#include "security/include/pwd_format.h"
#include "security/src/pw_internal.h"
#include "security/src/sec_trace.h"

#include <cstdlib>
#include <cstring>
#include <string>

using namespace secutil;
using namespace secutil::pw;

extern "C" int unformat_password(const char *stored, char **out, const aes_key_data *keyData) {
  FnScope<kIdUnformat> scope;
  if (!stored || !out)
    return scope.ret(0);
  const size_t len = strlen(stored);
  const int C = check_format(stored, static_cast<unsigned>(len));
  if (C == 0) {
    *out = nullptr;
    std::string clear;
    switch (decodeMasked(stored, len, &clear)) {
    case Decoded::Failed:
      return scope.ret(0);
    case Decoded::Nothing:
      SEC_ERR(kIdUnformat, "unformat_password: iMASK pwd decoding output is Null! Assume decoded.\n");
      return scope.ret(1);
    case Decoded::Value:
      break;
    }
    if (clear.size() >= 171) {
      explicit_bzero(clear.data(), clear.size());
      return scope.ret(0);
    }
    *out = strdup(clear.c_str());
    explicit_bzero(clear.data(), clear.size());
    return scope.ret(*out ? 1 : 0);
  }
  if (C >= 5 && C <= 7) {
    if (!keyData)
      return scope.ret(0);
    const int slot = aesSlot(C);
    aes_key iv = {reinterpret_cast<unsigned char *>(keyData->cryptoSalt), keyData->cryptoSaltLen};
    char *clear = nullptr;
    int rc = aesDecryptBuffer(stored + 8, &clear, cipherName(slot), &keyData->aesKeys[slot], &iv);
    if (rc != 0 || !clear)
      return scope.ret(0);
    *out = clear;
    return scope.ret(1);
  }
  SEC_ERR(kIdUnformat, "Format:UNIMPLEMENTED pwd encoding %d\n", C);
  return scope.ret(0);
}
