// digest.cpp - libsasldigest: DIGEST-MD5 binds (RFC 2831, quality of
// protection "auth", md5-sess) on the host's pre-bind slot. An exchange
// takes three binds of one connection: the challenge, the client's
// response (verified, answered with rspauth) and the completion. Between
// them the connection's c_sasl_bind_state holds "DIGEST-MD5 <state>[ data]".
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <new>
#include <string>

#include "platform/host/include/host_connection.h"
#include "platform/host/include/plugapi.h"
#include "platform/host/include/slap_backend.h"
#include "platform/host/include/srv_misc.h"
#include "platform/host/include/srv_registries.h"
#include "platform/host/include/srvutil.h"
#include "plugins/digest/digest_codec.h"
#include "client/sasl/digest_trace.h"
#include "plugins/digest/digest_usermap.h"
#include "client/sasl/digestmd5_cmn.h"
#include "plugins/digest/sasl_secrets.h"
#include "platform/host/include/host_operation.h"
#include "support/include/catmsg.h"

extern "C" {
WEV_EXPORT int DigestInit(slapi_pblock* pb);
WEV_EXPORT int DigestBind(slapi_pblock* pb);
}

namespace {

using digest::Scope;

const char kMech[] = "DIGEST-MD5";
const size_t kMechLen = sizeof kMech - 1;
const char kAuthType[] = "SASL DIGEST-MD5";

// ---- The exchange state on the connection ----

// state 0 with no data for none or a text that is no DIGEST-MD5 state
// (then 2); data is a view into the stored text.
int get_bind_state(Connection* c, int* state, struct berval* data) {
  *state = 0;
  data->bv_len = 0;
  data->bv_val = nullptr;
  const char* s = static_cast<const char*>(c->c_sasl_bind_state);
  if (!s) return 0;
  if (strlen(s) < kMechLen + 2 || strncmp(s, kMech, kMechLen) != 0) return 2;
  *state = s[kMechLen + 1] - '0';
  if (s[kMechLen + 2] != '\0') {
    data->bv_val = const_cast<char*>(s + kMechLen + 3);
    data->bv_len = strlen(data->bv_val);
  }
  return 0;
}

void cleanup_bind_state(Connection* c) {
  free(c->c_sasl_bind_state);
  c->c_sasl_bind_state = nullptr;
}

int set_bind_state(Connection* c, int state, const char* data) {
  cleanup_bind_state(c);
  char* text = nullptr;
  int n = data ? asprintf(&text, "%s %c %s", kMech, '0' + state, data) : asprintf(&text, "%s %c", kMech, '0' + state);
  if (n < 0) return 90;
  c->c_sasl_bind_state = text;
  return 0;
}

int set_bind_state_1(Connection* c, const struct berval* chal) {
  std::string text(chal->bv_val, chal->bv_len);
  return set_bind_state(c, 1, text.c_str());
}

// Blanks and backslashes of a token are escaped with a backslash.
std::string esc_for_state(const char* token) {
  std::string out;
  for (const char* p = token; *p; ++p) {
    if (*p == ' ' || *p == '\\') out.push_back('\\');
    out.push_back(*p);
  }
  return out;
}

// The token at *pos (up to an unescaped blank or the end); *pos moves past
// it and one separating blank.
std::string unesc_for_state(const char** pos) {
  std::string out;
  const char* p = *pos;
  while (*p && *p != ' ') {
    if (*p == '\\' && p[1]) ++p;
    out.push_back(*p++);
  }
  if (*p == ' ') ++p;
  *pos = p;
  return out;
}

int set_bind_state_2(Connection* c, const char* user, const char* authnDn, const char* authzid,
                     const char* authzDn) {
  std::string data = esc_for_state(user) + " " + esc_for_state(authnDn ? authnDn : "");
  if (authzid) {
    data += " " + esc_for_state(authzid);
    if (authzDn) data += " " + esc_for_state(authzDn);
  }
  return set_bind_state(c, 2, data.c_str());
}

// ---- Sending ----

Operation* operationOf(slapi_pblock* pb, Connection* c) {
  Operation* op = nullptr;
  if (slapi_pblock_get(pb, SLAPI_OPERATION, &op) != 0 || !op) op = c->c_ops;
  return op;
}

void sendResult(slapi_pblock* pb, int rc) { slapi_send_ldap_result(pb, rc, nullptr, nullptr, 0, nullptr); }

int sendInProgress(slapi_pblock* pb, Connection* c, const char* creds, size_t len) {
  struct berval bv = {static_cast<ber_len_t>(len), const_cast<char*>(creds)};
  return c_send_sasl_result(c, operationOf(pb, c), 14, "sasl bind", &bv);
}

// ---- The bind outcome handed to the host ----

// Every text handed over is a new copy that the host owns once written.
int set_bind_pblock_params(slapi_pblock* pb, const char* user, const char* authnDn, const char* authzid,
                           const char* authzDn, int success) {
  Scope<0x4E0D1600> scope;
  const char* identity = authzid ? authzDn : authnDn;
  struct Slot {
    int slot;
    const char* value;
  } slots[] = {{SLAPI_CONN_DN, identity},
               {SLAPI_CONN_DN_ORIG, identity},
               {SLAPI_CONN_AUTHTYPE, kAuthType},
               {SLAPI_SASL_USER, user},
               {SLAPI_SASL_AUTHZID, authzid},
               {SLAPI_SASL_AUTHN_DN, authzid ? authnDn : nullptr}};
  for (const Slot& s : slots) {
    if (!s.value) continue;
    char* copy = strdup(s.value);
    if (!copy) return scope.rc = 90;
    if (slapi_pblock_set(pb, s.slot, copy) != 0) {
      free(copy);
      return scope.rc = 1;
    }
  }
  if (slapi_pblock_set(pb, SLAPI_BROADCAST_BE, &success) != 0) return scope.rc = 1;
  return scope.rc = 0;
}

int set_bind_pblock_params_from_data(slapi_pblock* pb, const struct berval* data) {
  Scope<0x4E0D1700> scope;
  std::string text = data->bv_val ? std::string(data->bv_val, data->bv_len) : std::string();
  const char* pos = text.c_str();
  std::string tok[4];
  int n = 0;
  for (; n < 4 && (n == 0 || *pos); ++n) tok[n] = unesc_for_state(&pos);
  return scope.rc = set_bind_pblock_params(pb, tok[0].c_str(), n > 1 ? tok[1].c_str() : nullptr,
                                           n > 2 ? tok[2].c_str() : nullptr, n > 3 ? tok[3].c_str() : nullptr, 1);
}

// ---- Step 1: the challenge ----

int create_nonce(char nonce[DIGEST_HEX_LEN]) {
  // Random bytes from the crypto kit: a nonce nobody can foresee or replay.
  unsigned char r[16];
  if (sasl_random_bytes(r, sizeof r) != 0) return 1;
  convert_digest_to_hex(r, nonce);
  explicit_bzero(r, sizeof r);
  return 0;
}

int saveSendChalString(slapi_pblock* pb, Connection* c) {
  Scope<0x4E0D1800> scope;
  char nonce[DIGEST_HEX_LEN];
  int rc = create_nonce(nonce);
  if (rc != 0) return scope.rc = rc;
  DigestResponse* rec = NewDigestResponse();
  if (!rec) return scope.rc = 90;
  const struct {
    const char* value;
    int kind;
  } values[] = {{g_digest_realm, DIGEST_REALM},
                {nonce, DIGEST_NONCE},
                {"utf-8", DIGEST_CHARSET},
                {"md5-sess", DIGEST_ALGORITHM},
                {"auth", DIGEST_QOP}};
  for (const auto& v : values)
    if (rc == 0) rc = saveDigestValue(rec, v.value, v.kind);
  struct berval* chal = rc == 0 ? genDigestBV(rec, 1) : nullptr;
  FreeDigestResponse(rec);
  if (rc != 0) return scope.rc = rc;
  if (!chal) return scope.rc = 90;
  rc = set_bind_state_1(c, chal);
  if (rc == 0) rc = sendInProgress(pb, c, chal->bv_val, chal->bv_len);
  freeDigestBV(chal);
  return scope.rc = rc;
}

// ---- Step 2: the client's response ----

// A new copy in the character set the digest is computed over.
int xlate_string(const char* text, char** out, bool convert) {
  *out = nullptr;
  if (!text) return 0;
  if (convert) {
    char* in = const_cast<char*>(text);
    size_t inLen = strlen(text), outLen = 0;
    int rc = convert_utf8_to_iso88591(&in, &inLen, out, &outLen);
    if (rc != 0) return rc;
    if (*out) return 0;
  }
  *out = strdup(text);
  return *out ? 0 : 90;
}

// The candidate secrets a client's digest may be keyed with. A stored
// password is UTF-8 text, while RFC 2831 has the client hash ISO-8859-1
// whenever the password can be written in it, with or without a charset
// directive (common clients never send one): the ISO-8859-1 form comes
// first, the value as stored follows when it differs.
int xlate_berval_list(struct berval** in, struct berval*** out) {
  size_t n = 0;
  while (in && in[n]) ++n;
  *out = static_cast<struct berval**>(calloc(2 * n + 1, sizeof(struct berval*)));
  if (!*out) return 90;
  size_t used = 0;
  auto add = [&](const char* bytes, size_t len) {
    auto* bv = static_cast<struct berval*>(malloc(sizeof(struct berval)));
    char* copy = static_cast<char*>(malloc(len ? len : 1));
    if (!bv || !copy) {
      free(bv);
      free(copy);
      return false;
    }
    memcpy(copy, bytes, len);
    bv->bv_val = copy;
    bv->bv_len = static_cast<ber_len_t>(len);
    (*out)[used++] = bv;
    return true;
  };
  for (size_t i = 0; i < n; ++i) {
    char* p = in[i]->bv_val;
    size_t len = in[i]->bv_len;
    char* conv = nullptr;
    size_t convLen = 0;
    int rc = convert_utf8_to_iso88591(&p, &len, &conv, &convLen);
    bool ok = rc == 0;
    if (ok && conv) ok = add(conv, convLen);
    if (ok && (!conv || convLen != in[i]->bv_len || memcmp(conv, in[i]->bv_val, convLen) != 0))
      ok = add(in[i]->bv_val, in[i]->bv_len);
    if (conv) {
      explicit_bzero(conv, convLen);
      free(conv);
    }
    if (!ok) {
      free_secrets(*out);
      *out = nullptr;
      return 90;
    }
  }
  return 0;
}

// What step 2 made, released on every path.
struct Part2 {
  DigestResponse* challenge = nullptr;
  DigestResponse* response = nullptr;
  char* authnDn = nullptr;
  char* authzDn = nullptr;
  char* user8859 = nullptr;
  char* realm8859 = nullptr;
  struct berval** secrets = nullptr;
  struct berval** secrets8859 = nullptr;
  ~Part2() {
    FreeDigestResponse(challenge);
    FreeDigestResponse(response);
    free(authnDn);
    free(authzDn);
    free(user8859);
    free(realm8859);
    free_secrets(secrets);
    free_secrets(secrets8859);
  }
};

int doBindPart2(_Backend* beList, _Backend* be, Connection* c, const struct berval* creds, slapi_pblock* pb,
                const struct berval* stored) {
  Scope<0x4E0D1900> scope;
  Part2 w;
  int rc = parseChallenge(stored, &w.challenge);
  if (rc != 0) return scope.rc = rc == 2 ? 1 : rc;
  rc = parseClientCreds(creds, &w.response);
  if (rc != 0) return scope.rc = rc;
  DigestResponse* r = w.response;
  // An empty authzid names no one else: the client acts as itself.
  const char* authzid = r->authzid && *r->authzid ? r->authzid : nullptr;
  auto failed = [&](int code) {
    set_bind_pblock_params(pb, r->username, nullptr, authzid, nullptr, 0);
    return scope.rc = code;
  };

  rc = checkSentandReceivedDigest(w.challenge, r);
  if (rc != 0) return failed(rc);
  bool admin = false;
  rc = checkAdminUser(r->username, be, &w.authnDn, &w.secrets);
  if (rc == 0) {
    admin = true;
  } else if (rc == 32) {
    rc = mapUsernameToDn(beList, r->username, &w.authnDn, &w.secrets);
    if (rc != 0) return failed(rc);
  } else {
    return failed(rc);
  }

  // The user name and realm are the client's own text: converted only when
  // it says it wrote UTF-8.
  const bool convert = r->charset && strcasecmp(r->charset, "utf-8") == 0;
  if ((rc = xlate_string(r->username, &w.user8859, convert)) != 0 ||
      (rc = xlate_string(r->realm, &w.realm8859, convert)) != 0 ||
      (rc = xlate_berval_list(w.secrets, &w.secrets8859)) != 0)
    return failed(rc);
  char expected[DIGEST_HEX_LEN], ha1[DIGEST_HEX_LEN];
  bool verified = false;
  for (struct berval** s = w.secrets8859; s && *s && !verified; ++s) {
    calc_digest_response_value(w.user8859, w.realm8859, *s, w.challenge->nonce, r->cnonce, r->authzid, r->nc,
                               r->qop, r->digest_uri, expected, ha1);
    verified = r->response && strcmp(expected, r->response) == 0;
  }
  explicit_bzero(expected, sizeof expected);
  free_secrets(w.secrets);
  free_secrets(w.secrets8859);
  w.secrets = w.secrets8859 = nullptr;
  if (!verified) PrintMessage(0, 2, 70, r->username);
  // An entry's password policy holds for this bind as for a simple one: a
  // locked account is refused (53), a failure counted, an expired
  // password refused.
  rc = admin ? (verified ? 0 : 49) : sasl_bind_policy(pb, w.authnDn, verified);
  if (rc != 0) {
    explicit_bzero(ha1, sizeof ha1);
    return failed(rc);
  }

  if (authzid) {
    authzid_type_t type;
    char* identity = nullptr;
    rc = parse_authzid(authzid, &type, &identity);
    if (rc != 0) {
      PrintMessage(0, 2, 66, "authzid");
      explicit_bzero(ha1, sizeof ha1);
      return failed(rc);
    }
    if (type == AUTHZID_USER) {
      rc = mapUsernameToDn(beList, identity, &w.authzDn, nullptr);
      free(identity);
      if (rc != 0) {
        explicit_bzero(ha1, sizeof ha1);
        return failed(rc);
      }
    } else {
      w.authzDn = identity;
    }
    // The administrator's DN is kept as configured: compared in normal form.
    char* authnNorm = slapi_dn_normalize_v3(w.authnDn);
    const bool self = authnNorm && strcmp(authnNorm, w.authzDn) == 0;
    free(authnNorm);
    if (!self) {
      if (!admin) {
        rc = validate_proxy_right(w.authnDn);
        if (rc == 50) {
          PrintMessage(0, 2, 71, r->username);
          rc = 49;
        }
      }
      if (rc == 0) {
        rc = proxyCanProxyAs(w.authzDn, be, admin ? 12 : 3, 0);
        if (rc == 49 || rc == 50) {
          PrintMessage(0, 2, 71, r->username);
          rc = 49;
        }
      }
      if (rc != 0) {
        explicit_bzero(ha1, sizeof ha1);
        return failed(rc);
      }
    }
  }

  rc = set_bind_pblock_params(pb, r->username, w.authnDn, authzid, w.authzDn, 1);
  if (rc == 0) rc = set_bind_state_2(c, r->username, w.authnDn, authzid, w.authzDn);
  if (rc != 0) {
    explicit_bzero(ha1, sizeof ha1);
    return scope.rc = rc;
  }
  char rspauth[DIGEST_HEX_LEN];
  calc_digest_rspauth_value(ha1, r->digest_uri, w.challenge->nonce, r->cnonce, rspauth);
  explicit_bzero(ha1, sizeof ha1);
  std::string out = std::string("rspauth=") + rspauth;
  return scope.rc = sendInProgress(pb, c, out.data(), out.size());
}

// An argument the host handed as empty counts as not given.
char* argument(char** argv, int i) { return argv[i] && *argv[i] ? strdup(argv[i]) : nullptr; }

// The configuration's copies go with the library when the host unloads it.
struct ConfigCopies {
  ~ConfigCopies() {
    free(g_digest_realm);
    free(g_digest_attr);
    free(g_digest_admin_user);
    g_digest_realm = g_digest_attr = g_digest_admin_user = nullptr;
  }
} g_configCopies;

}  // namespace

