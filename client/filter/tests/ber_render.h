// ber_render.h - a test-side reading of BER bytes into a short structural
// text, independent of the library's decoder: "A3{04:cn 04:Babs Jensen}".
// Constructed elements show their tag and contents in braces; primitive
// ones their tag, a colon and the contents (printable text as it is,
// anything else as \xx). Lengths in every form are accepted; bytes that do
// not parse show as "!".
#ifndef WEV_CLIENT_FILTER_TESTS_BER_RENDER_H
#define WEV_CLIENT_FILTER_TESTS_BER_RENDER_H

#include <cstdio>
#include <string>

namespace bertest {

inline std::string renderAll(const unsigned char *p, size_t n);

inline std::string renderOne(const unsigned char *&p, const unsigned char *end) {
  if (end - p < 2)
    return "!";
  unsigned tag = *p++;
  size_t len = *p++;
  if (len & 0x80) {
    int k = static_cast<int>(len & 0x7F);
    if (k > 4 || end - p < k)
      return "!";
    len = 0;
    while (k--)
      len = (len << 8) | *p++;
  }
  if (static_cast<size_t>(end - p) < len)
    return "!";
  char head[8];
  std::snprintf(head, sizeof head, "%02X", tag);
  std::string out = head;
  if (tag & 0x20) {
    out += "{" + renderAll(p, len) + "}";
  } else {
    out += ":";
    for (size_t i = 0; i < len; ++i) {
      unsigned c = p[i];
      if (c >= 0x20 && c < 0x7F && c != '\\') {
        out += static_cast<char>(c);
      } else {
        char b[4];
        std::snprintf(b, sizeof b, "\\%02x", c);
        out += b;
      }
    }
  }
  p += len;
  return out;
}

inline std::string renderAll(const unsigned char *p, size_t n) {
  const unsigned char *end = p + n;
  std::string out;
  while (p < end) {
    if (!out.empty())
      out += " ";
    std::string one = renderOne(p, end);
    out += one;
    if (one == "!")
      break;
  }
  return out;
}

inline std::string render(const char *p, size_t n) {
  return renderAll(reinterpret_cast<const unsigned char *>(p), n);
}

} // namespace bertest

#endif
