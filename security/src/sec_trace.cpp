// sec_trace.cpp - the library's trace seam (see sec_trace.h). Until the
// trace facility is linked, entry and exit records are dropped and debug
// texts reach only a sink a test installed.
#include "security/src/sec_trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace secutil {

namespace {
std::atomic<DebugSink> gSink{nullptr};
}

void setDebugSink(DebugSink sink) { gSink.store(sink); }

bool debugOn() { return gSink.load() != nullptr; }

void debugText(unsigned, unsigned level, const char *format, ...) {
  DebugSink sink = gSink.load();
  if (!sink)
    return;
  char buf[1024];
  va_list ap;
  va_start(ap, format);
  vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  sink(level, buf);
}

void traceEntry(unsigned, unsigned) {}
void traceExit(unsigned, int, unsigned, long) {}

} // namespace secutil
