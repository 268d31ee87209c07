// digest_codec.cpp - parsing, generating and checking DIGEST-MD5 directive
// lists (RFC 2831 digest-challenge and digest-response).
#include "plugins/digest/digest_codec.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "platform/host/include/slap_records.h"
#include "platform/host/include/srv_misc.h"
#include "platform/host/include/srvutil.h"
#include "client/sasl/digest_trace.h"
#include "support/include/catmsg.h"

namespace {

using digest::Scope;

// The directives the parser knows, with how each value is written.
struct Directive {
  const char *name;
  int kind;
  bool quoted;          // in a client response
  bool quotedInChallenge;
};

const Directive kDirectives[] = {
    {"username", DIGEST_USERNAME, true, true},
    {"realm", DIGEST_REALM, true, true},
    {"nonce", DIGEST_NONCE, true, true},
    {"cnonce", DIGEST_CNONCE, true, true},
    {"nc", DIGEST_NC, false, false},
    {"qop", DIGEST_QOP, false, true},
    {"digest-uri", DIGEST_DIGEST_URI, true, true},
    {"response", DIGEST_RESPONSE, false, false},
    {"maxbuf", DIGEST_MAXBUF, false, false},
    {"charset", DIGEST_CHARSET, false, false},
    {"authzid", DIGEST_AUTHZID, true, true},
    // RFC 2831 quotes the cipher list of a challenge, not the one cipher
    // of a response; so the generator writes it and the parser reads it.
    {"cipher", DIGEST_CIPHER, false, true},
};

char **fieldOf(DigestResponse *rec, int kind) {
  switch (kind) {
    case DIGEST_USERNAME: return &rec->username;
    case DIGEST_CNONCE: return &rec->cnonce;
    case DIGEST_NC: return &rec->nc;
    case DIGEST_QOP: return &rec->qop;
    case DIGEST_DIGEST_URI: return &rec->digest_uri;
    case DIGEST_RESPONSE: return &rec->response;
    case DIGEST_CIPHER: return &rec->cipher;
    case DIGEST_AUTHZID: return &rec->authzid;
    case DIGEST_NONCE: return &rec->nonce;
    case DIGEST_REALM: return &rec->realm;
    case DIGEST_CHARSET: return &rec->charset;
    case DIGEST_MAXBUF: return &rec->maxbuf;
    case DIGEST_STALE: return &rec->stale;
    case DIGEST_ALGORITHM: return &rec->algorithm;
    default: return nullptr;
  }
}

// Linear white space of RFC 2616, which RFC 2831 lets stand between the
// parts of a directive list.
bool isBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A byte of a token: no control, blank, comma, double quote or "=".
bool isTokenByte(unsigned char c) {
  return c > 0x20 && c != 0x7f && c != ',' && c != '"' && c != '=';
}

// The fields in generator order with their literal names and whether a
// value is quoted (in a challenge, in anything else).
struct Field {
  char *DigestResponse::*member;
  const char *name;
  bool quotedInChallenge;
  bool quoted;
};

const Field kFields[] = {
    {&DigestResponse::username, "username=", true, true},
    {&DigestResponse::realm, "realm=", true, true},
    {&DigestResponse::nonce, "nonce=", true, true},
    {&DigestResponse::cnonce, "cnonce=", true, true},
    {&DigestResponse::nc, "nc=", false, false},
    {&DigestResponse::qop, "qop=", true, false},
    {&DigestResponse::digest_uri, "digest-uri=", true, true},
    {&DigestResponse::response, "response=", false, false},
    {&DigestResponse::maxbuf, "maxbuf=", false, false},
    {&DigestResponse::charset, "charset=", false, false},
    {&DigestResponse::authzid, "authzid=", true, true},
    {&DigestResponse::cipher, "cipher=", true, false},
    {&DigestResponse::algorithm, "algorithm=", false, false},
    {&DigestResponse::stale, "stale=", false, false},
};

}  // namespace

DigestResponse *NewDigestResponse(void) {
  Scope<0x4E0D0100> scope;
  return static_cast<DigestResponse *>(calloc(1, sizeof(DigestResponse)));
}

void FreeDigestResponse(DigestResponse *rec) {
  Scope<0x4E0D0200> scope;
  if (!rec) return;
  for (const Field &f : kFields) free(rec->*f.member);
  free(rec);
}

int saveDigestValue(DigestResponse *rec, const char *value, int kind) {
  Scope<0x4E0D0300> scope;
  if (!value) return scope.rc = 0;
  char **field = rec ? fieldOf(rec, kind) : nullptr;
  if (!field || *field) return scope.rc = 2;
  *field = strdup(value);
  return scope.rc = *field ? 0 : 90;
}

