// kit_ciphers.cpp - the kit's cipher lists: the callers' two-character
// cipher codes name families of modern suites (forward-secret key
// exchange, AEAD bulk ciphers), which become OpenSSL cipher strings. Codes
// with no modern equivalent are dropped rather than honoured, so no list
// can bring back a weak suite.
#include "platform/vkt7ssl/kit_internal.h"

#include <cctype>
#include <cstring>

namespace vkt {

// Works from one table of cipher families in both directions. parseCipherCodes reduces the
// callers' codes to family codes, and tls12Ciphers and tls13Suites expand such a list through
// join, each picking its own column. cipherCode leads back from an agreed cipher to its family
// code. A family list has no separators, so the code walks it two characters at a time.
const char kAllFamilies[] = "352FCC";

namespace {

struct Family {
  const char *code;
  // Codes run together in pairs: "353D9D9F" holds 35, 3D, 9D and 9F. The length must stay even,
  // since familyOf steps by two and tests only the first character for the end.
  const char *members; // the callers' codes that map to it
  const char *tls12;
  // Null keeps the family out of FIPS lists, for TLS 1.3 as well.
  const char *tls12Fips;
  const char *tls13;
};

const Family kFamilies[] = {
    {"35", "353D9D9F",
     "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:DHE-RSA-AES256-GCM-SHA384",
     "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384", "TLS_AES_256_GCM_SHA384"},
    {"2F", "2F3C9C9E",
     "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:DHE-RSA-AES128-GCM-SHA256",
     "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256", "TLS_AES_128_GCM_SHA256"},
    {"CC", "CC",
     "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:DHE-RSA-CHACHA20-POLY1305",
     nullptr, "TLS_CHACHA20_POLY1305_SHA256"},
};

const Family *familyOf(char a, char b) {
  for (const Family &f : kFamilies)
    for (const char *m = f.members; m[0]; m += 2)
      if (m[0] == a && m[1] == b)
        return &f;
  return nullptr;
}

const Family *familyByCode(const char *code) {
  for (const Family &f : kFamilies)
    if (std::strncmp(f.code, code, 2) == 0)
      return &f;
  return nullptr;
}

template <typename Pick>
std::string join(const std::string &families, Pick pick) {
  std::string out;
  for (size_t i = 0; i + 1 < families.size(); i += 2) {
    const Family *f = familyByCode(families.c_str() + i);
    const char *text = f ? pick(*f) : nullptr;
    if (!text)
      continue;
    // The colon waits until a text is known to follow, so a skipped family leaves no stray
    // separator.
    if (!out.empty())
      out += ':';
    out += text;
  }
  return out;
}

} // namespace

int parseCipherCodes(const char *text, size_t length, std::string *families) {
  if (!text || length % 2 != 0)
    return VKT_ERROR_BAD_V3_CIPHER;
  std::string out;
  for (size_t i = 0; i < length; i += 2) {
    char a = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
    char b = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i + 1])));
    // A pair that is not hexadecimal fails the whole list, while a well-formed unknown pair is
    // only skipped.
    if (!std::isxdigit(static_cast<unsigned char>(a)) || !std::isxdigit(static_cast<unsigned char>(b)))
      return VKT_ERROR_BAD_V3_CIPHER;
    const Family *f = familyOf(a, b);
    if (!f)
      continue; // no modern equivalent: never offered
    // Several codes can share a family: "9c2F35" gives 2F, then 2F again, then 35, and ends as
    // "2F35".
    bool listed = false;
    for (size_t j = 0; j + 1 < out.size(); j += 2)
      listed = listed || out.compare(j, 2, f->code) == 0;
    if (!listed)
      out += f->code;
  }
  if (out.empty())
    return VKT_ERROR_BAD_V3_CIPHER;
  *families = out;
  return VKT_OK;
}

std::string tls12Ciphers(const std::string &families, bool fips) {
  return join(families, [fips](const Family &f) { return fips ? f.tls12Fips : f.tls12; });
}

std::string tls13Suites(const std::string &families, bool fips) {
  return join(families, [fips](const Family &f) {
    return fips && !f.tls12Fips ? nullptr : f.tls13;
  });
}

std::string cipherCode(const SSL_CIPHER *cipher) {
  // Only the bulk cipher counts, so TLS 1.2 and 1.3 suites with AES-128-GCM both give "2F".
  switch (cipher ? SSL_CIPHER_get_cipher_nid(cipher) : NID_undef) {
  case NID_aes_128_gcm:
    return "2F";
  case NID_aes_256_gcm:
    return "35";
  case NID_chacha20_poly1305:
    return "CC";
  default:
    return "00";
  }
}

} // namespace vkt
