// format_parse.cpp - the parse and done phases of the formatting engine.
//
// Parsing splits the format into conversion elements, numbers the
// arguments (positional "%N$" and sequential ones alike), checks that every
// argument number up to the highest is used, and reads each argument once,
// in number order, with the type the first conversion referring to it
// declares. Afterwards the argument list is never touched again, so the
// render phase may run any number of times.
//
// Limits that keep the engine bounded whatever the format: every number in
// a format (position, width, precision) must fit an int, argument numbers
// are at most WEV_FMT_MAX_ARGS, and the value table is only allocated once
// the format is known to refer to every argument up to the highest.
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "support/strfmt/format_internal.h"

namespace {

constexpr uint32_t kLengthFlags = WEV_FMT_F_SHORT | WEV_FMT_F_LONG | WEV_FMT_F_LONGLONG;

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads decimal digits at *p into *n; false when the number overflows int.
bool readNumber(const char **p, int *n) {
  int v = 0;
  const char *q = *p;
  for (; isDigit(*q); ++q) {
    int d = *q - '0';
    if (v > (INT_MAX - d) / 10)
      return false;
    v = v * 10 + d;
  }
  *p = q;
  *n = v;
  return true;
}

// Reads "digits$" of a "*N$" width or precision into *n.
bool readStarPosition(const char **p, int *n) {
  return readNumber(p, n) && **p == '$' && (++*p, *n >= 1 && *n <= WEV_FMT_MAX_ARGS);
}

int integerType(uint32_t flags, int plain, int shortType, int longType, int longLongType) {
  if (flags & WEV_FMT_F_SHORT)
    return shortType;
  if (flags & WEV_FMT_F_LONG)
    return longType;
  if (flags & WEV_FMT_F_LONGLONG)
    return longLongType;
  return plain;
}

void initContext(wev_vsnprintf_context_t *ctx, const char *format) {
  ctx->elements = ctx->inline_elements;
  ctx->count = 0;
  ctx->capacity = WEV_FMT_INLINE;
  ctx->values = ctx->inline_values;
  ctx->arg_count = 0;
  ctx->format = format;
  ctx->format_end = format;
}

// Makes room for one more element: the first growth moves the inline
// elements to the heap, later ones reallocate, ten at a time.
bool growElements(wev_vsnprintf_context_t *ctx) {
  if (ctx->capacity > INT_MAX - WEV_FMT_INLINE)
    return false;
  int cap = ctx->capacity + WEV_FMT_INLINE;
  wev_vsnprintf_element_t *e;
  if (ctx->elements == ctx->inline_elements) {
    e = static_cast<wev_vsnprintf_element_t *>(malloc(sizeof(*e) * static_cast<size_t>(cap)));
    if (e)
      memcpy(e, ctx->inline_elements, sizeof(ctx->inline_elements));
  } else {
    e = static_cast<wev_vsnprintf_element_t *>(
        realloc(ctx->elements, sizeof(*e) * static_cast<size_t>(cap)));
  }
  if (!e)
    return false;
  ctx->elements = e;
  ctx->capacity = cap;
  return true;
}

// Takes the next sequential argument number, or fails past the limit.
inline bool nextArgument(int *next, int *highest, int *assigned) {
  if (*next >= WEV_FMT_MAX_ARGS)
    return false;
  *assigned = ++*next;
  if (*assigned > *highest)
    *highest = *assigned;
  return true;
}

inline void useArgument(int n, int *next, int *highest) {
  *next = n;
  if (n > *highest)
    *highest = n;
}

// Gives every element its argument numbers; returns the highest number
// used, or -1. `refs` counts the references made.
int numberArguments(wev_vsnprintf_context_t *ctx, int *refs) {
  int next = 0, highest = 0;
  *refs = 0;
  for (int i = 0; i < ctx->count; ++i) {
    wev_vsnprintf_element_t *e = &ctx->elements[i];
    if (e->flags & WEV_FMT_F_WSTAR) {
      ++*refs;
      if (e->flags & WEV_FMT_F_WSTAR_POS)
        useArgument(e->width, &next, &highest);
      else if (!nextArgument(&next, &highest, &e->width))
        return -1;
    }
    if (e->flags & WEV_FMT_F_PSTAR) {
      ++*refs;
      if (e->flags & WEV_FMT_F_PSTAR_POS)
        useArgument(e->precision, &next, &highest);
      else if (!nextArgument(&next, &highest, &e->precision))
        return -1;
    }
    if (e->type != WEV_FMT_T_PERCENT) {
      ++*refs;
      if (e->flags & WEV_FMT_F_POSITION)
        useArgument(e->position, &next, &highest);
      else if (!nextArgument(&next, &highest, &e->position))
        return -1;
    }
  }
  return highest;
}

// How a value is stored: a conversion may only use an argument that was
// read into the same kind of storage, so that no integer is ever used as a
// text pointer, whatever the format says.
enum StorageClass { kInteger, kText, kDouble, kLongDouble };

inline StorageClass storageOf(int type) {
  if (type == WEV_FMT_T_STRING || type == WEV_FMT_T_WSTRING)
    return kText;
  if (type >= WEV_FMT_T_E && type <= WEV_FMT_T_G)
    return kDouble;
  if (type >= WEV_FMT_T_LE && type <= WEV_FMT_T_LG)
    return kLongDouble;
  return kInteger;
}

// The first reference decides how argument n is read; later ones must
// agree with it.
inline bool claim(wev_vsnprintf_value_t *values, int n, int type) {
  if (values[n].type < 0) {
    values[n].type = type;
    return true;
  }
  return storageOf(values[n].type) == storageOf(type);
}

// Integer-class values are all kept widened to 64 bits, so a later
// conversion of another integer type reads a fully defined value.
void readArgument(wev_vsnprintf_value_t *v, va_list *ap) {
  switch (v->type) {
  case WEV_FMT_T_CHAR: v->v.ll = static_cast<unsigned char>(va_arg(*ap, int)); break;
  case WEV_FMT_T_WCHAR: v->v.ull = va_arg(*ap, wint_t); break;
  case WEV_FMT_T_STRING:
  case WEV_FMT_T_WSTRING: v->v.p = va_arg(*ap, const void *); break;
  case WEV_FMT_T_SHORT: v->v.ll = static_cast<short>(va_arg(*ap, int)); break;
  case WEV_FMT_T_USHORT: v->v.ull = static_cast<unsigned short>(va_arg(*ap, int)); break;
  case WEV_FMT_T_INT: v->v.ll = va_arg(*ap, int); break;
  case WEV_FMT_T_UINT: v->v.ull = va_arg(*ap, unsigned int); break;
  case WEV_FMT_T_LONG: v->v.ll = va_arg(*ap, long); break;
  case WEV_FMT_T_ULONG: v->v.ull = va_arg(*ap, unsigned long); break;
  case WEV_FMT_T_LONGLONG: v->v.ll = va_arg(*ap, long long); break;
  case WEV_FMT_T_ULONGLONG: v->v.ull = va_arg(*ap, unsigned long long); break;
  case WEV_FMT_T_POINTER: v->v.ull = reinterpret_cast<uintptr_t>(va_arg(*ap, void *)); break;
  case WEV_FMT_T_E:
  case WEV_FMT_T_F:
  case WEV_FMT_T_G: v->v.d = va_arg(*ap, double); break;
  default: v->v.ld = va_arg(*ap, long double); break;
  }
}

} // namespace

