/*
 * digestmd5_cmn.h - the digests of a DIGEST-MD5 exchange with quality of
 * protection "auth" (RFC 2831, md5-sess): the response value and the
 * rspauth value, their hex text, and the UTF-8 to ISO-8859-1 conversion
 * the hashing needs. Both ends of the exchange compute with these.
 */
#ifndef PLUGINS_DIGEST_DIGESTMD5_CMN_H
#define PLUGINS_DIGEST_DIGESTMD5_CMN_H

#include <stddef.h>

#include "client/include/ber.h"

/* Hex text of a digest: 32 lower-case digits and a NUL. */
enum { DIGEST_HEX_LEN = 33 };

/* response (33 bytes) gets the response value; ha1, when not NULL, the hex
 * of H(A1) for the rspauth value. A NULL qop stands for "auth"; a NULL
 * authzid adds nothing to A1, an empty one adds ":". */
void calc_digest_response_value(const char *username, const char *realm, const struct berval *password,
                                const char *nonce, const char *cnonce, const char *authzid,
                                const char *nc, const char *qop, const char *digestUri,
                                char *response, char *ha1);

/* The server's rspauth value (always over nonce count "00000001" and qop
 * "auth") from the hex of H(A1). */
void calc_digest_rspauth_value(const char *ha1, const char *digestUri, const char *nonce,
                               const char *cnonce, char *rspauth);

void convert_digest_to_hex(const unsigned char digest[16], char *hex);

/* Converts *inLen bytes at *in, advancing both. 0 with *out the new text
 * (caller frees) and *outLen its length, or 0 with *out NULL when the text
 * cannot be converted; 90 when memory runs out. */
int convert_utf8_to_iso88591(char **in, size_t *inLen, char **out, size_t *outLen);

#endif
