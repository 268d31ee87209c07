/*
 * ber.h - the BER codec of the client library and its fast twin.
 *
 * The general codec (ber_) encodes and decodes the Basic Encoding Rules as
 * LDAP uses them: multi-octet tags, minimal lengths on primitives, five-octet
 * lengths on sequences (minimal ones under the DER option), a format-driven
 * encoder and decoder, and a socket buffer that reads one whole element from
 * a connection and writes encoded elements out. The fast codec (fber_) is
 * what the client library builds and parses its own messages with: one-octet
 * tags, integers in one or four octets, sequences closed by back-patching
 * four length octets, an inline buffer so that small messages need no
 * allocation, strings handed out as aliases into the received buffer, and a
 * reader that assembles one element across any number of non-blocking
 * calls. Both write valid BER that either decoder reads.
 *
 * Every berval made by the codecs carries one zero byte after its counted
 * bytes. Decoders never read past the end of their data: a truncated or
 * overlong element fails with the all-ones tag (LBER_DEFAULT) or -1.
 */
#ifndef WEV_CLIENT_BER_H
#define WEV_CLIENT_BER_H

#include "include/wev_export.h"

WEV_EXTERN_C_BEGIN

typedef unsigned int ber_tag_t;
typedef unsigned int ber_len_t;

/* The default tag on input, the failure tag on output. */
#define LBER_DEFAULT 0xFFFFFFFFU
#define LBER_ERROR 0xFFFFFFFFU

/* Element options. */
#define LBER_USE_DER 0x01
#define LBER_FAST_ELEMENT 0x80

/* Universal tags. */
#define LBER_BOOLEAN 0x01U
#define LBER_INTEGER 0x02U
#define LBER_BITSTRING 0x03U
#define LBER_OCTETSTRING 0x04U
#define LBER_NULL 0x05U
#define LBER_ENUMERATED 0x0AU
#define LBER_SEQUENCE 0x30U
#define LBER_SET 0x31U

/* Socket-buffer options. */
#define LBER_TO_FILE 0x01
#define LBER_TO_FILE_ONLY 0x02
#define LBER_MAX_INCOMING_SIZE 0x04
#define LBER_NO_READ_AHEAD 0x08

/* Non-blocking results. */
#define LBER_WOULD_BLOCK_READ 11
#define LBER_WOULD_BLOCK_WRITE (-11)

/* Open sequences of the general encoder held inside the element itself
 * (deeper ones are allocated). */
#define BER_SOS_POOL 8

/* The fast element's inline buffer and nesting limit. */
#define FBER_INLINE_SIZE 6144
#define FBER_MAX_SEQUENCES 100

typedef struct berval {
  ber_len_t bv_len;
  char *bv_val;
} BerValue;

struct berelement;

/* One open sequence or set of the general encoder. */
typedef struct seqorset {
  struct berelement *element;
  ber_len_t clen; /* bytes of contents written so far */
  ber_tag_t tag;
  char *first;    /* where the tag goes */
  char *ptr;      /* next write position inside it */
  struct seqorset *next;
} Seqorset;

typedef struct berelement {
  char *buf;
  char *ptr;            /* next byte to read, or to write at the outer level */
  char *end;            /* reading: end of data; writing: end of room */
  void *sos;            /* innermost Seqorset, or the fast sequence stack */
  ber_tag_t tag;        /* tag of the next element written; tag read */
  ber_len_t len;        /* length read (fast encoder: bytes written) */
  int usertag;
  unsigned char options;
  char *rwptr;          /* resume position of a partial socket transfer */
  int *passthrough;     /* nonzero: strings are not translated */
  int *version;         /* protocol version: 3 or more selects UTF-8 */
  char *aliasend;       /* fast decoder: where the last alias ends */
  unsigned char lenbytes[4]; /* fast reader: long-form length octets so far */
  int lencount;
  Seqorset sospool[BER_SOS_POOL]; /* records of the outermost open sequences */
} BerElement;

