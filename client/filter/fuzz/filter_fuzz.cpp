// Fuzz target: the string-filter encoder over arbitrary text, nested and
// not. Whatever it accepts must come out as well-formed BER that the
// library's own decoder walks to the end.
#include "client/include/ldap_search.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// Walks one element and everything inside it: false when it is not BER.
bool walk(BerElement *ber, const char *end, int depth) {
  ber_len_t len = 0;
  if (depth > 200 || ber->ptr >= end)
    return false;
  ber_tag_t tag = fber_peek_tag(ber, &len);
  if (tag == LBER_DEFAULT)
    return false;
  if (!(tag & 0x20))
    return fber_skip_element(ber) == 0 && ber->ptr <= end;
  if (fber_skip_tag(ber, &len) == LBER_DEFAULT || len > static_cast<ber_len_t>(end - ber->ptr))
    return false;
  const char *inner = ber->ptr + len;
  while (ber->ptr < inner)
    if (!walk(ber, inner, depth + 1))
      return false;
  return ber->ptr == inner;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  for (int nested : {0, 1}) {
    BerElement *ber = fber_alloc();
    if (!ber)
      return 0;
    if (put_filter(ber, text.c_str(), nested) == 0) {
      struct berval *flat = nullptr;
      if (fber_flatten(ber, &flat) == 0) {
        BerElement *in = fber_init2(flat);
        const char *end = in->end;
        while (in->ptr < end)
          if (!walk(in, end, 0))
            std::abort();
        fber_free(in);
        ber_bvfree(flat);
      }
    }
    fber_free(ber);
  }
  return 0;
}
