/*
 * convert.cpp - the conversion API: the resumable _r forms, which pick the
 * converter by the handle's kind, and the simple forms, which convert one
 * whole text, cut it at a character boundary when the output is short and
 * reset (or close) the shift state around it.
 */
#include <cstring>

#include "textsvc/src/kinds.h"

using tis::kind_ops;

namespace {

tis_cs_t resolve(tis_cs_t cs) { return cs ? cs : tis_get_def_cs(); }

int clamp(const int *n) { return n == nullptr || *n < 0 ? 0 : *n; }

// Runs one converter over counted buffers, keeping positions and counts in
// step. A null input position (or address) is the end-of-text call.
template <class InT, class OutT, class CIn, class COut, class Fn>
int run(Fn fn, tis_cs_t cs, const CIn **in, int *inleft, COut **out, int *outleft) {
  OutT *o = reinterpret_cast<OutT *>(*out);
  OutT *const o0 = o, *const o_end = o + clamp(outleft);
  int rc;
  if (in == nullptr || *in == nullptr) {
    rc = fn(cs, nullptr, nullptr, &o, o_end);
  } else {
    const InT *p = reinterpret_cast<const InT *>(*in);
    const InT *const p0 = p;
    rc = fn(cs, &p, p + clamp(inleft), &o, o_end);
    if (inleft) *inleft -= static_cast<int>(p - p0);
    *in = reinterpret_cast<const CIn *>(p);
  }
  if (outleft) *outleft -= static_cast<int>(o - o0);
  *out = reinterpret_cast<COut *>(o);
  return rc;
}

template <class C> int text_length(const C *s) {
  size_t n = 0;
  while (s[n]) ++n;
  return static_cast<int>(n);
}

// One whole text through a _r form. A negative length means a terminated
// input: one output element is kept for the terminator, written at the end.
// Encoding directions (close) let the converter end its output (a closing
// shift byte) before the terminator.
template <class CIn, class COut, class R>
int convert_text(R r, bool close, uint8_t tis_codeset::*state, tis_cs_t cs, const CIn *in,
                 int inlen, COut *out, int outsize) {
  if (outsize <= 0 || out == nullptr) return 0;
  cs = resolve(cs);
  cs->*state = 0;
  const bool terminated = inlen < 0;
  static const CIn kEmpty[1] = {0};
  if (in == nullptr) {
    in = kEmpty;
    inlen = 0;
  }
  if (terminated) inlen = text_length(in);
  int room = outsize - (terminated ? 1 : 0);
  COut *o = out;
  const CIn *p = in;
  r(cs, &p, &inlen, &o, &room);
  if (close) r(cs, nullptr, nullptr, &o, &room);
  if (terminated) *o++ = 0;
  cs->*state = 0;
  return static_cast<int>(o - out);
}

} // namespace

int tis_to_utf8_r(tis_cs_t cs, const char **in, int *inleft, char **out, int *outleft) {
  cs = resolve(cs);
  return run<unsigned char, unsigned char>(kind_ops(cs->kind).to_utf8, cs, in, inleft, out,
                                           outleft);
}

int tis_from_utf8_r(tis_cs_t cs, const char **in, int *inleft, char **out, int *outleft) {
  cs = resolve(cs);
  return run<unsigned char, unsigned char>(kind_ops(cs->kind).from_utf8, cs, in, inleft, out,
                                           outleft);
}

int tis_to_ucs2_r(tis_cs_t cs, const char **in, int *inleft, tis_wchar_t **out, int *outleft) {
  cs = resolve(cs);
  return run<unsigned char, tis_wchar_t>(kind_ops(cs->kind).to_ucs2, cs, in, inleft, out,
                                         outleft);
}

int tis_from_ucs2_r(tis_cs_t cs, const tis_wchar_t **in, int *inleft, char **out,
                    int *outleft) {
  cs = resolve(cs);
  return run<tis_wchar_t, unsigned char>(kind_ops(cs->kind).from_ucs2, cs, in, inleft, out,
                                         outleft);
}

int tis_to_utf8(tis_cs_t cs, const char *in, int inlen, char *out, int outsize) {
  return convert_text(tis_to_utf8_r, false, &tis_codeset::to_ucs_state, cs, in, inlen, out,
                      outsize);
}

int tis_from_utf8(tis_cs_t cs, const char *in, int inlen, char *out, int outsize) {
  return convert_text(tis_from_utf8_r, true, &tis_codeset::from_ucs_state, cs, in, inlen, out,
                      outsize);
}

int tis_to_ucs2(tis_cs_t cs, const char *in, int inlen, tis_wchar_t *out, int outunits) {
  return convert_text(tis_to_ucs2_r, false, &tis_codeset::to_ucs_state, cs, in, inlen, out,
                      outunits);
}

int tis_from_ucs2(tis_cs_t cs, const tis_wchar_t *in, int inlen, char *out, int outsize) {
  return convert_text(tis_from_ucs2_r, true, &tis_codeset::from_ucs_state, cs, in, inlen, out,
                      outsize);
}
