// trace_scope.h - the trace points of the schema libraries, in one place.
//
// Every traced operation opens a scope with its identifier (0x42FFNN00 for
// the symbol table, 0x53FFNN00 for the schema parser) and kind: Scope for
// kind 33 (entry mask 0x1000), Scope43 for kind 43 (entry mask 0x10000).
// The scope writes the entry record at once and the exit record, with the
// code stored in rc, when it ends. SCHEMA_DEBUG writes an ordinary-level
// debug text (also to the debug log) and evaluates its arguments only
// while debug tracing is on. The build defines WEV_SCHEMA_HAVE_TRACE when
// the trace libraries are part of the tree; without them nothing is
// recorded.
#ifndef WEV_SCHEMA_TRACE_SCOPE_H
#define WEV_SCHEMA_TRACE_SCOPE_H

#ifdef WEV_SCHEMA_HAVE_TRACE
#include "trace/include/traceapi.h"
#endif

namespace schematrace {

inline constexpr unsigned long kDebugLevel = 0xC8010000UL;
inline constexpr unsigned long kDebugWord = 0x03400000UL;
inline constexpr unsigned kDebugBit = 0x4000000U;

#ifdef WEV_SCHEMA_HAVE_TRACE
template <unsigned long Id> using Scope = ldtr_function_local<Id, 33, 0x1000>;
template <unsigned long Id> using Scope43 = ldtr_function_local<Id, 43, 0x10000>;
#else
// Keeps the exit value so that the code reads the same.
template <unsigned long Id, unsigned long Kind> struct NoScope {
  explicit NoScope(const void *obj = nullptr) : object(obj) {}
  long rc = 0;
  const void *object;
  static constexpr unsigned long traceId() { return Id; }
};
template <unsigned long Id> using Scope = NoScope<Id, 33>;
template <unsigned long Id> using Scope43 = NoScope<Id, 43>;
#endif

} // namespace schematrace

#ifdef WEV_SCHEMA_HAVE_TRACE
#define SCHEMA_DEBUG(scope, ...)                                                                 \
  do {                                                                                           \
    if (trcEventsOn(schematrace::kDebugBit))                                                     \
      ldtr_formater_local((scope).traceId(), schematrace::kDebugWord, (scope).object)           \
          .debug(schematrace::kDebugLevel, __VA_ARGS__);                                         \
  } while (0)
// The same for code without a scope of its own.
#define SCHEMA_DEBUG_GLOBAL(...)                                                                 \
  do {                                                                                           \
    if (trcEventsOn(schematrace::kDebugBit))                                                     \
      ldtr_formater_global(schematrace::kDebugWord).debug(schematrace::kDebugLevel, __VA_ARGS__); \
  } while (0)
#else
namespace schematrace {
// Checks the format and uses the arguments; records nothing.
__attribute__((format(printf, 1, 2))) inline void noDebug(const char *, ...) {}
} // namespace schematrace
#define SCHEMA_DEBUG(scope, ...)                                                                 \
  do {                                                                                           \
    (void)(scope);                                                                               \
    schematrace::noDebug(__VA_ARGS__);                                                           \
  } while (0)
#define SCHEMA_DEBUG_GLOBAL(...) schematrace::noDebug(__VA_ARGS__)
#endif

#endif
