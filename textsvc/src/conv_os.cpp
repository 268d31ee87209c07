/*
 * conv_os.cpp - pass-through converters of the built-in "OS" handle, also
 * used for every kind without converters of its own: text of that code set
 * is taken to be UTF-8 already, and UCS-2 units below 256 are bytes of the
 * same value.
 */
#include <cstring>

#include "textsvc/src/conv_loops.h"

using namespace tis;

namespace {

int copy_bytes(tis_bytes_in in, const unsigned char *in_end, tis_bytes_out out,
               unsigned char *out_end) {
  const size_t have = static_cast<size_t>(in_end - *in);
  const size_t room = static_cast<size_t>(out_end - *out);
  const size_t n = have < room ? have : room;
  if (n) std::memcpy(*out, *in, n);
  *in += n;
  *out += n;
  return n < have ? TIS_CONV_OUTPUT_FULL : TIS_CONV_DONE;
}

struct ByteDecoder {
  static int read(tis_cs_t, const unsigned char *p, const unsigned char *, uint32_t *v) {
    *v = *p;
    return 1;
  }
};

struct Latin1Encoder {
  static int put(tis_cs_t cs, uint32_t u, unsigned char *o, const unsigned char *) {
    if (u > 0xFF) return put_substitute(cs, o);
    *o = static_cast<unsigned char>(u);
    return 1;
  }
};

} // namespace

int os_to_utf8_r(tis_cs_t cs, tis_bytes_in in, const unsigned char *in_end, tis_bytes_out out,
                 unsigned char *out_end) {
  if (in == nullptr || *in == nullptr) {
    cs->to_ucs_state = 0;
    return TIS_CONV_DONE;
  }
  return copy_bytes(in, in_end, out, out_end);
}

int os_from_utf8_r(tis_cs_t cs, tis_bytes_in in, const unsigned char *in_end, tis_bytes_out out,
                   unsigned char *out_end) {
  if (in == nullptr || *in == nullptr) {
    cs->from_ucs_state = 0;
    return TIS_CONV_DONE;
  }
  return copy_bytes(in, in_end, out, out_end);
}

int os_to_ucs2_r(tis_cs_t cs, tis_bytes_in in, const unsigned char *in_end, tis_units_out out,
                 tis_wchar_t *out_end) {
  return decode_loop<ByteDecoder, Ucs2Sink, false>(cs, in, in_end, out, out_end);
}

int os_from_ucs2_r(tis_cs_t cs, tis_units_in in, const tis_wchar_t *in_end, tis_bytes_out out,
                   unsigned char *out_end) {
  return encode_loop<Ucs2UnitSource, Latin1Encoder, false>(cs, in, in_end, out, out_end);
}
