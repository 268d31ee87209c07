/*
 * print_float.cpp - floating-point conversions of the tis_printf engine,
 * the digit generator behind them, and thousands grouping.
 *
 * The digits are the value's correctly rounded decimal digits, at most 19
 * significant ones, and the point position (from the C library's "%.19Lg"
 * text of a long double, from the exact conversion of a double). "e" takes as many as it
 * shows; "f" rounds the 19 digits half up to its precision, and "g" picks
 * the style from the point position. Zeros beyond the digits (large
 * precisions, large exponents) go to the sink as pad characters, so no work
 * area grows with the precision. Infinities and NaNs print as the C
 * library prints them.
 */
#include <algorithm>
#include <charconv>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "textsvc/include/tis_print.h"
#include "textsvc/src/print_engine.h"

namespace {

constexpr int kMaxDigits = 19;
constexpr size_t kTextSize = 40;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

} // namespace

// The text may use any decimal-point string (the locale's): every
// character of the mantissa that is not a digit is taken for it.
char *tis_real_ecvt_r(const char *text, int ndigit, int *decpt, int *sign, char *buffer) {
  if (text == nullptr || buffer == nullptr || ndigit < 0) return nullptr;
  const char *s = text;
  *sign = 0;
  if (*s == '-') {
    *sign = 1;
    ++s;
  }
  const char *mantissa = s;
  const char *e = s;
  while (*e && *e != 'e' && *e != 'E') ++e;
  const char *q = s;
  int zeros = 0; // "0" characters before the first non-zero digit
  while (q < e && (*q == '0' || !is_digit(*q))) {
    if (*q == '0') ++zeros;
    ++q;
  }
  int k = 0;
  for (; q < e && k < ndigit; ++q)
    if (is_digit(*q)) buffer[k++] = *q;
  for (; k < ndigit; ++k) buffer[k] = '0';
  buffer[ndigit] = '\0';
  if (*e) {
    *decpt = std::atoi(e + 1) + 1;
  } else if (is_digit(*mantissa) && *mantissa != '0') {
    int n = 0;
    for (const char *p = mantissa; is_digit(*p); ++p) ++n;
    *decpt = n;
  } else {
    *decpt = 1 - zeros;
  }
  return buffer;
}

char *tis_qecvt_r(int ndigit, int *decpt, int *sign, char *buffer, size_t size, long double value) {
  if (buffer == nullptr || size == 0) return nullptr;
  std::memset(buffer, 0, size);
  ndigit = std::clamp(ndigit, 0, kMaxDigits);
  if (static_cast<size_t>(ndigit) >= size) ndigit = static_cast<int>(size - 1);
  char text[kTextSize];
  std::snprintf(text, sizeof text, "%.*Lg", ndigit == 0 ? 1 : ndigit, value);
  return tis_real_ecvt_r(text, ndigit, decpt, sign, buffer);
}

// A double widens to a long double exactly, so its digits are the same.
char *tis_ecvt_r(int ndigit, int *decpt, int *sign, char *buffer, size_t size, double value) {
  return tis_qecvt_r(ndigit, decpt, sign, buffer, size, value);
}

namespace {

// The digits of a value as tis_qecvt_r gives them. A double's digits are
// the same whether taken from it or from its exact widening to long
// double; taken from it they cost a fraction of the C library's
// long-double formatting, which every floating conversion of a message
// would otherwise pay.
char *value_digits(int ndigit, int *decpt, int *sign, char *buffer, size_t size, long double value,
                   bool is_double) {
  if (!is_double || value == 0 || buffer == nullptr || size == 0)
    return tis_qecvt_r(ndigit, decpt, sign, buffer, size, value);
  std::memset(buffer, 0, size);
  ndigit = std::clamp(ndigit, 0, kMaxDigits);
  if (static_cast<size_t>(ndigit) >= size) ndigit = static_cast<int>(size - 1);
  char text[kTextSize];
  const auto r = std::to_chars(text, text + sizeof text - 1, static_cast<double>(value),
                               std::chars_format::scientific, ndigit == 0 ? 0 : ndigit - 1);
  if (r.ec != std::errc()) return tis_qecvt_r(ndigit, decpt, sign, buffer, size, value);
  // "-d.ddde+XX": the digits, then the exponent, which places the point.
  const char *q = text;
  *sign = *q == '-';
  if (*sign) ++q;
  int k = 0;
  for (; q < r.ptr && *q != 'e'; ++q)
    if (*q != '.' && k < ndigit) buffer[k++] = *q;
  for (; k < ndigit; ++k) buffer[k] = '0';
  buffer[ndigit] = '\0';
  int exponent = 0;
  if (q < r.ptr) {
    ++q; // 'e'
    const bool negative = *q == '-';
    for (++q; q < r.ptr; ++q) exponent = exponent * 10 + (*q - '0');
    if (negative) exponent = -exponent;
  }
  *decpt = exponent + 1;
  return buffer;
}

} // namespace

