// fast_format.cpp - fber_printf and fber_scanf: the format walks of
// format_walk.h over the fast codec's primitives.
#include "client/ber/format_walk.h"

#include <cstdarg>

using namespace dirclient::ber;

namespace {

// Plugs the fast primitives into the shared format walks. fber_printf goes through fastEncode,
// which picks a FastWriter by whether texts are to be translated; fber_scanf goes through
// fastDecode and FastReader. The walk hands each writer call the pending tag, and LBER_DEFAULT
// there makes the primitive use its own default tag.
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

struct FastReader : walk::StringReaders<fber_skip_tag> {
  // Makes the walk's 'o' letter hand out untranslated bytes even when translation is on.
  static constexpr bool fast = true;
  static ber_tag_t getInt(BerElement *b, long *v) { return fber_get_int(b, v); } // 0 on failure
};

} // namespace

namespace dirclient::ber {

int fastEncode(BerElement *ber, bool untranslated, const char *fmt, va_list ap) {
  if (!isFast(ber)) {
    // Writing nothing and reporting success would lose the request.
    CL_DEBUG(kLevelBer, "BerElement %p is not an FBER!!!\n", static_cast<void *>(ber));
    return -1;
  }
  // The choice is made once per call, so one format string cannot mix translated and untranslated
  // texts.
  int rc = (untranslated || passthrough(ber))
               ? walk::formatEncodeT<FastWriter<false>>(ber, fmt, ap)
               : walk::formatEncodeT<FastWriter<true>>(ber, fmt, ap);
  if (rc == -1)
    return -1;
  // Set only after the whole format succeeded. On failure, values already appended stay in the
  // buffer and this function leaves len alone.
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
  scanDebug(ber, "fber_scanf", fmt, true);
  va_list ap;
  va_start(ap, fmt);
  // A passthrough element is read without translation, matching the choice fastEncode makes when
  // writing.
  ber_tag_t rc = fastDecode(ber, !passthrough(ber), fmt, ap);
  va_end(ap);
  return rc;
}

} // extern "C"
