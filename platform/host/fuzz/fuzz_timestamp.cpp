// Fuzz target: time value parsing of arbitrary text.
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "platform/host/include/srvutil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string s(reinterpret_cast<const char*>(data), size);
  int rc = 0;
  free(str2timestamp(s.c_str(), 0x80, &rc));
  free(str2timestamp(s.c_str(), 0x100, &rc));
  int_str_check(s.c_str());
  return 0;
}
