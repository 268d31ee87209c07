/*
 * printer.h - the one place the message library hands a format and its
 * prepared arguments to the text-services printer.
 */
#ifndef WEV_SUPPORT_CATMSG_PRINTER_H
#define WEV_SUPPORT_CATMSG_PRINTER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace catmsg {

// Every argument a message takes is of integer class (numbers, characters,
// pointers), held widened to 64 bits in argument-number order.
int print_args(FILE *stream, const char *format, const uint64_t args[10]);

// The same into a buffer of size bytes, by the C library's formatter (no
// code-set work).
int format_args(char *buffer, size_t size, const char *format, const uint64_t args[10]);

// A fixed text of this library with ordinary arguments.
int print_text(FILE *stream, const char *format, ...);

} // namespace catmsg

#endif
