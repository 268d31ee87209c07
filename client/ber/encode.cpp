// encode.cpp - the general BER encoder's primitives.
//
// Writes go either to the element's ptr (outer level) or, while sequences
// or sets are open, to the innermost open record's ptr; each record reserves
// room for its tag and a five-octet length in front of its contents, which
// the close fills in (moving the contents down under DER when the minimal
// length is shorter). Invariant: every record's first..ptr lies inside
// buf..end, and ptr of the element equals first of the outermost record.
// The buffer grows geometrically (at least doubling, in whole kilobytes),
// so encoding a large message costs linear time.
#include "client/ber/ber_internal.h"

#include <cstdlib>
#include <cstring>

using namespace dirclient::ber;

namespace {

Seqorset *innermost(BerElement *ber) { return static_cast<Seqorset *>(ber->sos); }

// Sequences nest, so their records form a stack: the outermost ones live in
// the element's own pool and only deeper ones are allocated.
Seqorset *newRecord(BerElement *ber) {
  size_t depth = 0;
  for (Seqorset *s = innermost(ber); s && depth < BER_SOS_POOL; s = s->next)
    ++depth;
  if (depth < BER_SOS_POOL) {
    Seqorset *s = &ber->sospool[depth];
    std::memset(s, 0, sizeof *s);
    return s;
  }
  return static_cast<Seqorset *>(std::calloc(1, sizeof(Seqorset)));
}

void freeRecord(BerElement *ber, Seqorset *s) {
  if (s < ber->sospool || s >= ber->sospool + BER_SOS_POOL)
    std::free(s);
}

char *writePos(BerElement *ber, int nosos) {
  Seqorset *s = innermost(ber);
  return (!nosos && s) ? s->ptr : ber->ptr;
}

void advance(BerElement *ber, int nosos, ber_len_t n) {
  Seqorset *s = innermost(ber);
  if (!nosos && s) {
    s->ptr += n;
    s->clen += n;
  } else {
    ber->ptr += n;
  }
}

// Makes room for n more bytes at the current write position.
int ensureRoom(BerElement *ber, int nosos, size_t n) {
  if (!ber->buf || static_cast<size_t>(ber->end - writePos(ber, nosos)) < n)
    return ber_realloc(ber, static_cast<ber_len_t>(n));
  return 0;
}

int putTagAt(char *p, ber_tag_t tag) {
  int n = ber_calc_taglen(tag);
  for (int i = 0; i < n; ++i)
    p[i] = static_cast<char>(tag >> (8 * (n - 1 - i)));
  return n;
}

// Writes a length: short form below 128, else 0x80 + n and n octets.
int putLenAt(char *p, ber_len_t len) {
  if (len < 128) {
    p[0] = static_cast<char>(len);
    return 1;
  }
  int n = ber_calc_lenlen(len) - 1;
  p[0] = static_cast<char>(0x80 + n);
  for (int i = 0; i < n; ++i)
    p[1 + i] = static_cast<char>(len >> (8 * (n - 1 - i)));
  return n + 1;
}

void putLen5At(char *p, ber_len_t len) {
  p[0] = static_cast<char>(0x84);
  p[1] = static_cast<char>(len >> 24);
  p[2] = static_cast<char>(len >> 16);
  p[3] = static_cast<char>(len >> 8);
  p[4] = static_cast<char>(len);
}

// Writes tag, length and contents as one primitive element.
int putPrimitive(BerElement *ber, ber_tag_t tag, const char *contents, ber_len_t len) {
  int taglen = ber_calc_taglen(tag);
  int lenlen = ber_calc_lenlen(len);
  size_t total = static_cast<size_t>(taglen) + lenlen + len;
  if (ensureRoom(ber, 0, total) != 0)
    return -1;
  char *p = writePos(ber, 0);
  p += putTagAt(p, tag);
  p += putLenAt(p, len);
  if (len)
    std::memcpy(p, contents, len);
  advance(ber, 0, static_cast<ber_len_t>(total));
  return static_cast<int>(total);
}

int putInteger(BerElement *ber, int num, ber_tag_t tag) {
  unsigned char octets[4];
  uint32_t u = static_cast<uint32_t>(num);
  for (int i = 0; i < 4; ++i)
    octets[i] = static_cast<unsigned char>(u >> (8 * (3 - i)));
  int skip = 0;
  // Drop leading sign octets while the next octet still carries the sign.
  unsigned char sign = num < 0 ? 0xFF : 0x00;
  while (skip < 3 && octets[skip] == sign && ((octets[skip + 1] & 0x80) == (sign & 0x80)))
    ++skip;
  return putPrimitive(ber, tag, reinterpret_cast<char *>(octets + skip),
                      static_cast<ber_len_t>(4 - skip));
}

int startSeqOrSet(BerElement *ber, ber_tag_t tag) {
  int taglen = ber_calc_taglen(tag);
  if (ensureRoom(ber, 0, static_cast<size_t>(taglen) + 5) != 0)
    return -1;
  Seqorset *s = newRecord(ber);
  if (!s)
    return -1;
  s->element = ber;
  s->tag = tag;
  s->first = writePos(ber, 0);
  s->ptr = s->first + taglen + 5;
  s->next = innermost(ber);
  ber->sos = s;
  return 0;
}

int putSeqOrSet(BerElement *ber) {
  Seqorset *s = innermost(ber);
  if (!s)
    return -1;
  ber_len_t len = s->clen;
  int taglen = ber_calc_taglen(s->tag);
  bool der = ber->options & LBER_USE_DER;
  int lenlen = der ? ber_calc_lenlen(len) : 5;
  char *p = s->first;
  putTagAt(p, s->tag);
  if (der) {
    putLenAt(p + taglen, len);
    if (lenlen != 5)
      std::memmove(p + taglen + lenlen, p + taglen + 5, len);
  } else {
    putLen5At(p + taglen, len);
  }
  ber_len_t total = static_cast<ber_len_t>(taglen + lenlen) + len;
  ber->sos = s->next;
  if (s->next) {
    s->next->ptr += total;
    s->next->clen += total;
  } else {
    ber->ptr += total;
  }
  freeRecord(ber, s);
  return static_cast<int>(total);
}

} // namespace

