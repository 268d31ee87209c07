/*
 * strfmt.h - bounded string copying and the suite's own formatted output.
 *
 * wev_snprintf and its relatives do not depend on the platform's printf for
 * integers and strings. Their grammar:
 *   "%" [position "$"] [flags -0+ #'] [width | * | *N$] ["." precision | .* | .*N$]
 *       [h | l | ll | L | q] conversion (d i u o x X c C s S p e E f g G %)
 * and where they differ from the platform's printf:
 *   - a null "%s" argument prints as an empty string (padded to the width);
 *     "%p" of a null pointer prints an empty field (padded with blanks);
 *   - "%p" is lower-case hexadecimal with "#" and "0" set and precision 0,
 *     so a width pads it with zeros after the "0x";
 *   - a lone "." leaves the precision unset; any precision cancels "0",
 *     for floating point too; "%5%" pads the "%" to the width;
 *   - "%lc" and "%ls" are narrow, like "%c" and "%s" ("%C", "%S" are wide);
 *   - a negative width from an argument means no width (not left-justify);
 *     a negative precision from an argument means none for numbers and zero
 *     for strings;
 *   - "%n", "hh", "z", "j", "t", "h"/"l" on floating point, a format ending
 *     inside a conversion, "*N$" in a conversion without a position, an
 *     argument number up to the highest one used that no conversion refers
 *     to, and conversions that use one argument as different kinds
 *     (integer, text, double, long double) are all refused with -1 before
 *     anything is written.
 * Argument numbers are at most WEV_FMT_MAX_ARGS. The results are the full
 * length the output would have (as snprintf), or -1; an output longer than
 * INT_MAX fails with -1.
 *
 * Compiles as C and as C++; wev_vasprintf has C++ linkage only.
 */
#ifndef WEV_SUPPORT_STRFMT_H
#define WEV_SUPPORT_STRFMT_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#include "wev_export.h"

/* Highest argument number a format may use. */
#define WEV_FMT_MAX_ARGS 4096
/* Element and value records kept inside the context (no heap below this). */
#define WEV_FMT_INLINE 10

WEV_EXTERN_C_BEGIN

/* One conversion of a format. */
typedef struct wev_vsnprintf_element {
  const char *start;  /* the "%" that opens the conversion */
  const char *end;    /* the character after the conversion letter */
  int type;           /* value type code (WEV_FMT_T_*) */
  uint32_t flags;     /* WEV_FMT_F_* bits */
  int position;       /* argument number of the value (from 1) */
  int width;          /* the width, or the argument number that holds it */
  int precision;      /* the precision, or the argument number that holds it */
} wev_vsnprintf_element_t;

/* Flag bits of an element. */
#define WEV_FMT_F_POSITION   0x000001u
#define WEV_FMT_F_ALT        0x000002u
#define WEV_FMT_F_LEFT       0x000004u
#define WEV_FMT_F_ZERO       0x000008u
#define WEV_FMT_F_BLANK      0x000010u
#define WEV_FMT_F_PLUS       0x000020u
#define WEV_FMT_F_QUOTE      0x000040u
#define WEV_FMT_F_WIDTH      0x000080u
#define WEV_FMT_F_WSTAR      0x000100u
#define WEV_FMT_F_WSTAR_POS  0x000200u
#define WEV_FMT_F_PREC       0x000400u
#define WEV_FMT_F_PSTAR      0x000800u
#define WEV_FMT_F_PSTAR_POS  0x001000u
#define WEV_FMT_F_SHORT      0x002000u
#define WEV_FMT_F_LONG       0x004000u
#define WEV_FMT_F_LONGLONG   0x008000u
#define WEV_FMT_F_OCTAL      0x010000u
#define WEV_FMT_F_HEX        0x020000u
#define WEV_FMT_F_HEXUPPER   0x040000u
#define WEV_FMT_F_EXPUPPER   0x080000u
#define WEV_FMT_F_PERCENT    0x100000u

