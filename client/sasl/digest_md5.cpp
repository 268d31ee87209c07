// digest_md5.cpp - the directives of the client's DIGEST-MD5 exchange: the
// token reader, the challenge with its realm and quality-of-protection
// choices, the response and the rspauth check. The digests themselves are
// the ones the server's mechanism computes with.
#include "client/sasl/digest_md5.h"

#include <string.h>
#include <strings.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "client/common/debug.h"
#include "client/include/ldap_hostent.h"
#include "client/include/ldap_xlate.h"
#include "client/sasl/digestmd5_cmn.h"

using dirclient::kLevelError;
using dirclient::kLevelTrace;

namespace csasl {

namespace {

bool lws(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool same(const std::string &a, const char *b) { return strcasecmp(a.c_str(), b) == 0; }

// The local text in UTF-8 (unchanged when the session does not translate).
int toUtf8(const std::string &in, std::string *out) {
  char *text = const_cast<char *>(in.c_str());
  unsigned int len = static_cast<unsigned int>(in.size());
  int rc = xlate_local_to_utf8(&text, &len, 0);
  if (rc != 0) return rc;
  out->assign(text, len);
  free(text);
  return 0;
}

// A directive the challenge may carry once: false for a second one.
bool once(bool *seen, const char *what) {
  if (*seen) {
    CL_DEBUG(kLevelError, "DIGEST-MD5: %s specified multiple times.\n", what);
    return false;
  }
  *seen = true;
  return true;
}

// The pieces of a qop list, white space around each removed (RFC 2831
// allows linear white space around the commas of a list).
bool offersAuth(const std::string &qop) {
  size_t start = 0;
  while (start <= qop.size()) {
    size_t end = qop.find(',', start);
    if (end == std::string::npos) end = qop.size();
    size_t b = start, e = end;
    while (b < e && lws(qop[b])) ++b;
    while (e > b && lws(qop[e - 1])) --e;
    if (e - b == 4 && strncasecmp(qop.c_str() + b, "auth", 4) == 0) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

DigestState::~DigestState() {
  if (!ha1Hex.empty()) explicit_bzero(ha1Hex.data(), ha1Hex.size());
}

int parse_digest_token(const std::string &text, size_t *pos, std::string *name, std::string *value,
                       bool *found) {
  size_t p = *pos;
  *found = false;
  name->clear();
  value->clear();
  while (p < text.size() && (lws(text[p]) || text[p] == ',')) ++p;
  if (p >= text.size()) {
    *pos = p;
    return 0;
  }
  size_t eq = text.find('=', p);
  if (eq == std::string::npos) {
    CL_DEBUG(kLevelError, "parse_digest_token: Missing value separator\n");
    return 2;
  }
  size_t ne = eq;
  while (ne > p && lws(text[ne - 1])) --ne;
  name->assign(text, p, ne - p);
  p = eq + 1;
  while (p < text.size() && lws(text[p])) ++p;
  if (p >= text.size() || text[p] == ',') {
    CL_DEBUG(kLevelError, "parse_digest_token: Missing value\n");
    return 2;
  }
  bool quoted = false;
  for (; p < text.size(); ++p) {
    char c = text[p];
    if (c == '"') {
      quoted = !quoted;
    } else if (c == '\\') {
      // A backslash takes the next character; the last one stands for itself.
      if (p + 1 < text.size()) ++p;
      value->push_back(text[p]);
    } else if (!quoted && (lws(c) || c == ',')) {
      break;
    } else {
      value->push_back(c);
    }
  }
  if (quoted) {
    CL_DEBUG(kLevelError, "parse_digest_token: Unbalanced quotes\n");
    return 2;
  }
  *pos = p;
  *found = true;
  return 0;
}

std::string get_local_hostname() {
  char name[512] = {};
  if (gethostname(name, sizeof name - 1) != 0 || !name[0]) return "";
  struct hostent *he = nullptr;
  int size = 0;
  std::string out = name;
  if (wev_gethostbyname(name, &he, &size) == 0 && he && he->h_name && he->h_name[0]) {
    out = he->h_name;
  } else {
    CL_DEBUG(kLevelTrace, "can't get fqName for %s\n", name);
  }
  free(he);
  return out;
}

int parse_digest_challenge(const struct berval *cred, DigestState *state) {
  if (!cred || !cred->bv_val || cred->bv_len == 0) return 2;
  // A challenge may be no longer than RFC 2831 allows and is text.
  if (cred->bv_len >= kMaxChallenge || memchr(cred->bv_val, '\0', cred->bv_len)) {
    CL_DEBUG(kLevelError, "DIGEST-MD5: malformed challenge of %lu bytes.\n",
             static_cast<unsigned long>(cred->bv_len));
    return 2;
  }
  const std::string text(cred->bv_val, cred->bv_len);
  std::vector<std::string> realms;
  bool nonce = false, qop = false, charset = false, algorithm = false;
  std::string qopValue;
  size_t pos = 0;
  for (;;) {
    std::string name, value;
    bool found = false;
    int rc = parse_digest_token(text, &pos, &name, &value, &found);
    if (rc != 0) return rc;
    if (!found) break;
    if (same(name, "realm")) {
      realms.push_back(value);
    } else if (same(name, "nonce")) {
      if (!once(&nonce, "NONCE")) return 2;
      state->nonce = value;
    } else if (same(name, "qop")) {
      if (!once(&qop, "QOP")) return 2;
      qopValue = value;
    } else if (same(name, "maxbuf")) {
      if (!once(&state->maxbufSeen, "MAXBUF")) return 2;
    } else if (same(name, "charset")) {
      if (!once(&charset, "CHARSET")) return 2;
      if (!same(value, "utf-8")) {
        CL_DEBUG(kLevelError, "DIGEST-MD5: CHARSET is unknown %s.\n", value.c_str());
        return 2;
      }
    } else if (same(name, "algorithm")) {
      if (!once(&algorithm, "ALGORITHM")) return 2;
      if (!same(value, "md5-sess")) {
        CL_DEBUG(kLevelError, "DIGEST-MD5: ALGORITHM is unkown %s.\n", value.c_str());
        return 2;
      }
    }
  }
  if (!algorithm) {
    CL_DEBUG(kLevelError, "Digest algorithm is not MD5\n");
    return 2;
  }
  if (!charset) {
    CL_DEBUG(kLevelError, "UTF-8 not specified for character set\n");
    return 2;
  }
  if (!nonce || state->nonce.empty()) {
    CL_DEBUG(kLevelError, "Server nonce not specified\n");
    return 2;
  }
  if (!realms.empty()) {
    if (state->realmGiven) {
      bool matched = false;
      for (const std::string &r : realms) {
        if (strcasecmp(r.c_str(), state->realm.c_str()) == 0) {
          state->realm = r;  // the server's form of the realm
          matched = true;
          break;
        }
      }
      if (!matched) {
        CL_DEBUG(kLevelError, "DIGEST-MD5: No digest realm match.\n");
        return 196;
      }
    } else {
      state->realm = realms.front();
    }
  } else if (!state->realmGiven) {
    std::string host = get_local_hostname();
    if (host.empty()) return 82;
    int rc = toUtf8(host, &state->realm);
    if (rc != 0) {
      CL_DEBUG(kLevelError, "parse_digest_challenge: couldn't xlate hostname\n");
      return rc;
    }
  }
  if (qop && !offersAuth(qopValue)) {
    CL_DEBUG(kLevelError, "DIGEST-MD5: server says auth not available.\n");
    return 196;
  }
  return 0;
}

bool gen_authzid(const char *dn, std::string *authzid) {
  authzid->clear();
  if (!dn || !*dn) return false;
  const char *p = dn;
  while ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9')) ++p;
  if (p > dn && *p == ':')
    *authzid = dn;
  else
    *authzid = std::string("dn:") + dn;  // RFC 4513: no blank after the colon
  return true;
}

std::string quote_digest_string(const std::string &text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

int build_digest_response(DigestState *state, std::string *response) {
  if (state->cnonce.empty()) {
    unsigned char bytes[16];
    size_t got = 0;
    while (got < sizeof bytes) {
      ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return 82;
      got += static_cast<size_t>(n);
    }
    char hex[DIGEST_HEX_LEN];
    convert_digest_to_hex(bytes, hex);
    state->cnonce = hex;
  }
  char value[DIGEST_HEX_LEN], ha1[DIGEST_HEX_LEN];
  calc_digest_response_value(state->username.c_str(), state->realm.c_str(), &state->password,
                             state->nonce.c_str(), state->cnonce.c_str(),
                             state->hasAuthzid ? state->authzid.c_str() : nullptr, "00000001", "auth",
                             state->digestUri.c_str(), value, ha1);
  state->ha1Hex = ha1;
  explicit_bzero(ha1, sizeof ha1);
  std::string r;
  r += "username=" + quote_digest_string(state->username);
  r += ",realm=" + quote_digest_string(state->realm);
  r += ",nonce=" + quote_digest_string(state->nonce);
  r += ",nc=00000001";
  r += ",digest-uri=" + quote_digest_string(state->digestUri);
  r += ",cnonce=\"" + state->cnonce + "\"";
  r += std::string(",response=") + value;
  r += ",charset=utf-8";
  if (state->hasAuthzid) r += ",authzid=" + quote_digest_string(state->authzid);
  *response = std::move(r);
  return 0;
}

int parse_digest_rspauth(const struct berval *cred, const DigestState &state) {
  if (!cred || !cred->bv_val || cred->bv_len == 0 || cred->bv_len >= kMaxChallenge) {
    CL_DEBUG(kLevelError, "DIGEST-MD5: No authentication response.\n");
    return 2;
  }
  const std::string text(cred->bv_val, cred->bv_len);
  std::string rspauth;
  bool seen = false;
  size_t pos = 0;
  for (;;) {
    std::string name, value;
    bool found = false;
    int rc = parse_digest_token(text, &pos, &name, &value, &found);
    if (rc != 0) {
      CL_DEBUG(kLevelError, "DIGEST_MD5: failed parsing rspauth token. token = %s\n", name.c_str());
      return rc;
    }
    if (!found) break;
    if (!same(name, "rspauth")) {
      CL_DEBUG(kLevelTrace, "DIGEST-MD5: unknown token in rspauth. name = %s.\n", name.c_str());
      continue;
    }
    if (seen) {
      CL_DEBUG(kLevelError, "DIGEST_MD5: RSPAUTH specified multiple times.\n");
      return 2;
    }
    seen = true;
    rspauth = value;
  }
  if (!seen) {
    CL_DEBUG(kLevelError, "DIGEST-MD5: No authentication response.\n");
    return 2;
  }
  char expected[DIGEST_HEX_LEN];
  calc_digest_rspauth_value(state.ha1Hex.c_str(), state.digestUri.c_str(), state.nonce.c_str(),
                            state.cnonce.c_str(), expected);
  if (rspauth != expected) {
    CL_DEBUG(kLevelError, "DIGEST-MD5: server RSPAUTH miscompare.\n");
    return 49;
  }
  CL_DEBUG(kLevelTrace, "DIGEST-MD5: successfully verified RSPAUTH.\n");
  return 0;
}

}  // namespace csasl
