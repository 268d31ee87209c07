/*
 * saslcrammd5.h - the SHA-1 entry points the CRAM-MD5 client plug-in
 * exports beside its bind function: SHA-1 (FIPS 180-1) of a message given
 * in pieces, its length in bits as two 32-bit words, the high word first.
 * Compiles as C.
 */
#ifndef WEV_CLIENT_SASL_SASLCRAMMD5_H
#define WEV_CLIENT_SASL_SASLCRAMMD5_H

#include "include/wev_export.h"

WEV_EXTERN_C_BEGIN

/* Progress values. */
#define SHA_PROGRESS_FIRST 0
#define SHA_PROGRESS_MIDDLE 1
#define SHA_PROGRESS_DONE 2

/* Modes: the whole message, its first, a middle and its last piece. Every
 * piece but the last is a whole number of 64-byte blocks. */
#define SHA_WHOLE_MESSAGE 0
#define SHA_FIRST_PART 1
#define SHA_MIDDLE_PART 2
#define SHA_LAST_PART 3

typedef struct sha_context {
  unsigned int h[5];          /* chaining words */
  unsigned int total_bits[2]; /* message length so far, high word first */
  unsigned short progress;
} sha_context;

/* digest gets 20 bytes: the digest after the last piece (modes 0 and 3),
 * else the chaining words so far, each big-endian. 0, or 1 for another
 * mode (handled like a middle piece). */
WEV_EXPORT int sha_hash_message(const unsigned char *message, unsigned char digest[20],
                                const unsigned int bit_length[2], sha_context *context, int mode);
/* The whole message with a fresh context. */
WEV_EXPORT int sha_hash_msg_to_bfr(const unsigned char *message, unsigned char digest[20],
                                   const unsigned int bit_length[2]);

WEV_EXTERN_C_END

#endif
