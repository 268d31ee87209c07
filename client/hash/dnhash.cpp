// dnhash.cpp - partition number of a DN below a partition base.
//
// The hash is the ELF hash over the bytes taken as signed values, so bytes
// from 0x80 up add their sign-extended value; this is part of the stored
// data's layout and must not change. The comparisons are exact byte
// comparisons of normalised DNs; a backslash-escaped comma is not treated as
// an escape, again because distributed data already depends on it.
#include "client/include/dnhash.h"

#include <strings.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int get_hash_value(const char *text, int n) {
  if (!text || n < 1)
    return -1;
  uint32_t h = 0;
  for (const char *p = text; *p; ++p) {
    int32_t byte = static_cast<signed char>(*p);
    h = h * 16 + static_cast<uint32_t>(byte);
    uint32_t g = h & 0xF0000000u;
    if (g)
      h ^= g >> 24;
    h &= ~g;
  }
  return static_cast<int>((h % 5009u) % static_cast<uint32_t>(n) + 1);
}

extern "C" char *get_hash_rdn(const char *dn, const char *base) {
  if (!dn || !base)
    return nullptr;
  size_t dnLen = std::strlen(dn), baseLen = std::strlen(base);
  if (dnLen <= baseLen)
    return nullptr;
  size_t off = dnLen - baseLen;
  if (std::strcmp(dn + off, base) != 0 || dn[off - 1] != ',')
    return nullptr;
  if (off < 2)
    return nullptr; // nothing left of the comma
  size_t last = off - 2, start = 0;
  for (size_t i = last; i >= 1; --i) {
    if (dn[i] == ',') {
      start = i + 1;
      break;
    }
  }
  if (start > last)
    return nullptr; // empty RDN between two commas
  size_t len = last - start + 1;
  char *rdn = static_cast<char *>(std::calloc(len + 1, 1));
  if (rdn)
    std::memcpy(rdn, dn + start, len);
  return rdn;
}

extern "C" int get_hash_value_from_dn(const char *dn, const char *base, int n) {
  if (!dn || !base || n < 1)
    return -1;
  if (strcasecmp(dn, base) == 0)
    return 1;
  char *rdn = get_hash_rdn(dn, base);
  if (!rdn)
    return -1;
  int v = get_hash_value(rdn, n);
  std::free(rdn);
  return v;
}
