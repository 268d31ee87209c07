/*
 * iconv_ref.cpp - the helpers of iconv_ref.h.
 */
#include "textsvc/tests/iconv_ref.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace tistest {

// Keeps the order of the list file. A line whose third field is not a number is skipped, and a
// list that cannot be opened gives an empty result, not an error.
std::vector<Codeset> codesets(std::initializer_list<int> kinds) {
  std::vector<Codeset> list;
  std::ifstream in(TEXTSVC_CODESET_LIST);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream w(line);
    Codeset c;
    if (w >> c.table >> c.iconv_name >> c.kind &&
        std::find(kinds.begin(), kinds.end(), c.kind) != kinds.end())
      list.push_back(c);
  }
  return list;
}

Iconv::Iconv(const std::string &to, const std::string &from)
    : cd_(iconv_open(to.c_str(), from.c_str())) {}

Iconv::~Iconv() {
  if (ok()) iconv_close(cd_);
}

// Converts one short sequence from a fresh state, so the result does not depend on earlier calls.
// The output is stored on failure too, holding what was converted before the stop.
int Iconv::run(const std::string &in, std::string *out) {
  iconv(cd_, nullptr, nullptr, nullptr, nullptr);
  char *ip = const_cast<char *>(in.data());
  size_t il = in.size();
  char buf[64];
  char *op = buf;
  size_t ol = sizeof buf;
  int status = 0;
  if (iconv(cd_, &ip, &il, &op, &ol) == static_cast<size_t>(-1)) status = errno;
  // Flushing also writes a character the converter still holds back, such as a letter waiting for
  // a combining mark.
  if (status == 0 || status == E2BIG) iconv(cd_, nullptr, nullptr, &op, &ol);
  out->assign(buf, sizeof buf - ol);
  if (status == 0 && il != 0) status = EILSEQ;
  // Output beyond the 64 bytes of buf counts as a failed conversion.
  return status == E2BIG ? EILSEQ : status;
}

// Copies the bytes unswapped, so UTF-32LE input needs a little-endian host. A tail shorter than
// four bytes is dropped.
std::u32string as_utf32(const std::string &b) {
  std::u32string s(b.size() / 4, 0);
  std::memcpy(s.data(), b.data(), s.size() * 4);
  return s;
}

// Surrogates are not refused: U+D83D gives the three bytes ED A0 BD.
std::string utf8_of(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | c >> 6);
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xE0 | c >> 12);
    s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | c >> 18);
    s += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

std::string hex(const std::string &b) {
  std::string s;
  char t[4];
  for (unsigned char c : b) {
    std::snprintf(t, sizeof t, "%02X ", c);
    s += t;
  }
  return s;
}

} // namespace tistest
