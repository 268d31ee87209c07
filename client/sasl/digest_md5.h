// digest_md5.h - the client side of a DIGEST-MD5 exchange (RFC 2831, qop
// "auth", md5-sess, UTF-8): reading the server's challenge, building the
// response and checking the server's rspauth. Results are LDAP codes: 0,
// 2 malformed or unacceptable challenge, 49 wrong rspauth, 82 no host
// name, 90 no memory, 196 no usable realm or quality of protection.
#ifndef WEV_CLIENT_SASL_DIGEST_MD5_H
#define WEV_CLIENT_SASL_DIGEST_MD5_H

#include <string>
#include <vector>

#include "client/include/ber.h"

namespace csasl {

// RFC 2831: a digest-challenge is less than 2048 bytes.
constexpr size_t kMaxChallenge = 2048;

struct DigestState {
  bool maxbufSeen = false;
  std::string digestUri;  // "ldap/" and the server's host name
  std::string realm;      // the realm control's value, then the realm used
  bool realmGiven = false;
  std::string username;
  struct berval password = {0, nullptr};  // borrowed from the caller
  std::string nonce;
  std::string cnonce;     // 32 lower-case hex digits
  bool hasAuthzid = false;
  std::string authzid;
  std::string ha1Hex;     // kept for the rspauth check
  ~DigestState();
};

// One name=value pair from text at *pos; *pos moves past it. 0 with
// *found false at the end of the text, 2 for a malformed pair.
int parse_digest_token(const std::string &text, size_t *pos, std::string *name, std::string *value,
                       bool *found);

// The challenge into the state (realm, nonce, and the checks of
// algorithm, charset and qop).
int parse_digest_challenge(const struct berval *cred, DigestState *state);

// The authorisation identity for a bind DN: none for an empty DN, the DN
// itself when it begins with a scheme ("dn:", "u:"), else "dn:" and the DN.
bool gen_authzid(const char *dn, std::string *authzid);

// A quoted-string of RFC 2831: quotes and backslashes escaped.
std::string quote_digest_string(const std::string &text);

// The response to send; the cnonce is the state's when already set (the
// tests fix it), else 16 bytes of the system's random source in hex.
int build_digest_response(DigestState *state, std::string *response);

// The server's final answer: its rspauth must be there and be right.
int parse_digest_rspauth(const struct berval *cred, const DigestState &state);

// The local host's canonical name (or its plain name), empty without one.
std::string get_local_hostname();

}  // namespace csasl

#endif
