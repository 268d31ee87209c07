// inst_trace.h - the trace points of libinstance, in one place.
//
// Every traced operation opens one scope for its whole run, named by its
// identifier 0x43FFNN00 (0x43 this library, FF the source: 01 the
// repository, its paths and processes, 02 the boot-time entries) and its
// exit kind, 33 for most and 43 for the inner helpers. Debug texts are
// formatted only while the trace's debug bit is on.
#ifndef WEV_ADMIN_INSTANCE_INST_TRACE_H
#define WEV_ADMIN_INSTANCE_INST_TRACE_H

#include "trace/include/traceapi.h"
#include "trace/include/trcbuf.h"

namespace wevinst {
inline constexpr unsigned kDebugLevel = 0xC8010000u;
inline constexpr unsigned long kDebugWord = 0x03400000UL;
} // namespace wevinst

#define IU_TRACE(id) ldtr_function_local<(id), 33, 0x1000> iuScope(this)
#define IU_TRACE43(id) ldtr_function_local<(id), 43, 0x10000> iuScope(this)
#define IU_TRACE_FREE(id) ldtr_function_local<(id), 33, 0x1000> iuScope(nullptr)
#define IU_RETURN(v) return static_cast<int>(iuScope.rc = (v))
#define IU_DEBUG(...)                                                                        \
  do {                                                                                       \
    if (trcEventsOn(0x4000000))                                                              \
      ldtr_formater_local(iuScope.traceId(), wevinst::kDebugWord, iuScope.object)            \
          .debug(wevinst::kDebugLevel, __VA_ARGS__);                                         \
  } while (0)
// The constructor's texts go through the process-wide formatter.
#define IU_DEBUG_GLOBAL(...)                                                                 \
  do {                                                                                       \
    if (trcEventsOn(0x4000000))                                                              \
      ldtr_formater_global(wevinst::kDebugWord).debug(wevinst::kDebugLevel, __VA_ARGS__);    \
  } while (0)

#endif
