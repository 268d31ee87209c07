/*
 * fuzz_utf8.cpp - the UTF-8 readers never make a character the input did
 * not spell: re-encoded UTF-8 is always well formed, and no NUL or "/"
 * appears that was not in the input as itself.
 */
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "textsvc/include/tis_converters.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  struct tis_codeset cs = utf8_uc_ch_t;
  std::vector<unsigned char> out(size * 4 + 4);
  const unsigned char *p = data;
  unsigned char *o = out.data();
  utf8_to_utf8_r(&cs, &p, data + size, &o, out.data() + out.size());
  const unsigned char *end = o;
  for (const unsigned char *q = out.data(); q < end;) {
    const int s = validate_utf8(q, end);
    if (s != TIS_UTF8_VALID) std::abort();
    q += *q < 0x80 ? 1 : *q < 0xE0 ? 2 : *q < 0xF0 ? 3 : 4;
  }
  for (unsigned char c : {0x00, 0x2F})
    if (std::count(out.data(), o, c) > std::count(data, data + size, c)) std::abort();

  std::vector<tis_wchar_t> units(size + 2);
  p = data;
  tis_wchar_t *u = units.data();
  utf8_to_ucs2_r(&cs, &p, data + size, &u, units.data() + units.size());
  for (tis_wchar_t c : {0x00, 0x2F})
    if (std::count(units.data(), u, c) > std::count(data, data + size, c)) std::abort();
  return 0;
}
