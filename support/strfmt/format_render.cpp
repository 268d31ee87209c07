// format_render.cpp - the render phase of the formatting engine.
//
// Every renderer returns the full length of its conversion and writes only
// the part of it that falls inside the room it is given, so any format and
// any argument stay inside the caller's buffer; lengths are counted in 64
// bits and a total beyond INT_MAX fails the call. Integers and strings are
// rendered here; floating point goes to the platform's formatter with an
// equivalent format, into scratch space no larger than what is kept.
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "support/strfmt/format_internal.h"

namespace {

const char radix_chars[2][17] = {"0123456789abcdef", "0123456789ABCDEF"};

// A window on the output: positions count every character of the
// conversion, only those below `room` are stored.
struct Sink {
  char *out;
  int64_t room;
  int64_t pos = 0;

  void fill(char c, int64_t n) {
    if (n <= 0)
      return;
    if (pos < room) {
      int64_t k = room - pos < n ? room - pos : n;
      memset(out + pos, c, static_cast<size_t>(k));
    }
    pos += n;
  }
  void put(const char *s, int64_t n) {
    if (n <= 0)
      return;
    if (pos < room) {
      int64_t k = room - pos < n ? room - pos : n;
      if (k <= 16) { // short pieces are the rule; skip the call
        for (int64_t i = 0; i < k; ++i)
          out[pos + i] = s[i];
      } else {
        memcpy(out + pos, s, static_cast<size_t>(k));
      }
    }
    pos += n;
  }
  // Pieces known to be a few bytes (one character).
  void putSmall(const char *s, int n) {
    for (int i = 0; i < n; ++i, ++pos)
      if (pos < room)
        out[pos] = s[i];
  }
  int result() const { return pos > INT_MAX ? -1 : static_cast<int>(pos); }
};

inline bool isNumeric(int type) { return type >= WEV_FMT_T_SHORT && type <= WEV_FMT_T_LG; }

struct Params {
  int width;     // below 1: no padding
  int precision; // meaningful when hasPrecision, else the type's default
  bool hasPrecision;
  char pad;
};

// get_render_params: the pad character, width and precision of `e`.
// Inlined: returning the small record through memory stalls the renderers.
[[gnu::always_inline]] inline Params get_render_params(const wev_vsnprintf_element_t *e,
                                                       const wev_vsnprintf_value_t *values) {
  Params p;
  p.pad = (e->flags & WEV_FMT_F_ZERO) && isNumeric(e->type) ? '0' : ' ';
  if (e->flags & WEV_FMT_F_WSTAR)
    p.width = static_cast<int32_t>(static_cast<uint32_t>(values[e->width].v.ull));
  else
    p.width = (e->flags & WEV_FMT_F_WIDTH) ? e->width : 0;
  p.hasPrecision = e->flags & (WEV_FMT_F_PREC | WEV_FMT_F_PSTAR);
  if (e->flags & WEV_FMT_F_PSTAR)
    p.precision = static_cast<int32_t>(static_cast<uint32_t>(values[e->precision].v.ull));
  else if (e->flags & WEV_FMT_F_PREC)
    p.precision = e->precision;
  else if (e->type >= WEV_FMT_T_SHORT && e->type <= WEV_FMT_T_ULONGLONG)
    p.precision = 1;
  else if (e->type == WEV_FMT_T_F || e->type == WEV_FMT_T_LF)
    p.precision = 6;
  else
    p.precision = 0;
  return p;
}

// Pads `len` bytes of already measured text to the width; `body` writes
// the text itself.
template <typename Body>
int padded(const wev_vsnprintf_element_t *e, const Params &p, int64_t len, Sink &s, Body body) {
  int64_t pad = p.width > len ? p.width - len : 0;
  if (e->flags & WEV_FMT_F_LEFT) {
    body();
    s.fill(' ', pad);
  } else {
    s.fill(p.pad, pad);
    body();
  }
  return s.result();
}

int render_char(const wev_vsnprintf_element_t *e, const wev_vsnprintf_value_t *values, char *out,
                int room) {
  Params p = get_render_params(e, values);
  char c = e->type == WEV_FMT_T_PERCENT ? '%' : static_cast<char>(values[e->position].v.ll);
  Sink s{out, room};
  return padded(e, p, 1, s, [&] { s.putSmall(&c, 1); });
}

int render_wchar(const wev_vsnprintf_element_t *e, const wev_vsnprintf_value_t *values, char *out,
                 int room) {
  Params p = get_render_params(e, values);
  char mb[MB_LEN_MAX];
  mbstate_t st{};
  size_t n = wcrtomb(mb, static_cast<wchar_t>(values[e->position].v.ull), &st);
  if (n == static_cast<size_t>(-1))
    return -1;
  Sink s{out, room};
  return padded(e, p, static_cast<int64_t>(n), s, [&] { s.putSmall(mb, static_cast<int>(n)); });
}

// Wide text: measures (out == nullptr) or writes whole multibyte characters
// while they fit; returns the byte count, or -1 for an unconvertible one.
int64_t wideText(const wchar_t *ws, const Params &p, Sink *s) {
  int64_t total = 0;
  mbstate_t st{};
  char mb[MB_LEN_MAX];
  for (; ws && *ws; ++ws) {
    size_t n = wcrtomb(mb, *ws, &st);
    if (n == static_cast<size_t>(-1))
      return -1;
    if (p.hasPrecision && total + static_cast<int64_t>(n) > p.precision)
      break;
    total += static_cast<int64_t>(n);
    if (s) {
      if (s->pos + static_cast<int64_t>(n) <= s->room)
        s->putSmall(mb, static_cast<int>(n));
      else if (s->pos < s->room) {
        // Keep no part of a character, nor anything after it: the text
        // ends after the last whole character.
        memset(s->out + s->pos, 0, static_cast<size_t>(s->room - s->pos));
        s->room = s->pos;
      }
    }
  }
  return total;
}

int render_string(const wev_vsnprintf_element_t *e, const wev_vsnprintf_value_t *values, char *out,
                  int room) {
  Params p = get_render_params(e, values);
  Sink s{out, room};
  if (e->type == WEV_FMT_T_WSTRING) {
    const wchar_t *ws = static_cast<const wchar_t *>(values[e->position].v.p);
    int64_t len = wideText(ws, p, nullptr);
    if (len < 0)
      return -1;
    return padded(e, p, len, s, [&] {
      // Whole characters only: the window ends where one no longer fits.
      if (s.pos < s.room) {
        Sink inner{s.out + s.pos, s.room - s.pos};
        wideText(ws, p, &inner);
      }
      s.pos += len;
    });
  }
  // A null text prints as an empty one; with a precision, no byte past it
  // is read (the text need not be terminated).
  const char *str = static_cast<const char *>(values[e->position].v.p);
  int64_t len = 0;
  if (str) {
    if (p.hasPrecision)
      len = p.precision > 0 ? static_cast<int64_t>(strnlen(str, static_cast<size_t>(p.precision)))
                            : 0;
    else
      len = static_cast<int64_t>(strlen(str));
  }
  return padded(e, p, len, s, [&] { s.put(str, len); });
}

// Digits of `v` in `base`, right-aligned in buf; returns their count.
// Each base has its own loop so the divisions become shifts and
// multiplications.
inline int toDigits(uint64_t v, unsigned base, const char *set, char *buf, int size) {
  int i = size;
  if (base == 10) {
    do {
      buf[--i] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v);
  } else if (base == 16) {
    do {
      buf[--i] = set[v & 0xF];
      v >>= 4;
    } while (v);
  } else {
    do {
      buf[--i] = static_cast<char>('0' + (v & 7));
      v >>= 3;
    } while (v);
  }
  return size - i;
}

// Sign or prefix, then zeros up to the precision, then the digits, padded
// to the width: the shared layout of both integer renderers.
int renderInteger(const wev_vsnprintf_element_t *e, const Params &p, const char *prefix,
                  int prefixLen, uint64_t magnitude, unsigned base, const char *set, int precision,
                  char pad, char *out, int room) {
  char buf[24];
  int nd = 0;
  if (magnitude != 0 || precision != 0)
    nd = toDigits(magnitude, base, set, buf, sizeof buf);
  int64_t digits = precision > nd ? precision : nd;
  int64_t body = prefixLen + digits;
  int64_t padCount = p.width > body ? p.width - body : 0;
  Sink s{out, room};
  if (e->flags & WEV_FMT_F_LEFT) {
    s.put(prefix, prefixLen);
    s.fill('0', digits - nd);
    s.put(buf + sizeof buf - nd, nd);
    s.fill(' ', padCount);
  } else if (pad == '0') {
    s.put(prefix, prefixLen);
    s.fill('0', padCount + digits - nd);
    s.put(buf + sizeof buf - nd, nd);
  } else {
    s.fill(' ', padCount);
    s.put(prefix, prefixLen);
    s.fill('0', digits - nd);
    s.put(buf + sizeof buf - nd, nd);
  }
  return s.result();
}

// A precision from an argument that is negative counts as none.
inline int integerPrecision(const Params &p) {
  return p.hasPrecision && p.precision >= 0 ? p.precision : (p.hasPrecision ? 1 : p.precision);
}

int render_longlong(const wev_vsnprintf_element_t *e, const wev_vsnprintf_value_t *values,
                    char *out, int room) {
  Params p = get_render_params(e, values);
  int64_t v = values[e->position].v.ll;
  uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  char sign = v < 0                          ? '-'
              : (e->flags & WEV_FMT_F_PLUS)  ? '+'
              : (e->flags & WEV_FMT_F_BLANK) ? ' '
                                             : '\0';
  return renderInteger(e, p, &sign, sign ? 1 : 0, magnitude, 10, radix_chars[0],
                       integerPrecision(p), p.pad, out, room);
}

int render_ulonglong(const wev_vsnprintf_element_t *e, const wev_vsnprintf_value_t *values,
                     char *out, int room) {
  Params p = get_render_params(e, values);
  uint64_t v = values[e->position].v.ull;
  bool upper = e->flags & WEV_FMT_F_HEXUPPER;
  unsigned base = (e->flags & WEV_FMT_F_OCTAL)                        ? 8
                  : (e->flags & (WEV_FMT_F_HEX | WEV_FMT_F_HEXUPPER)) ? 16
                                                                      : 10;
  int precision = integerPrecision(p);
  const char *prefix = "";
  int prefixLen = 0;
  if ((e->flags & WEV_FMT_F_ALT) && v != 0) {
    if (base == 16) {
      prefix = upper ? "0X" : "0x";
      prefixLen = 2;
    } else if (base == 8) {
      char buf[24];
      int nd = toDigits(v, 8, radix_chars[0], buf, sizeof buf);
      if (precision <= nd)
        precision = nd + 1;
    }
  }
  // A null pointer is an empty field, padded with blanks.
  char pad = e->type == WEV_FMT_T_POINTER && v == 0 ? ' ' : p.pad;
  return renderInteger(e, p, prefix, prefixLen, v, base, radix_chars[upper ? 1 : 0], precision, pad,
                       out, room);
}

// Formats one floating-point value with the platform's formatter into dst
// (capacity cap), passing only the width and precision that were given.
int platformDouble(char *dst, size_t cap, const char *fmt, const Params &p, bool width,
                   bool longDouble, const wev_vsnprintf_value_t &v) {
  if (longDouble) {
    if (width && p.hasPrecision)
      return snprintf(dst, cap, fmt, p.width, p.precision, v.v.ld);
    if (width)
      return snprintf(dst, cap, fmt, p.width, v.v.ld);
    if (p.hasPrecision)
      return snprintf(dst, cap, fmt, p.precision, v.v.ld);
    return snprintf(dst, cap, fmt, v.v.ld);
  }
  if (width && p.hasPrecision)
    return snprintf(dst, cap, fmt, p.width, p.precision, v.v.d);
  if (width)
    return snprintf(dst, cap, fmt, p.width, v.v.d);
  if (p.hasPrecision)
    return snprintf(dst, cap, fmt, p.precision, v.v.d);
  return snprintf(dst, cap, fmt, v.v.d);
}

int render_double(const wev_vsnprintf_element_t *e, const wev_vsnprintf_value_t *values, char *out,
                  int room) {
  Params p = get_render_params(e, values);
  // A negative width from an argument is no width, not left-justification.
  bool width = p.width > 0;

  char fmt[24];
  char *f = fmt;
  *f++ = '%';
  static const struct {
    uint32_t bit;
    char c;
  } flagChars[] = {{WEV_FMT_F_ZERO, '0'},  {WEV_FMT_F_ALT, '#'},  {WEV_FMT_F_LEFT, '-'},
                   {WEV_FMT_F_BLANK, ' '}, {WEV_FMT_F_PLUS, '+'}, {WEV_FMT_F_QUOTE, '\''}};
  for (const auto &fc : flagChars)
    if (e->flags & fc.bit)
      *f++ = fc.c;
  if (width)
    *f++ = '*';
  if (p.hasPrecision) {
    *f++ = '.';
    *f++ = '*';
  }
  bool longDouble = e->type >= WEV_FMT_T_LE;
  if (longDouble)
    *f++ = 'L';
  bool upper = e->flags & WEV_FMT_F_EXPUPPER;
  switch (e->type) {
  case WEV_FMT_T_E:
  case WEV_FMT_T_LE: *f++ = upper ? 'E' : 'e'; break;
  case WEV_FMT_T_F:
  case WEV_FMT_T_LF: *f++ = 'f'; break;
  default: *f++ = upper ? 'G' : 'g'; break;
  }
  *f = '\0';

  const wev_vsnprintf_value_t &v = values[e->position];
  char local[512];
  int n = platformDouble(local, sizeof local, fmt, p, width, longDouble, v);
  if (n < 0)
    return -1;
  int keep = n < room ? n : room;
  if (keep > 0) {
    if (static_cast<size_t>(keep) < sizeof local) {
      memcpy(out, local, static_cast<size_t>(keep));
    } else {
      // Scratch only for what is kept, however wide the conversion is.
      char *scratch = static_cast<char *>(malloc(static_cast<size_t>(keep) + 1));
      if (!scratch)
        return -1;
      platformDouble(scratch, static_cast<size_t>(keep) + 1, fmt, p, width, longDouble, v);
      memcpy(out, scratch, static_cast<size_t>(keep));
      free(scratch);
    }
  }
  return n;
}

} // namespace

