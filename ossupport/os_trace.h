// os_trace.h - the trace points of the library's operations, in one place.
//
// Every traced operation opens one scope for its whole run, named by its
// identifier 0x3EMMNN00 (0x3E this library, MM the module, NN the
// operation) and its exit kind: 33 (entry mask 0x1000) for most, 43 (entry
// mask 0x10000) where an operation is an inner helper. The scope writes the
// entry record and, when it ends, the exit record with what OS_EXIT_RC last
// stored (0 unless the operation reports a status there). Debug texts go
// through the scope's formatter only while the trace's debug bit is on; the
// test comes before any argument is evaluated, and the formatter also hands
// the text to the debug log.
#ifndef WEV_OSSUPPORT_OS_TRACE_H
#define WEV_OSSUPPORT_OS_TRACE_H

#include "ossupport/os_support.h"
#include "trace/include/traceapi.h"
#include "trace/include/trcbuf.h"

namespace wevos {
inline constexpr unsigned kDebugLevel = 0xC8010000u;  // ordinary debug text
inline constexpr unsigned kErrorLevel = 0xC8110000u;  // error text
} // namespace wevos

#define OS_TRACE(id) ldtr_function_local<(id), 33, 0x1000> osScope(nullptr)
#define OS_TRACE43(id) ldtr_function_local<(id), 43, 0x10000> osScope(nullptr)
#define OS_EXIT_RC(v) (osScope.rc = (v))

#define OS_DEBUG(level, ...)                                                                 \
  do {                                                                                       \
    if (trcEventsOn(0x4000000))                                                              \
      ldtr_formater_local(osScope.traceId(), 0x03400000, nullptr).debug((level), __VA_ARGS__); \
  } while (0)

// Debug texts of code without a scope (the account look-ups).
#define OS_DEBUG_GLOBAL(level, ...)                                                          \
  do {                                                                                       \
    if (trcEventsOn(0x4000000))                                                              \
      ldtr_formater_global(0x03400000).debug((level), __VA_ARGS__);                          \
  } while (0)

// Plain debug lines of the modules that carry no trace at all (host
// look-ups): only the debug mask decides.
#define OS_PRINT_DEBUG(level, ...)                                                           \
  do {                                                                                       \
    if (read_ldap_debug())                                                                   \
      PrintDebug((level), __VA_ARGS__);                                                      \
  } while (0)

#endif