extern "C" {

int ber_calc_taglen(ber_tag_t tag) {
  if (tag & 0xFF000000u)
    return 4;
  if (tag & 0x00FF0000u)
    return 3;
  if (tag & 0x0000FF00u)
    return 2;
  return 1;
}

int ber_calc_lenlen(ber_len_t len) {
  if (len < 128)
    return 1;
  if (len < 256)
    return 2;
  if (len < 65536)
    return 3;
  if (len <= 0xFFFFFF)
    return 4;
  return 5;
}

int ber_realloc(BerElement *ber, ber_len_t len) {
  size_t have = ber->buf ? static_cast<size_t>(ber->end - ber->buf) : 0;
  size_t want = have + len;
  if (want < have * 2)
    want = have * 2;
  want = (want + 1023) / 1024 * 1024;
  if (want < 1024)
    want = 1024;
  if (want > 0xFFFFFFFFu)
    return -1;
  // Positions are kept as offsets across the move.
  size_t ptrOff = ber->buf ? static_cast<size_t>(ber->ptr - ber->buf) : 0;
  struct Offs {
    size_t first, ptr;
  };
  size_t depth = 0;
  for (Seqorset *s = innermost(ber); s; s = s->next)
    ++depth;
  Offs small[8];
  Offs *offs = depth <= 8 ? small : static_cast<Offs *>(std::malloc(depth * sizeof(Offs)));
  if (!offs)
    return -1;
  size_t i = 0;
  for (Seqorset *s = innermost(ber); s; s = s->next, ++i)
    offs[i] = {static_cast<size_t>(s->first - ber->buf), static_cast<size_t>(s->ptr - ber->buf)};
  char *nb = static_cast<char *>(std::realloc(ber->buf, want + 1));
  if (!nb) {
    if (offs != small)
      std::free(offs);
    return -1;
  }
  ber->ptr = nb + ptrOff;
  i = 0;
  for (Seqorset *s = innermost(ber); s; s = s->next, ++i) {
    s->first = nb + offs[i].first;
    s->ptr = nb + offs[i].ptr;
  }
  if (offs != small)
    std::free(offs);
  ber->buf = nb;
  ber->end = nb + want;
  return 0;
}

int ber_write(BerElement *ber, const char *bytes, ber_len_t len, int nosos) {
  if (ensureRoom(ber, nosos, len) != 0)
    return -1;
  if (len)
    std::memcpy(writePos(ber, nosos), bytes, len);
  advance(ber, nosos, len);
  return static_cast<int>(len);
}

int ber_put_tag(BerElement *ber, ber_tag_t tag, int nosos) {
  char tmp[4];
  int n = putTagAt(tmp, tag);
  return ber_write(ber, tmp, static_cast<ber_len_t>(n), nosos);
}

int ber_put_len(BerElement *ber, ber_len_t len, int nosos) {
  char tmp[5];
  int n = putLenAt(tmp, len);
  return ber_write(ber, tmp, static_cast<ber_len_t>(n), nosos);
}

int ber_put_int(BerElement *ber, int num, ber_tag_t tag) {
  return putInteger(ber, num, tag == LBER_DEFAULT ? LBER_INTEGER : tag);
}

int ber_put_enum(BerElement *ber, int num, ber_tag_t tag) {
  return putInteger(ber, num, tag == LBER_DEFAULT ? LBER_ENUMERATED : tag);
}

int ber_put_ostring_w(BerElement *ber, const char *bytes, ber_len_t len, ber_tag_t tag) {
  return putPrimitive(ber, tag == LBER_DEFAULT ? LBER_OCTETSTRING : tag, bytes, len);
}

int ber_put_ostring(BerElement *ber, const char *bytes, ber_len_t len, ber_tag_t tag) {
  if (len == 0 || !utf8Rule(ber))
    return ber_put_ostring_w(ber, bytes, len, tag);
  char *conv = nullptr;
  ber_len_t convLen = 0;
  if (translateOut(ber, bytes, len, &conv, &convLen) != 0)
    return -1;
  int rc = ber_put_ostring_w(ber, conv ? conv : bytes, conv ? convLen : len, tag);
  std::free(conv);
  return rc;
}

int ber_put_string(BerElement *ber, const char *text, ber_tag_t tag) {
  return ber_put_ostring(ber, text, static_cast<ber_len_t>(std::strlen(text)), tag);
}

int ber_put_string_w(BerElement *ber, const char *text, ber_tag_t tag) {
  return ber_put_ostring_w(ber, text, static_cast<ber_len_t>(std::strlen(text)), tag);
}

int ber_put_bitstring(BerElement *ber, const char *bytes, ber_len_t bits, ber_tag_t tag) {
  ber_len_t n = (bits + 7) / 8;
  if (tag == LBER_DEFAULT)
    tag = LBER_BITSTRING;
  int taglen = ber_calc_taglen(tag);
  int lenlen = ber_calc_lenlen(n + 1);
  size_t total = static_cast<size_t>(taglen) + lenlen + 1 + n;
  if (ensureRoom(ber, 0, total) != 0)
    return -1;
  char *p = writePos(ber, 0);
  p += putTagAt(p, tag);
  p += putLenAt(p, n + 1);
  *p++ = static_cast<char>(8 * n - bits);
  if (n)
    std::memcpy(p, bytes, n);
  advance(ber, 0, static_cast<ber_len_t>(total));
  return static_cast<int>(total);
}

int ber_put_null(BerElement *ber, ber_tag_t tag) {
  return putPrimitive(ber, tag == LBER_DEFAULT ? LBER_NULL : tag, nullptr, 0);
}

int ber_put_boolean(BerElement *ber, int value, ber_tag_t tag) {
  char v = value ? static_cast<char>(0xFF) : 0;
  return putPrimitive(ber, tag == LBER_DEFAULT ? LBER_BOOLEAN : tag, &v, 1);
}

int ber_start_seq(BerElement *ber, ber_tag_t tag) {
  return startSeqOrSet(ber, tag == LBER_DEFAULT ? LBER_SEQUENCE : tag);
}

int ber_start_set(BerElement *ber, ber_tag_t tag) {
  return startSeqOrSet(ber, tag == LBER_DEFAULT ? LBER_SET : tag);
}

int ber_put_seq(BerElement *ber) { return putSeqOrSet(ber); }

int ber_put_set(BerElement *ber) { return putSeqOrSet(ber); }

} // extern "C"
