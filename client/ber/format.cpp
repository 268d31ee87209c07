// format.cpp - ber_printf, ber_scanf and their untranslated twins: the
// format walks of format_walk.h over the general codec's primitives. A fast
// element is always written by the fast primitives (its sos field is the
// offset stack, not a record chain).
#include "client/ber/format_walk.h"

#include <cstdarg>

using namespace dirclient::ber;

namespace {

template <bool Translate> struct GeneralWriter {
  static int putInt(BerElement *b, int v, ber_tag_t t) { return ber_put_int(b, v, t); }
  static int putEnum(BerElement *b, int v, ber_tag_t t) { return ber_put_enum(b, v, t); }
  static int putBool(BerElement *b, int v, ber_tag_t t) { return ber_put_boolean(b, v, t); }
  static int putNull(BerElement *b, ber_tag_t t) { return ber_put_null(b, t); }
  static int putOstring(BerElement *b, const char *s, ber_len_t n, ber_tag_t t) {
    return Translate ? ber_put_ostring(b, s, n, t) : ber_put_ostring_w(b, s, n, t);
  }
  static int putBits(BerElement *b, const char *s, ber_len_t n, ber_tag_t t) {
    return ber_put_bitstring(b, s, n, t);
  }
  static int startSeq(BerElement *b, ber_tag_t t) { return ber_start_seq(b, t); }
  static int startSet(BerElement *b, ber_tag_t t) { return ber_start_set(b, t); }
  static int close(BerElement *b) { return ber_put_seq(b); }
};

struct GeneralReader {
  static constexpr bool fast = false;
  static ber_tag_t skipTag(BerElement *b, ber_len_t *l) { return ber_skip_tag(b, l); }
  static ber_tag_t peekTag(BerElement *b, ber_len_t *l) { return ber_peek_tag(b, l); }
  static ber_tag_t getInt(BerElement *b, long *v) { return ber_get_int(b, v); }
  static ber_tag_t getNull(BerElement *b) { return ber_get_null(b); }
  static ber_tag_t getStringa(BerElement *b, char **s, int tr) {
    return getStringaWith(b, ber_skip_tag, s, tr && utf8Rule(b));
  }
  static ber_tag_t getStringal(BerElement *b, struct berval **v, int tr) {
    return getStringalWith(b, ber_skip_tag, v, tr && utf8Rule(b));
  }
  static ber_tag_t getStringb(BerElement *b, char *s, ber_len_t *n, int tr) {
    return getStringbWith(b, ber_skip_tag, s, n, tr && utf8Rule(b));
  }
  static ber_tag_t getBits(BerElement *b, char **s, ber_len_t *n) {
    return ber_get_bitstringa(b, s, n);
  }
  static int skipElement(BerElement *b) { return ber_skip_element(b); }
};

void scanDebug(const BerElement *ber, const char *who, const char *fmt) {
  if (!berDebug())
    return;
  if (ber->ptr > ber->buf) {
    dirclient::debugLine(kLevelBer, "%s fmt (%s) offset=%ld length=%ld\n", who, fmt,
                         static_cast<long>(ber->ptr - ber->buf),
                         static_cast<long>(ber->end - ber->buf));
  } else {
    dirclient::debugLine(kLevelBer, "%s fmt (%s) ber:\n", who, fmt);
    if (isFast(ber))
      fber_dump(ber, 1);
    else
      ber_dump(ber, 1);
  }
}

} // namespace

namespace dirclient::ber {

int generalEncode(BerElement *ber, bool untranslated, const char *fmt, va_list ap) {
  return untranslated ? walk::formatEncodeT<GeneralWriter<false>>(ber, fmt, ap)
                      : walk::formatEncodeT<GeneralWriter<true>>(ber, fmt, ap);
}

ber_tag_t generalDecode(BerElement *ber, bool translate, const char *fmt, va_list ap) {
  return walk::formatDecodeT<GeneralReader>(ber, translate, fmt, ap);
}

} // namespace dirclient::ber

extern "C" {

int ber_printf(BerElement *ber, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int rc = isFast(ber) ? fastEncode(ber, false, fmt, ap)
                       : generalEncode(ber, passthrough(ber), fmt, ap);
  va_end(ap);
  return rc;
}

int ber_printf_w(BerElement *ber, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int rc = isFast(ber) ? fastEncode(ber, true, fmt, ap) : generalEncode(ber, true, fmt, ap);
  va_end(ap);
  return rc;
}

ber_tag_t ber_scanf(BerElement *ber, const char *fmt, ...) {
  scanDebug(ber, "ber_scanf", fmt);
  va_list ap;
  va_start(ap, fmt);
  ber_tag_t rc = generalDecode(ber, !passthrough(ber), fmt, ap);
  va_end(ap);
  return rc;
}

ber_tag_t ber_scanf_w(BerElement *ber, const char *fmt, ...) {
  scanDebug(ber, "ber_scanf_w", fmt);
  va_list ap;
  va_start(ap, fmt);
  ber_tag_t rc = generalDecode(ber, false, fmt, ap);
  va_end(ap);
  return rc;
}

} // extern "C"
