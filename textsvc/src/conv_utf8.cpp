/*
 * conv_utf8.cpp - converters of the built-in UTF-8 handle and the UTF-8
 * sequence check.
 *
 * Malformed input is substituted and the conversion goes on: a bad sequence
 * gives one "?" (counted) and never stops the text or turns into another
 * character. UCS-2 output carries supplementary characters as surrogate
 * pairs; UCS-2 input has its pairs joined.
 */
#include "textsvc/src/conv_loops.h"

using namespace tis;

namespace {

struct Utf8Decoder {
  static int read(tis_cs_t, const unsigned char *p, const unsigned char *end, uint32_t *v) {
    return utf8_read(p, end, v);
  }
};

struct Utf8Encoder {
  static int put(tis_cs_t cs, uint32_t v, unsigned char *o, const unsigned char *end) {
    if (v == kBadChar) return put_substitute(cs, o);
    return utf8_write(v, o, end);
  }
};

} // namespace

int validate_utf8(const unsigned char *p, const unsigned char *end) {
  return utf8_scan(p, end).status;
}

int utf8_to_ucs2_r(tis_cs_t cs, tis_bytes_in in, const unsigned char *in_end, tis_units_out out,
                   tis_wchar_t *out_end) {
  return decode_loop<Utf8Decoder, Ucs2Sink>(cs, in, in_end, out, out_end);
}

int utf8_from_ucs2_r(tis_cs_t cs, tis_units_in in, const tis_wchar_t *in_end, tis_bytes_out out,
                     unsigned char *out_end) {
  return encode_loop<Ucs2PairSource, Utf8Encoder>(cs, in, in_end, out, out_end);
}

// UTF-8 to UTF-8 re-encodes each character in its shortest form; it has no
// shift state to reset.
int utf8_to_utf8_r(tis_cs_t cs, tis_bytes_in in, const unsigned char *in_end, tis_bytes_out out,
                   unsigned char *out_end) {
  if (in == nullptr || *in == nullptr) return TIS_CONV_DONE;
  return decode_loop<Utf8Decoder, Utf8Sink>(cs, in, in_end, out, out_end);
}
