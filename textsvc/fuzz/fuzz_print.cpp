/*
 * fuzz_print.cpp - arbitrary formats through the tis_printf engine into
 * heap buffers of exact sizes (so a write outside them is caught), into a
 * counter and into a stream. Every argument is a pointer to a zeroed text,
 * which each conversion can read safely whatever its type; enough of them
 * are passed for the most a short format can consume. The text lies just
 * above a 4 GiB boundary, so the pointer read as an int (a width or
 * precision from "*") is small: with an ordinary address each such
 * conversion padded to hundreds of megabytes. A bounded call that
 * succeeds must have terminated its text and, when no floating conversion
 * can occur (floating values come from registers the calls do not set),
 * agree with the counter.
 */
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>

#include "textsvc/include/tis_print.h"

namespace {

// 16 bytes above a 4 GiB boundary of a reserved area: as an int, 16.
char *makeText() {
  const uintptr_t four = uintptr_t(1) << 32;
  void *area = mmap(nullptr, 2 * four, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                    -1, 0);
  if (area == MAP_FAILED) std::abort();
  char *page = reinterpret_cast<char *>((reinterpret_cast<uintptr_t>(area) + four - 1) & ~(four - 1));
  if (mprotect(page, 4096, PROT_READ | PROT_WRITE) != 0) std::abort();
  std::strcpy(page + 16, "ab");
  return page + 16;
}

char *const text = makeText();

int bounded(char *out, size_t size, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  const int n = tis_vsnprintf(nullptr, 0, out, size, format, ap);
  va_end(ap);
  return n;
}

int counted(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  const int n = tis_vscprintf(nullptr, 0, format, ap);
  va_end(ap);
  return n;
}

} // namespace

#define A4 text, text, text, text
#define A16 A4, A4, A4, A4
#define A64 A16, A16, A16, A16

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 200) return 0;
  std::string format(reinterpret_cast<const char *>(data), size);
  const char *f = format.c_str();
  // At most 8 conversions, and no number long enough to make a width or
  // position that takes seconds to pad.
  int percents = 0, digits = 0;
  for (const char *p = f; *p; ++p) {
    percents += *p == '%';
    digits = (*p >= '0' && *p <= '9') ? digits + 1 : 0;
    if (percents > 8 || digits > 5) return 0;
  }
  const int total = counted(f, A64);
  const bool stable = std::strpbrk(f, "eEfgG") == nullptr;
  for (size_t cap : {1, 7, 64, 4096}) {
    char *out = static_cast<char *>(std::malloc(cap));
    const int n = bounded(out, cap, f, A64);
    if (n >= 0 && (std::memchr(out, '\0', cap) == nullptr || (stable && n != total)))
      std::abort();
    std::free(out);
  }
  static FILE *sink = std::fopen("/dev/null", "w");
  if (sink) tis_fprintf(nullptr, 0, sink, f, A64);
  return 0;
}
