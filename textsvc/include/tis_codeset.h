/*
 * tis_codeset.h - code-set handles and the conversion API of the text
 * services.
 *
 * A handle names one code set and carries the conversion table loaded for
 * it. Text moves between a code set and two pivots: UCS-2 (16-bit units in
 * host byte order) and UTF-8. An absent (null) handle means the default code
 * set. Converters never fail: a character they cannot map becomes "?" and is
 * counted in the handle (read and reset with tis_check_subs).
 *
 * The header compiles as C and as C++.
 */
#ifndef TEXTSVC_TIS_CODESET_H
#define TEXTSVC_TIS_CODESET_H

#include <stddef.h>
#include <stdint.h>

#include "include/wev_export.h"

WEV_EXTERN_C_BEGIN

/* One UCS-2 code unit; text is 0-terminated, 0xFFFF is the end-of-file value
 * of the wide stream functions. */
typedef uint16_t tis_wchar_t;

/* Converter kinds: the kind read from a table header selects the converter
 * family for all four directions. A kind without converters of its own is
 * converted by the pass-through family. */
enum {
  TIS_KIND_ASCII_SBCS = 1,
  TIS_KIND_ASCII_DBCS = 2,
  TIS_KIND_ASCII_MBCS = 3,
  TIS_KIND_EBCDIC_DBCS = 4,
  TIS_KIND_UTF8 = 6,
  TIS_KIND_EBCDIC_SBCS = 8,
  TIS_KIND_OS = 9,
  TIS_KIND_GB18030 = 10
};

/* Results of the converters and of the _r conversion functions. */
enum {
  TIS_CONV_DONE = 0,       /* all input consumed */
  TIS_CONV_OUTPUT_FULL = 1, /* the next character does not fit */
  TIS_CONV_INCOMPLETE = 2  /* the input ends inside a character */
};

/* The code-set handle. The table image is owned by the handle unless shared
 * is set (a duplicate made by tis_dup_handle). */
struct tis_codeset {
  unsigned char *table;   /* whole table file image; null for built-ins */
  uint16_t kind;          /* converter kind */
  char name[32];          /* code-set name from the table header */
  uint16_t subs;          /* characters substituted so far (wraps) */
  uint8_t shared;         /* 1: table belongs to another handle */
  uint8_t from_ucs_state; /* 1: output in double-byte mode */
  uint8_t to_ucs_state;   /* 1: input in double-byte mode */
  uint32_t table_size;    /* byte size of the table image */
};
typedef struct tis_codeset *tis_cs_t;

/* Built-in handles: never freed, usable without initialisation. */
WEV_EXPORT extern struct tis_codeset utf8_uc_ch_t;
WEV_EXPORT extern struct tis_codeset os_uc_ch_t;

/* Process-wide state. Not locked: set it while the process is still
 * single-threaded or under the caller's own lock. */
WEV_EXPORT extern tis_cs_t utf8_cs;   /* always the built-in UTF-8 handle */
WEV_EXPORT extern tis_cs_t os_cs;     /* always the built-in OS handle */
WEV_EXPORT extern tis_cs_t def_cs;    /* default code set */
WEV_EXPORT extern tis_cs_t os_loc_cs; /* code set of the OS locale */
WEV_EXPORT extern uint8_t tis_initialized;
WEV_EXPORT extern char *nls_path; /* "NLSPATH=..." last put by us */
WEV_EXPORT extern char *tisdir;   /* "TISDIR=..." last put by us */
WEV_EXPORT extern const char tis_version[];

/* Handles and defaults. */
WEV_EXPORT int tis_init(void);
WEV_EXPORT int tis_uninit(void);
WEV_EXPORT tis_cs_t tis_cs_new(const char *name);
WEV_EXPORT int tis_cs_free(tis_cs_t cs);
WEV_EXPORT tis_cs_t tis_dup_handle(tis_cs_t cs);
WEV_EXPORT const unsigned char *tis_cs_table(tis_cs_t cs, uint32_t *size);
WEV_EXPORT int tis_set_def_cs(tis_cs_t cs);
WEV_EXPORT tis_cs_t tis_get_def_cs(void);
WEV_EXPORT const char *tis_get_cs_name(tis_cs_t cs);
WEV_EXPORT int tis_os_cs_name(char *buffer, int size);
WEV_EXPORT int get_table_name(const char *name, char *buffer, int size);

/* Directory and catalog-path settings (kept in the environment). */
WEV_EXPORT int tis_set_dir(const char *dir);
WEV_EXPORT const char *tis_get_dir(void);
WEV_EXPORT int tis_set_nlspath(const char *path);
WEV_EXPORT int tis_prepend_nlspath(const char *path);
WEV_EXPORT const char *tis_get_nlspath(void);

/* Simple conversions: a negative input length means NUL-terminated input
 * (the output then gets a terminator, counted in the result); the result is
 * the number of bytes (units for tis_to_ucs2) written. Text that does not
 * fit is cut at a character boundary. */
WEV_EXPORT int tis_to_utf8(tis_cs_t cs, const char *in, int inlen, char *out, int outsize);
WEV_EXPORT int tis_from_utf8(tis_cs_t cs, const char *in, int inlen, char *out, int outsize);
WEV_EXPORT int tis_to_ucs2(tis_cs_t cs, const char *in, int inlen, tis_wchar_t *out, int outunits);
WEV_EXPORT int tis_from_ucs2(tis_cs_t cs, const tis_wchar_t *in, int inlen, char *out, int outsize);

/* Resumable conversions: positions advance and counts shrink by what was
 * consumed and produced; result TIS_CONV_*. Shift states stay in the handle;
 * a null input position ends the text (resets or closes the shift state). */
WEV_EXPORT int tis_to_utf8_r(tis_cs_t cs, const char **in, int *inleft, char **out, int *outleft);
WEV_EXPORT int tis_from_utf8_r(tis_cs_t cs, const char **in, int *inleft, char **out, int *outleft);
WEV_EXPORT int tis_to_ucs2_r(tis_cs_t cs, const char **in, int *inleft, tis_wchar_t **out,
                             int *outleft);
WEV_EXPORT int tis_from_ucs2_r(tis_cs_t cs, const tis_wchar_t **in, int *inleft, char **out,
                               int *outleft);

/* Allocating forms; release the results with tis_free. */
WEV_EXPORT char *tis_fromu_alloc(tis_cs_t cs, const char *utf8, int len, int *outlen);
WEV_EXPORT char *tis_tou_alloc(tis_cs_t cs, const char *text, int len, int *outlen);
WEV_EXPORT char *tis_s2u(tis_cs_t cs, const char *text, char **buffer);
WEV_EXPORT char *tis_u2s(tis_cs_t cs, const char *utf8, char **buffer);
WEV_EXPORT char *tis_strconv(tis_cs_t from, tis_cs_t to, const char *text, char **buffer);
WEV_EXPORT void tis_free(void *p);

/* Substitutions since the last call; resets the count. */
WEV_EXPORT int tis_check_subs(tis_cs_t cs);

WEV_EXTERN_C_END

#endif /* TEXTSVC_TIS_CODESET_H */
