// pw_verify.cpp - deciding whether a presented value matches a stored one,
// whatever the stored forms of the two.
//
// Hashed and encrypted values are verified by encoding the presented clear
// value again and comparing; nothing is decrypted for it. Every comparison
// covers the whole value and takes a time that depends only on the lengths.
// Only values that pass through the masking encoder are compared on their
// first 46 bytes, because the masking holds no more. Every failure is a
// mismatch.
#include "security/include/pwd_format.h"
#include "security/src/pw_internal.h"
#include "security/src/sec_trace.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

using namespace secutil;
using namespace secutil::pw;

namespace {

int result(bool equal) { return equal ? 0 : kMismatch; }

// The masking keeps at most 46 bytes: both sides are cut there.
int maskRule(const std::string &a, const std::string &b) {
  size_t la = a.size() < kMaskCap ? a.size() : kMaskCap;
  size_t lb = b.size() < kMaskCap ? b.size() : kMaskCap;
  if (la != lb)
    return kFailure;
  return result(ctEqual(a.data(), la, b.data(), lb));
}

// Decodes a masked value; false (a failure) when it yields nothing.
bool unmask(const std::string &v, std::string *out) {
  return decodeMasked(v.data(), v.size(), out) == Decoded::Value;
}

struct Formed {
  char *p = nullptr;
  int n = 0;
  ~Formed() {
    if (p) {
      explicit_bzero(p, static_cast<size_t>(n));
      free(p);
    }
  }
};

// The salt of a stored "{crypt}" value: the text after the prefix.
std::string cryptSalt(const std::string &v) { return v.size() > 7 ? v.substr(7) : std::string(); }

int verify(const std::string &presented, const std::string &stored, bool clearText,
           const aes_key_data *keyData) {
  const int S = check_format(stored.data(), static_cast<unsigned>(stored.size()));
  const int P = clearText ? 1 : check_format(presented.data(), static_cast<unsigned>(presented.size()));

  if (S == P) {
    if (S == 0) {
      std::string a, b;
      if (!unmask(stored, &a) || !unmask(presented, &b))
        return kFailure;
      return maskRule(b, a);
    }
    if (S == 2) {
      Formed f;
      f.n = formatValue(2, nullptr, nullptr, presented.data(), static_cast<int>(presented.size()),
                        &f.p, true);
      if (f.p && f.n > 0)
        return result(ctEqual(f.p, static_cast<size_t>(f.n), stored.data(), stored.size()));
      return result(ctEqual(presented.data(), presented.size(), stored.data(), stored.size()));
    }
    return result(ctEqual(presented.data(), presented.size(), stored.data(), stored.size()));
  }
  if (S == 0) {
    std::string a;
    if (!unmask(stored, &a))
      return kFailure;
    return maskRule(presented, a);
  }
  if (P == 0) {
    std::string b;
    if (!unmask(presented, &b))
      return kFailure;
    return maskRule(b, stored);
  }
  if (S == 1) { // and P is 2-7: the stored clear value formed as the presented one
    std::string salt = P == 4 ? cryptSalt(presented) : std::string();
    Formed f;
    f.n = formatValue(P, P == 4 ? salt.c_str() : nullptr, keyData, stored.c_str(),
                      static_cast<int>(stored.size()), &f.p, true);
    if (!f.p || f.n <= 0)
      return kFailure;
    return result(ctEqual(f.p, static_cast<size_t>(f.n), presented.data(), presented.size()));
  }
  if (P == 1) { // and S is 2-7: the presented clear value formed as the stored one
    std::string salt = S == 4 ? cryptSalt(stored) : std::string();
    Formed f;
    f.n = formatValue(S, S == 4 ? salt.c_str() : nullptr, keyData, presented.c_str(),
                      static_cast<int>(presented.size()), &f.p, !clearText);
    if (!f.p || f.n <= 0)
      return kFailure;
    const size_t n = static_cast<size_t>(f.n);
    if (n != stored.size())
      return kFailure;
    const size_t pl = prefixLen(S);
    const bool prefixEq = strncasecmp(f.p, stored.data(), pl) == 0;
    const bool bodyEq = ctEqual(f.p + pl, n - pl, stored.data() + pl, n - pl);
    return result(prefixEq && bodyEq);
  }
  // Both are stored forms, of different codes.
  if (presented.size() != stored.size())
    return kFailure;
  return result(ctEqual(presented.data(), presented.size(), stored.data(), stored.size()));
}

} // namespace

extern "C" int verify_password(const char *presented, int presentedLength, const char *stored,
                               int storedLength, int clearText, const aes_key_data *keyData) {
  ApiScope<kIdVerify> scope;
  if (!presented || !stored || presentedLength < 0 || storedLength < 0)
    return scope.ret(kFailure);
  std::string p(presented, static_cast<size_t>(presentedLength));
  std::string s(stored, static_cast<size_t>(storedLength));
  int rc = verify(p, s, clearText != 0, keyData);
  explicit_bzero(p.data(), p.size());
  return scope.ret(rc);
}
