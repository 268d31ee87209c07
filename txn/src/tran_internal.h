// tran_internal.h - what the two modules of libtxn share: trace words and
// levels, and the calling thread's own copy of the texts it recorded.
#ifndef WEV_TXN_SRC_TRAN_INTERNAL_H
#define WEV_TXN_SRC_TRAN_INTERNAL_H

#include <stdarg.h>

#include <string>

#include "trace/include/traceapi.h"

namespace txn {

inline constexpr unsigned long kErrorLevel = 0xC8110000UL;
inline constexpr unsigned long kDebugWord = 0x03400000UL;
inline constexpr unsigned long kDebugEvents = 0x4000000UL;

// The last error text the calling thread recorded, and whether it recorded
// one since it last cleared it.
struct ThreadText {
  std::string text;
  bool set = false;
};
ThreadText& threadText();

// The scope of a traced function whose entry record carries its argument
// formatted with a text: Kind 33 (API level, entry mask 0x1000) or 43
// (function level, entry mask 0x10000). The exit record carries rc.
template <unsigned long Id, unsigned long Kind>
class ArgScope {
 public:
  static constexpr unsigned long kMask = Kind == 33 ? 0x1000UL : 0x10000UL;
  ArgScope(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    if (!trcEventsOn(kMask)) return;
    va_list args;
    va_start(args, fmt);
    ldtr_write(0x03000000UL | ((Kind - 1) << 16), Id, nullptr, fmt, args);
    va_end(args);
  }
  ~ArgScope() {
    if (trcEventsOn(kMask | (kMask << 1))) ldtr_exit_errcode(Id, Kind, kMask, rc, nullptr);
  }
  ArgScope(const ArgScope&) = delete;
  ArgScope& operator=(const ArgScope&) = delete;
  static constexpr unsigned long traceId() { return Id; }
  long rc = 0;
};

}  // namespace txn

#define TXN_DEBUG_AT(id, level, ...)                                                \
  do {                                                                              \
    if (trcEventsOn(txn::kDebugEvents))                                             \
      ldtr_formater_local((id), txn::kDebugWord, nullptr).debug((level), __VA_ARGS__); \
  } while (0)
#define TXN_DEBUG(id, ...) TXN_DEBUG_AT(id, txn::kErrorLevel, __VA_ARGS__)

#endif
