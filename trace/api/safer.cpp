/*
 * safer.cpp - safer_vsprintf: a bounded formatter that also caps every
 * string argument at 1000 characters.
 */
#include <string.h>

#include <string>

#include "support/include/strfmt.h"
#include "trace/include/traceapi.h"

int safer_vsprintf(int size, char* dst, const char* fmt, va_list args) {
  if (!dst) return 1;
  if (size <= 0) return 2;
  if (!fmt) return 3;
  size_t len = strlen(fmt);
  if (len >= static_cast<size_t>(size)) return 5;
  if (len >= 500) return 6;
  std::string f;
  for (const char* p = fmt; *p; ++p) {
    if (p[0] == '%' && p[1] == '%') {
      f += "%%";
      ++p;
    } else if (p[0] == '%' && p[1] == 's') {
      f += "%0.1000s";
      ++p;
    } else {
      f += *p;
    }
  }
  if (f.size() + 1 > 500) return 7;
  va_list copy;
  va_copy(copy, args);
  int n = wev_vsnprintf(dst, static_cast<size_t>(size), f.c_str(), copy);
  va_end(copy);
  if (n < 0) return 8;
  if (n >= size) return 9;
  return 0;
}
