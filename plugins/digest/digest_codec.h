/*
 * digest_codec.h - the directive lists of a DIGEST-MD5 exchange: the
 * record of one list, its parser (client responses and the challenge kept
 * on the connection), its generator, the checks of a client response and
 * the splitting of an authorization identity.
 *
 * Results are LDAP result codes: 0 success, 1 operations error, 2 protocol
 * error, 90 no memory.
 */
#ifndef PLUGINS_DIGEST_DIGEST_CODEC_H
#define PLUGINS_DIGEST_DIGEST_CODEC_H

#include <stddef.h>

#include "client/include/ber.h"

/* One directive list; each field NULL or a copy owned by the record. The
 * order is the order in which the generator writes them. */
typedef struct _DigestResponse {
  char *username;
  char *realm;
  char *nonce;
  char *cnonce;
  char *nc;
  char *qop;
  char *digest_uri;
  char *response;
  char *maxbuf;
  char *charset;
  char *authzid;
  char *cipher;
  char *algorithm;
  char *stale;
} DigestResponse;

/* The field a value goes to. */
typedef enum DIGEST_VALUE_RETRIEVAL {
  DIGEST_USERNAME = 1,
  DIGEST_CNONCE = 2,
  DIGEST_NC = 3,
  DIGEST_QOP = 4,
  DIGEST_DIGEST_URI = 5,
  DIGEST_RESPONSE = 6,
  DIGEST_CIPHER = 7,
  DIGEST_AUTHZID = 8,
  DIGEST_NONCE = 9,
  DIGEST_REALM = 10,
  DIGEST_CHARSET = 11,
  DIGEST_MAXBUF = 12,
  DIGEST_STALE = 13,
  DIGEST_ALGORITHM = 14,
  DIGEST_UNKNOWN = 15 /* a directive the parser skips; never stored */
} DIGEST_VALUE_RETRIEVAL;

typedef enum authzid_type_t { AUTHZID_USER = 0, AUTHZID_DN = 1 } authzid_type_t;

/* The longest directive text the parser takes, and the largest maxbuf a
 * client response may name (RFC 2831: 2**24-1). */
enum { DIGEST_MAX_TEXT = 4096, DIGEST_MAX_MAXBUF = 16777215 };

DigestResponse *NewDigestResponse(void);
void FreeDigestResponse(DigestResponse *rec);
int saveDigestValue(DigestResponse *rec, const char *value, int kind);

/* challengeMode 1 reads qop as a quoted value (the stored challenge). */
int parseDigestResponse(const struct berval *text, DigestResponse **out, int challengeMode);
int parseChallenge(const struct berval *text, DigestResponse **out);
int parseClientCreds(const struct berval *text, DigestResponse **out);
int checkSentandReceivedDigest(const DigestResponse *challenge, const DigestResponse *response);

/* A new berval (bytes and berval freed by the caller, see
 * freeDigestBV); a NUL follows the counted bytes. */
struct berval *genDigestBV(const DigestResponse *rec, int challengeMode);
void freeDigestBV(struct berval *bv);

size_t calc_directive_len(const char *value, const char *name, int quoted, int *count);
int copy_directive(char **pos, const char *value, const char *name, int quoted, int *count,
                   const char *last);
size_t esc_qdstrlen(const char *value);
int esc_qdstrcpy(char *dst, const char *value, const char *last);

int parse_authzid(const char *text, authzid_type_t *type, char **identity);

#endif
