/*
 * ident.cpp - qx7QuoteIdentifier, the one checked way to put a name into
 * SQL text (see sqlcli.h).
 */
#include <cstring>

#include "platform/qx7/include/sqlcli.h"

namespace {
// ASCII only, whatever the process's locale.
bool letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool digit(unsigned char c) { return c >= '0' && c <= '9'; }
}  // namespace

extern "C" int qx7QuoteIdentifier(const char* name, char* out, int outSize) {
  if (!name || !out) return -1;
  size_t n = strlen(name);
  if (n == 0 || n > 128) return -1;
  if (!letter(static_cast<unsigned char>(name[0]))) return -1;
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (!letter(c) && !digit(c)) return -1;
  }
  if (outSize < 0 || static_cast<size_t>(outSize) < n + 3) return -1;
  out[0] = '"';
  for (size_t i = 0; i < n; ++i) out[i + 1] = name[i] >= 'a' && name[i] <= 'z' ? static_cast<char>(name[i] - 32) : name[i];
  out[n + 1] = '"';
  out[n + 2] = 0;
  return static_cast<int>(n + 2);
}