int strfmt::parse_format(const char *p, wev_vsnprintf_element_t *e) {
  // The conversions written most often, with nothing between "%" and the
  // letter, skip the state machine.
  int quick = -1;
  uint32_t quickFlags = 0;
  switch (p[1]) {
  case 'd': quick = WEV_FMT_T_INT; break;
  case 's': quick = WEV_FMT_T_STRING; break;
  case 'u': quick = WEV_FMT_T_UINT; break;
  case 'x':
    quick = WEV_FMT_T_UINT;
    quickFlags = WEV_FMT_F_HEX;
    break;
  case 'c': quick = WEV_FMT_T_CHAR; break;
  default: break;
  }
  if (quick >= 0) {
    e->start = p;
    e->end = p + 2;
    e->type = quick;
    e->flags = quickFlags;
    e->position = e->width = e->precision = 0;
    return 0;
  }

  memset(e, 0, sizeof *e);
  e->start = p++;
  uint32_t f = 0;

  // Position: digits followed by "$"; other digits are flags or width.
  if (isDigit(*p)) {
    const char *q = p;
    int n;
    if (!readNumber(&q, &n))
      return -1;
    if (*q == '$') {
      if (n < 1 || n > WEV_FMT_MAX_ARGS)
        return -1;
      e->position = n;
      f |= WEV_FMT_F_POSITION;
      p = q + 1;
    }
  }

  // Flags.
  for (;; ++p) {
    char c = *p;
    if (c == ' ')
      f |= WEV_FMT_F_BLANK;
    else if (c == '#')
      f |= WEV_FMT_F_ALT;
    else if (c == '\'')
      f |= WEV_FMT_F_QUOTE;
    else if (c == '+')
      f |= WEV_FMT_F_PLUS;
    else if (c == '-')
      f = (f | WEV_FMT_F_LEFT) & ~WEV_FMT_F_ZERO;
    else if (c == '0' && !(f & WEV_FMT_F_ZERO)) {
      if (!(f & WEV_FMT_F_LEFT))
        f |= WEV_FMT_F_ZERO;
    } else
      break;
  }

  // Width: digits, "*" or "*N$".
  if (isDigit(*p)) {
    if (!readNumber(&p, &e->width))
      return -1;
    f |= WEV_FMT_F_WIDTH;
    if (*p == '*')
      return -1;
  } else if (*p == '*') {
    ++p;
    f |= WEV_FMT_F_WSTAR;
    if (isDigit(*p)) {
      if (!(f & WEV_FMT_F_POSITION) || !readStarPosition(&p, &e->width))
        return -1;
      f |= WEV_FMT_F_WSTAR_POS;
    }
  }

  // Precision: a "." with digits, "*" or "*N$"; a lone "." sets nothing.
  if (*p == '.') {
    ++p;
    if (isDigit(*p)) {
      if (!readNumber(&p, &e->precision))
        return -1;
      f = (f | WEV_FMT_F_PREC) & ~WEV_FMT_F_ZERO;
      if (*p == '*')
        return -1;
    } else if (*p == '*') {
      ++p;
      f = (f | WEV_FMT_F_PSTAR) & ~WEV_FMT_F_ZERO;
      if (isDigit(*p)) {
        if (!(f & WEV_FMT_F_POSITION) || !readStarPosition(&p, &e->precision))
          return -1;
        f |= WEV_FMT_F_PSTAR_POS;
      }
    }
  }

  // Length.
  for (;; ++p) {
    char c = *p;
    if (c == 'L' || c == 'q' || c == 'h') {
      if (f & kLengthFlags)
        return -1;
      f |= c == 'h' ? WEV_FMT_F_SHORT : WEV_FMT_F_LONGLONG;
    } else if (c == 'l') {
      if (f & WEV_FMT_F_LONG)
        f = (f & ~WEV_FMT_F_LONG) | WEV_FMT_F_LONGLONG;
      else if (f & kLengthFlags)
        return -1;
      else
        f |= WEV_FMT_F_LONG;
    } else
      break;
  }

  // Conversion.
  bool longDouble = f & WEV_FMT_F_LONGLONG;
  bool badFloatLength = f & (WEV_FMT_F_SHORT | WEV_FMT_F_LONG);
  switch (*p) {
  case 'd':
  case 'i':
    e->type = integerType(f, WEV_FMT_T_INT, WEV_FMT_T_SHORT, WEV_FMT_T_LONG, WEV_FMT_T_LONGLONG);
    break;
  case 'o':
  case 'u':
  case 'x':
  case 'X':
    e->type =
        integerType(f, WEV_FMT_T_UINT, WEV_FMT_T_USHORT, WEV_FMT_T_ULONG, WEV_FMT_T_ULONGLONG);
    if (*p == 'o')
      f |= WEV_FMT_F_OCTAL;
    else if (*p == 'x')
      f |= WEV_FMT_F_HEX;
    else if (*p == 'X')
      f |= WEV_FMT_F_HEXUPPER;
    break;
  case 'c': e->type = WEV_FMT_T_CHAR; break;
  case 'C': e->type = WEV_FMT_T_WCHAR; break;
  case 's': e->type = WEV_FMT_T_STRING; break;
  case 'S': e->type = WEV_FMT_T_WSTRING; break;
  case 'p':
    e->type = WEV_FMT_T_POINTER;
    f |= WEV_FMT_F_HEX | WEV_FMT_F_ZERO | WEV_FMT_F_ALT;
    break;
  case 'E': f |= WEV_FMT_F_EXPUPPER; [[fallthrough]];
  case 'e':
    if (badFloatLength)
      return -1;
    e->type = longDouble ? WEV_FMT_T_LE : WEV_FMT_T_E;
    break;
  case 'f':
    if (badFloatLength)
      return -1;
    e->type = longDouble ? WEV_FMT_T_LF : WEV_FMT_T_F;
    break;
  case 'G': f |= WEV_FMT_F_EXPUPPER; [[fallthrough]];
  case 'g':
    if (badFloatLength)
      return -1;
    e->type = longDouble ? WEV_FMT_T_LG : WEV_FMT_T_G;
    break;
  case '%':
    // "%%" takes no argument, so a position on it means nothing.
    e->type = WEV_FMT_T_PERCENT;
    f = (f | WEV_FMT_F_PERCENT) & ~WEV_FMT_F_POSITION;
    e->position = 0;
    break;
  default: return -1; // "%n", unknown letters and the end of the format
  }
  e->flags = f;
  e->end = p + 1;
  return 0;
}