int DigestInit(slapi_pblock* pb) {
  Scope<0x4E0D1A00> scope;
  int argc = 0;
  char** argv = nullptr;
  if (slapi_pblock_get(pb, SLAPI_PLUGIN_ARGC, &argc) != 0 || slapi_pblock_get(pb, SLAPI_PLUGIN_ARGV, &argv) != 0 ||
      argc < 3 || !argv) {
    DIGEST_DEBUG(scope, "DigestInit: could not read three plug-in arguments.");
    return scope.rc = -1;
  }
  // The plug-in's arguments are copied: the host's block may not last.
  free(g_digest_realm);
  free(g_digest_attr);
  free(g_digest_admin_user);
  g_digest_realm = argument(argv, 0);
  g_digest_attr = argument(argv, 1);
  g_digest_admin_user = argument(argv, 2);
  if (!g_digest_realm && !(g_digest_realm = slapi_get_hostname())) return scope.rc = -1;
  if (!g_digest_attr && !(g_digest_attr = strdup(default_attrname))) return scope.rc = 90;
  if (slapi_pblock_set(pb, SLAPI_PLUGIN_PRE_BIND_FN, reinterpret_cast<void*>(DigestBind)) != 0)
    return scope.rc = -1;
  slapi_register_supported_saslmechanism(kMech);
  return scope.rc = 0;
}

