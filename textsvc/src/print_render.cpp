/*
 * print_render.cpp - the render stage of the tis_printf engine: literal
 * runs, "%", characters, strings, wide characters and strings (converted to
 * the handle's code set) and integers. Floating-point conversions are in
 * print_float.cpp.
 */
#include <cstdlib>
#include <cstring>
#include <memory>

#include "textsvc/include/tis_mbwc.h"
#include "textsvc/include/tis_string.h"
#include "textsvc/src/print_engine.h"

namespace tis::print {
namespace {

constexpr size_t kIntWork = 320;

// Pads text to the width with spaces, on the right with "-".
bool padded(const Directive &d, int width, const char *text, size_t n, Sink &sink) {
  // Text wider than the field is neither cut nor padded. The sink puts a positive pad before the
  // text and a negative one after it, so width 5 with 3 bytes and "-" passes -2.
  const int64_t pad = width > static_cast<int64_t>(n) ? width - static_cast<int64_t>(n) : 0;
  return sink.write(text, n, (d.flags & kMinus) ? -pad : pad, ' ') != kFailed;
}

// Converts before padding, because width and precision count bytes in the handle's code set and
// not wide units. A failed conversion returns false, which ends the rendering in print_all.
bool wcsfmt(tis_cs_t cs, const Directive &d, const tis_wchar_t *w, int width, int precision,
                 Sink &sink) {
  if (w == nullptr || *w == 0 || precision == 0)
    return sink.write(nullptr, 0, width > 0 ? width : 0, ' ') != kFailed;
  const size_t units = tis_wcslen(w);
  // Four bytes are allowed for each unit and a precision can only lower that: 3 units with
  // precision 5 leave room for 5 bytes, not 12.
  size_t room = units * 4;
  if (precision > 0 && static_cast<size_t>(precision) < room) room = static_cast<size_t>(precision);
  std::unique_ptr<char[]> buf(new char[room + 1]);
  const int n = tis_wcstombs(cs, buf.get(), w, room);
  if (n < 0) return false;
  return padded(d, width, buf.get(), static_cast<size_t>(n), sink);
}

bool integer(const Directive &d, const Arg &a, int width, int precision, Sink &sink) {
  char conv = d.conversion;
  uint64_t mag;
  bool negative = false;
  if (conv == 'p') {
    conv = 'X';
    mag = reinterpret_cast<uintptr_t>(a.p);
  } else if (d.type == kInt || d.type == kShort || d.type == kLong || d.type == kLongLong) {
    negative = a.i < 0;
    // Negating in unsigned arithmetic also works for the most negative value, whose negation would
    // overflow the signed type.
    mag = negative ? 0 - static_cast<uint64_t>(a.i) : static_cast<uint64_t>(a.i);
  } else {
    mag = d.type == kUInt || d.type == kUShort ? static_cast<unsigned>(a.u) : a.u;
  }
  bool zero_flag = (d.flags & kZero) != 0;
  // With no precision given at least one digit must appear: value 0 yields no digits in the loops
  // below, so this 1 later becomes the single zero.
  if (precision < 0) {
    precision = 1;
  } else {
    if (precision == 0 && mag == 0) return true; // nothing at all
    // An explicit precision overrides the zero flag, so the width is then filled with spaces.
    zero_flag = false;
  }
  const unsigned base = conv == 'o' ? 8 : (conv == 'x' || conv == 'X') ? 16 : 10;
  const char *digit_set = conv == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  // The longest case is a 64-bit value in octal, 22 digits. Digits are stored from the end
  // backwards, lowest first.
  char raw[24];
  size_t n = 0;
  // Each base by its own loop: a division by a constant is a multiplication.
  if (base == 10)
    for (uint64_t v = mag; v != 0; v /= 10) raw[sizeof raw - 1 - n++] = static_cast<char>('0' + v % 10);
  else if (base == 16)
    for (uint64_t v = mag; v != 0; v >>= 4) raw[sizeof raw - 1 - n++] = digit_set[v & 15];
  else
    for (uint64_t v = mag; v != 0; v >>= 3) raw[sizeof raw - 1 - n++] = static_cast<char>('0' + (v & 7));
  const char *digits = raw + sizeof raw - n;
  char grouped[kIntWork];
  if ((d.flags & kGroup) && (conv == 'd' || conv == 'u')) {
    // Grouping comes before the zero and width sums so that separators count as digits there. The
    // result is read from the last n bytes of the buffer.
    n = insert_thou_sep(digits, n, grouped, sizeof grouped);
    digits = grouped + sizeof grouped - n;
  }
  char prefix[2];
  size_t prefix_len = 0;
  if (conv == 'd') {
    if (negative) prefix[prefix_len++] = '-';
    else if (d.flags & kPlus) prefix[prefix_len++] = '+';
    else if (d.flags & kSpace) prefix[prefix_len++] = ' ';
  }
  int64_t zeros = precision > static_cast<int64_t>(n) ? precision - static_cast<int64_t>(n) : 0;
  // A value of 0 has no digits here, so it gets no "0x" prefix.
  if ((d.flags & kAlt) && n > 0) {
    if (conv == 'x' || conv == 'X') {
      prefix[0] = '0';
      prefix[1] = conv;
      prefix_len = 2;
    } else if (conv == 'o' && zeros == 0) {
      // One leading zero is enough for octal, so none is added when the precision already supplies
      // some: 8 prints as "010".
      zeros = 1;
    }
  }
  // Zero fill joins the precision zeros, behind the sign: -42 with width 8 and the zero flag has
  // pad 5 and prints "-0000042". With "-" the zero flag has no effect.
  const int64_t pad = width - (zeros + static_cast<int64_t>(prefix_len + n));
  int64_t before = 0, after = 0;
  if (pad > 0) {
    if (d.flags & kMinus) after = pad;
    else if (zero_flag) zeros += pad;
    else before = pad;
  }
  return sink.write(prefix, prefix_len, before, ' ') != kFailed &&
         sink.write(digits, n, zeros, '0') != kFailed &&
         sink.write(nullptr, 0, after, ' ') != kFailed;
}

} // namespace

// Renders the directives in order and stops at the first failure. Output already given to the sink
// is not taken back; Sink::finish receives the outcome and settles the final result.
bool print_all(tis_cs_t cs, const Directives &dirs, const Args &args,
               Sink &sink) {
  for (const Directive &d : dirs) {
    if (d.conversion == 0) {
      if (sink.write(d.text, d.length) == kFailed) return false;
      continue;
    }
    int width = d.width, precision = d.precision;
    if (d.use & kUseWidth) width = static_cast<int>(args[static_cast<size_t>(d.width_arg)].i);
    if (d.use & kUsePrecision)
      precision = static_cast<int>(args[static_cast<size_t>(d.precision_arg)].i);
    if (width < 0) width = 0;
    // Every negative precision becomes -1, which the string and integer branches read as "not
    // given"; 0 stays a real precision.
    if (precision < 0) precision = -1;
    // Stays null for a directive without a value, such as "%". The other cases dereference it
    // unchecked, so their directives must carry kUseValue.
    const Arg *a = (d.use & kUseValue) ? &args[static_cast<size_t>(d.arg)] : nullptr;
    bool ok = true;
    switch (d.conversion) {
    case '%':
      ok = padded(d, width, "%", 1, sink);
      break;
    case 'c': {
      const char c = static_cast<char>(a->i & 0xFF);
      ok = padded(d, width, &c, 1, sink);
      break;
    }
    case 'C': {
      char buf[8];
      const int n = tis_wctomb(cs, buf, static_cast<tis_wchar_t>(a->i));
      // A character that cannot be converted writes nothing, not even padding, and rendering goes
      // on, whereas a failure in "S" ends it.
      if (n >= 0) ok = padded(d, width, buf, static_cast<size_t>(n), sink);
      break;
    }
    case 's': {
      const char *s = static_cast<const char *>(a->p);
      // With a precision the text needs no terminator within that many bytes. A null pointer
      // counts as empty and prints only the padding.
      const size_t n = s == nullptr ? 0
                       : precision >= 0 ? strnlen(s, static_cast<size_t>(precision))
                                        : std::strlen(s);
      ok = padded(d, width, s, n, sink);
      break;
    }
    case 'S':
      ok = wcsfmt(cs, d, static_cast<const tis_wchar_t *>(a->p), width, precision, sink);
      break;
    case 'e':
    case 'E':
    case 'f':
    case 'g':
    case 'G':
      ok = floatfmt(d, a->f, width, precision, sink);
      break;
    default:
      ok = integer(d, *a, width, precision, sink);
      break;
    }
    if (!ok) return false;
  }
  return true;
}

} // namespace tis::print
