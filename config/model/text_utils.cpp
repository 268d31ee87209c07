// text_utils.cpp - see text_utils.h. The conversions use the restartable
// forms with a state of their own, so threads converting at the same time
// do not share the C library's hidden conversion state.
#include "config/model/text_utils.h"

#include "config/model/ldif_exception.h"

#include <cstring>
#include <cwchar>
#include <vector>

const char ALPHA[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
const char DIGIT[] = "0123456789";
const char hexChar[] = "0123456789ABCDEFabcdef";
const char keyChar[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-";
const char oidChar[] = "0123456789.";
const char special[] = ",=+<>#;\\\"";

bool w_my_isspace(long c) { return c == 9 || c == 10 || c == 13 || c == 32; }

bool w_isBlank(const std::wstring &text) {
  for (wchar_t c : text)
    if (!w_my_isspace(c))
      return false;
  return true;
}

bool isBlank(const std::string &text) { return w_isBlank(multibyte2wide(text)); }

std::wstring &w_stripLeading(std::wstring &text) {
  size_t n = 0;
  while (n < text.size() && w_my_isspace(text[n]))
    ++n;
  text.erase(0, n);
  return text;
}

std::wstring &w_stripTrailing(std::wstring &text) {
  size_t n = text.size();
  while (n > 0 && w_my_isspace(text[n - 1]))
    --n;
  text.erase(n);
  return text;
}

std::string &stripLeading(std::string &text) {
  std::wstring w = multibyte2wide(text);
  text = wide2multibyte(w_stripLeading(w));
  return text;
}

std::string &stripTrailing(std::string &text) {
  std::wstring w = multibyte2wide(text);
  text = wide2multibyte(w_stripTrailing(w));
  return text;
}

namespace {

// Position of c in hexChar, or -1.
int hexPosition(wchar_t c) {
  if (c <= 0 || c > 127)
    return -1;
  const char *p = std::strchr(hexChar, static_cast<int>(c));
  return p ? static_cast<int>(p - hexChar) : -1;
}

int digitValue(wchar_t c, int position) {
  if (position < 10)
    return c - L'0';
  if (position < 16)
    return c - L'A' + 10;
  return c - L'a' + 10;
}

// Wide characters are UCS-4 code points in every locale of the C library;
// the C library's UTF-8 converter also takes values that are no character
// (beyond U+10FFFF, or UTF-16 surrogates), which are refused here.
bool isCharacter(wchar_t c) {
  const auto v = static_cast<unsigned long>(c);
  return v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF);
}

bool allCharacters(const wchar_t *w, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (!isCharacter(w[i]))
      return false;
  return true;
}

} // namespace

bool w_hex2byteAt(const std::wstring &text, size_t pos, char &byte) {
  if (pos >= text.size() || text.size() - pos < 2)
    return false;
  int hi = hexPosition(text[pos]), lo = hexPosition(text[pos + 1]);
  if (hi < 0 || lo < 0)
    return false;
  byte = static_cast<char>((digitValue(text[pos], hi) << 4) + digitValue(text[pos + 1], lo));
  return true;
}

bool w_hex2byte(std::wstring &text, char &byte) {
  if (!w_hex2byteAt(text, 0, byte))
    return false;
  text.erase(0, 2);
  return true;
}

bool hex2byte(std::string &text, char &byte) {
  std::wstring w = multibyte2wide(text);
  if (!w_hex2byte(w, byte))
    return false;
  text = wide2multibyte(w);
  return true;
}

std::string &byte2hex(unsigned value, std::string &text) {
  static const char digits[] = "0123456789ABCDEF";
  text += digits[(value >> 4) & 0xF];
  text += digits[value & 0xF];
  return text;
}

std::wstring multibyte2wide(const std::string &text) {
  if (text.empty())
    return std::wstring();
  auto fail = [&text]() {
    LDIF_Exception e = LDIF_RAISE(162, 162, "mbstowcs( " + text + " )");
    e.attrValue = text;
    return e;
  };
  // The converter stops at a NUL, so the rest would be lost unnoticed.
  if (text.find('\0') != std::string::npos)
    throw fail();
  std::mbstate_t state{};
  const char *src = text.c_str();
  size_t n = std::mbsrtowcs(nullptr, &src, 0, &state);
  if (n == static_cast<size_t>(-1))
    throw fail();
  if (n == 0)
    return std::wstring();
  std::vector<wchar_t> buf(n + 1);
  state = std::mbstate_t{};
  src = text.c_str();
  size_t m = std::mbsrtowcs(buf.data(), &src, n + 1, &state);
  if (m == static_cast<size_t>(-1) || m == 0 || !allCharacters(buf.data(), m))
    throw fail();
  return std::wstring(buf.data(), m);
}

std::string wide2multibyte(const std::wstring &text) {
  if (text.empty())
    return std::string();
  if (!allCharacters(text.data(), text.size()))
    throw LDIF_RAISE(163, 163, "wcstombs()");
  std::mbstate_t state{};
  const wchar_t *src = text.c_str();
  size_t n = std::wcsrtombs(nullptr, &src, 0, &state);
  if (n == static_cast<size_t>(-1))
    throw LDIF_RAISE(163, 163, "wcstombs()");
  if (n == 0)
    return std::string();
  std::vector<char> buf(n + 1);
  state = std::mbstate_t{};
  src = text.c_str();
  size_t m = std::wcsrtombs(buf.data(), &src, n + 1, &state);
  if (m == static_cast<size_t>(-1) || m == 0)
    throw LDIF_RAISE(163, 163, "wcstombs()");
  return std::string(buf.data(), m);
}
