/*
 * tis_catalog.h - message catalogs of the text services, and the message
 * binder.
 *
 * A catalog file holds numbered sets of numbered UTF-8 messages. It is found
 * through the NLSPATH templates and a language from the environment, kept in
 * a process-wide cache, and loaded set by set on first use. Texts are handed
 * out in the default code set, in UTF-8, or in the code set of a handle.
 *
 * The header compiles as C and as C++.
 */
#ifndef TEXTSVC_TIS_CATALOG_H
#define TEXTSVC_TIS_CATALOG_H

#include <stdint.h>

#include "include/wev_export.h"
#include "textsvc/include/tis_codeset.h"

WEV_EXTERN_C_BEGIN

/* The file format: every number is unsigned 32-bit in network byte order,
 * every offset counts from the start of the file. */
#define TIS_CAT_MAGIC "*revize*"
#define TIS_CAT_MAJOR 1

typedef struct MCHeaderT {
  char magic[8];
  uint32_t major;
  uint32_t minor;
  uint32_t flags;
  uint32_t num_sets;  /* valid sets, above 0 */
  uint32_t first_set; /* offset of the first set record */
} MCHeaderT;

typedef struct MCSetTDisk {
  uint32_t set_no;
  uint32_t next_set;  /* offset of the next set record */
  uint32_t msgs;      /* offset of the message records */
  uint32_t text;      /* offset of the text area */
  uint32_t text_len;  /* length of the text area */
  uint32_t num_msgs;
  uint32_t invalid;   /* non-zero: skipped, not counted */
} MCSetTDisk;

typedef struct MCMsgTDisk {
  uint32_t msg_no;
  uint32_t offset;    /* of the text within the text area */
  uint32_t flags;
} MCMsgTDisk;

enum { TIS_CAT_HEADER_SIZE = 28, TIS_CAT_SET_SIZE = 28, TIS_CAT_MSG_SIZE = 12 };

/* Byte order of the numbers, in place (the magic is left alone). */
WEV_EXPORT void hton_MCHeaderT(MCHeaderT *h);
WEV_EXPORT void ntoh_MCHeaderT(MCHeaderT *h);
WEV_EXPORT void hton_MCSetTDisk(MCSetTDisk *s);
WEV_EXPORT void ntoh_MCSetTDisk(MCSetTDisk *s);
WEV_EXPORT void hton_MCMsgTDisk(MCMsgTDisk *m);
WEV_EXPORT void ntoh_MCMsgTDisk(MCMsgTDisk *m);

/* Open flags. */
enum {
  TIS_CAT_LC_MESSAGES = 1, /* language from LC_ALL or LC_MESSAGES */
  TIS_CAT_NO_SHORT = 2,    /* do not try the two-letter language */
  TIS_CAT_NO_CANON = 4,    /* do not try the canonical language */
  TIS_CAT_NO_C = 8         /* do not try the "C" catalog */
};

typedef struct tis_catalog *tis_catd_t;

/* Opens (or finds in the cache) a catalog; null when it cannot be opened.
 * Every successful open is matched by one tis_catclose: the cache keeps a
 * catalog that somebody holds. */
WEV_EXPORT tis_catd_t tis_catopen(const char *name, int flags, const char *language);
/* The message, or the default text itself when there is none. The text
 * belongs to the cache and stays valid while the catalog is held; a text
 * converted for a handle other than none or UTF-8 is overwritten by the
 * next such call for the same message. */
WEV_EXPORT const char *tis_catgets(tis_catd_t catd, int set, int number, const char *deftext,
                                   tis_cs_t cs);
/* 0 when a holder was released, -1 for an absent or unknown descriptor. */
WEV_EXPORT int tis_catclose(tis_catd_t catd);

/* The same with integer descriptors; -1 is the absent one. */
WEV_EXPORT int tmf_catopen(const char *name, int flags);
WEV_EXPORT const char *tmf_catgets(int catd, int set, int number, const char *deftext);
WEV_EXPORT int tmf_catclose(int catd);

/* The message binder: a catalog message (or the default text) with string
 * arguments at positional markers, appended to a caller's buffer. */
typedef struct tis_msg_buffer {
  char *text;      /* allocated by the binder when null and growable */
  int capacity;
  int length;
  int growable;
} tis_msg_buffer;

WEV_EXPORT void real_msg_bind(const char *catalog, const char *deftext, int msgnum, int setnum,
                              int argc, const char *const *argv, tis_msg_buffer *buffer);
WEV_EXPORT char *get_msg(const char *catalog, const char *deftext, int msgnum, int setnum);
WEV_EXPORT char *any_at_position(int argc, const char *const *argv, const char *positions);
WEV_EXPORT void put_in_buff(tis_msg_buffer *buffer, const char *text, int length);

WEV_EXTERN_C_END

#endif /* TEXTSVC_TIS_CATALOG_H */
