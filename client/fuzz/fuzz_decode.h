// fuzz_decode.h - the decoding walks the fuzz targets run over arbitrary
// bytes: the format letters of LDAP messages and a descent through nested
// elements with every primitive reader. Every output is freed, so leaks and
// out-of-bounds reads show under the sanitizers.
#ifndef WEV_CLIENT_FUZZ_DECODE_H
#define WEV_CLIENT_FUZZ_DECODE_H

#include "client/include/ber.h"

#include <cstdlib>

namespace fuzzdecode {

inline void freeTexts(char **v) {
  if (!v)
    return;
  for (char **p = v; *p; ++p)
    std::free(*p);
  std::free(v);
}

using ScanFn = ber_tag_t (*)(BerElement *, const char *, ...);

// Decodes as one LDAP message of the kind chosen by sel.
inline void scanMessage(BerElement *ber, ScanFn scan, unsigned sel) {
  long id = 0, a = 0, b = 0, c = 0, d = 0;
  int flag = 0;
  ber_tag_t tag = 0;
  ber_len_t len = 0;
  char *s1 = nullptr, *s2 = nullptr, *s3 = nullptr, **v = nullptr, *bits = nullptr;
  berval o{}, *ov = nullptr, **vv = nullptr;
  switch (sel % 8) {
  case 0: // result
    scan(ber, "{iTeaa}", &id, &tag, &a, &s1, &s2);
    break;
  case 1: // search request
    scan(ber, "{i{aeeiib{aa}{v}}}", &id, &s1, &a, &b, &c, &d, &flag, &s2, &s3, &v);
    break;
  case 2: // search entry
    scan(ber, "{iTa{{a[V]}}}", &id, &tag, &s1, &s2, &vv);
    break;
  case 3: // bind request
    scan(ber, "{i{iato}}", &id, &a, &s1, &tag, &o);
    break;
  case 4: // extended response with optional parts
    scan(ber, "{ilxOBn}", &id, &len, &ov, &bits, &len);
    break;
  case 5:
    scan(ber, "{tT[v]}", &tag, &tag, &v);
    break;
  case 6:
    scan(ber, "{bei{V}s}", &flag, &a, &b, &vv, o.bv_val, &len);
    break;
  default: {
    char buf[16];
    len = sizeof buf;
    scan(ber, "{sO}", buf, &len, &ov);
    break;
  }
  }
  std::free(s1);
  std::free(s2);
  std::free(s3);
  std::free(bits);
  std::free(o.bv_val);
  freeTexts(v);
  ber_bvfree(ov);
  ber_bvecfree(vv);
}

struct Readers {
  ber_tag_t (*peek)(BerElement *, ber_len_t *);
  ber_tag_t (*skip)(BerElement *, ber_len_t *);
  ber_tag_t (*getInt)(BerElement *, long *);
  ber_tag_t (*getStringa)(BerElement *, char **);
  ber_tag_t (*getStringal)(BerElement *, berval **);
  ber_tag_t (*getStringb)(BerElement *, char *, ber_len_t *);
  ber_tag_t (*getBits)(BerElement *, char **, ber_len_t *);
  ber_tag_t (*getNull)(BerElement *);
};

// Walks nested elements, reading each primitive with every reader.
inline void descend(BerElement *ber, const Readers &r, int depth) {
  while (ber->ptr < ber->end && depth < 64) {
    ber_len_t len = 0;
    ber_tag_t tag = r.peek(ber, &len);
    if (tag == LBER_DEFAULT)
      return;
    if (tag & 0x20) {
      r.skip(ber, &len);
      char *keep = ber->end;
      char *stop = ber->ptr + len;
      ber->end = stop;
      descend(ber, r, depth + 1);
      ber->end = keep;
      ber->ptr = stop;
      continue;
    }
    char *start = ber->ptr;
    long n;
    r.getInt(ber, &n);
    ber->ptr = start;
    char *s = nullptr;
    if (r.getStringa(ber, &s) != LBER_DEFAULT)
      std::free(s);
    ber->ptr = start;
    berval *bv = nullptr;
    if (r.getStringal(ber, &bv) != LBER_DEFAULT)
      ber_bvfree(bv);
    ber->ptr = start;
    char buf[8];
    ber_len_t size = sizeof buf;
    r.getStringb(ber, buf, &size);
    ber->ptr = start;
    char *bits = nullptr;
    ber_len_t nbits;
    if (r.getBits(ber, &bits, &nbits) != LBER_DEFAULT)
      std::free(bits);
    ber->ptr = start;
    r.getNull(ber);
    ber->ptr = start;
    if (r.skip(ber, &len) == LBER_DEFAULT)
      return;
    ber->ptr += len;
  }
}

const Readers kGeneral = {ber_peek_tag,      ber_skip_tag,       ber_get_int,
                          ber_get_stringa,   ber_get_stringal,   ber_get_stringb,
                          ber_get_bitstringa, ber_get_null};
const Readers kFast = {fber_peek_tag,      fber_skip_tag,       fber_get_int,
                       fber_get_stringa,   fber_get_stringal,   fber_get_stringb,
                       fber_get_bitstringa, fber_get_null};

} // namespace fuzzdecode

#endif
