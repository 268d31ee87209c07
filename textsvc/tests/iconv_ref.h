/*
 * iconv_ref.h - the C library's iconv as the reference the converter tests
 * compare with, and the code-set list of this build.
 */
#ifndef TEXTSVC_TESTS_ICONV_REF_H
#define TEXTSVC_TESTS_ICONV_REF_H

#include <iconv.h>

#include <ostream>
#include <string>
#include <vector>

namespace tistest {

struct Codeset {
  std::string table, iconv_name;
  int kind;
};
inline void PrintTo(const Codeset &c, std::ostream *os) {
  *os << c.table << " (" << c.iconv_name << ")";
}

// The lines of the code-set list whose kind is one of kinds.
std::vector<Codeset> codesets(std::initializer_list<int> kinds);

class Iconv {
public:
  Iconv(const std::string &to, const std::string &from);
  ~Iconv();
  Iconv(const Iconv &) = delete;
  Iconv &operator=(const Iconv &) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  // errno-like status: 0, EINVAL (incomplete) or EILSEQ; out gets the bytes
  // (the shift state closed at the end).
  int run(const std::string &in, std::string *out);

private:
  iconv_t cd_;
};

std::u32string as_utf32(const std::string &b);
std::string utf8_of(char32_t c);
std::string hex(const std::string &b);

} // namespace tistest

#endif