namespace tis::print {

size_t insert_thou_sep(const char *digits, size_t count, char *out, size_t size) {
  const struct lconv *lc = std::localeconv();
  const char *sep = lc->thousands_sep, *grouping = lc->grouping;
  const size_t sep_len = sep ? std::strlen(sep) : 0;
  char *o = out + size;
  auto put = [&](const char *p, size_t n) {
    if (static_cast<size_t>(o - out) < n) return false;
    o -= n;
    std::memcpy(o, p, n);
    return true;
  };
  if (sep_len == 0 || grouping == nullptr || grouping[0] == 0 || grouping[0] == CHAR_MAX) {
    const size_t n = std::min(count, size);
    std::memcpy(out + size - n, digits + count - n, n);
    return n;
  }
  int group = grouping[0], left = group;
  const char *g = grouping;
  for (size_t i = count; i > 0; --i) {
    if (left == 0 && group != CHAR_MAX) {
      if (!put(sep, sep_len)) break;
      if (g[1] != 0) group = *++g;
      left = group;
    }
    if (!put(&digits[i - 1], 1)) break;
    if (group != CHAR_MAX) --left;
  }
  return static_cast<size_t>(out + size - o);
}

namespace {

// Adds 1 to the last digit with carry; true when it carries past the first.
bool increment(std::string &d) {
  for (size_t i = d.size(); i > 0; --i) {
    if (d[i - 1] != '9') {
      ++d[i - 1];
      return false;
    }
    d[i - 1] = '0';
  }
  return true;
}

struct Parts {
  std::string integer;      // digits taken from the digit string
  int64_t integer_zeros = 0;
  bool point = false;
  int64_t lead_zeros = 0;   // fraction zeros before the digits
  std::string fraction;
  int64_t trail_zeros = 0;
  std::string exponent;
};

std::string exponent_text(char letter, int e) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%c%c%02d", letter, e < 0 ? '-' : '+', e < 0 ? -e : e);
  return buf;
}

void strip_fraction(Parts &p) {
  while (!p.fraction.empty() && p.fraction.back() == '0') p.fraction.pop_back();
  p.trail_zeros = 0;
  if (p.fraction.empty()) p.lead_zeros = 0;
  p.point = !p.fraction.empty();
}

Parts e_style(long double v, bool is_double, int precision, bool alt, char letter) {
  const int k = precision <= 17 ? precision + 1 : kMaxDigits;
  char d[kMaxDigits + 1];
  int P, sign;
  value_digits(k, &P, &sign, d, sizeof d, v, is_double);
  Parts p;
  p.integer.assign(d, 1);
  p.fraction.assign(d + 1, static_cast<size_t>(std::min(precision, k - 1)));
  if (precision >= kMaxDigits) p.trail_zeros = precision - (k - 1);
  p.point = precision > 0 || alt;
  p.exponent = exponent_text(letter, v == 0 ? 0 : P - 1);
  return p;
}

Parts f_style(long double v, bool is_double, int precision, bool alt) {
  char d[kMaxDigits + 1];
  int P, sign;
  value_digits(kMaxDigits, &P, &sign, d, sizeof d, v, is_double);
  const std::string_view D(d, kMaxDigits);
  Parts p;
  if (P > 0 && P < kMaxDigits) {
    p.integer = D.substr(0, static_cast<size_t>(P));
    const int rem = kMaxDigits - P;
    if (precision < rem) {
      p.fraction = D.substr(static_cast<size_t>(P), static_cast<size_t>(precision));
      if (D[static_cast<size_t>(P + precision)] > '4' && increment(p.fraction) &&
          increment(p.integer))
        p.integer.insert(0, 1, '1');
    } else {
      p.fraction = D.substr(static_cast<size_t>(P));
      p.trail_zeros = precision - rem;
    }
  } else if (P >= kMaxDigits) {
    p.integer = D;
    p.integer_zeros = P - kMaxDigits;
    p.trail_zeros = precision;
  } else {
    p.integer = "0";
    const int64_t L = -static_cast<int64_t>(P);
    if (precision < L) {
      p.lead_zeros = precision;
    } else {
      const int64_t m = precision - L;
      p.lead_zeros = L;
      if (m < kMaxDigits) {
        p.fraction = D.substr(0, static_cast<size_t>(m));
        if (D[static_cast<size_t>(m)] > '4' && increment(p.fraction)) {
          if (L > 0) {
            p.lead_zeros = L - 1;
            p.fraction.insert(0, 1, '1');
          } else {
            p.integer = "1";
          }
        }
      } else {
        p.fraction = D;
        p.trail_zeros = m - kMaxDigits;
      }
    }
  }
  p.point = precision > 0 || alt;
  return p;
}

Parts g_style(long double v, bool is_double, int precision, bool alt, char letter) {
  if (precision == 0) precision = 1;
  const int k = std::min(precision, kMaxDigits);
  char d[kMaxDigits + 1];
  int P, sign;
  value_digits(k, &P, &sign, d, sizeof d, v, is_double);
  const std::string_view D(d, static_cast<size_t>(k));
  Parts p;
  if (precision < P || P < -3) {
    p.integer = D.substr(0, 1);
    p.fraction = D.substr(1);
    p.point = true;
    if (alt) p.trail_zeros = precision - k;
    else strip_fraction(p);
    p.exponent = exponent_text(letter, P - 1);
    return p;
  }
  if (P > 0) {
    if (P > kMaxDigits) {
      p.integer = D;
      p.integer_zeros = P - kMaxDigits;
      p.trail_zeros = precision - P;
    } else {
      p.integer = D.substr(0, static_cast<size_t>(P));
      p.fraction = D.substr(static_cast<size_t>(P));
      p.trail_zeros = precision - k;
    }
  } else {
    p.integer = "0";
    p.lead_zeros = -static_cast<int64_t>(P);
    p.fraction = D;
    if (alt) p.trail_zeros = precision - k;
  }
  p.point = true;
  if (!alt) strip_fraction(p);
  return p;
}

} // namespace

