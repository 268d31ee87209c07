// fast_encode.cpp - the fast encoder's primitives.
//
// One-octet tags (the low byte of the tag), integers in one octet for 0-127
// and four otherwise, octet strings with a one-octet length below 128 and
// 0x84 plus four octets from there, and sequences whose four length octets
// are back-patched at a remembered offset when they close, so nothing is
// ever moved. Each primitive makes sure that what it writes ends strictly
// before end, growing the buffer first.
#include "client/ber/ber_internal.h"

#include <cstdlib>
#include <cstring>

using namespace dirclient::ber;

namespace {

// Appends BER values at ptr, growing the buffer as needed. Each primitive that appends calls room
// before it reads ptr, since fber_extend may move the buffer and reset buf, ptr and end.
// fber_start_seqorset pushes an offset on the element's stack and fber_put_seqorset pops it, so
// the calls must pair up, innermost first. When growth fails the primitive returns -1 with ptr
// unmoved.
inline int room(BerElement *ber, size_t n) {
  if (static_cast<size_t>(ber->end - ber->ptr) <= n)
    return fber_extend(ber, static_cast<ber_len_t>(n + 1));
  return 0;
}

// Most significant octet first, the order BER needs: 200 becomes 00 00 00 C8.
inline void put4(char *p, uint32_t v) {
  p[0] = static_cast<char>(v >> 24);
  p[1] = static_cast<char>(v >> 16);
  p[2] = static_cast<char>(v >> 8);
  p[3] = static_cast<char>(v);
}

inline FastStack *stack(BerElement *ber) { return static_cast<FastStack *>(ber->sos); }

} // namespace

extern "C" {

int fber_put_int_or_enum(BerElement *ber, int value, ber_tag_t tag, ber_tag_t deftag) {
  if (tag == LBER_DEFAULT)
    tag = deftag;
  // Six octets cover the longer form, so one check serves both branches.
  if (room(ber, 6) != 0)
    return -1;
  char *p = ber->ptr;
  p[0] = static_cast<char>(tag);
  // A single octet of 128 or more would read as negative, so 200 takes four octets; so does -1, as
  // FF FF FF FF.
  if (value >= 0 && value <= 127) {
    p[1] = 0x01;
    p[2] = static_cast<char>(value);
    ber->ptr += 3;
  } else {
    p[1] = 0x04;
    put4(p + 2, static_cast<uint32_t>(value));
    ber->ptr += 6;
  }
  return 0;
}

int fber_put_ostring_INTERNAL(BerElement *ber, const char *bytes, ber_len_t len, ber_tag_t tag,
                              int translate) {
  if (tag == LBER_DEFAULT)
    tag = LBER_OCTETSTRING;
  char *conv = nullptr;
  if (translate && len > 0 && utf8Rule(ber)) {
    ber_len_t convLen = 0;
    if (translateOut(ber, bytes, len, &conv, &convLen) != 0)
      return -1;
    if (conv) {
      bytes = conv;
      len = convLen;
    }
  }
  // Chosen after translation, which can change len.
  size_t lenlen = len < 128 ? 1 : 5;
  int rc = -1;
  if (room(ber, 1 + lenlen + len) == 0) {
    char *p = ber->ptr;
    *p++ = static_cast<char>(tag);
    if (len < 128) {
      *p++ = static_cast<char>(len);
    } else {
      *p++ = static_cast<char>(0x84);
      put4(p, len);
      p += 4;
    }
    if (len)
      std::memcpy(p, bytes, len);
    ber->ptr = p + len;
    rc = 0;
  }
  // Reached whether or not room succeeded, so a converted copy is released either way.
  std::free(conv);
  return rc;
}

int fber_put_ostring(BerElement *ber, const char *bytes, ber_len_t len, ber_tag_t tag) {
  return fber_put_ostring_INTERNAL(ber, bytes, len, tag, 1);
}

int fber_put_ostring_w(BerElement *ber, const char *bytes, ber_len_t len, ber_tag_t tag) {
  return fber_put_ostring_INTERNAL(ber, bytes, len, tag, 0);
}

int fber_put_bitstring(BerElement *ber, const char *bytes, ber_len_t bits, ber_tag_t tag) {
  if (tag == LBER_DEFAULT)
    tag = LBER_BITSTRING;
  ber_len_t n = (bits + 7) / 8;
  // The length also counts the unused-bits octet, so the short form ends at n = 126. For 10 bits,
  // n is 2, the length 3 and the unused count 16 - 10 = 6.
  size_t lenlen = n < 127 ? 1 : 5;
  if (room(ber, 1 + lenlen + 1 + n) != 0)
    return -1;
  char *p = ber->ptr;
  *p++ = static_cast<char>(tag);
  if (n < 127) {
    *p++ = static_cast<char>(n + 1);
  } else {
    *p++ = static_cast<char>(0x84);
    put4(p, n + 1);
    p += 4;
  }
  *p++ = static_cast<char>(8 * n - bits);
  if (n)
    std::memcpy(p, bytes, n);
  ber->ptr = p + n;
  return 0;
}

int fber_put_null(BerElement *ber, ber_tag_t tag) {
  if (room(ber, 2) != 0)
    return -1;
  ber->ptr[0] = static_cast<char>(tag == LBER_DEFAULT ? LBER_NULL : tag);
  ber->ptr[1] = 0;
  ber->ptr += 2;
  return 0;
}

int fber_put_boolean(BerElement *ber, int value, ber_tag_t tag) {
  if (room(ber, 3) != 0)
    return -1;
  ber->ptr[0] = static_cast<char>(tag == LBER_DEFAULT ? LBER_BOOLEAN : tag);
  ber->ptr[1] = 0x01;
  ber->ptr[2] = value ? static_cast<char>(0xFF) : 0;
  ber->ptr += 3;
  return 0;
}

int fber_start_seqorset(BerElement *ber, ber_tag_t tag, ber_tag_t deftag) {
  FastStack *st = stack(ber);
  if (st->count >= FBER_MAX_SEQUENCES)
    return -1;
  if (room(ber, 6) != 0)
    return -1;
  ber->ptr[0] = static_cast<char>(tag == LBER_DEFAULT ? deftag : tag);
  ber->ptr[1] = static_cast<char>(0x84);
  // The length octets stay unset until the close. A sequence begun at offset 10 records 12, and
  // its contents start at 16.
  st->offset[st->count++] = static_cast<uint32_t>(ber->ptr + 2 - ber->buf);
  ber->ptr += 6;
  return 0;
}

int fber_put_seqorset(BerElement *ber) {
  FastStack *st = stack(ber);
  if (st->count == 0)
    return -1;
  uint32_t off = st->offset[--st->count];
  char *lenAt = ber->buf + off;
  // With the length at offset 12 and ptr at 30, the contents are 30 - 16 = 14 octets; an empty
  // sequence gets 0.
  put4(lenAt, static_cast<uint32_t>(ber->ptr - (lenAt + 4)));
  return 0;
}

} // extern "C"
