// tran_internal.h - what the two modules of libtxn share: trace words and
// levels, and the calling thread's own copy of the texts it recorded.
#ifndef WEV_TXN_SRC_TRAN_INTERNAL_H
#define WEV_TXN_SRC_TRAN_INTERNAL_H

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

}  // namespace txn

#define TXN_DEBUG(id, ...)                                                                   \
  do {                                                                                       \
    if (trcEventsOn(txn::kDebugEvents))                                                      \
      ldtr_formater_local((id), txn::kDebugWord, nullptr).debug(txn::kErrorLevel, __VA_ARGS__); \
  } while (0)

#endif
