// sec_trace.cpp - the library's trace seam (see sec_trace.h). With the trace
// facility linked, entry and exit records and debug texts go to the trace
// buffer (and debug texts on to the debug log) while their bits of the
// event mask are on; otherwise they are dropped. A sink a test installed
// receives every debug text in either case.
#include "security/src/sec_trace.h"

#ifdef SECUTIL_HAVE_TRACE
#include "trace/include/traceapi.h"
#endif

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace secutil {

namespace {
std::atomic<DebugSink> gSink{nullptr};
constexpr unsigned kDebugBit = 0x4000000u;
constexpr unsigned kDebugWord = 0x03400000u;

#ifdef SECUTIL_HAVE_TRACE
bool traceBit(unsigned bits) { return trcEventsOn(bits) != 0; }
#else
bool traceBit(unsigned) { return false; }
#endif
} // namespace

void setDebugSink(DebugSink sink) { gSink.store(sink); }

bool debugOn() { return gSink.load() != nullptr || traceBit(kDebugBit); }

void debugText(unsigned traceId, unsigned level, const char *format, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, format);
  vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
#ifdef SECUTIL_HAVE_TRACE
  if (traceBit(kDebugBit)) {
    if (traceId)
      ldtr_formater_local(traceId, kDebugWord, nullptr).debug(level, "%s", buf);
    else
      ldtr_formater_global(kDebugWord).debug(level, "%s", buf);
  }
#else
  (void)traceId;
#endif
  if (DebugSink sink = gSink.load())
    sink(level, buf);
}

void traceEntry(unsigned traceId, unsigned recordWord) {
#ifdef SECUTIL_HAVE_TRACE
  const unsigned mask = recordWord == kApiEntryWord ? 0x1000u : 0x10000u;
  if (traceBit(mask))
    ldtr_write(recordWord, traceId, nullptr);
#else
  (void)traceId;
  (void)recordWord;
#endif
}

void traceExit(unsigned traceId, int exitKind, unsigned entryMask, long rc) {
#ifdef SECUTIL_HAVE_TRACE
  if (traceBit(entryMask | (entryMask << 1)))
    ldtr_exit_errcode(traceId, static_cast<unsigned long>(exitKind), entryMask, rc, nullptr);
#else
  (void)traceId;
  (void)exitKind;
  (void)entryMask;
  (void)rc;
#endif
}

} // namespace secutil
