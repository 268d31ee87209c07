// format_fuzz.cpp - feeds arbitrary formats to wev_snprintf and
// wev_asprintf, rendering into heap buffers of exact sizes so that any
// write outside them is caught. Every argument is a pointer to a zeroed
// text, which each conversion can read safely whatever its type; enough
// of them are passed for the most a short format can consume.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "support/include/strfmt.h"

#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"

namespace {
alignas(16) char text[256] = "ab";
}

#define A4 text, text, text, text
#define A16 A4, A4, A4, A4
#define A64 A16, A16, A16, A16

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 200)
    return 0;
  std::string format(reinterpret_cast<const char *>(data), size);
  const char *f = format.c_str();
  // At most 8 conversions (24 arguments), and no widths so long that the
  // platform's floating-point formatter would spend seconds measuring: no
  // long digit runs, and no star (whose value here is a pointer's bits)
  // together with floating point.
  int percents = 0, digits = 0;
  bool star = false, floating = false;
  for (const char *p = f; *p; ++p) {
    percents += *p == '%';
    digits = (*p >= '0' && *p <= '9') ? digits + 1 : 0;
    star = star || *p == '*';
    floating = floating || strchr("eEfgG", *p) != nullptr;
    if (percents > 8 || digits > 6 || (star && floating))
      return 0;
  }
  for (size_t cap : {0, 1, 7, 64}) {
    char *out = static_cast<char *>(malloc(cap ? cap : 1));
    int n = wev_snprintf(cap ? out : nullptr, cap, f, A64);
    if (n >= 0 && cap > 0 && memchr(out, '\0', cap) == nullptr)
      abort(); // a successful call always terminates what it wrote
    free(out);
  }
  // wev_asprintf allocates the whole text: only for texts of sane size.
  if (wev_snprintf(nullptr, 0, f, A64) > (1 << 20))
    return 0;
  char *all = nullptr;
  int n = wev_asprintf(&all, f, A64);
  if (n >= 0 && (!all || strlen(all) > static_cast<size_t>(n)))
    abort();
  free(all);
  return 0;
}
