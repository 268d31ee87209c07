/*
 * printer.cpp - printing prepared message arguments through the text
 * services' printer, which resolves the positional inserts. The arguments
 * are of integer class only and widened to 64 bits, so each is passed in
 * one argument slot and read back as the type its conversion names; the
 * printer reads no argument that the format does not name.
 */
#include "support/catmsg/printer.h"

#include <cstdarg>

#include "textsvc/include/tis_print.h"

namespace catmsg {

int print_args(FILE *stream, const char *format, const uint64_t a[10]) {
  return tis_fprintf(nullptr, 0, stream, format, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7],
                     a[8], a[9]);
}

int format_args(char *buffer, size_t size, const char *format, const uint64_t a[10]) {
  return std::snprintf(buffer, size, format, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8],
                       a[9]);
}

int print_text(FILE *stream, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  const int n = tis_vfprintf(nullptr, 0, stream, format, ap);
  va_end(ap);
  return n;
}

} // namespace catmsg
