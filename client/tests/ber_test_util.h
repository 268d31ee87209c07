// ber_test_util.h - small helpers of the BER tests: hex text to bytes and
// the bytes an element holds.
#ifndef WEV_CLIENT_TESTS_BER_TEST_UTIL_H
#define WEV_CLIENT_TESTS_BER_TEST_UTIL_H

#include "client/include/ber.h"

#include <memory>
#include <string>

namespace bertest {

// "30 03 02 01 05" -> bytes
inline std::string hexBytes(const std::string &hex) {
  std::string out;
  int hi = -1;
  for (char c : hex) {
    int v;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      v = c - 'A' + 10;
    else
      continue;
    if (hi < 0) {
      hi = v;
    } else {
      out += static_cast<char>(hi * 16 + v);
      hi = -1;
    }
  }
  return out;
}

inline std::string toHex(const std::string &bytes) {
  static const char d[] = "0123456789ABCDEF";
  std::string s;
  for (unsigned char c : bytes) {
    if (!s.empty())
      s += ' ';
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}

// What an encoder has written (buf..ptr).
inline std::string written(const BerElement *ber) {
  return ber->buf ? std::string(ber->buf, static_cast<size_t>(ber->ptr - ber->buf)) : std::string();
}

// A reading element over bytes (general codec), freed by the caller.
inline BerElement *reader(const std::string &bytes) {
  berval bv{static_cast<ber_len_t>(bytes.size()), const_cast<char *>(bytes.data())};
  return ber_init2(&bv);
}

inline BerElement *fastReader(const std::string &bytes) {
  berval bv{static_cast<ber_len_t>(bytes.size()), const_cast<char *>(bytes.data())};
  return fber_init2(&bv);
}

// Owning handles of elements (ber_free takes fast elements as well).
struct BerDeleter {
  void operator()(BerElement *b) const { ber_free(b, 1); }
};
using Ber = std::unique_ptr<BerElement, BerDeleter>;
using Fber = Ber;

} // namespace bertest

#endif