int parseDigestResponse(const struct berval *text, DigestResponse **out, int challengeMode) {
  Scope<0x4E0D0400> scope;
  if (!out) return scope.rc = 2;
  *out = nullptr;
  if (!text || (text->bv_len && !text->bv_val)) return scope.rc = 2;
  if (text->bv_len > DIGEST_MAX_TEXT) {
    DIGEST_DEBUG(scope, "parseDigestResponse: DIGEST-MD5 response length is too long %d. Aborting DIGEST-MD5 bind.",
                 static_cast<int>(text->bv_len));
    return scope.rc = 2;
  }
  DigestResponse *rec = NewDigestResponse();
  if (!rec) return scope.rc = 90;

  // The text ends at its count or at a NUL byte, whichever comes first.
  const unsigned char *s = reinterpret_cast<const unsigned char *>(text->bv_val);
  size_t n = text->bv_val ? strnlen(text->bv_val, text->bv_len) : 0;
  size_t i = 0;
  std::string name, value;
  int rc = 0;
  auto skipBlanks = [&] {
    while (i < n && isBlank(s[i])) ++i;
  };

  while (rc == 0) {
    skipBlanks();
    if (i >= n) break;
    if (s[i] == ',') {  // an empty list element
      ++i;
      continue;
    }
    name.clear();
    value.clear();
    while (i < n && isTokenByte(s[i])) name.push_back(static_cast<char>(s[i++]));
    skipBlanks();
    if (name.empty() || i >= n || s[i] != '=') {
      DIGEST_DEBUG(scope, "parseDigestResponse: Directive without name or \"=\" at offset %d", static_cast<int>(i));
      rc = 2;
      break;
    }
    ++i;
    skipBlanks();

    const Directive *known = nullptr;
    for (const Directive &d : kDirectives)
      if (strcasecmp(d.name, name.c_str()) == 0) known = &d;
    const bool wantQuotes = known && (challengeMode ? known->quotedInChallenge : known->quoted);
    if (!known) DIGEST_DEBUG(scope, "parseDigestResponse: Unknown token <%s>", name.c_str());

    if (i < n && s[i] == '"') {
      if (known && !wantQuotes) {
        DIGEST_DEBUG(scope, "parseDigestResponse: Quotes are not needed around attribute <%s>", name.c_str());
        rc = 2;
        break;
      }
      ++i;
      bool closed = false;
      while (i < n) {
        unsigned char c = s[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        if (c == '\\') {  // quoted-pair: the next byte stands for itself
          if (i >= n) break;
          c = s[i++];
        }
        value.push_back(static_cast<char>(c));
      }
      if (!closed) {
        DIGEST_DEBUG(scope, "parseDigestResponse: Quotes are missing around attribute <%s>", name.c_str());
        rc = 2;
        break;
      }
    } else {
      while (i < n && isTokenByte(s[i])) value.push_back(static_cast<char>(s[i++]));
      if (wantQuotes) {
        DIGEST_DEBUG(scope, "parseDigestResponse: Quotes are missing around attribute <%s>", name.c_str());
        rc = 2;
        break;
      }
      if (value.empty()) {
        DIGEST_DEBUG(scope, "parseDigestResponse: Empty value of attribute <%s>", name.c_str());
        rc = 2;
        break;
      }
    }
    skipBlanks();
    if (i < n && s[i] != ',') {
      DIGEST_DEBUG(scope, "parseDigestResponse: Quotes are not expected around attribute <%s>", name.c_str());
      rc = 2;
      break;
    }
    if (!known) continue;
    rc = saveDigestValue(rec, value.c_str(), known->kind);
    if (rc == 2) {
      DIGEST_DEBUG(scope, "parseDigestResponse: %s has already been specified in berval", known->name);
      DIGEST_DEBUG(scope, "parseDigestResponse: Aborting authentication exchange");
    } else if (rc == 90) {
      DIGEST_DEBUG(scope, "parseDigestResponse: Error allocating memory for %s in DigestResponse", known->name);
    }
  }
  if (rc != 0) {
    FreeDigestResponse(rec);
    return scope.rc = rc;
  }
  *out = rec;
  return scope.rc = 0;
}

int parseChallenge(const struct berval *text, DigestResponse **out) {
  Scope<0x4E0D0500> scope;
  if (!out) return scope.rc = 2;
  DigestResponse *rec = nullptr;
  if (parseDigestResponse(text, &rec, 1) != 0) {
    DIGEST_DEBUG(scope, "parseChallenge: failed to parse.");
    return scope.rc = 2;
  }
  const char *missing = !rec->realm ? "parseChallenge: didn't find realm in challenge."
                        : !rec->nonce ? "parseChallenge: didn't find nonce in challenge."
                                      : nullptr;
  if (missing) {
    DIGEST_DEBUG(scope, "%s", missing);
    FreeDigestResponse(rec);
    return scope.rc = 2;
  }
  *out = rec;
  return scope.rc = 0;
}

int parseClientCreds(const struct berval *text, DigestResponse **out) {
  Scope<0x4E0D0600> scope;
  if (!out) return scope.rc = 2;
  *out = nullptr;
  DigestResponse *rec = nullptr;
  int rc = parseDigestResponse(text, &rec, 0);
  if (rc != 0) {
    PrintMessage(0, 2, 69);
    return scope.rc = rc;
  }
  auto fail = [&](int code) {
    FreeDigestResponse(rec);
    return scope.rc = code;
  };
  auto refuse = [&](const char *what) {
    PrintMessage(0, 2, 66, what);
    return fail(2);
  };

  if (!rec->qop) {
    if ((rc = saveDigestValue(rec, "auth", DIGEST_QOP)) != 0) return fail(rc);
  } else if (strcasecmp(rec->qop, "auth") != 0) {
    DIGEST_DEBUG(scope, "parseClientCreds: Invalid qop value specified %s", rec->qop);
    return refuse("auth");
  }
  if (!rec->charset) {
    if ((rc = saveDigestValue(rec, "iso8859-1", DIGEST_CHARSET)) != 0) return fail(rc);
  } else if (strcasecmp(rec->charset, "utf-8") != 0 && strcasecmp(rec->charset, "iso8859-1") != 0) {
    DIGEST_DEBUG(scope, "parseClientCreds: DIGEST-MD5 charset is not a valid value: %s", rec->charset);
    return refuse("utf-8");
  }
  const struct {
    char *DigestResponse::*member;
    const char *name;
  } required[] = {{&DigestResponse::nonce, "nonce"},
                  {&DigestResponse::cnonce, "cnonce"},
                  {&DigestResponse::username, "username"},
                  {&DigestResponse::nc, "nc"},
                  {&DigestResponse::realm, "realm"}};
  for (const auto &r : required) {
    if (!(rec->*r.member)) {
      DIGEST_DEBUG(scope, "parseClientCreds: Required attribute %s is not specified in berval", r.name);
      return refuse(r.name);
    }
  }
  if (rec->maxbuf) {
    // Read as atoi reads, without its overflow: a huge value is too big.
    // RFC 2831 bounds it by 2**24-1, the value the common client libraries
    // send; 65536 is only the default when it is missing.
    errno = 0;
    long long v = strtoll(rec->maxbuf, nullptr, 10);
    if (v > DIGEST_MAX_MAXBUF) {
      DIGEST_DEBUG(scope, "parseClientCreds: maxbuf %s is too big", rec->maxbuf);
      return refuse("maxbuf");
    }
  }
  if (!rec->response) {
    DIGEST_DEBUG(scope, "parseClientCreds: Required attribute %s is not specified in berval", "response");
    return refuse("response");
  }
  if (!rec->digest_uri) {
    DIGEST_DEBUG(scope, "parseClientCreds: Required attribute %s is not specified in berval", "digest-uri");
    return refuse("digest-uri");
  }
  *out = rec;
  return scope.rc = 0;
}

int checkSentandReceivedDigest(const DigestResponse *challenge, const DigestResponse *response) {
  Scope<0x4E0D0700> scope;
  if (!challenge || !response) return scope.rc = 2;
  if (!challenge->realm || !response->realm || strcasecmp(challenge->realm, response->realm) != 0) {
    DIGEST_DEBUG(scope, "checkSentAndReceivedDigest: realm name has changed. DIGEST-MD5 authentication aborted");
    PrintMessage(0, 2, 66, "realm");
    return scope.rc = 2;
  }
  if (!challenge->nonce || !response->nonce || strcmp(challenge->nonce, response->nonce) != 0) {
    PrintMessage(0, 2, 66, "nonce");
    return scope.rc = 2;
  }
  static const char kPrefix[] = "ldap/";
  const size_t prefixLen = sizeof kPrefix - 1;
  if (!response->digest_uri || strncasecmp(response->digest_uri, kPrefix, prefixLen) != 0) {
    PrintMessage(0, 2, 66, "digest-uri");
    return scope.rc = 2;
  }
  char *host = slapi_get_hostname();
  if (!host) {
    DIGEST_DEBUG(scope, "checkSentAndReceivedDigest: Couldn't get server hostname. errno = %d", errno);
    return scope.rc = 1;
  }
  // The host alone: a further serv-name part is not this server's.
  const bool same = strcasecmp(response->digest_uri + prefixLen, host) == 0;
  free(host);
  if (!same) {
    PrintMessage(0, 2, 66, "digest-uri");
    return scope.rc = 2;
  }
  return scope.rc = 0;
}

size_t esc_qdstrlen(const char *value) {
  size_t len = 0;
  for (const char *p = value; p && *p; ++p) len += (*p == '\\' || *p == '"') ? 2 : 1;
  return len;
}

int esc_qdstrcpy(char *dst, const char *value, const char *last) {
  for (const char *p = value; p && *p; ++p) {
    if (*p == '\\' || *p == '"') {
      if (dst >= last) return 1;
      *dst++ = '\\';
    }
    if (dst >= last) return 1;
    *dst++ = *p;
  }
  if (dst > last) return 1;
  *dst = '\0';
  return 0;
}

size_t calc_directive_len(const char *value, const char *name, int quoted, int *count) {
  if (!value) return 0;
  size_t len = strlen(name) + (quoted ? esc_qdstrlen(value) + 2 : strlen(value));
  if (count) ++*count;
  return len;
}

int copy_directive(char **pos, const char *value, const char *name, int quoted, int *count,
                   const char *last) {
  if (!value) return 0;
  char *p = *pos;
  // Room is checked for each piece; last is the last byte that may be written.
  auto put = [&](const char *text, size_t len) {
    if (p + len > last + 1) return false;
    memcpy(p, text, len);
    p += len;
    return true;
  };
  if (*count > 0 && !put(",", 1)) return 1;
  if (!put(name, strlen(name))) return 1;
  if (quoted) {
    if (!put("\"", 1)) return 1;
    if (esc_qdstrcpy(p, value, last) != 0) return 1;
    p += strlen(p);
    if (!put("\"", 1)) return 1;
  } else if (!put(value, strlen(value))) {
    return 1;
  }
  ++*count;
  *pos = p;
  return 0;
}

struct berval *genDigestBV(const DigestResponse *rec, int challengeMode) {
  Scope<0x4E0D0800> scope;
  if (!rec) return nullptr;
  size_t len = 0;
  int count = 0;
  for (const Field &f : kFields) {
    const bool quoted = challengeMode ? f.quotedInChallenge : f.quoted;
    const size_t one = calc_directive_len(rec->*f.member, f.name, quoted, &count);
    if (one) len += one + (count > 1 ? 1 : 0);
  }
  struct berval *bv = static_cast<struct berval *>(malloc(sizeof *bv));
  if (!bv) return nullptr;
  bv->bv_val = static_cast<char *>(malloc(len + 1));
  if (!bv->bv_val) {
    free(bv);
    return nullptr;
  }
  // esc_qdstrcpy terminates after each value, so the last byte written
  // may be the one after the counted length.
  char *pos = bv->bv_val;
  const char *last = bv->bv_val + len;
  count = 0;
  for (const Field &f : kFields) {
    const bool quoted = challengeMode ? f.quotedInChallenge : f.quoted;
    if (copy_directive(&pos, rec->*f.member, f.name, quoted, &count, last) != 0) {
      freeDigestBV(bv);
      return nullptr;
    }
  }
  *pos = '\0';
  bv->bv_len = static_cast<ber_len_t>(pos - bv->bv_val);
  return bv;
}

void freeDigestBV(struct berval *bv) {
  if (!bv) return;
  free(bv->bv_val);
  free(bv);
}

int parse_authzid(const char *text, authzid_type_t *type, char **identity) {
  Scope<0x4E0D0900> scope;
  if (!text || !type || !identity) return scope.rc = 2;
  *identity = nullptr;
  *type = AUTHZID_DN;
  if (strncmp(text, "u:", 2) == 0) {
    *type = AUTHZID_USER;
    const char *p = text + 2;
    while (*p == ' ') ++p;
    size_t len = strlen(p);
    while (len > 0 && p[len - 1] == ' ') --len;
    if (len == 0) {
      DIGEST_DEBUG(scope, "parse_authzid: empty username given.");
      return scope.rc = 2;
    }
    *identity = strndup(p, len);
    return scope.rc = *identity ? 0 : 90;
  }
  const char *dn = strncmp(text, "dn:", 3) == 0 ? text + 3 : text;
  ldap_escDN *rec = dn_normalize_esc(dn);
  if (!rec) return scope.rc = 90;
  if (rec->errcode != 0 || !rec->ndn) {
    DIGEST_DEBUG(scope, "parse_authzid: %s not a valid dn.", dn);
    free_ldap_escDN(&rec);
    return scope.rc = 2;
  }
  *identity = rec->ndn;
  rec->ndn = nullptr;
  free_ldap_escDN(&rec);
  return scope.rc = 0;
}
