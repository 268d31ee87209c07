/*
 * conv_loops.h - the two loops every converter is built from.
 *
 * decode_loop reads characters of some encoding (a Decoder) and writes them
 * as UCS-2 or UTF-8 (a Sink); encode_loop reads UCS-2 or UTF-8 (a Source)
 * and writes them in some encoding (an Encoder). The loops own the converter
 * contract: room checks, results 0/1/2, positions left at the first
 * unconverted character, and substitutions counted only once a character is
 * really written. Each family supplies its Decoder or Encoder, so one loop
 * serves all kinds, and a new kind plugs in the same way.
 *
 * Decoder::read(cs, p, end, &v) -> bytes consumed, 0 when the input ends
 *   inside the character; v is the value, kBadChar (invalid, unmappable)
 *   or kNoChar (a shift byte: consumed, nothing written).
 * Sink::put(v, o, end) -> units written, 0 when v does not fit.
 * Source::read(cs, p, end, &v) -> units consumed, 0 when incomplete.
 * Encoder::put(cs, v, o, end) -> bytes written, 0 when v does not fit; it
 *   writes and counts its own substitution character for unmappable values
 *   (one output byte, whose room the loop has checked).
 * Encoder::close(cs, &o, end), where an encoder has it, ends the text (a
 *   null input position): it writes what returns the output to its initial
 *   shift state and gives the converter's result.
 *
 * TIS_DEFINE_CONVERTERS defines the four converters of a family from its
 * Decoder and Encoder.
 */
#ifndef TEXTSVC_SRC_CONV_LOOPS_H
#define TEXTSVC_SRC_CONV_LOOPS_H

#include <cstdint>
#include <cstring>

#include "textsvc/src/utf8_codec.h"

