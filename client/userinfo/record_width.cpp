// record_width.cpp - recognising and reading the two record widths of the
// user-information file (four-byte lengths, and the eight-byte lengths of
// files written by earlier 64-bit builds, of which only the low four bytes
// count).
//
// Every skip reads the bytes it passes, so a file cut short is recognised
// as damaged rather than taken for a valid one that ends early.
#include "client/include/ldap_userinfo.h"

#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kDamaged = 21;

bool readBytes(FILE *f, unsigned char *p, size_t n) { return std::fread(p, 1, n, f) == n; }

bool skipBytes(FILE *f, size_t n) {
  unsigned char scratch[512];
  while (n > 0) {
    size_t step = n < sizeof scratch ? n : sizeof scratch;
    if (!readBytes(f, scratch, step))
      return false;
    n -= step;
  }
  return true;
}

bool readLength(FILE *f, unsigned int *len) {
  unsigned char b[4];
  if (!readBytes(f, b, 4))
    return false;
  *len = unsigned(b[0]) << 24 | unsigned(b[1]) << 16 | unsigned(b[2]) << 8 | b[3];
  return true;
}

bool atEnd(FILE *f) {
  int c = std::fgetc(f);
  if (c == EOF)
    return true;
  std::ungetc(c, f);
  return false;
}

} // namespace

extern "C" {

int is_32bit_UserInfoRecord(FILE *file) {
  if (!file)
    return 0;
  unsigned char nameLen;
  if (!readBytes(file, &nameLen, 1))
    return std::feof(file) ? 1 : 0;
  if (!skipBytes(file, nameLen))
    return 0;
  for (int i = 0; i < 3; ++i) {
    unsigned char presence;
    if (!readBytes(file, &presence, 1))
      return 0;
    if (presence == 0)
      continue;
    if (presence != 1)
      return 0;
    unsigned int len;
    if (!readLength(file, &len))
      return 0;
    if (len != 0 && (len > USERINFO_MAX_VALUE || !skipBytes(file, len)))
      return 0;
  }
  return 1;
}

int is_32bit_UserInfoFile(FILE *file) {
  if (!file)
    return 0;
  int result = 1;
  while (result == 1 && !atEnd(file))
    result = is_32bit_UserInfoRecord(file);
  std::clearerr(file);
  if (std::fseek(file, 0, SEEK_SET) != 0)
    return 0;
  return result;
}

int readUserInfoValue(FILE *file, int four_byte, unsigned int *length, char **value) {
  if (!file || !length || !value)
    return 89;
  unsigned char presence;
  if (!readBytes(file, &presence, 1))
    return kDamaged;
  if (presence == 0)
    return 0;
  if (presence != 1)
    return kDamaged;
  unsigned int len;
  if (!four_byte && !skipBytes(file, 4))
    return kDamaged;
  if (!readLength(file, &len))
    return kDamaged;
  *length = len;
  if (len > USERINFO_MAX_VALUE)
    return kDamaged;
  char *v = static_cast<char *>(std::calloc(len + 1u, 1));
  if (!v)
    return 90;
  *value = v;
  if (len && !readBytes(file, reinterpret_cast<unsigned char *>(v), len))
    return kDamaged;
  return 0;
}

} // extern "C"