typedef struct sockbuf {
  int sd;
  void *secure;         /* SSL record (first word: the kit's socket handle) */
  BerElement readahead; /* buf..end: bytes read ahead from the socket */
  int naddr;            /* above 0: connectionless, every transfer fails */
  void *useaddr;
  void *fromaddr;
  void **addrs;
  int options;
  int fd;               /* receives copies of written elements */
  ber_len_t maxincoming;
} Sockbuf;

/* Element life. */
WEV_EXPORT BerElement *ber_alloc_t(int options);
WEV_EXPORT BerElement *ber_alloc(void);
WEV_EXPORT BerElement *der_alloc(void);
WEV_EXPORT int ber_init(BerElement *ber, int options);
WEV_EXPORT BerElement *ber_init2(const struct berval *bv);
WEV_EXPORT BerElement *ber_dup(const BerElement *ber);
WEV_EXPORT void ber_reset(BerElement *ber, int was_writing);
WEV_EXPORT int ber_flatten(const BerElement *ber, struct berval **out);
WEV_EXPORT void ber_free(BerElement *ber, int freebuf);
WEV_EXPORT struct berval *ber_alloc_berval(void);
WEV_EXPORT struct berval *ber_bvdup(const struct berval *bv);
WEV_EXPORT void ber_bvfree(struct berval *bv);
WEV_EXPORT void ber_bvecfree(struct berval **bv);

/* Encoding primitives: bytes written, or -1. */
WEV_EXPORT int ber_calc_taglen(ber_tag_t tag);
WEV_EXPORT int ber_calc_lenlen(ber_len_t len);
WEV_EXPORT int ber_put_tag(BerElement *ber, ber_tag_t tag, int nosos);
WEV_EXPORT int ber_put_len(BerElement *ber, ber_len_t len, int nosos);
WEV_EXPORT int ber_write(BerElement *ber, const char *bytes, ber_len_t len, int nosos);
WEV_EXPORT int ber_realloc(BerElement *ber, ber_len_t len);
WEV_EXPORT int ber_put_int(BerElement *ber, int num, ber_tag_t tag);
WEV_EXPORT int ber_put_enum(BerElement *ber, int num, ber_tag_t tag);
WEV_EXPORT int ber_put_ostring(BerElement *ber, const char *bytes, ber_len_t len, ber_tag_t tag);
WEV_EXPORT int ber_put_ostring_w(BerElement *ber, const char *bytes, ber_len_t len, ber_tag_t tag);
WEV_EXPORT int ber_put_string(BerElement *ber, const char *text, ber_tag_t tag);
WEV_EXPORT int ber_put_string_w(BerElement *ber, const char *text, ber_tag_t tag);
WEV_EXPORT int ber_put_bitstring(BerElement *ber, const char *bytes, ber_len_t bits, ber_tag_t tag);
WEV_EXPORT int ber_put_null(BerElement *ber, ber_tag_t tag);
WEV_EXPORT int ber_put_boolean(BerElement *ber, int value, ber_tag_t tag);
WEV_EXPORT int ber_start_seq(BerElement *ber, ber_tag_t tag);
WEV_EXPORT int ber_start_set(BerElement *ber, ber_tag_t tag);
WEV_EXPORT int ber_put_seq(BerElement *ber);
WEV_EXPORT int ber_put_set(BerElement *ber);

