/*
 * status.cpp - the status record (see status.h).
 */
#include "platform/qx7/admin/src/status.h"

#include <cstdio>
#include <cstring>

namespace qx7adm {

void clearCa(sqlca* ca) {
  if (!ca) return;
  std::memset(ca, 0, sizeof *ca);
  std::memcpy(ca->sqlcaid, "SQLCA   ", 8);
  ca->sqlcabc = static_cast<int32_t>(sizeof *ca);
  std::memcpy(ca->sqlstate, "00000", 5);
}

// Fields not written here keep their earlier values, and sqlerrmc is not padded, so bytes past
// sqlerrml can belong to an older message. Read the tokens only up to that length.
int setCa(sqlca* ca, int code, const char* state, const std::string& tokens) {
  if (!ca) return code;
  ca->sqlcode = code;
  size_t n = tokens.size() < sizeof ca->sqlerrmc ? tokens.size() : sizeof ca->sqlerrmc;
  std::memcpy(ca->sqlerrmc, tokens.data(), n);
  ca->sqlerrml = static_cast<int16_t>(n);
  std::memcpy(ca->sqlerrp, "QX7ADM  ", 8);
  if (state && std::strlen(state) == 5) {
    std::memcpy(ca->sqlstate, state, 5);
  } else {
    // Keeps the last three digits of the code: -1026 gives QX026, -30082 gives QX082.
    char s[6];
    std::snprintf(s, sizeof s, "QX%03d", (code < 0 ? -code : code) % 1000);
    std::memcpy(ca->sqlstate, s, 5);
  }
  if (code > 0) ca->sqlwarn[0] = 'W';
  return code;
}

}  // namespace qx7adm
