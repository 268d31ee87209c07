// format.cpp - ber_printf, ber_scanf and their untranslated twins: the
// format walks of format_walk.h over the general codec's primitives. A fast
// element is always written by the fast primitives (its sos field is the
// offset stack, not a record chain).
#include "client/ber/format_walk.h"

#include <cstdarg>

using namespace dirclient::ber;

namespace {

// Plugs the general primitives into the shared format walks and routes the public calls. The two
// printf calls test the element first and send a fast one to fastEncode, while the two scanf calls
// use generalDecode for either kind. The _w calls force translation off; the others leave it to
// the element's passthrough setting.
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

struct GeneralReader : walk::StringReaders<ber_skip_tag> {
  // Lets the walk's 'o' letter translate as 'a' does, when translation is on.
  static constexpr bool fast = false;
  static ber_tag_t getInt(BerElement *b, long *v) { return ber_get_int(b, v); }
};

} // namespace

namespace dirclient::ber {

// Returns the walk's result as it is: -1 on failure, otherwise what the last primitive returned,
// or 0 for an empty format. fastEncode instead turns every success into 0.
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
  // fastEncode tests passthrough itself, so false is enough there; generalEncode does not, so the
  // setting is passed in.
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
  scanDebug(ber, "ber_scanf", fmt, isFast(ber));
  va_list ap;
  va_start(ap, fmt);
  // Only one walk may consume ap, because its position is unspecified once the callee has read
  // from it.
  ber_tag_t rc = generalDecode(ber, !passthrough(ber), fmt, ap);
  va_end(ap);
  return rc;
}

ber_tag_t ber_scanf_w(BerElement *ber, const char *fmt, ...) {
  scanDebug(ber, "ber_scanf_w", fmt, isFast(ber));
  va_list ap;
  va_start(ap, fmt);
  ber_tag_t rc = generalDecode(ber, false, fmt, ap);
  va_end(ap);
  return rc;
}

} // extern "C"
