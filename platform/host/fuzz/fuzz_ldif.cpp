// Fuzz target: LDIF line splitting and entry parsing of arbitrary text.
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "platform/host/include/srvutil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string s(reinterpret_cast<const char*>(data), size);
  std::string line = s;
  char *t, *v;
  int len, url, b64;
  str_parse_line_v_or_bv(line.data(), &t, &v, &len, 1, &url, &b64);
  entry* e = str2entry(s.c_str(), 0, 0);
  if (e) {
    int n = 0;
    char* text = entry2str(e, &n, 0);
    entry* back = text ? str2entry(text, 0, 0) : nullptr;
    entry_free(back);
    free(text);
  }
  entry_free(e);
  return 0;
}
