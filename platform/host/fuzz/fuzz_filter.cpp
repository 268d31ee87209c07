// Fuzz target: filter parsing and evaluation of arbitrary text.
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "platform/host/include/srvutil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string s(reinterpret_cast<const char*>(data), size);
  filter* f = slapi_str2filter(s.c_str());
  if (f) {
    static entry* e = str2entry("dn: cn=a,o=b\ncn: a\nsn: abc def\nage: 7\n", 0, 0);
    test_filter(e, f);
  }
  filter_free(f);
  return 0;
}