/* Value type codes (also the index of the renderer). */
enum {
  WEV_FMT_T_CHAR = 0,      /* c, lc: int, low byte kept */
  WEV_FMT_T_WCHAR = 1,     /* C: wide character */
  WEV_FMT_T_STRING = 2,    /* s, ls: text */
  WEV_FMT_T_WSTRING = 3,   /* S: wide text */
  WEV_FMT_T_SHORT = 4,     /* hd hi */
  WEV_FMT_T_USHORT = 5,    /* hu ho hx hX */
  WEV_FMT_T_INT = 6,       /* d i */
  WEV_FMT_T_UINT = 7,      /* u o x X; also width and precision arguments */
  WEV_FMT_T_LONG = 8,      /* ld li */
  WEV_FMT_T_ULONG = 9,     /* lu lo lx lX */
  WEV_FMT_T_LONGLONG = 10, /* lld, Ld, qd */
  WEV_FMT_T_ULONGLONG = 11,
  WEV_FMT_T_POINTER = 12,  /* p */
  WEV_FMT_T_E = 13,        /* e E */
  WEV_FMT_T_F = 14,        /* f */
  WEV_FMT_T_G = 15,        /* g G */
  WEV_FMT_T_LE = 16,       /* Le LE */
  WEV_FMT_T_LF = 17,       /* Lf */
  WEV_FMT_T_LG = 18,       /* Lg LG */
  WEV_FMT_T_PERCENT = 19,  /* %% */
  WEV_FMT_T_COUNT = 20
};

/* One captured argument. */
typedef struct wev_vsnprintf_value {
  int type; /* type code it was read as; -1 while no conversion refers to it */
  union {
    int c;
    wint_t wc;
    const void *p;
    int64_t ll;
    uint64_t ull;
    double d;
    long double ld;
  } v;
} wev_vsnprintf_value_t;

/* Parse state of one format. Lives on the caller's stack; only formats with
 * more than WEV_FMT_INLINE conversions or argument numbers above
 * WEV_FMT_INLINE - 1 use heap storage, which the done phase releases. */
typedef struct wev_vsnprintf_context {
  wev_vsnprintf_element_t inline_elements[WEV_FMT_INLINE];
  wev_vsnprintf_element_t *elements;
  int count;
  wev_vsnprintf_value_t inline_values[WEV_FMT_INLINE];
  wev_vsnprintf_value_t *values;
  const char *format;
  int capacity;    /* element records available at `elements` */
  int arg_count;   /* highest argument number in use */
  const char *format_end; /* the format's terminating NUL */
} wev_vsnprintf_context_t;

/* Engine phases: parse (and capture every argument), render (any number of
 * times; size 0 only measures), done (release heap storage). */
WEV_EXPORT int wev_vsnprintf_parse(wev_vsnprintf_context_t *ctx, const char *format, va_list args);
WEV_EXPORT int wev_vsnprintf_render(wev_vsnprintf_context_t *ctx, char *buf, int size);
WEV_EXPORT void wev_vsnprintf_done(wev_vsnprintf_context_t *ctx);

/* Bounded strings: results are the length the whole text would have. */
WEV_EXPORT size_t wev_strlcpy(char *dst, const char *src, size_t size);
WEV_EXPORT size_t wev_strlcat(char *dst, const char *src, size_t size);
/* Orders by length first, then case-insensitively. */
WEV_EXPORT int wev_strcasecmp(const char *a, const char *b);

WEV_EXPORT int wev_snprintf(char *buf, size_t size, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
WEV_EXPORT int wev_vsnprintf(char *buf, size_t size, const char *format, va_list args);
/* *out is the caller's to free with free(). */
WEV_EXPORT int wev_asprintf(char **out, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

WEV_EXTERN_C_END

#ifdef __cplusplus
WEV_EXPORT int wev_vasprintf(char **out, const char *format, va_list args);
#endif

#endif /* WEV_SUPPORT_STRFMT_H */
