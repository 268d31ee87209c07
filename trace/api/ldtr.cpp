/*
 * ldtr.cpp - the trace API: entry, exit and text records, and the debug
 * formatters that also feed the debug log.
 *
 * Nothing is reported to callers. A text record has a heap buffer of its
 * own, so that formatting needs no lock; the buffer library serialises the
 * writes.
 */
#include "trace/include/traceapi.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "support/include/debuglog.h"
#include "support/include/strfmt.h"

namespace {

constexpr int kTextBuffer = 8192;
constexpr unsigned long kErrorLevel = 0xC8110000UL;

void errorLevelKind(unsigned long level, unsigned long* word) {
  if (level == kErrorLevel) *word = (*word & 0xFF000000UL) | 0x00070000UL;
}

}  // namespace

ldtr_function_global ldtr_fun;

ldtr_function_global::ldtr_function_global() {}

template class AutoFree<char>;

AutoLock::~AutoLock() {
  if (mutex_) pthread_mutex_unlock(mutex_);
}

void ldtr_init() { trcInit(); }

void ldtr_write(unsigned long word, unsigned long traceId, const void* object) {
  trcWriteRec(word, traceId, object, 0, nullptr, 0, nullptr, 0, nullptr);
}

void ldtr_write(unsigned long word, unsigned long traceId, const void* object, const char* fmt, va_list args) {
  char* raw = static_cast<char*>(calloc(1, kTextBuffer));
  if (!raw) return;
  AutoFree<char> buffer(raw, free);
  va_list copy;
  va_copy(copy, args);
  int n = wev_vsnprintf(raw, kTextBuffer, fmt, copy);
  va_end(copy);
  // A negative result (a format that did not parse) counts as too long.
  if (static_cast<unsigned>(n) > static_cast<unsigned>(kTextBuffer))
    wev_snprintf(raw, kTextBuffer, "Error - ldtr_write: Debug format error - buffer is %d bytes rc=%d\n",
                 kTextBuffer, n);
  trcWriteRec(word, traceId, object, strlen(raw), raw, 0, nullptr, 0, nullptr);
}

void ldtr_exit_errcode(unsigned long traceId, unsigned long exitKind, unsigned long entryMask, long rc,
                       const void* object) {
  unsigned long kind = exitKind;
  if (((entryMask << 1) & trcEvents) && rc != 0) kind = exitKind / 10 + 8;
  int32_t code = static_cast<int32_t>(rc);
  trcWriteRec(0x03000000UL | (kind << 16), traceId, object, 4, &code, 0, nullptr, 0, nullptr);
}

void ldtr_cpp_exit(unsigned long traceId, unsigned long kind, unsigned long mask, const void* object) {
  (void)mask;
  int32_t code = 0;
  trcWriteRec(0x03000000UL | (kind << 16), traceId, object, 4, &code, 0, nullptr, 0, nullptr);
}

void ldtr_cpp_exit(unsigned long traceId, unsigned long kind, unsigned long mask) {
  ldtr_cpp_exit(traceId, kind, mask, nullptr);
}

void ldtr_formater_local::operator()(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  ldtr_write(word, traceId, object, fmt, ap);
  va_end(ap);
}

void ldtr_formater_local::operator()(unsigned long point, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  ldtr_write(word, traceId | (point & 0xFF), object, fmt, ap);
  va_end(ap);
}

void ldtr_formater_local::debug(unsigned long level, const char* fmt, ...) {
  errorLevelKind(level, &word);
  va_list ap;
  va_start(ap, fmt);
  ldtr_write(word, traceId | (level & 0xFF), object, fmt, ap);
  va_end(ap);
  va_start(ap, fmt);
  PrintDebugVa(static_cast<unsigned>(level), fmt, ap);
  va_end(ap);
}

void ldtr_formater_local::new_delete(const void* obj, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  ldtr_write(word, traceId, obj, fmt, ap);
  va_end(ap);
}

void ldtr_formater_local::new_delete(unsigned long point, const void* obj, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  ldtr_write(word, traceId | (point & 0xFF), obj, fmt, ap);
  va_end(ap);
}

void ldtr_formater_global::operator()(unsigned long traceId, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  ldtr_write(word, traceId, nullptr, fmt, ap);
  va_end(ap);
}

void ldtr_formater_global::debug(unsigned long level, const char* fmt, ...) {
  errorLevelKind(level, &word);
  va_list ap;
  va_start(ap, fmt);
  // The level travels in the identifier slot.
  ldtr_write(word, level, nullptr, fmt, ap);
  va_end(ap);
  va_start(ap, fmt);
  PrintDebugVa(static_cast<unsigned>(level), fmt, ap);
  va_end(ap);
}

void ldtr_formater_global::new_delete(unsigned long traceId, const void* obj, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  ldtr_write(word, traceId, obj, fmt, ap);
  va_end(ap);
}
