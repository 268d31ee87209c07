// digest_trace.h - the trace scopes and debug lines of the DIGEST-MD5
// mechanism's codec and digest functions.
#ifndef PLUGINS_DIGEST_DIGEST_TRACE_H
#define PLUGINS_DIGEST_DIGEST_TRACE_H

#include "support/include/debuglog.h"
#include "trace/include/traceapi.h"

namespace digest {

inline constexpr unsigned long kDebugWord = 0x03400000UL;
inline constexpr unsigned long kDebugLevel = LDAP_DEBUG_LEVEL_TRACE;

// An internal function's scope: identifier 0x4E0Dnn00.
template <unsigned long Id>
using Scope = ldtr_function_local<Id, 43, 0x10000>;

}  // namespace digest

#define DIGEST_DEBUG(scope, ...) \
  ldtr_formater_local((scope).traceId(), digest::kDebugWord, nullptr).debug(digest::kDebugLevel, __VA_ARGS__)

#endif
