// cmd_trace.h - the debug lines of libcmdtools: written through the
// process-wide trace formatter while the trace's debug bit is on.
#ifndef WEV_ADMIN_CMDTOOLS_CMD_TRACE_H
#define WEV_ADMIN_CMDTOOLS_CMD_TRACE_H

#include "trace/include/traceapi.h"
#include "trace/include/trcbuf.h"

namespace wevcmd {
inline constexpr unsigned kDebugLevel = 0xC8010000u;
inline constexpr unsigned long kDebugWord = 0x03400000UL;
// The catalog of the tool library.
inline constexpr int kCatalog = 29;
} // namespace wevcmd

#define CT_DEBUG(...)                                                                        \
  do {                                                                                       \
    if (trcEventsOn(0x4000000))                                                              \
      ldtr_formater_global(wevcmd::kDebugWord).debug(wevcmd::kDebugLevel, __VA_ARGS__);     \
  } while (0)

#endif
