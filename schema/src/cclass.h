// cclass.h - character classes and case folding of the "C" locale.
//
// The schema grammar is defined on ASCII; the lexer and the table keys use
// these tests instead of <cctype> so that neither depends on, nor changes,
// the process locale that other libraries of the process convert text with.
#ifndef WEV_SCHEMA_CCLASS_H
#define WEV_SCHEMA_CCLASS_H

#include <string>

namespace schemac {

inline bool isDigit(int c) { return c >= '0' && c <= '9'; }
inline bool isAlpha(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
inline bool isAlnum(int c) { return isDigit(c) || isAlpha(c); }
// Printable characters other than letters, digits and the blank.
inline bool isPunct(int c) { return c > 0x20 && c < 0x7F && !isAlnum(c); }
inline bool isSpace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline int toLower(int c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; }

inline std::string lower(const std::string &text) {
  std::string out(text);
  for (char &ch : out)
    ch = static_cast<char>(toLower(static_cast<unsigned char>(ch)));
  return out;
}

} // namespace schemac

#endif
