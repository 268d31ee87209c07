/*
 * digest.h - SHA-1, MD5 over bit strings, HMAC-MD5 and the hex form of a
 * 16-byte digest, as the client library exports them to the rest of the
 * system (password formats, the user-information file, CRAM-MD5).
 *
 * A double-width count is a 64-bit number kept as two 32-bit words, the
 * high word first. MD5 lengths are given in bits so that bit strings of any
 * length can be hashed; a message may be hashed in several calls (modes 1-3),
 * where every part but the last is a whole number of 512-bit blocks.
 */
#ifndef WEV_CLIENT_DIGEST_H
#define WEV_CLIENT_DIGEST_H

#include "include/wev_export.h"

WEV_EXTERN_C_BEGIN

/* The SHA-1 digest: five 32-bit words, each stored big-endian, so the
 * record's 20 bytes are the digest in the standard byte order. */
typedef struct sha_digest {
  unsigned int word[5];
} sha_digest;

/* [0] high word, [1] low word. */
typedef unsigned int dbl_ulong[2];

/* MD5 progress values. */
#define MD5_PROGRESS_FIRST 0
#define MD5_PROGRESS_MIDDLE 1
#define MD5_PROGRESS_DONE 2

/* md5_hash_message modes. */
#define MD5_WHOLE_MESSAGE 0
#define MD5_FIRST_PART 1
#define MD5_MIDDLE_PART 2
#define MD5_LAST_PART 3

typedef struct md5_context {
  unsigned int a, b, c, d; /* chaining words */
  dbl_ulong total_bits;    /* message length so far, in bits */
  int progress;
} md5_context;

WEV_EXPORT void SHA(const unsigned char *message, unsigned int length, sha_digest *digest);

/* The SHA-1 compression over whole 64-byte blocks, on the chaining words
 * h (initial values: sha1_init_words). */
WEV_EXPORT void sha1_init_words(unsigned int h[5]);
WEV_EXPORT void sha1_blocks(unsigned int h[5], const unsigned char *data, unsigned int blocks);
/* The last block(s): rest_bits (below 512) bits at rest, padded, with the
 * message's total length in bits; writes the digest as SHA does. */
WEV_EXPORT void sha1_last(unsigned int h[5], const unsigned char *rest, unsigned int rest_bits,
                          unsigned long long total_bits, sha_digest *digest);

/* Hashes bit_length bits of data (most significant bit of each byte
 * first) in the given mode and writes the current digest; 0, or 1 for an
 * unknown mode (processed like a middle part). */
WEV_EXPORT int md5_hash_message(const void *data, unsigned char digest[16],
                                const dbl_ulong bit_length, md5_context *context, int mode);

WEV_EXPORT int hmac_md5(const char *text, int text_length, const char *key, int key_length,
                        unsigned char digest[16]);

/* 32 lower-case hex digits and a zero into out (33 bytes); returns out. */
WEV_EXPORT char *pt(char *out, const unsigned char digest[16]);

WEV_EXPORT void add_dbl_ulong(dbl_ulong count, const dbl_ulong addend);
WEV_EXPORT void sub_dbl_ulong(dbl_ulong count, const dbl_ulong subtrahend);
WEV_EXPORT int cmp_ge_dbl_ulong(const dbl_ulong a, const dbl_ulong b);
WEV_EXPORT void shift_left_dbl_ulong(dbl_ulong count, int n);

WEV_EXTERN_C_END

#endif
