/*
 * tis_print.h - the text services' formatted output: the tis_printf family.
 *
 * Against the C library's printf it adds positional arguments in every
 * conversion, width and precision ("%2$*1$d"), thousands grouping ("'")
 * with the locale's separator, the locale's decimal point, and 16-bit wide
 * characters and strings ("%C", "%lc", "%S", "%ls") converted to the code
 * set of the handle (null = the default code set). Where it differs from
 * printf:
 *   - "%p" is the pointer in upper-case hexadecimal without "0x" ("#" adds
 *     "0X"); a null "%s" prints as the empty text;
 *   - an integer 0 with precision 0 prints nothing at all, not even the
 *     width's pad characters; "h" does not narrow;
 *   - floating-point conversions use at most 19 significant digits, round
 *     half up on them, and print -0.0 as 0;
 *   - a negative width from an argument means no padding;
 *   - an invalid conversion ("%y") prints as its text;
 *   - "%n" in any form, an argument number that no conversion refers to,
 *     an argument used as two different kinds, or more than TIS_PRINT_MAX_ARGS
 *     arguments fail the call with -1 before anything is written.
 * The result is the number of bytes produced, or -1; output that does not
 * fit the size of tis_vsnprintf is cut (the text stays NUL-terminated) and
 * the result is -1. tis_sprintf and tis_vsprintf cannot know the size of
 * their buffer: prefer tis_vsnprintf.
 *
 * The second argument of every function is reserved; pass 0.
 */
#ifndef TEXTSVC_TIS_PRINT_H
#define TEXTSVC_TIS_PRINT_H

#include <stdarg.h>
#include <stdio.h>

#include "textsvc/include/tis_codeset.h"

WEV_EXTERN_C_BEGIN

#define TIS_PRINT_MAX_ARGS 1024

WEV_EXPORT int tis_printf(tis_cs_t cs, int reserved, const char *format, ...);
WEV_EXPORT int tis_fprintf(tis_cs_t cs, int reserved, FILE *stream, const char *format, ...);
WEV_EXPORT int tis_sprintf(tis_cs_t cs, int reserved, char *buffer, const char *format, ...);
WEV_EXPORT int tis_vprintf(tis_cs_t cs, int reserved, const char *format, va_list ap);
WEV_EXPORT int tis_vfprintf(tis_cs_t cs, int reserved, FILE *stream, const char *format,
                            va_list ap);
WEV_EXPORT int tis_vsprintf(tis_cs_t cs, int reserved, char *buffer, const char *format,
                            va_list ap);
WEV_EXPORT int tis_vsnprintf(tis_cs_t cs, int reserved, char *buffer, size_t size,
                             const char *format, va_list ap);
/* Message texts (tis_vfprintf_inserts): formats with floating-point
 * conversions or more than max_args arguments are refused, and insert, when
 * set, gives the text to print for each "%s" argument: 0 with *out set (a
 * text it allocated also in *owned, freed with free() after the call), or
 * non-zero to refuse the call. status tells what happened: 0 printed (the
 * result says whether writing succeeded), 1 refused as above or as
 * tis_vfprintf refuses, 2 an insert refused; nothing is written unless 0. */
typedef struct tis_insert_hook {
  int max_args;
  int (*insert)(void *ctx, const char *in, const char **out, char **owned);
  void *ctx;
  int status;
} tis_insert_hook;
/* tis_vfprintf for a message text: the format is parsed once, for the
 * argument types and for printing. */
WEV_EXPORT int tis_vfprintf_inserts(tis_cs_t cs, int reserved, FILE *stream, const char *format,
                                    va_list ap, tis_insert_hook *hook);
/* Counts the bytes the output would take; writes nothing. */
WEV_EXPORT int tis_vscprintf(tis_cs_t cs, int reserved, const char *format, va_list ap);

/* The digit generator of the floating-point conversions: the first ndigit
 * (at most 19, and at most size - 1) significant digits of value into
 * buffer, NUL-terminated; *decpt gets the point position (value =
 * 0.d1d2... x 10^decpt) and *sign 1 for a negative value. tis_real_ecvt_r
 * takes the value as the C library's "%g" text of it; buffer needs
 * ndigit + 1 bytes. */
WEV_EXPORT char *tis_ecvt_r(int ndigit, int *decpt, int *sign, char *buffer, size_t size,
                            double value);
WEV_EXPORT char *tis_qecvt_r(int ndigit, int *decpt, int *sign, char *buffer, size_t size,
                             long double value);
WEV_EXPORT char *tis_real_ecvt_r(const char *text, int ndigit, int *decpt, int *sign,
                                 char *buffer);

WEV_EXTERN_C_END

#endif /* TEXTSVC_TIS_PRINT_H */
