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

struct slapi_pblock;

/* The password policy of the store holding ndn (a normalised DN) applied
 * to a SASL bind of the connection and operation of pb, given whether
 * the mechanism verified the client's proof: the lock test, the failure
 * count and lockout, the expiry. 0 when the bind may succeed; 49 for a
 * failed proof (or an expired password); 53 for a locked account; another
 * result code when the store could not decide. An identity outside the
 * store has no such policy: 0 or 49 by the proof alone. */
int sasl_bind_policy(struct slapi_pblock *pb, const char *ndn, int verified);

#endif
