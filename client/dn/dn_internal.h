// dn_internal.h - the pieces the DN parser is made of: the type and value
// scanners, unescaping and escaped output.
#ifndef WEV_CLIENT_DN_INTERNAL_H
#define WEV_CLIENT_DN_INTERNAL_H

#include <string>

namespace dirclient::dn {

constexpr unsigned kLevelDnState = 0xC80D0000u; // scanner state traces
constexpr unsigned kLevelDnRdn = 0xC8010000u;   // RDN errors
constexpr unsigned kLevelDnBad = 0xC8130000u;   // bad DNs

// Scanner error codes.
enum : int {
  kEmptyValue = -1,
  kBadText = 1,
  kBadEscape = 2,
  kBadHexPair = 3,
  kBadHexString = 4,
  kUnescapedSpecial = 6,
  kBadOid = 7,
  kUndefinedState = 8,
  kAfterQuote = 9,
  kNoMemory = 90,
};

bool isWhite(char c);

// From p, finds the attribute type: [*start, *end) and, on success, p just
// after the "=". Returns 0 or an error code.
int scanType(const char *&p, const char **start, const char **end);

// From p (after "="), finds the value's text [*start, *end) and leaves p
// at the separator ("," ";" "+") or at the end. Returns 0 or an error code.
int scanValue(const char *&p, const char **start, const char **end);

// Decodes a value text as the scanner delimited it. 0 or an error code.
int unescapeValue(const char *start, const char *end, std::string &out);

// Appends the value with the characters special in a DN escaped.
void appendEscaped(std::string &out, const char *value);

} // namespace dirclient::dn

#endif
