// digestmd5_cmn.cpp - the DIGEST-MD5 digests (RFC 2831 section 2.1.2.1,
// md5-sess whatever the client names) and the character conversion.
#include "client/sasl/digestmd5_cmn.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "client/include/digest.h"
#include "client/sasl/digest_trace.h"
#include "textsvc/include/ldap_charconv.h"

namespace {

using digest::Scope;

// One MD5 over texts joined in memory: the digests here hash a few short
// texts each, so one whole-message call of the client library's MD5 does;
// no server library is needed, and the client mechanism links this too.
class Md5 {
 public:
  Md5() { buf_.reserve(256); }
  ~Md5() { wipe(); }
  Md5(const Md5 &) = delete;
  Md5 &operator=(const Md5 &) = delete;
  void add(const void *data, size_t len) { buf_.append(static_cast<const char *>(data), len); }
  void add(const char *text) {
    if (text) add(text, strlen(text));
  }
  void colon() { add(":", 1); }
  void final(unsigned char digest[16]) {
    md5_context ctx;
    const size_t bits = buf_.size() * 8;
    dbl_ulong len = {static_cast<unsigned int>(static_cast<unsigned long long>(bits) >> 32),
                     static_cast<unsigned int>(bits)};
    md5_hash_message(buf_.data(), digest, len, &ctx, MD5_WHOLE_MESSAGE);
    memset(&ctx, 0, sizeof ctx);
    wipe();
  }

 private:
  // What is hashed may hold the password: it does not stay in memory.
  void wipe() {
    if (!buf_.empty()) explicit_bzero(buf_.data(), buf_.size());
    buf_.clear();
  }
  std::string buf_;
};

// The hex of H(A2) for the given prefix ("AUTHENTICATE:" or ":").
void hexA2(const char *prefix, const char *digestUri, char *hex) {
  Md5 md5;
  unsigned char d[16];
  md5.add(prefix);
  md5.add(digestUri);
  md5.final(d);
  convert_digest_to_hex(d, hex);
}

// hex of MD5(HA1 ":" nonce ":" nc ":" cnonce ":" qop ":" HA2)
void kd(const char *ha1, const char *nonce, const char *nc, const char *cnonce, const char *qop,
        const char *ha2, char *out) {
  Md5 md5;
  unsigned char d[16];
  md5.add(ha1, 32);
  md5.colon();
  md5.add(nonce);
  md5.colon();
  md5.add(nc);
  md5.colon();
  md5.add(cnonce);
  md5.colon();
  md5.add(qop);
  md5.colon();
  md5.add(ha2, 32);
  md5.final(d);
  convert_digest_to_hex(d, out);
}

}  // namespace

void convert_digest_to_hex(const unsigned char digest[16], char *hex) {
  static const char kDigits[] = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) {
    hex[2 * i] = kDigits[digest[i] >> 4];
    hex[2 * i + 1] = kDigits[digest[i] & 0x0f];
  }
  hex[32] = '\0';
}

void calc_digest_response_value(const char *username, const char *realm, const struct berval *password,
                                const char *nonce, const char *cnonce, const char *authzid,
                                const char *nc, const char *qop, const char *digestUri,
                                char *response, char *ha1Out) {
  Scope<0x4E0D1000> scope;
  unsigned char x[16], a1[16];
  {
    Md5 md5;
    md5.add(username);
    md5.colon();
    md5.add(realm);
    md5.colon();
    if (password && password->bv_val) md5.add(password->bv_val, password->bv_len);
    md5.final(x);
  }
  {
    Md5 md5;
    md5.add(x, sizeof x);
    md5.colon();
    md5.add(nonce);
    md5.colon();
    md5.add(cnonce);
    if (authzid) {
      md5.colon();
      md5.add(authzid);
    }
    md5.final(a1);
  }
  char ha1[DIGEST_HEX_LEN], ha2[DIGEST_HEX_LEN];
  convert_digest_to_hex(a1, ha1);
  if (ha1Out) memcpy(ha1Out, ha1, DIGEST_HEX_LEN);

  hexA2("AUTHENTICATE:", digestUri, ha2);
  kd(ha1, nonce, nc, cnonce, qop ? qop : "auth", ha2, response);
  // What is derived from the password does not stay on the stack.
  memset(x, 0, sizeof x);
  memset(a1, 0, sizeof a1);
  memset(ha1, 0, sizeof ha1);
}

void calc_digest_rspauth_value(const char *ha1, const char *digestUri, const char *nonce,
                               const char *cnonce, char *rspauth) {
  Scope<0x4E0D1100> scope;
  char ha2[DIGEST_HEX_LEN];
  hexA2(":", digestUri, ha2);
  kd(ha1, nonce, "00000001", cnonce, "auth", ha2, rspauth);
}

int convert_utf8_to_iso88591(char **in, size_t *inLen, char **out, size_t *outLen) {
  Scope<0x4E0D1200> scope;
  if (!out || !outLen) return scope.rc = 0;
  *out = nullptr;
  *outLen = 0;
  if (!in || !inLen) return scope.rc = 0;
  ldap_iconv_t cd = ldap_iconv_open("ISO-8859-1", "UTF-8");
  // Without the Latin-1 table the converter would copy the text as it is.
  if (!cd || !cd->cs) {
    ldap_iconv_close(cd);
    return scope.rc = 0;
  }
  size_t size = *inLen * 3 + 1;
  char *buf = static_cast<char *>(calloc(1, size));
  if (!buf) {
    ldap_iconv_close(cd);
    return scope.rc = 90;
  }
  char *pos = buf;
  size_t left = size - 1;  // the last byte stays the terminator
  if (ldap_iconv(cd, in, inLen, &pos, &left) == static_cast<size_t>(-1)) {
    memset(buf, 0, size);
    free(buf);
  } else {
    *out = buf;
    *outLen = static_cast<size_t>(pos - buf);
  }
  ldap_iconv_close(cd);
  return scope.rc = 0;
}
