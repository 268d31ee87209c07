/*
 * lexer.h - splits SQL text into the tokens the translator rewrites.
 *
 * Whitespace and comments are not kept as tokens; a token only remembers
 * whether blank space preceded it, which is all the output needs.
 */
#ifndef QX7_LEXER_H
#define QX7_LEXER_H

#include <string>
#include <vector>

namespace qx7 {

enum class Tok { Word, QIdent, String, Hex, Number, Param, Punct };

struct Token {
  Tok type;
  std::string text;        // as written (strings and delimited names with their quotes)
  bool spaceBefore = false;
};

// Returns false with a reason for text that does not lex (an unterminated
// literal or delimited name).
bool lex(const std::string& text, std::vector<Token>& out, std::string& error);

// Joins tokens back into text.
std::string joinTokens(const std::vector<Token>& tokens);

}  // namespace qx7

#endif