/* Decoding primitives: the tag read, or LBER_DEFAULT. */
WEV_EXPORT ber_tag_t ber_get_tag(BerElement *ber);
WEV_EXPORT ber_tag_t ber_skip_tag(BerElement *ber, ber_len_t *len);
WEV_EXPORT ber_tag_t ber_peek_tag(BerElement *ber, ber_len_t *len);
WEV_EXPORT ber_tag_t ber_get_int(BerElement *ber, long *num);
WEV_EXPORT ber_tag_t ber_get_boolean(BerElement *ber, int *value);
WEV_EXPORT ber_tag_t ber_get_null(BerElement *ber);
WEV_EXPORT ber_tag_t ber_get_stringb(BerElement *ber, char *buf, ber_len_t *len);
WEV_EXPORT ber_tag_t ber_get_stringa(BerElement *ber, char **text);
WEV_EXPORT ber_tag_t ber_get_stringal(BerElement *ber, struct berval **bv);
WEV_EXPORT ber_tag_t ber_get_stringb_w(BerElement *ber, char *buf, ber_len_t *len);
WEV_EXPORT ber_tag_t ber_get_stringa_w(BerElement *ber, char **text);
WEV_EXPORT ber_tag_t ber_get_stringal_w(BerElement *ber, struct berval **bv);
WEV_EXPORT ber_tag_t ber_get_bitstringa(BerElement *ber, char **bytes, ber_len_t *bits);
WEV_EXPORT ber_tag_t ber_first_element(BerElement *ber, ber_len_t *len, char **last);
WEV_EXPORT ber_tag_t ber_next_element(BerElement *ber, ber_len_t *len, const char *last);
WEV_EXPORT ber_len_t ber_read(BerElement *ber, char *buf, ber_len_t len);
WEV_EXPORT int ber_skip_element(BerElement *ber);

/* Format-driven encoding (0 or the last letter's result, -1 on failure)
 * and decoding (the last tag, LBER_DEFAULT on failure). */
WEV_EXPORT int ber_printf(BerElement *ber, const char *fmt, ...);
WEV_EXPORT int ber_printf_w(BerElement *ber, const char *fmt, ...);
WEV_EXPORT ber_tag_t ber_scanf(BerElement *ber, const char *fmt, ...);
WEV_EXPORT ber_tag_t ber_scanf_w(BerElement *ber, const char *fmt, ...);

/* Socket buffer. */
WEV_EXPORT Sockbuf *ber_sockbuf_alloc(void);
WEV_EXPORT void ber_sockbuf_free(Sockbuf *sb);
WEV_EXPORT ber_tag_t ber_get_next(Sockbuf *sb, ber_len_t *len, BerElement *ber);
WEV_EXPORT int ber_flush(Sockbuf *sb, BerElement *ber, int freeit);
WEV_EXPORT int ber_flush_nb(Sockbuf *sb, BerElement *ber);
WEV_EXPORT int BerRead(Sockbuf *sb, char *buf, long len);
WEV_EXPORT int BerWrite(Sockbuf *sb, const char *buf, long len);
WEV_EXPORT int BerWrite_nb(Sockbuf *sb, const char *buf, long len);
WEV_EXPORT int ber_socket_read_nb(Sockbuf *sb, char *buf, long len, int *would_block);
WEV_EXPORT int BerReadDirect_nb(Sockbuf *sb, char *buf, long len, long *remaining);

/* Debug dumps (password values masked). */
WEV_EXPORT void ber_dump(const BerElement *ber, int inout);
WEV_EXPORT void ber_dump_with_fd(const BerElement *ber, int inout, int sd);
WEV_EXPORT void ber_sos_dump(const Seqorset *sos);
WEV_EXPORT void lber_bprint(const char *data, long len);

/* ---- Fast codec ---- */

WEV_EXPORT BerElement *fber_alloc(void);
WEV_EXPORT void fber_free(BerElement *ber);
WEV_EXPORT int fber_extend(BerElement *ber, ber_len_t need);
WEV_EXPORT int fber_write(BerElement *ber, const char *bytes, ber_len_t len);
WEV_EXPORT void fber_reset(BerElement *ber, int was_writing);
WEV_EXPORT BerElement *fber_init2(const struct berval *bv);
WEV_EXPORT int fber_flatten(const BerElement *ber, struct berval **out);

WEV_EXPORT int fber_put_int_or_enum(BerElement *ber, int value, ber_tag_t tag, ber_tag_t deftag);
WEV_EXPORT int fber_put_ostring(BerElement *ber, const char *bytes, ber_len_t len, ber_tag_t tag);
WEV_EXPORT int fber_put_ostring_w(BerElement *ber, const char *bytes, ber_len_t len, ber_tag_t tag);
WEV_EXPORT int fber_put_ostring_INTERNAL(BerElement *ber, const char *bytes, ber_len_t len,
                                         ber_tag_t tag, int translate);