namespace {

int digestBind(slapi_pblock* pb);

}  // namespace

int DigestBind(slapi_pblock* pb) {
  // The exchange builds its texts with the standard library; running out
  // of memory there ends this request, not the server.
  try {
    return digestBind(pb);
  } catch (const std::bad_alloc&) {
    sendResult(pb, 90);
    return 1;
  }
}

namespace {

int digestBind(slapi_pblock* pb) {
  Scope<0x4E0D1B00> scope;
  char* dn = nullptr;
  struct berval* creds = nullptr;
  char* mech = nullptr;
  _Backend* be = nullptr;
  _Backend* beList = nullptr;
  Connection* c = nullptr;
  if (slapi_pblock_get(pb, SLAPI_TARGET_DN, &dn) != 0 || slapi_pblock_get(pb, SLAPI_BIND_CREDENTIALS, &creds) != 0 ||
      slapi_pblock_get(pb, SLAPI_BIND_SASLMECHANISM, &mech) != 0 || slapi_pblock_get(pb, SLAPI_BACKEND, &be) != 0 ||
      slapi_pblock_get(pb, SLAPI_CONN_SASL, &c) != 0 || slapi_pblock_get(pb, SLAPI_BACKEND_LIST, &beList) != 0)
    return scope.rc = 0;
  if (!mech || strcmp(mech, kMech) != 0) return scope.rc = 0;
  if (!c || static_cast<void*>(c) == SLAPI_INTERNAL_CONN_MARK) return scope.rc = 0;
  DIGEST_DEBUG(scope, "DigestBind: handling DIGEST-MD5 mechanism bind.");

  int state = 0;
  struct berval data;
  get_bind_state(c, &state, &data);
  auto challenge = [&] {
    cleanup_bind_state(c);
    int rc = saveSendChalString(pb, c);
    if (rc != 0) sendResult(pb, rc);
  };
  if (state == 1 && creds) {
    int rc = doBindPart2(beList, be, c, creds, pb, &data);
    if (rc != 0) {
      cleanup_bind_state(c);
      sendResult(pb, rc);
    }
  } else if (state == 2) {
    int rc = set_bind_pblock_params_from_data(pb, &data);
    cleanup_bind_state(c);
    sendResult(pb, rc);
  } else if (state != 1 && creds) {
    // Subsequent authentication is not offered: a well-formed response
    // gets a new challenge, a malformed one the parser's code.
    DigestResponse* rec = nullptr;
    int rc = parseDigestResponse(creds, &rec, 0);
    FreeDigestResponse(rec);
    if (rc != 0) {
      PrintMessage(0, 2, 69);
      sendResult(pb, rc);
    } else {
      challenge();
    }
  } else {
    challenge();
  }
  return scope.rc = 1;
}

}  // namespace
