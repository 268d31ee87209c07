// Fuzz target: the user-information file reader over arbitrary file
// contents, in the width the file is recognised as.
#include "client/include/ldap_userinfo.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FILE *f = fmemopen(const_cast<uint8_t *>(data), size, "rb");
  if (!f)
    return 0;
  int four = is_32bit_UserInfoFile(f);
  for (int rec = 0; rec < 1000; ++rec) {
    int nl = std::fgetc(f);
    if (nl == EOF || std::fseek(f, nl, SEEK_CUR) != 0)
      break;
    bool bad = false;
    for (int i = 0; i < 3 && !bad; ++i) {
      unsigned int len = 0;
      char *v = nullptr;
      bad = readUserInfoValue(f, four, &len, &v) != 0;
      std::free(v);
    }
    if (bad)
      break;
  }
  std::fclose(f);
  return 0;
}
