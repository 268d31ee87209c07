/*
 * print_api.cpp - the tis_printf family over the engine's three stages
 * (print_engine.h): each call parses the whole format, fetches every
 * argument, then renders into its sink. Nothing is written when the format
 * or its arguments are refused.
 */
#include <cstdarg>
#include <cstdio>
#include <cstddef>
#include <memory_resource>
#include <new>

#include "textsvc/include/tis_print.h"
#include "textsvc/src/print_engine.h"

using namespace tis::print;

namespace {

enum Mode { kToString = 0, kToStream = 1, kToCount = 2 };

int dofmt(tis_cs_t cs, Mode mode, void *dest, size_t size, const char *format, va_list ap) {
  if (format == nullptr || (mode == kToString && dest == nullptr) ||
      (mode == kToStream && dest == nullptr))
    return -1;
  try {
    // Room for the directives and arguments of an ordinary format; a longer
    // one takes more from the heap.
    alignas(std::max_align_t) std::byte area[3072]; // under a page: no stack probes
    std::pmr::monotonic_buffer_resource pool(area, sizeof area);
    Directives dirs(&pool);
    Args args;
    int count = 0;
    va_list copy;
    va_copy(copy, ap);
    const bool ok = process_fmt(format, &dirs, &count) && process_args(dirs, count, &copy, &pool, &args);
    va_end(copy);
    if (!ok) return -1;
    Sink sink = mode == kToString ? Sink::string(static_cast<char *>(dest), size)
                : mode == kToStream ? Sink::stream(static_cast<FILE *>(dest))
                                    : Sink::counter();
    const bool rendered = print_all(cs, dirs, args, sink);
    return sink.finish(rendered);
  } catch (const std::bad_alloc &) {
    std::fputs("NO MEMORY\n", stderr);
    return -1;
  }
}

} // namespace

int tis_vprintf(tis_cs_t cs, int, const char *format, va_list ap) {
  return dofmt(cs, kToStream, stdout, 0, format, ap);
}

int tis_vfprintf(tis_cs_t cs, int, FILE *stream, const char *format, va_list ap) {
  return dofmt(cs, kToStream, stream, 0, format, ap);
}

int tis_vsprintf(tis_cs_t cs, int, char *buffer, const char *format, va_list ap) {
  return dofmt(cs, kToString, buffer, 0, format, ap);
}

int tis_vsnprintf(tis_cs_t cs, int, char *buffer, size_t size, const char *format, va_list ap) {
  if (size == 0) {
    // Nothing may be written: 0 for an empty output, else -1.
    const int n = dofmt(cs, kToCount, nullptr, 0, format, ap);
    return n == 0 ? 0 : -1;
  }
  return dofmt(cs, kToString, buffer, size, format, ap);
}

int tis_vscprintf(tis_cs_t cs, int, const char *format, va_list ap) {
  return dofmt(cs, kToCount, nullptr, 0, format, ap);
}

int tis_printf(tis_cs_t cs, int reserved, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  const int n = tis_vprintf(cs, reserved, format, ap);
  va_end(ap);
  return n;
}

int tis_fprintf(tis_cs_t cs, int reserved, FILE *stream, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  const int n = tis_vfprintf(cs, reserved, stream, format, ap);
  va_end(ap);
  return n;
}

int tis_sprintf(tis_cs_t cs, int reserved, char *buffer, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  const int n = tis_vsprintf(cs, reserved, buffer, format, ap);
  va_end(ap);
  return n;
}
