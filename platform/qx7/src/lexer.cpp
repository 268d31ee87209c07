/*
 * lexer.cpp - SQL tokens for the translator.
 */
#include "platform/qx7/src/lexer.h"

#include <cctype>

namespace qx7 {

namespace {
// Reads SQL text once from left to right and cuts it into tokens, and can join such tokens back
// into text. Blanks and comments survive only as a flag on the token after them. The first
// character of a token picks its branch, each branch moves i past the token's end, and the text
// between start and i is kept as written. Bytes from 0x80 up count as letters, so a multibyte
// UTF-8 name stays in one word.
bool wordStart(unsigned char c) { return std::isalpha(c) || c == '_' || c >= 0x80; }
bool wordChar(unsigned char c) {
  return std::isalnum(c) || c == '_' || c == '$' || c == '#' || c == '@' || c >= 0x80;
}

// A quoted run starting at i (the opening quote); doubled quotes stay inside.
bool quoted(const std::string& s, size_t& i, char q) {
  // On success i ends just past the closing quote; on failure it is unchanged. For 'a''b' from i =
  // 0, the pair at 2 and 3 is skipped, the quote at 5 closes, and i becomes 6.
  for (size_t j = i + 1; j < s.size(); ++j) {
    if (s[j] == q) {
      if (j + 1 < s.size() && s[j + 1] == q) {
        ++j;
        continue;
      }
      i = j + 1;
      return true;
    }
  }
  return false;
}
}  // namespace

bool lex(const std::string& s, std::vector<Token>& out, std::string& error) {
  out.clear();
  size_t i = 0;
  bool space = false;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (std::isspace(c)) {
      space = true;
      ++i;
      continue;
    }
    if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
      while (i < s.size() && s[i] != '\n') ++i;
      space = true;
      continue;
    }
    if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      size_t e = s.find("*/", i + 2);
      if (e == std::string::npos) {
        error = "unterminated comment";
        return false;
      }
      i = e + 2;
      space = true;
      continue;
    }
    Token t{Tok::Punct, "", space};
    space = false;
    size_t start = i;
    // Tested before words, or the X would become a word of its own with a separate string after
    // it.
    if ((c == 'X' || c == 'x') && i + 1 < s.size() && s[i + 1] == '\'') {
      ++i;
      if (!quoted(s, i, '\'')) {
        error = "unterminated hexadecimal literal";
        return false;
      }
      t.type = Tok::Hex;
    } else if (c == '\'') {
      if (!quoted(s, i, '\'')) {
        error = "unterminated string literal";
        return false;
      }
      t.type = Tok::String;
    } else if (c == '"') {
      if (!quoted(s, i, '"')) {
        error = "unterminated delimited identifier";
        return false;
      }
      t.type = Tok::QIdent;
    } else if (wordStart(c)) {
      while (i < s.size() && wordChar(static_cast<unsigned char>(s[i]))) ++i;
      t.type = Tok::Word;
    } else if (std::isdigit(c) ||
               (c == '.' && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
      while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
      if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
      }
      if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
        // An exponent needs a digit: 1.5E-3 is one number, while in 1e+x the number ends as 1e and
        // the plus sign follows as punctuation.
        if (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) {
          i = j;
          while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
        }
      }
      // Sizes such as 1G and 32K are one token.
      while (i < s.size() && std::isalpha(static_cast<unsigned char>(s[i]))) ++i;
      t.type = Tok::Number;
    } else if (c == '?') {
      ++i;
      t.type = Tok::Param;
    } else {
      static const char* two[] = {"<>", "<=", ">=", "!=", "||", "::"};
      bool done = false;
      for (const char* op : two) {
        // Pairs are tried before single characters, so <= is not split. At the last character
        // compare sees only one character and matches no pair.
        if (s.compare(i, 2, op) == 0) {
          i += 2;
          done = true;
          break;
        }
      }
      if (!done) ++i;
      t.type = Tok::Punct;
    }
    t.text = s.substr(start, i - start);
    out.push_back(std::move(t));
  }
  return true;
}

std::string joinTokens(const std::vector<Token>& tokens) {
  std::string out;
  for (const Token& t : tokens) {
    if (!out.empty() && t.spaceBefore) out += ' ';
    out += t.text;
  }
  return out;
}

}  // namespace qx7
