/*
 * time.cpp - strftime and strptime on text in the code set of a handle.
 *
 * The C library works in the code set of the operating-system locale; text
 * in any other code set goes there and back through UCS-2.
 */
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "textsvc/include/tis_locale.h"

namespace {

tis_cs_t handle_of(tis_cs_t cs) {
  if (!tis_initialized) tis_init();
  return cs ? cs : def_cs;
}

// Converts text between code sets; null when memory runs out.
char *convert(tis_cs_t from, tis_cs_t to, const char *text) {
  return tis_strconv(from, to, text, nullptr);
}

} // namespace

int tis_strftime(tis_cs_t cs, void *, char *buffer, size_t size, const char *format,
                 const struct tm *tm) {
  cs = handle_of(cs);
  if (cs == os_loc_cs) return static_cast<int>(std::strftime(buffer, size, format, tm));
  if (format == nullptr || buffer == nullptr || size == 0) return 0;
  char *os_format = convert(cs, os_loc_cs, format);
  if (os_format == nullptr) return -1;
  const size_t room = 4 * size;
  char *os_out = static_cast<char *>(std::malloc(room));
  if (os_out == nullptr) {
    tis_free(os_format);
    return -1;
  }
  int result = 0;
  const size_t produced = std::strftime(os_out, room, os_format, tm);
  if (produced > 0) {
    // Back through UCS-2: the converter cuts at a character boundary and
    // keeps room for the terminator, which it counts.
    auto *wide = static_cast<tis_wchar_t *>(std::malloc((produced + 1) * sizeof(tis_wchar_t)));
    if (wide == nullptr) {
      result = -1;
    } else {
      tis_to_ucs2(os_loc_cs, os_out, -1, wide, static_cast<int>(produced + 1));
      const int n = tis_from_ucs2(cs, wide, -1, buffer, static_cast<int>(size));
      result = n > 0 ? n - 1 : 0;
      std::free(wide);
    }
  }
  std::free(os_out);
  tis_free(os_format);
  return result;
}

char *tis_strptime(tis_cs_t cs, void *, const char *text, const char *format, struct tm *tm) {
  cs = handle_of(cs);
  if (cs == os_loc_cs) return strptime(text, format, tm);
  if (text == nullptr || format == nullptr) return nullptr;
  char *os_text = convert(cs, os_loc_cs, text);
  char *os_format = convert(cs, os_loc_cs, format);
  char *result = nullptr;
  if (os_text != nullptr && os_format != nullptr) {
    if (const char *end = strptime(os_text, os_format, tm)) {
      // The parsed part, converted back, is as long as the part of the
      // caller's text it came from.
      std::string parsed(os_text, static_cast<size_t>(end - os_text));
      char *back = convert(os_loc_cs, cs, parsed.c_str());
      size_t n = back ? std::strlen(back) : 0;
      const size_t len = std::strlen(text);
      if (n > len) n = len;
      result = const_cast<char *>(text) + n;
      tis_free(back);
    }
  }
  tis_free(os_text);
  tis_free(os_format);
  return result;
}