namespace tis {

constexpr unsigned char kSubByte = '?';
constexpr uint32_t kNoChar = 0xFFFFFFFEu;

// A table value: 0xFFFF means unmappable.
inline uint32_t value_or_bad(uint16_t v) { return v == 0xFFFF ? kBadChar : v; }

// Copies the run of ASCII bytes at the start of [p, end) to o (at most
// room), eight at a time where possible; returns the bytes copied.
template <class Out>
inline size_t copy_ascii(const unsigned char *p, const unsigned char *end, Out *o, size_t room) {
  size_t n = static_cast<size_t>(end - p);
  if (n > room) n = room;
  size_t i = 0;
  if constexpr (sizeof(Out) == 1) {
    while (i + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      if (w & 0x8080808080808080ull) break;
      std::memcpy(o + i, &w, 8);
      i += 8;
    }
  }
  while (i < n && p[i] < 0x80) {
    o[i] = static_cast<Out>(p[i]);
    ++i;
  }
  return i;
}

struct Ucs2Sink {
  using Unit = tis_wchar_t;
  static int put(uint32_t v, tis_wchar_t *o, const tis_wchar_t *end) {
    if (v < 0x10000) {
      *o = static_cast<tis_wchar_t>(v);
      return 1;
    }
    if (end - o < 2) return 0;
    v -= 0x10000;
    o[0] = static_cast<tis_wchar_t>(0xD800 | v >> 10);
    o[1] = static_cast<tis_wchar_t>(0xDC00 | (v & 0x3FF));
    return 2;
  }
};

struct Utf8Sink {
  using Unit = unsigned char;
  static int put(uint32_t v, unsigned char *o, const unsigned char *end) {
    return utf8_write(v, o, end);
  }
};

// With kAscii (the ASCII-compatible kinds) bytes below 0x80 stand for
// themselves and never reach the Decoder.
template <class Decoder, class Sink, bool kAscii = true>
int decode_loop(tis_cs_t cs, const unsigned char **in, const unsigned char *in_end,
                typename Sink::Unit **out, typename Sink::Unit *out_end) {
  if (in == nullptr || *in == nullptr) {
    cs->to_ucs_state = 0;
    return TIS_CONV_DONE;
  }
  const unsigned char *p = *in;
  typename Sink::Unit *o = *out;
  int rc = TIS_CONV_DONE;
  while (p < in_end) {
    if (o >= out_end) {
      rc = TIS_CONV_OUTPUT_FULL;
      break;
    }
    if (kAscii && *p < 0x80) {
      size_t n = copy_ascii(p, in_end, o, static_cast<size_t>(out_end - o));
      p += n;
      o += n;
      continue;
    }
    uint32_t v;
    int used = Decoder::read(cs, p, in_end, &v);
    if (used == 0) {
      rc = TIS_CONV_INCOMPLETE;
      break;
    }
    if (v == kNoChar) {
      p += used;
      continue;
    }
    const bool bad = v == kBadChar;
    int w = Sink::put(bad ? kSubByte : v, o, out_end);
    if (w == 0) {
      rc = TIS_CONV_OUTPUT_FULL;
      break;
    }
    if (bad) ++cs->subs;
    p += used;
    o += w;
  }
  *in = p;
  *out = o;
  return rc;
}

// Source of UCS-2 units taken one by one, surrogates included (table kinds
// look every unit up as it stands).
struct Ucs2UnitSource {
  using Unit = tis_wchar_t;
  static int read(tis_cs_t, const tis_wchar_t *p, const tis_wchar_t *, uint32_t *v) {
    *v = *p;
    return 1;
  }
};

// Source of UCS-2 text whose surrogate pairs are joined; a lone low
// surrogate, or a high one not followed by a low one (both units consumed),
// is bad. A high surrogate that ends the input is incomplete.
struct Ucs2PairSource {
  using Unit = tis_wchar_t;
  static int read(tis_cs_t, const tis_wchar_t *p, const tis_wchar_t *end, uint32_t *v) {
    const uint32_t u = *p;
    if (u < 0xD800 || u > 0xDFFF) {
      *v = u;
      return 1;
    }
    if (u >= 0xDC00) {
      *v = kBadChar;
      return 1;
    }
    if (p + 1 >= end) return 0;
    const uint32_t low = p[1];
    if (low < 0xDC00 || low > 0xDFFF) {
      *v = kBadChar;
      return 2;
    }
    *v = 0x10000 + ((u & 0x3FF) << 10 | (low & 0x3FF));
    return 2;
  }
};

struct Utf8Source {
  using Unit = unsigned char;
  static int read(tis_cs_t, const unsigned char *p, const unsigned char *end, uint32_t *v) {
    return utf8_read(p, end, v);
  }
};

template <class Source, class Encoder, bool kAscii = true>
int encode_loop(tis_cs_t cs, const typename Source::Unit **in,
                const typename Source::Unit *in_end, unsigned char **out,
                unsigned char *out_end) {
  if (in == nullptr || *in == nullptr) {
    if constexpr (requires { Encoder::close(cs, out, out_end); })
      return Encoder::close(cs, out, out_end);
    cs->from_ucs_state = 0;
    return TIS_CONV_DONE;
  }
  const typename Source::Unit *p = *in;
  unsigned char *o = *out;
  int rc = TIS_CONV_DONE;
  while (p < in_end) {
    if (o >= out_end) {
      rc = TIS_CONV_OUTPUT_FULL;
      break;
    }
    if (kAscii && *p < 0x80) {
      if constexpr (sizeof(typename Source::Unit) == 1) {
        size_t n = copy_ascii(p, in_end, o, static_cast<size_t>(out_end - o));
        p += n;
        o += n;
      } else {
        *o++ = static_cast<unsigned char>(*p++);
      }
      continue;
    }
    uint32_t v;
    int used = Source::read(cs, p, in_end, &v);
    if (used == 0) {
      rc = TIS_CONV_INCOMPLETE;
      break;
    }
    int w = Encoder::put(cs, v, o, out_end);
    if (w == 0) {
      rc = TIS_CONV_OUTPUT_FULL;
      break;
    }
    p += used;
    o += w;
  }
  *in = p;
  *out = o;
  return rc;
}

// Writes the substitution byte for an unmappable value and counts it.
inline int put_substitute(tis_cs_t cs, unsigned char *o, unsigned char sub = kSubByte) {
  *o = sub;
  ++cs->subs;
  return 1;
}

} // namespace tis

// kAscii: see decode_loop; UnitSource: how UCS-2 input is read (unit by
// unit, or with surrogate pairs joined).
#define TIS_DEFINE_CONVERTERS(family, Decoder, Encoder, UnitSource, kAscii)                   \
  int family##_to_ucs2_r(tis_cs_t cs, tis_bytes_in in, const unsigned char *in_end,          \
                         tis_units_out out, tis_wchar_t *out_end) {                          \
    return tis::decode_loop<Decoder, tis::Ucs2Sink, kAscii>(cs, in, in_end, out, out_end);   \
  }                                                                                           \
  int family##_to_utf8_r(tis_cs_t cs, tis_bytes_in in, const unsigned char *in_end,          \
                         tis_bytes_out out, unsigned char *out_end) {                        \
    return tis::decode_loop<Decoder, tis::Utf8Sink, kAscii>(cs, in, in_end, out, out_end);   \
  }                                                                                           \
  int family##_from_ucs2_r(tis_cs_t cs, tis_units_in in, const tis_wchar_t *in_end,          \
                           tis_bytes_out out, unsigned char *out_end) {                      \
    return tis::encode_loop<UnitSource, Encoder, kAscii>(cs, in, in_end, out, out_end);      \
  }                                                                                           \
  int family##_from_utf8_r(tis_cs_t cs, tis_bytes_in in, const unsigned char *in_end,        \
                           tis_bytes_out out, unsigned char *out_end) {                      \
    return tis::encode_loop<tis::Utf8Source, Encoder, kAscii>(cs, in, in_end, out, out_end); \
  }

#endif
