// translate.cpp - string translation of the BER codecs: between the local
// code page and UTF-8 for elements of sessions that ask for it (protocol
// version 3 or more, pass-through off). Elements without a version copy
// strings unchanged.
#include "client/ber/ber_internal.h"
#include "client/include/ldap_xlate.h"

#include <cstdlib>
#include <cstring>

namespace dirclient::ber {

int translateOut(const BerElement *ber, const char *in, ber_len_t len, char **out,
                 ber_len_t *outLen) {
  *out = nullptr;
  if (len == 0 || !utf8Rule(ber))
    return 0;
  char *copy = static_cast<char *>(std::malloc(len));
  if (!copy)
    return -1;
  std::memcpy(copy, in, len);
  unsigned int n = len;
  if (xlate_local_to_utf8(&copy, &n, 1) != 0) {
    std::free(copy);
    return -1;
  }
  *out = copy;
  *outLen = n;
  return 0;
}

int translateIn(const BerElement *ber, char **text, ber_len_t *len) {
  if (*len == 0 || !utf8Rule(ber))
    return 0;
  unsigned int n = *len;
  char *t = *text;
  if (xlate_utf8_to_local(&t, &n, 1) != 0)
    return -1; // *text is still the caller's to free
  *text = t;
  *len = n;
  return 0;
}

} // namespace dirclient::ber
