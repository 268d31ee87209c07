// sec_trace.h - how the password and key library writes its trace records
// and debug texts.
//
// Every traced function opens a scope with its trace identifier; the scope
// writes the entry record on construction and the exit record, carrying
// `rc`, when it ends (also when an exception passes). Debug texts are
// formatted only while debug-text tracing is on.
//
// This is the library's one seam to the trace facility: the records go
// through the functions below, so wiring them to the trace API changes this
// file's implementation and nothing else.
#ifndef SECURITY_SRC_SEC_TRACE_H
#define SECURITY_SRC_SEC_TRACE_H

namespace secutil {

constexpr unsigned kLevelInfo = 0xC8010000u;
constexpr unsigned kLevelError = 0xC8110000u;

// Record words of entry records.
constexpr unsigned kApiEntryWord = 0x03200000u;
constexpr unsigned kFnEntryWord = 0x032A0000u;

bool debugOn();
void debugText(unsigned traceId, unsigned level, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
void traceEntry(unsigned traceId, unsigned recordWord);
void traceExit(unsigned traceId, int exitKind, unsigned entryMask, long rc);

// Receives every debug text as it is written (tests only; null to stop).
using DebugSink = void (*)(unsigned level, const char *text);
void setDebugSink(DebugSink sink);

template <unsigned Id, int ExitKind, unsigned EntryMask> class TraceScope {
public:
  TraceScope() { traceEntry(Id, ExitKind == 33 ? kApiEntryWord : kFnEntryWord); }
  ~TraceScope() { traceExit(Id, ExitKind, EntryMask, rc); }
  TraceScope(const TraceScope &) = delete;
  TraceScope &operator=(const TraceScope &) = delete;
  // Sets the result carried by the exit record and hands it back.
  int ret(int v) {
    rc = v;
    return v;
  }
  long rc = 0;
};

// Function-level scopes (exit kind 43) and API-level scopes (exit kind 33).
template <unsigned Id> using FnScope = TraceScope<Id, 43, 0x10000u>;
template <unsigned Id> using ApiScope = TraceScope<Id, 33, 0x1000u>;

} // namespace secutil

// Debug text of the enclosing traced function: SEC_DEBUG(id, level, ...).
#define SEC_DEBUG(id, level, ...)                                                                  \
  do {                                                                                             \
    if (::secutil::debugOn())                                                                      \
      ::secutil::debugText((id), (level), __VA_ARGS__);                                           \
  } while (0)
#define SEC_ERR(id, ...) SEC_DEBUG(id, ::secutil::kLevelError, __VA_ARGS__)
#define SEC_INFO(id, ...) SEC_DEBUG(id, ::secutil::kLevelInfo, __VA_ARGS__)

#endif
