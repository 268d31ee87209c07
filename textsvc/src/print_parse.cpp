/*
 * print_parse.cpp - the first two stages of the tis_printf engine: the
 * format is parsed into directives, then every argument is fetched in index
 * order by the type the directives give it.
 *
 * Positional numbers ("%2$s", "*1$") and the sequential counter are
 * independent: "%1$s %s" uses argument 1 twice. An invalid conversion
 * becomes literal text and consumes nothing. Reading an argument by the
 * wrong type is undefined, so the call is refused when an index is left
 * without a type (a gap in the positional numbers) or is used as two kinds
 * of value; the count conversion "%n" is refused outright, so a format can
 * never write into the caller's memory.
 */
#include <cctype>
#include <climits>
#include <cstring>

#include "textsvc/include/tis_print.h"
#include "textsvc/src/print_engine.h"

namespace tis::print {
namespace {

// Reads a decimal number; false when it exceeds INT_MAX.
bool number(const char *&p, int *value) {
  int64_t v = 0;
  while (*p >= '0' && *p <= '9') {
    v = v * 10 + (*p++ - '0');
    if (v > INT_MAX) return false;
  }
  *value = static_cast<int>(v);
  return true;
}

// The C library classifies no other byte as a digit in any locale.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

ArgType integer_type(char modifier, bool is_signed) {
  switch (modifier) {
  case 'h':
    return is_signed ? kShort : kUShort;
  case 'l':
    return is_signed ? kLong : kULong;
  case 'L':
    return is_signed ? kLongLong : kULongLong;
  default:
    return is_signed ? kInt : kUInt;
  }
}

enum class Parsed { kOk, kInvalid, kRefused };

// Width or precision "*" (p after the "*"): "*n$" or the next sequential
// argument.
Parsed star(const char *&p, int *arg, int *seq, int *highest) {
  if (is_digit(*p)) {
    int n;
    if (!number(p, &n)) return Parsed::kRefused;
    if (*p != '$' || n == 0) return Parsed::kInvalid;
    ++p;
    *arg = n - 1;
    if (n > *highest) *highest = n;
  } else {
    *arg = (*seq)++;
  }
  return Parsed::kOk;
}

// One directive after its "%" (p); advances p past it.
Parsed directive(const char *&p, Directive *d, int *seq, int *highest) {
  int position = 0;
  if (*p != '0' && is_digit(*p)) {
    int n;
    if (!number(p, &n)) return Parsed::kRefused;
    if (*p == '$' && n != 0) {
      ++p;
      position = n;
      if (n > *highest) *highest = n;
    } else if (n != 0) {
      d->width = n;
    }
  }
  for (;; ++p) {
    if (*p == ' ') d->flags |= kSpace;
    else if (*p == '#') d->flags |= kAlt;
    else if (*p == '\'') d->flags |= kGroup;
    else if (*p == '+') d->flags |= kPlus;
    else if (*p == '-') d->flags |= kMinus;
    else if (*p == '0') d->flags |= kZero;
    else break;
  }
  if (*p == '*') {
    ++p;
    Parsed r = star(p, &d->width_arg, seq, highest);
    if (r != Parsed::kOk) return r;
    d->use |= kUseWidth;
  } else if (is_digit(*p)) {
    int n;
    if (!number(p, &n)) return Parsed::kRefused;
    if (n != 0) d->width = n;
  }
  if (*p == '.') {
    ++p;
    if (*p == '*') {
      ++p;
      Parsed r = star(p, &d->precision_arg, seq, highest);
      if (r != Parsed::kOk) return r;
      d->use |= kUsePrecision;
    } else if (*p == '-' && is_digit(p[1])) {
      ++p;
      int n;
      if (!number(p, &n)) return Parsed::kRefused;
      d->precision = -1;
    } else {
      int n;
      if (!number(p, &n)) return Parsed::kRefused;
      d->precision = n;
    }
  }
  if (*p == 'h' || *p == 'L') {
    d->modifier = *p++;
  } else if (*p == 'l') {
    ++p;
    d->modifier = 'l';
    if (*p == 'l') {
      ++p;
      d->modifier = 'L';
    }
  }
  char c = *p;
  if (c == '\0') return Parsed::kInvalid;
  ++p;
  switch (c) {
  case 'd':
  case 'i':
    c = 'd';
    d->type = integer_type(d->modifier, true);
    break;
  case 'o':
  case 'u':
  case 'x':
  case 'X':
    d->type = integer_type(d->modifier, false);
    break;
  case 'e':
  case 'f':
  case 'g':
  case 'E':
  case 'G':
    d->type = d->modifier == 'L' ? kLongDouble : kDouble;
    break;
  case 'c':
    if (d->modifier == 'l') c = 'C';
    d->type = c == 'C' ? kWChar : kInt;
    break;
  case 'C':
    d->type = kWChar;
    break;
  case 's':
    if (d->modifier == 'l') c = 'S';
    d->type = c == 'S' ? kWString : kString;
    break;
  case 'S':
    d->type = kWString;
    break;
  case 'p':
    d->type = kPointer;
    break;
  case 'n':
    return Parsed::kRefused;
  case '%':
    break;
  default:
    return Parsed::kInvalid;
  }
  d->conversion = c;
  if (c != '%') {
    d->use |= kUseValue;
    d->arg = position ? position - 1 : (*seq)++;
  }
  return Parsed::kOk;
}

// How an argument type is read from the argument list.
int fetch_class(ArgType t) {
  switch (t) {
  case kInt:
  case kShort:
  case kUInt:
  case kUShort:
  case kWChar:
    return 1;
  case kLong:
  case kULong:
    return 2;
  case kLongLong:
  case kULongLong:
    return 3;
  case kDouble:
    return 4;
  case kLongDouble:
    return 5;
  case kString:
  case kPointer:
  case kWString:
    return 6;
  default:
    return 0;
  }
}

} // namespace

bool process_fmt(const char *format, Directives *out, int *arg_count) {
  out->clear();
  out->reserve(20);
  int seq = 0, highest = 0;
  const char *p = format;
  while (*p) {
    const char *pct = strchrnul(p, '%');
    // Each directive is made in its place: built aside and copied in, its
    // small fields were read back before they reached memory.
    if (pct != p) {
      Directive &lit = out->emplace_back();
      lit.text = p;
      lit.length = static_cast<size_t>(pct - p);
    }
    if (!*pct) break;
    const char *q = pct + 1;
    if (!*q) { // a "%" that ends the format prints as itself
      Directive &lit = out->emplace_back();
      lit.text = pct;
      lit.length = 1;
      break;
    }
    Directive &d = out->emplace_back();
    const int seq_before = seq, highest_before = highest;
    const Parsed r = directive(q, &d, &seq, &highest);
    if (r == Parsed::kRefused) return false;
    if (r == Parsed::kInvalid) {
      seq = seq_before;
      highest = highest_before;
      d = Directive{};
      d.text = pct;
      d.length = static_cast<size_t>(q - pct);
    }
    p = q;
  }
  *arg_count = seq > highest ? seq : highest;
  return *arg_count <= TIS_PRINT_MAX_ARGS;
}

bool process_args(const Directives &dirs, int arg_count, va_list *ap,
                  std::pmr::memory_resource *pool, Args *args) {
  const size_t n = static_cast<size_t>(arg_count);
  Arg *area = n ? static_cast<Arg *>(pool->allocate(n * sizeof(Arg), alignof(Arg))) : nullptr;
  // Only the types start known; each value field is written by the fetch
  // of its type before anything reads it.
  for (size_t k = 0; k < n; ++k) area[k].type = kNoType;
  *args = Args(area, n);
  auto give = [&](int index, ArgType t) {
    Arg &a = (*args)[static_cast<size_t>(index)];
    if (a.type != kNoType && fetch_class(a.type) != fetch_class(t)) return false;
    a.type = t;
    return true;
  };
  for (const Directive &d : dirs) {
    if ((d.use & kUseWidth) && !give(d.width_arg, kInt)) return false;
    if ((d.use & kUsePrecision) && !give(d.precision_arg, kInt)) return false;
    if ((d.use & kUseValue) && !give(d.arg, d.type)) return false;
  }
  for (Arg &a : *args) {
    switch (fetch_class(a.type)) {
    case 1:
      if (a.type == kInt || a.type == kShort || a.type == kWChar) {
        a.i = va_arg(*ap, int);
        a.u = static_cast<unsigned>(a.i);
      } else {
        a.u = va_arg(*ap, unsigned);
        a.i = static_cast<int>(a.u);
      }
      break;
    case 2:
      a.i = va_arg(*ap, long);
      a.u = static_cast<unsigned long>(a.i);
      break;
    case 3:
      a.i = va_arg(*ap, long long);
      a.u = static_cast<unsigned long long>(a.i);
      break;
    case 4:
      a.f = va_arg(*ap, double);
      break;
    case 5:
      a.f = va_arg(*ap, long double);
      break;
    case 6:
      a.p = va_arg(*ap, const void *);
      break;
    default:
      return false; // an index no directive refers to
    }
  }
  return true;
}

} // namespace tis::print
