// bridge_frame.cpp - the shared parts of the natives.
#include "admin/bridge/bridge_frame.h"

#include <cstring>

#include "support/include/strfmt.h"

namespace confbridge {

bool copyWhole(char* dst, size_t size, const char* src) {
  memset(dst, 0, size);
  if (wev_strlcpy(dst, src, size) >= size) {
    memset(dst, 0, size);
    return false;
  }
  return true;
}

}  // namespace confbridge