bool floatfmt(const Directive &d, long double value, int width, int precision, Sink &sink) {
  const char conv = d.conversion;
  const bool upper = conv == 'E' || conv == 'G';
  char sign = 0;
  if (value < 0 || (std::isnan(value) && std::signbit(value))) {
    sign = '-';
    value = -value;
  } else if (d.flags & kPlus) {
    sign = '+';
  } else if (d.flags & kSpace) {
    sign = ' ';
  }
  if (std::isinf(value) || std::isnan(value)) {
    char text[5];
    size_t n = 0;
    if (sign) text[n++] = sign;
    std::memcpy(text + n, std::isinf(value) ? (upper ? "INF" : "inf") : (upper ? "NAN" : "nan"),
                3);
    n += 3;
    const int64_t pad = width > static_cast<int64_t>(n) ? width - static_cast<int64_t>(n) : 0;
    return sink.write(text, n, (d.flags & kMinus) ? -pad : pad, ' ') != kFailed;
  }
  if (precision < 0) precision = 6;
  const bool alt = (d.flags & kAlt) != 0;
  const bool is_double = d.type != kLongDouble;
  Parts p = conv == 'f'                ? f_style(value, is_double, precision, alt)
            : conv == 'e' || conv == 'E' ? e_style(value, is_double, precision, alt, conv)
                                         : g_style(value, is_double, precision, alt,
                                                   upper ? 'E' : 'e');
  char grouped[105];
  const char *int_text = p.integer.data();
  size_t int_len = p.integer.size();
  if ((d.flags & kGroup) && conv != 'e' && conv != 'E') {
    int_len = insert_thou_sep(p.integer.data(), p.integer.size(), grouped, sizeof grouped);
    int_text = grouped + sizeof grouped - int_len;
  }
  const char *dp = std::localeconv()->decimal_point;
  if (dp == nullptr || *dp == '\0') dp = ".";
  const size_t dp_len = p.point ? std::strlen(dp) : 0;
  const int64_t total = (sign ? 1 : 0) + static_cast<int64_t>(int_len) + p.integer_zeros +
                        static_cast<int64_t>(dp_len) + p.lead_zeros +
                        static_cast<int64_t>(p.fraction.size()) + p.trail_zeros +
                        static_cast<int64_t>(p.exponent.size());
  const int64_t pad = width > total ? width - total : 0;
  int64_t before = 0, zero_pad = 0, after = 0;
  if (d.flags & kMinus) after = pad;
  else if (d.flags & kZero) zero_pad = pad;
  else before = pad;
  return sink.write(&sign, sign ? 1 : 0, before, ' ') != kFailed &&
         sink.write(int_text, int_len, zero_pad, '0') != kFailed &&
         sink.write(nullptr, 0, p.integer_zeros, '0') != kFailed &&
         sink.write(dp, dp_len) != kFailed &&
         sink.write(p.fraction.data(), p.fraction.size(), p.lead_zeros, '0') != kFailed &&
         sink.write(p.exponent.data(), p.exponent.size(), p.trail_zeros, '0') != kFailed &&
         sink.write(nullptr, 0, after, ' ') != kFailed;
}

} // namespace tis::print
