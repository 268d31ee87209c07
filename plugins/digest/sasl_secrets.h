/*
 * sasl_secrets.h - what the server's SASL mechanisms share: the clear text
 * a stored password gives for keying a client's digest, its wiping, and
 * random bytes from the crypto kit for challenges and nonces.
 */
#ifndef PLUGINS_DIGEST_SASL_SECRETS_H
#define PLUGINS_DIGEST_SASL_SECRETS_H

#include <stddef.h>

/* The clear text of a stored value (len bytes, up to its first NUL):
 * clear values as they are, reversible forms decoded with the directory
 * key data. NULL for one-way hashes, which can never key a client's
 * digest, for a value that does not decode, and on no memory. The caller
 * frees it with sasl_wipe_free. */
char *sasl_usable_secret(const char *stored, size_t len);

/* Overwrites the text with zero bytes, then frees it; NULL is allowed. */
void sasl_wipe_free(char *text);

/* n random bytes from the crypto kit: 0, or -1 without the kit. */
int sasl_random_bytes(unsigned char *out, size_t n);

#endif
