// Fuzz target: the password masking of debug dumps parses arbitrary bytes
// as BER, and the library's own UTF-8 and code-unit converters.
#include "client/ber/ber_internal.h"
#include "client/include/ldap_xlate.h"

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<char> copy(data, data + size);
  dirclient::ber::maskPasswords(copy.data(), copy.size());
  unsigned char *out = nullptr;
  size_t outLen = 0;
  int width = 0;
  if (convert_UTF8toUniCode(data, size, &out, &outLen, &width) == 0) {
    unsigned char *back = nullptr;
    size_t backLen = 0;
    convert_UniCodetoUTF8(out, outLen, width, &back, &backLen);
    convert_free(back);
  }
  convert_free(out);
  if (size > 0) {
    convert_UniCodetoUTF8(data + 1, size - 1, data[0] % 5, &out, &outLen);
    convert_free(out);
  }
  return 0;
}
