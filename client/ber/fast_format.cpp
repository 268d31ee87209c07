// fast_format.cpp - fber_printf and fber_scanf: the format walks of
// format.cpp over the fast codec's primitives.
#include "client/ber/ber_internal.h"

#include <cstdarg>

using namespace dirclient::ber;

namespace {

int fInt(BerElement *b, int v, ber_tag_t t) { return fber_put_int_or_enum(b, v, t, LBER_INTEGER); }
int fEnum(BerElement *b, int v, ber_tag_t t) {
  return fber_put_int_or_enum(b, v, t, LBER_ENUMERATED);
}
int fSeq(BerElement *b, ber_tag_t t) { return fber_start_seqorset(b, t, LBER_SEQUENCE); }
int fSet(BerElement *b, ber_tag_t t) { return fber_start_seqorset(b, t, LBER_SET); }
ber_tag_t fStringa(BerElement *b, char **s, int tr) { return fber_get_stringa_INTERNAL(b, s, tr); }
ber_tag_t fStringal(BerElement *b, struct berval **v, int tr) {
  return fber_get_stringal_INTERNAL(b, v, tr);
}
ber_tag_t fStringb(BerElement *b, char *s, ber_len_t *n, int tr) {
  return fber_get_stringb_INTERNAL(b, s, n, tr);
}

} // namespace

namespace dirclient::ber {

const Writer kFastWriter = {fInt, fEnum, fber_put_boolean, fber_put_null, fber_put_ostring,
                            fber_put_bitstring, fSeq, fSet, fber_put_seqorset};
const Writer kFastWriterW = {fInt, fEnum, fber_put_boolean, fber_put_null, fber_put_ostring_w,
                             fber_put_bitstring, fSeq, fSet, fber_put_seqorset};
const Reader kFastReader = {true,          fber_skip_tag, fber_peek_tag, fber_get_int,
                            fber_get_null, fStringa,      fStringal,     fStringb,
                            fber_get_bitstringa, fber_skip_element};

int fastEncode(BerElement *ber, bool untranslated, const char *fmt, va_list ap) {
  if (!isFast(ber)) {
    // Writing nothing and reporting success would lose the request.
    CL_DEBUG(kLevelBer, "BerElement %p is not an FBER!!!\n", static_cast<void *>(ber));
    return -1;
  }
  int rc = formatEncode(ber, (untranslated || passthrough(ber)) ? kFastWriterW : kFastWriter, fmt,
                        ap);
  if (rc == -1)
    return -1;
  ber->len = static_cast<ber_len_t>(ber->ptr - ber->buf);
  return 0;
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
  ber_tag_t rc = formatDecode(ber, kFastReader, !passthrough(ber), fmt, ap);
  va_end(ap);
  return rc;
}

} // extern "C"