const strfmt::Renderer strfmt::render[WEV_FMT_T_COUNT] = {
    render_char,      render_wchar,     render_string,    render_string,   render_longlong,
    render_ulonglong, render_longlong,  render_ulonglong, render_longlong, render_ulonglong,
    render_longlong,  render_ulonglong, render_ulonglong, render_double,   render_double,
    render_double,    render_double,    render_double,    render_double,   render_char};

int wev_vsnprintf_render(wev_vsnprintf_context_t *ctx, char *buf, int size) {
  if (!ctx || !ctx->format)
    return -1;
  if (!buf)
    size = 0;
  Sink s{buf, size > 0 ? size - 1 : 0};
  const char *literal = ctx->format;
  for (int i = 0; i < ctx->count; ++i) {
    const wev_vsnprintf_element_t *e = &ctx->elements[i];
    s.put(literal, e->start - literal);
    int64_t room = s.pos < s.room ? s.room - s.pos : 0;
    int n = strfmt::render[e->type](e, ctx->values, room ? s.out + s.pos : nullptr,
                                    static_cast<int>(room));
    if (n < 0)
      return -1;
    s.pos += n;
    if (s.pos > INT_MAX)
      return -1;
    literal = e->end;
  }
  s.put(literal, ctx->format_end - literal);
  if (s.pos > INT_MAX)
    return -1;
  if (size > 0)
    buf[s.pos < size ? s.pos : size - 1] = '\0';
  return static_cast<int>(s.pos);
}
