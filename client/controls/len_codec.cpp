// len_codec.cpp - the hand-written BER codec of lengths and integers that
// the paged-results and sort values are built and read with. It checks
// nothing: callers size their buffers with the getLength_ calls first.
#include "client/include/ldap_pagesort.h"

extern "C" {

int getLength_len(int len) {
  if (len < 128)
    return 1;
  if (len < 65536)
    return 3;
  if (len < 16777216)
    return 4;
  return 5;
}

void encode_len(unsigned char **out, int n, int len) {
  if (n == 1) {
    *(*out)++ = static_cast<unsigned char>(len);
    return;
  }
  *(*out)++ = static_cast<unsigned char>(0x80 + (n - 1));
  for (int i = n - 2; i >= 0; --i)
    *(*out)++ = static_cast<unsigned char>(static_cast<unsigned>(len) >> (8 * i));
}

int getLength_int(int value) {
  if (value >= -128 && value <= 127)
    return 1;
  if (value >= -32768 && value <= 32767)
    return 2;
  if (value >= -8388608 && value <= 8388607)
    return 3;
  return 4;
}

void encode_int(unsigned char **out, int n, int value) {
  if (n < 1 || n > 4)
    return;
  for (int i = n - 1; i >= 0; --i)
    *(*out)++ = static_cast<unsigned char>(static_cast<unsigned>(value) >> (8 * i));
}

int decode_len(unsigned char **in) {
  unsigned char first = *(*in)++;
  if (first < 0x80)
    return first;
  unsigned value = 0;
  for (int i = 0; i < (first & 0x7F); ++i)
    value = (value << 8) | *(*in)++;
  return static_cast<int>(value);
}

int decode_int(unsigned char **in, int n) {
  if (n <= 0)
    return 0;
  unsigned value = 0;
  for (int i = 0; i < n; ++i)
    value = (value << 8) | *(*in)++;
  return static_cast<int>(value);
}

} // extern "C"
