/*
 * conv_ebcdic.cpp - the EBCDIC converters: single-byte (kind 8) and
 * double-byte with shift-out/shift-in (kind 4), each in four directions.
 *
 * No byte stands for itself in EBCDIC: the invariant characters go through
 * the built-in tables (ebcdic_tables.cpp), the others through the code
 * set's table. Unmappable values become 0x6F, the EBCDIC question mark. The
 * double-byte kind keeps the mode of its input and of its output in the
 * handle between calls; ending the text (a null input position) closes an
 * output left in double-byte mode with shift-in.
 */
#include "textsvc/include/tis_ebcdic.h"
#include "textsvc/src/conv_loops.h"
#include "textsvc/src/table_layout.h"

using namespace tis;
using namespace tis::layout;

namespace {

constexpr unsigned char kEbcdicSub = 0x6F;
constexpr unsigned char kShiftOut = 0x0E, kShiftIn = 0x0F;

inline bool invariant_value(uint32_t u) { return u < 256 && invar_ucs_to_eb[u]; }

inline int put_ebcdic_substitute(tis_cs_t cs, unsigned char *o) {
  return put_substitute(cs, o, kEbcdicSub);
}

struct EbcdicSbcsDecoder {
  static int read(tis_cs_t cs, const unsigned char *p, const unsigned char *, uint32_t *v) {
    const unsigned b = *p;
    *v = invar_eb_to_ucs[b] ? def_eb_to_ucs[b] : value_or_bad(to_ucs(cs->table, b));
    return 1;
  }
};

struct EbcdicSbcsEncoder {
  static int put(tis_cs_t cs, uint32_t u, unsigned char *o, const unsigned char *) {
    if (invariant_value(u)) {
      *o = def_ucs_to_eb[u];
      return 1;
    }
    const int b = u >= 0xFFFF ? -1 : sbcs_from_ucs(cs->table, u);
    if (b < 0) return put_ebcdic_substitute(cs, o);
    *o = static_cast<unsigned char>(b);
    return 1;
  }
};

struct EbcdicDbcsDecoder {
  static int read(tis_cs_t cs, const unsigned char *p, const unsigned char *end, uint32_t *v) {
    const unsigned char *t = cs->table;
    const unsigned b = *p;
    if (cs->to_ucs_state == 0) {
      if (b == kShiftOut) {
        cs->to_ucs_state = 1;
        *v = kNoChar;
      } else {
        *v = invar_eb_to_ucs[b] ? def_eb_to_ucs[b]
                                : value_or_bad(be16(row16(t, to_ucs(t, 0)) + 2 * b));
      }
      return 1;
    }
    if (b < 0x40 || b == 0xFF) {
      if (b == kShiftIn) {
        cs->to_ucs_state = 0;
        *v = kNoChar;
      } else {
        *v = def_eb_to_ucs[b];
      }
      return 1;
    }
    if (end - p < 2) return 0;
    *v = value_or_bad(be16(row16(t, to_ucs(t, b)) + 2 * p[1]));
    return 2;
  }
};

struct EbcdicDbcsEncoder {
  static int put(tis_cs_t cs, uint32_t u, unsigned char *o, const unsigned char *end) {
    const bool dbcs = cs->from_ucs_state != 0;
    if (invariant_value(u)) {
      const unsigned char b = def_ucs_to_eb[u];
      if (!dbcs) {
        *o = b;
        if (u == kShiftOut) cs->from_ucs_state = 1;
        return 1;
      }
      if (end - o < 2) return 0;
      o[0] = kShiftIn;
      o[1] = b;
      cs->from_ucs_state = u == kShiftOut ? 1 : 0;
      return 2;
    }
    const unsigned char *t = cs->table;
    uint16_t code = u > 0xFFFF ? kNone : be16(row16(t, from_row(t, u >> 8)) + 2 * (u & 0xFF));
    const bool sub = code == kNone;
    if (sub) code = kEbcdicSub;
    int n;
    if (code >= 0x100) {
      n = dbcs ? 2 : 3;
      if (end - o < n) return 0;
      if (!dbcs) *o++ = kShiftOut;
      o[0] = static_cast<unsigned char>(code >> 8);
      o[1] = static_cast<unsigned char>(code);
      cs->from_ucs_state = 1;
    } else if (dbcs) {
      n = 2;
      if (end - o < n) return 0;
      o[0] = kShiftIn;
      o[1] = static_cast<unsigned char>(code);
      cs->from_ucs_state = 0;
    } else {
      n = 1;
      *o = static_cast<unsigned char>(code);
    }
    if (sub) ++cs->subs;
    return n;
  }

  // Ends the text: shift-in when the output is in double-byte mode.
  static int close(tis_cs_t cs, unsigned char **out, unsigned char *out_end) {
    if (cs->from_ucs_state != 0) {
      if (out == nullptr || *out == nullptr || *out >= out_end) return TIS_CONV_OUTPUT_FULL;
      *(*out)++ = kShiftIn;
    }
    cs->from_ucs_state = 0;
    return TIS_CONV_DONE;
  }
};

} // namespace

TIS_DEFINE_CONVERTERS(ebcdic_sbcs, EbcdicSbcsDecoder, EbcdicSbcsEncoder, Ucs2UnitSource, false)
TIS_DEFINE_CONVERTERS(ebcdic_dbcs, EbcdicDbcsDecoder, EbcdicDbcsEncoder, Ucs2UnitSource, false)
