// fast_format.cpp - fber_printf and fber_scanf: the format walks of
// format_walk.h over the fast codec's primitives.
#include "client/ber/format_walk.h"

#include <cstdarg>

using namespace dirclient::ber;

namespace {

template <bool Translate> struct FastWriter {
  static int putInt(BerElement *b, int v, ber_tag_t t) {
    return fber_put_int_or_enum(b, v, t, LBER_INTEGER);
  }
  static int putEnum(BerElement *b, int v, ber_tag_t t) {
    return fber_put_int_or_enum(b, v, t, LBER_ENUMERATED);
  }
  static int putBool(BerElement *b, int v, ber_tag_t t) { return fber_put_boolean(b, v, t); }
  static int putNull(BerElement *b, ber_tag_t t) { return fber_put_null(b, t); }
  static int putOstring(BerElement *b, const char *s, ber_len_t n, ber_tag_t t) {
    return fber_put_ostring_INTERNAL(b, s, n, t, Translate);
  }
  static int putBits(BerElement *b, const char *s, ber_len_t n, ber_tag_t t) {
    return fber_put_bitstring(b, s, n, t);
  }
  static int startSeq(BerElement *b, ber_tag_t t) {
    return fber_start_seqorset(b, t, LBER_SEQUENCE);
  }
  static int startSet(BerElement *b, ber_tag_t t) { return fber_start_seqorset(b, t, LBER_SET); }
  static int close(BerElement *b) { return fber_put_seqorset(b); }
};

struct FastReader {
  static constexpr bool fast = true;
  static ber_tag_t skipTag(BerElement *b, ber_len_t *l) { return fber_skip_tag(b, l); }
  static ber_tag_t peekTag(BerElement *b, ber_len_t *l) { return fber_peek_tag(b, l); }
  static ber_tag_t getInt(BerElement *b, long *v) { return fber_get_int(b, v); }
  static ber_tag_t getNull(BerElement *b) { return fber_get_null(b); }
  static ber_tag_t getStringa(BerElement *b, char **s, int tr) {
    return getStringaWith(b, fber_skip_tag, s, tr && utf8Rule(b));
  }
  static ber_tag_t getStringal(BerElement *b, struct berval **v, int tr) {
    return getStringalWith(b, fber_skip_tag, v, tr && utf8Rule(b));
  }
  static ber_tag_t getStringb(BerElement *b, char *s, ber_len_t *n, int tr) {
    return getStringbWith(b, fber_skip_tag, s, n, tr && utf8Rule(b));
  }
  static ber_tag_t getBits(BerElement *b, char **s, ber_len_t *n) {
    return fber_get_bitstringa(b, s, n);
  }
  static int skipElement(BerElement *b) { return fber_skip_element(b); }
};

} // namespace

namespace dirclient::ber {

int fastEncode(BerElement *ber, bool untranslated, const char *fmt, va_list ap) {
  if (!isFast(ber)) {
    // Writing nothing and reporting success would lose the request.
    CL_DEBUG(kLevelBer, "BerElement %p is not an FBER!!!\n", static_cast<void *>(ber));
    return -1;
  }
  int rc = (untranslated || passthrough(ber))
               ? walk::formatEncodeT<FastWriter<false>>(ber, fmt, ap)
               : walk::formatEncodeT<FastWriter<true>>(ber, fmt, ap);
  if (rc == -1)
    return -1;
  ber->len = static_cast<ber_len_t>(ber->ptr - ber->buf);
  return 0;
}

ber_tag_t fastDecode(BerElement *ber, bool translate, const char *fmt, va_list ap) {
  return walk::formatDecodeT<FastReader>(ber, translate, fmt, ap);
}

} // namespace dirclient::ber

extern "C" {

int fber_printf(BerElement *ber, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int rc = fastEncode(ber, false, fmt, ap);
  va_end(ap);
  return rc;
}

ber_tag_t fber_scanf(BerElement *ber, const char *fmt, ...) {
  if (berDebug()) {
    if (ber->ptr > ber->buf) {
      dirclient::debugLine(kLevelBer, "fber_scanf fmt (%s) offset=%ld length=%ld\n", fmt,
                           static_cast<long>(ber->ptr - ber->buf),
                           static_cast<long>(ber->end - ber->buf));
    } else {
      dirclient::debugLine(kLevelBer, "fber_scanf fmt (%s) ber:\n", fmt);
      fber_dump(ber, 1);
    }
  }
  va_list ap;
  va_start(ap, fmt);
  ber_tag_t rc = fastDecode(ber, !passthrough(ber), fmt, ap);
  va_end(ap);
  return rc;
}

} // extern "C"