WEV_EXPORT int fber_put_bitstring(BerElement *ber, const char *bytes, ber_len_t bits, ber_tag_t tag);
WEV_EXPORT int fber_put_null(BerElement *ber, ber_tag_t tag);
WEV_EXPORT int fber_put_boolean(BerElement *ber, int value, ber_tag_t tag);
WEV_EXPORT int fber_start_seqorset(BerElement *ber, ber_tag_t tag, ber_tag_t deftag);
WEV_EXPORT int fber_put_seqorset(BerElement *ber);

WEV_EXPORT ber_tag_t fber_skip_tag(BerElement *ber, ber_len_t *len);
WEV_EXPORT ber_tag_t fber_peek_tag(BerElement *ber, ber_len_t *len);
WEV_EXPORT int fber_read_n_ulong(BerElement *ber, int n, ber_len_t *value);
WEV_EXPORT int fber_skip_element(BerElement *ber);
WEV_EXPORT ber_len_t fber_read(BerElement *ber, char *buf, ber_len_t len);
WEV_EXPORT ber_tag_t fber_get_long(BerElement *ber, long *value);
WEV_EXPORT ber_tag_t fber_get_int(BerElement *ber, long *value);
WEV_EXPORT ber_tag_t fber_get_null(BerElement *ber);
WEV_EXPORT ber_tag_t fber_get_string_len(BerElement *ber, char **text, ber_len_t *len);
WEV_EXPORT ber_tag_t fber_get_string_alias(BerElement *ber, char **text, ber_len_t *len);
WEV_EXPORT void fber_terminate_string(BerElement *ber);
WEV_EXPORT int fber_get_string_vector(BerElement *ber, char ***array);
WEV_EXPORT ber_tag_t fber_first_element(BerElement *ber, ber_len_t *len, char **last);
WEV_EXPORT ber_tag_t fber_get_stringb(BerElement *ber, char *buf, ber_len_t *len);
WEV_EXPORT ber_tag_t fber_get_stringb_w(BerElement *ber, char *buf, ber_len_t *len);
WEV_EXPORT ber_tag_t fber_get_stringb_INTERNAL(BerElement *ber, char *buf, ber_len_t *len,
                                               int translate);
WEV_EXPORT ber_tag_t fber_get_stringa(BerElement *ber, char **text);
WEV_EXPORT ber_tag_t fber_get_stringa_w(BerElement *ber, char **text);
WEV_EXPORT ber_tag_t fber_get_stringa_INTERNAL(BerElement *ber, char **text, int translate);
WEV_EXPORT ber_tag_t fber_get_stringal(BerElement *ber, struct berval **bv);
WEV_EXPORT ber_tag_t fber_get_stringal_w(BerElement *ber, struct berval **bv);
WEV_EXPORT ber_tag_t fber_get_stringal_INTERNAL(BerElement *ber, struct berval **bv, int translate);
WEV_EXPORT ber_tag_t fber_get_bitstringa(BerElement *ber, char **bytes, ber_len_t *bits);

WEV_EXPORT int fber_printf(BerElement *ber, const char *fmt, ...);
WEV_EXPORT ber_tag_t fber_scanf(BerElement *ber, const char *fmt, ...);

WEV_EXPORT ber_tag_t fber_get_next_nb(Sockbuf *sb, BerElement *ber, ber_len_t *state);
WEV_EXPORT int fber_flush_nb(Sockbuf *sb, BerElement *ber);
WEV_EXPORT int fber_socket_read_nb(Sockbuf *sb, char *buf, long len, int *would_block);
WEV_EXPORT int FBerReadDirect_nb(Sockbuf *sb, char *buf, long len, long *remaining);

WEV_EXPORT void fber_dump(const BerElement *ber, int inout);
WEV_EXPORT void fber_dump_with_fd(const BerElement *ber, int inout, int sd);
WEV_EXPORT void fber_bprint(const char *data, long len);

WEV_EXTERN_C_END

#endif
