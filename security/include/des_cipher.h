/*
 * des_cipher.h - the DES block cipher (FIPS 46) on single 8-byte blocks,
 * its key schedules (full, 40-bit and triple), and the XOR masking
 * simpleCrypt, as the masking encoder uses them.
 *
 * A key schedule is 16 rounds of two 32-bit words; a schedule built for
 * decryption holds the rounds reversed, so `des` serves both directions.
 * Blocks and schedules belong to the caller; every routine is re-entrant.
 */
#ifndef SECURITY_DES_CIPHER_H
#define SECURITY_DES_CIPHER_H

#include "include/wev_export.h"

#include <stdint.h>

WEV_EXTERN_C_BEGIN

typedef uint32_t des_key_schedule[16][2];
typedef uint32_t des3_key_schedule[3][16][2];

/* S-boxes combined with the P permutation, rotated left by one bit. */
WEV_EXPORT extern const uint32_t Spbox[8][64];
/* Non-zero makes every schedule shift its words left by two (a form `des`
 * does not take); nothing sets it. */
WEV_EXPORT extern int Asmversion;

WEV_EXPORT void des(des_key_schedule schedule, unsigned char *block);
WEV_EXPORT void deskey(des_key_schedule schedule, const unsigned char *key, int decrypt);
WEV_EXPORT void deskey56(des_key_schedule schedule, const unsigned char *key, int decrypt);
WEV_EXPORT void deskey40(des_key_schedule schedule, const unsigned char *key, int decrypt);
WEV_EXPORT void des3key(des3_key_schedule schedule, const unsigned char *key, int decrypt);

/* count bytes XORed with the library's built-in key string, followed by a
 * zero byte (count + 1 bytes, caller frees); null when memory runs out.
 * Applying it twice gives the input back. */
WEV_EXPORT unsigned char *simpleCrypt(const unsigned char *data, int count);

WEV_EXTERN_C_END

#endif
