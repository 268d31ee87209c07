// pxy_trace.h - the trace points of the proxy back end's methods.
//
// PXY_SCOPE opens the method's trace scope (identifier 0x61FFNN00: the
// proxy's component, source-file number FF, function number NN), which
// writes the entry and exit records when C++ method tracing (0x10000) is on.
// PXY_DATA adds the scope's data record; PXY_DEBUG writes a debug text at a
// level 0xC8NN0000 to the trace and the debug log. Neither evaluates its
// arguments unless its bit of the event mask is set.
#ifndef WEV_PROXY_PIPELINE_PXY_TRACE_H
#define WEV_PROXY_PIPELINE_PXY_TRACE_H

#include "trace/include/traceapi.h"

namespace ProxyBackend {
namespace trace {
constexpr unsigned long kMethodMask = 0x10000;
constexpr unsigned long kDebugMask = 0x4000000;
constexpr unsigned long kDataWord = 0x032C0000;   // data record of a method scope
constexpr unsigned long kDebugWord = 0x03400000;  // debug text record
}  // namespace trace
}  // namespace ProxyBackend

#define PXY_SCOPE(id, obj) ldtr_function_local<(id), 43, ProxyBackend::trace::kMethodMask> pxyScope(obj)

#define PXY_DATA(...)                                                                                   \
  do {                                                                                                  \
    if (trcEventsOn(ProxyBackend::trace::kMethodMask))                                                  \
      ldtr_formater_local(pxyScope.traceId(), ProxyBackend::trace::kDataWord, pxyScope.object)(__VA_ARGS__); \
  } while (0)

#define PXY_DEBUG(level, ...)                                                                          \
  do {                                                                                                 \
    if (trcEventsOn(ProxyBackend::trace::kDebugMask))                                                  \
      ldtr_formater_local(pxyScope.traceId(), ProxyBackend::trace::kDebugWord, pxyScope.object)        \
          .debug((level), __VA_ARGS__);                                                                \
  } while (0)

#endif  // WEV_PROXY_PIPELINE_PXY_TRACE_H