namespace {
int parseInto(wev_vsnprintf_context_t *ctx, const char *format, va_list args);
} // namespace

int wev_vsnprintf_parse(wev_vsnprintf_context_t *ctx, const char *format, va_list args) {
  if (!ctx)
    return -1;
  initContext(ctx, format);
  if (!format)
    return -1;
  // A refused format leaves a context that renders nothing (its values
  // were never read), but may still be released by the done phase.
  int rc = parseInto(ctx, format, args);
  if (rc != 0)
    ctx->format = nullptr;
  return rc;
}

namespace {
int parseInto(wev_vsnprintf_context_t *ctx, const char *format, va_list args) {

  const char *p = format;
  for (;;) {
    p = strchrnul(p, '%');
    if (!*p)
      break;
    if (ctx->count == ctx->capacity && !growElements(ctx))
      return -1;
    wev_vsnprintf_element_t *e = &ctx->elements[ctx->count];
    if (strfmt::parse_format(p, e) != 0)
      return -1;
    ++ctx->count;
    p = e->end;
  }
  ctx->format_end = p;

  int refs;
  int highest = numberArguments(ctx, &refs);
  // More argument numbers than references: some number is never used.
  if (highest < 0 || highest > refs)
    return -1;
  if (highest >= WEV_FMT_INLINE) {
    auto *v = static_cast<wev_vsnprintf_value_t *>(
        calloc(static_cast<size_t>(highest) + 1, sizeof(wev_vsnprintf_value_t)));
    if (!v)
      return -1;
    ctx->values = v;
  }
  ctx->arg_count = highest;
  wev_vsnprintf_value_t *values = ctx->values;
  for (int k = 1; k <= highest; ++k)
    values[k].type = -1;

  // The first reference in format order decides how an argument is read.
  for (int i = 0; i < ctx->count; ++i) {
    const wev_vsnprintf_element_t *e = &ctx->elements[i];
    if ((e->flags & WEV_FMT_F_WSTAR) && !claim(values, e->width, WEV_FMT_T_UINT))
      return -1;
    if ((e->flags & WEV_FMT_F_PSTAR) && !claim(values, e->precision, WEV_FMT_T_UINT))
      return -1;
    if (e->type != WEV_FMT_T_PERCENT && !claim(values, e->position, e->type))
      return -1;
  }
  for (int k = 1; k <= highest; ++k)
    if (values[k].type < 0)
      return -1;

  va_list ap;
  va_copy(ap, args);
  for (int k = 1; k <= highest; ++k)
    readArgument(&values[k], &ap);
  va_end(ap);
  return 0;
}
} // namespace

void wev_vsnprintf_done(wev_vsnprintf_context_t *ctx) {
  if (!ctx)
    return;
  if (ctx->elements != ctx->inline_elements)
    free(ctx->elements);
  if (ctx->values != ctx->inline_values)
    free(ctx->values);
  ctx->elements = ctx->inline_elements;
  ctx->values = ctx->inline_values;
  ctx->capacity = WEV_FMT_INLINE;
  ctx->count = 0;
  ctx->arg_count = 0;
}
