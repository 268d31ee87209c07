// Values: normalisation and comparison by syntax, syntax checks.
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "platform/host/src/srvutil_internal.h"

namespace srvutil {

namespace {
// The four characters that count as blank for squeeze and substringPiece. Form feed, vertical tab
// and NUL are kept as ordinary text.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

// Outer blanks dropped, inner runs made one space.
std::string squeeze(const char* p, size_t n) {
  // A blank is only remembered, and is written when a later non-blank arrives. Blanks at the start
  // set nothing because out is still empty, and blanks at the end are never written, so "  a \t b
  // " gives "a b". The result is never longer than the input.
  std::string out;
  out.reserve(n);
  bool pending = false;
  for (size_t i = 0; i < n; ++i) {
    if (isBlank(p[i])) {
      pending = !out.empty();
      continue;
    }
    if (pending) out.push_back(' ');
    pending = false;
    out.push_back(p[i]);
  }
  return out;
}

// Canonical integer text: sign only when negative, no leading zeros.
bool canonicalInt(const std::string& in, std::string& out) {
  // The text must already be free of blanks, and its length is not limited, since no number is
  // computed. On failure out is left as it was, which normalizedValue relies on when it tries a
  // boolean as an integer first.
  size_t i = 0;
  bool neg = false;
  if (i < in.size() && (in[i] == '-' || in[i] == '+')) neg = in[i++] == '-';
  // Refuses the empty text and a lone sign.
  if (i == in.size()) return false;
  for (size_t j = i; j < in.size(); ++j)
    if (in[j] < '0' || in[j] > '9') return false;
  while (i + 1 < in.size() && in[i] == '0') ++i;
  // The loop above stops before the last digit, so "+007" gives "7" and "-000" gives "0".
  std::string digits = in.substr(i);
  // Minus zero and zero must share one form, or they would compare as different values.
  if (digits == "0") neg = false;
  out = (neg ? "-" : "") + digits;
  return true;
}

namespace {
// Compares two texts from canonicalInt without converting them, so no size can overflow. It
// depends on that form: with leading zeros the length test below would be wrong.
int intCompare(const std::string& a, const std::string& b) {
  bool na = !a.empty() && a[0] == '-', nb = !b.empty() && b[0] == '-';
  if (na != nb) return na ? -1 : 1;
  std::string da = na ? a.substr(1) : a, db = nb ? b.substr(1) : b;
  // Without leading zeros the longer number is the larger, and equal lengths compare digit by
  // digit. For "-12" and "-5" the magnitudes give 1, which the last line turns into -1 because
  // both are negative.
  int r = da.size() != db.size() ? (da.size() < db.size() ? -1 : 1) : da.compare(db);
  if (r > 0) r = 1;
  if (r < 0) r = -1;
  return na ? -r : r;
}

}  // namespace

// The flags are tested in a fixed order, and the first that applies decides: binary, integer,
// boolean, time, then the string rules. Only an integer syntax can fail here; in each other case
// out is filled and the result is true.
bool normalizedValue(const char* bytes, size_t len, int syntax, std::string& out) {
  if (syntax & SYNTAX_BIN) {
    out.assign(bytes, len);
    return true;
  }
  std::string s = squeeze(bytes, len);
  if (syntax & SYNTAX_INT) return canonicalInt(s, out);
  if (syntax & SYNTAX_BOOL) {
    // A boolean may be given as a number, so "01" becomes "1", while "true" is not a number and
    // becomes "TRUE".
    if (canonicalInt(s, out)) return true;
    upperUtf8(s);
    out = s;
    return true;
  }
  if (syntax & (SYNTAX_TIME | SYNTAX_UTCTIME)) {
    out = s;
    return true;
  }
  if (syntax & (SYNTAX_TEL | SYNTAX_NUM)) {
    // The rule ignores every space (and a telephone number's hyphens).
    std::string kept;
    // With the telephone flag "+1 555-0100" becomes "+15550100". With only the numeric flag
    // hyphens stay, so "12-3 4" becomes "12-34".
    for (char c : s)
      if (c != ' ' && !((syntax & SYNTAX_TEL) && c == '-')) kept.push_back(c);
    s.swap(kept);
  }
  if (syntax & SYNTAX_CIS) upperUtf8(s);
  out = s;
  return true;
}

// Normalises one piece of a substring filter so that it can be looked for inside a normalised
// value. Part 0 is the piece at the start, 2 the one at the end and 1 one in between. A piece that
// fails to normalise is used as it was given.
std::string substringPiece(const char* bytes, size_t len, int syntax, int part) {
  std::string out;
  if (!normalizedValue(bytes, len, syntax, out)) out.assign(bytes, len);
  // Spaces count only in the string syntaxes whose rules keep them.
  if (syntax & (SYNTAX_BIN | SYNTAX_INT | SYNTAX_BOOL | SYNTAX_TIME | SYNTAX_UTCTIME | SYNTAX_TEL | SYNTAX_NUM))
    return out;
  // The tests below read the first and last byte, which an empty piece does not have.
  if (len == 0) return out;
  // A normalised value has no outer blanks, so a blank before the first piece or after the last
  // could never match and is dropped. Elsewhere it separates words and comes back as one space: as
  // part 1, "  a  b " becomes " a b ".
  const bool lead = part != 0 && isBlank(bytes[0]);
  const bool trail = part != 2 && isBlank(bytes[len - 1]);
  // A piece of blanks alone still asks for a space when it stands in the middle; at either end it
  // asks for nothing.
  if (out.empty()) return part == 1 && (lead || trail) ? " " : "";
  if (lead) out.insert(out.begin(), ' ');
  if (trail) out.push_back(' ');
  return out;
}

// Tells whether a rule named in a request is the type's own equality rule, whichever of the two
// spellings each side uses. A missing type, rule or equality entry, or an empty rule, gives false.
bool isEqualityRuleOf(const char* type, const char* rule) {
  const asyntaxinfo* info = type && rule ? attrInfo(type) : nullptr;
  if (!info || !info->asi_equality || !*rule) return false;
  // The equality rules of RFC 4517 by name and OID.
  static const char* const kRules[][2] = {
      {"objectIdentifierMatch", "2.5.13.0"},    {"distinguishedNameMatch", "2.5.13.1"},
      {"caseIgnoreMatch", "2.5.13.2"},          {"caseExactMatch", "2.5.13.5"},
      {"numericStringMatch", "2.5.13.8"},       {"booleanMatch", "2.5.13.13"},
      {"integerMatch", "2.5.13.14"},            {"octetStringMatch", "2.5.13.17"},
      {"telephoneNumberMatch", "2.5.13.20"},    {"uniqueMemberMatch", "2.5.13.23"},
      {"generalizedTimeMatch", "2.5.13.27"},    {"caseExactIA5Match", "1.3.6.1.4.1.1466.109.114.1"},
      {"caseIgnoreIA5Match", "1.3.6.1.4.1.1466.109.114.2"}};
  auto oidOf = [&](const char* name) -> const char* {
    for (const auto& r : kRules)
      if (strcasecmp(r[0], name) == 0 || strcmp(r[1], name) == 0) return r[1];
    return name;
  };
  return strcasecmp(oidOf(info->asi_equality), oidOf(rule)) == 0;
}

// ---- Value syntaxes (RFC 4517), by the syntax OID of a type ----

namespace {

// ASCII only, whatever the locale.
bool asciiAlpha(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool asciiDigit(unsigned char c) { return c >= '0' && c <= '9'; }

bool isPrintableChar(unsigned char c) {
  // The test for zero comes first because strchr finds the string's terminator when asked for NUL,
  // which would let that byte pass.
  return asciiAlpha(c) || asciiDigit(c) || (c && strchr("'()+,-./:?= ", c) != nullptr);
}

bool printable(const std::string& s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (!isPrintableChar(c)) return false;
  return true;
}

// Unlike printable and numericString this accepts the empty value.
bool ia5(const std::string& s) {
  for (unsigned char c : s)
    if (c > 0x7F) return false;
  return true;
}

bool numericString(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c != ' ' && (c < '0' || c > '9')) return false;
  return true;
}

// number / "-" LDIGIT *DIGIT: no sign but "-", no leading zero.
bool integerText(const std::string& s) {
  // Stricter than canonicalInt, which repairs what this refuses: "+5", "007" and "-0" fail here,
  // while "0" and "-12" pass.
  if (s.empty()) return false;
  size_t i = s[0] == '-' ? 1 : 0;
  if (i == s.size()) return false;
  for (size_t j = i; j < s.size(); ++j)
    if (s[j] < '0' || s[j] > '9') return false;
  // A leading zero is right only as the whole value. In "-0" the zero is at index 1 and the size
  // is 2, so it is refused.
  if (s[i] == '0') return s.size() == 1;
  return true;
}

// numericoid / descr.
bool oidText(const std::string& s) {
  if (s.empty()) return false;
  // A first letter selects the name form, in which letters, digits and hyphens may follow;
  // anything else must be dotted numbers.
  if (asciiAlpha(static_cast<unsigned char>(s[0]))) {
    for (unsigned char c : s)
      if (!asciiAlpha(c) && !asciiDigit(c) && c != '-') return false;
    return true;
  }
  size_t start = 0;
  while (true) {
    size_t dot = s.find('.', start);
    std::string part = s.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    // An empty part comes from a dot at either end or from two in a row. A part may be "0" but not
    // "01".
    if (part.empty() || (part.size() > 1 && part[0] == '0')) return false;
    for (char c : part)
      if (c < '0' || c > '9') return false;
    // At the last part at least one dot must have been seen, so "2.5" passes and "2" does not.
    if (dot == std::string::npos) return dot != 0 && s.find('.') != std::string::npos;
    start = dot + 1;
  }
}

bool dnText(const std::string& s) {
  // The empty DN is a valid name, so it is accepted without asking the parser.
  if (s.empty()) return true;
  char* n = slapi_dn_normalize_v3(s.c_str());
  free(n);
  return n != nullptr;
}

// "'" *( "0" / "1" ) "'B"
bool bitString(const std::string& s) {
  // Three characters are the least, since "''B" is the empty bit string. In the shorter "'B" one
  // quote would have to serve as both the opening and the closing one.
  if (s.size() < 3 || s[0] != '\'' || s.compare(s.size() - 2, 2, "'B") != 0) return false;
  for (size_t i = 1; i + 2 < s.size(); ++i)
    if (s[i] != '0' && s[i] != '1') return false;
  return true;
}

// Keeps empty pieces, so n separators give n + 1 pieces and "a$$b" gives three. The result holds
// at least one piece even for empty input, and callers index [0] on the strength of that.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t at = s.find(sep, start);
    out.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return out;
    start = at + 1;
  }
}

std::string trimmed(const std::string& s) {
  size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// line *( "$" line ), each line at least one character, "\" only in
// the escapes \24 and \5C.
bool postalAddress(const std::string& s) {
  // A "$" inside a line has to be written \24, since a plain one ends the line here.
  for (const std::string& line : split(s, '$')) {
    if (line.empty()) return false;
    for (size_t i = 0; i < line.size(); ++i) {
      if (line[i] != '\\') continue;
      // A backslash near the end yields a shorter piece, which equals neither escape and is
      // refused.
      std::string esc = line.substr(i + 1, 2);
      if (strcasecmp(esc.c_str(), "24") != 0 && strcasecmp(esc.c_str(), "5C") != 0) return false;
      // Steps over the two digits; the loop's own increment steps over the backslash.
      i += 2;
    }
  }
  return true;
}

bool deliveryMethod(const std::string& s) {
  static const char* const kMethods[] = {"any",     "mhs",      "physical", "telex",    "teletex",
                                         "g3fax",   "g4fax",    "ia5",      "videotex", "telephone"};
  // Spaces around each "$" are allowed. An empty piece matches no method, so an empty value or a
  // trailing "$" is refused.
  for (const std::string& part : split(s, '$')) {
    std::string m = trimmed(part);
    bool known = false;
    for (const char* k : kMethods) known = known || strcasecmp(m.c_str(), k) == 0;
    if (!known) return false;
  }
  return true;
}

bool faxNumber(const std::string& s) {
  static const char* const kParams[] = {"twoDimensional", "fineResolution", "unlimitedLength", "b4Length",
                                        "a3Width",        "b4Width",        "uncompressed"};
  // The first piece is the number, and those after it are parameters, compared without regard to
  // case but with no trimming of spaces.
  std::vector<std::string> parts = split(s, '$');
  if (!printable(parts[0])) return false;
  for (size_t i = 1; i < parts.size(); ++i) {
    bool known = false;
    for (const char* k : kParams) known = known || strcasecmp(parts[i].c_str(), k) == 0;
    if (!known) return false;
  }
  return true;
}

// A schema element description: a parenthesised list.
bool description(const std::string& s) {
  std::string t = trimmed(s);
  // Only the outer parentheses are checked, so "()" passes and the list inside is not parsed.
  return t.size() >= 2 && t.front() == '(' && t.back() == ')';
}

}  // namespace

// Chooses the check by the last number of the syntax OID, so one ending in .27 goes to
// integerText. Without an OID nothing is checked, and a number with no case of its own is
// accepted.
bool validValue(const char* oid, const char* bytes, size_t len) {
  if (!oid) return true;
  const std::string v(bytes ? bytes : "", bytes ? len : 0);
  static const std::string kStd = "1.3.6.1.4.1.1466.115.121.1.";
  if (strncmp(oid, kStd.c_str(), kStd.size()) != 0) return !v.empty();  // a syntax of another family
  switch (atoi(oid + kStd.size())) {
    case 3:   // Attribute Type Description
    case 16:  // DIT Content Rule Description
    case 17:  // DIT Structure Rule Description
    case 30:  // Matching Rule Description
    case 31:  // Matching Rule Use Description
    case 35:  // Name Form Description
    case 37:  // Object Class Description
    case 54:  // LDAP Syntax Description
      return description(v);
    case 6: return bitString(v);
    case 7: return strcasecmp(v.c_str(), "TRUE") == 0 || strcasecmp(v.c_str(), "FALSE") == 0;
    case 11: return v.size() == 2 && printable(v);  // Country String
    case 12: return dnText(v);
    case 14: return deliveryMethod(v);
    case 15:  // Directory String
    case 21:  // Enhanced Guide
    case 25:  // Guide
      return !v.empty();
    case 22: return faxNumber(v);
    case 24:
    case 53: {
      int rc = 0;
      TIMESTAMP_STRUCT* ts = str2timestamp(v.c_str(), atoi(oid + kStd.size()) == 53 ? 0x100 : 0x80, &rc);
      free(ts);
      // The parser gets a C string and sees nothing past the first NUL, so a value with a NUL
      // inside is refused separately.
      return ts != nullptr && v.find('\0') == std::string::npos;
    }
    case 26: return ia5(v);
    case 27: return integerText(v);
    case 34: {  // Name And Optional UID: DN [ "#" BitString ]
      size_t sharp = v.rfind('#');
      // A "#" may also belong to the DN, so the tail is split off only when it is a bit string:
      // "cn=a#'01'B" is checked as "cn=a", while "cn=a#b" is checked whole.
      if (sharp != std::string::npos && bitString(v.substr(sharp + 1))) return dnText(v.substr(0, sharp));
      return dnText(v);
    }
    case 36: return numericString(v);
    case 38: return oidText(v);
    case 41: return postalAddress(v);
    case 44: return printable(v);
    case 50: return printable(v);  // Telephone Number
    case 51: return printable(split(v, '$')[0]);  // Teletex Terminal Identifier
    case 52: {  // Telex Number: number $ country $ answerback
      std::vector<std::string> parts = split(v, '$');
      if (parts.size() != 3) return false;
      for (const std::string& p : parts)
        if (!printable(p)) return false;
      return true;
    }
    default: return true;  // the binary syntaxes and Octet String
  }
}

// Builds a key such that two values match exactly when their keys are equal. The first letter
// keeps the two kinds apart: under an integer syntax "05" and "5" both give "n5", while "x" gives
// "rx". Without type information case is ignored.
std::string matchKey(const asyntaxinfo* info, const struct berval* v) {
  std::string text(v->bv_val ? v->bv_val : "", v->bv_val ? v->bv_len : 0);
  const int syntax = info ? static_cast<int>(info->asi_syntax) : SYNTAX_CIS;
  // DNs compare in the normal form their value tables hold.
  if (info && info->asi_syntax_oid && strcmp(info->asi_syntax_oid, "1.3.6.1.4.1.1466.115.121.1.12") == 0 &&
      text.find('\0') == std::string::npos) {
    // A DN that cannot be parsed keeps its text and goes on to the ordinary normalisation.
    if (char* n = slapi_dn_normalize_v3(text.c_str())) {
      text = n;
      free(n);
    }
  }
  // A value that does not normalise is compared as it is, apart from the
  // normalised ones.
  std::string out;
  if (normalizedValue(text.data(), text.size(), syntax, out)) return "n" + out;
  return "r" + text;
}

}  // namespace srvutil

using srvutil::normalizedValue;

extern "C" {

// Rewrites the string in its own buffer. A null or binary value is left alone and counts as
// success.
int value_normalize(char** v, int syntax) {
  if (!v || !*v) return 0;
  if (syntax & SYNTAX_BIN) return 0;
  std::string out;
  // Without the upper-casing, which the caller does for bit 0x10.
  if (!normalizedValue(*v, strlen(*v), syntax & ~SYNTAX_CIS, out)) return SRV_LDAP_INVALID_SYNTAX;
  memcpy(*v, out.c_str(), out.size() + 1);  // never longer than the input
  // With the case-ignoring flag this nonzero code comes back after the text has been rewritten, so
  // it tells the caller that upper-casing remains, not that the value was refused.
  return (syntax & SYNTAX_CIS) ? SRV_LDAP_INVALID_DN_SYNTAX : 0;
}

// Also works in place, but does the upper-casing itself. The terminator goes after the last byte,
// so the buffer needs room for one byte more than bv_len when normalising does not shorten the
// value.
int value_normalize_berval(struct berval* bv, int syntax, int) {
  if (!bv || !bv->bv_val) return 0;
  std::string out;
  if (!normalizedValue(bv->bv_val, bv->bv_len, syntax, out)) return SRV_LDAP_INVALID_SYNTAX;
  memcpy(bv->bv_val, out.data(), out.size());
  bv->bv_val[out.size()] = 0;
  bv->bv_len = static_cast<ber_len_t>(out.size());
  return 0;
}

int value_cmp(const struct berval* a, const struct berval* b, int syntax, int) {
  // A null value sorts before any other, and two nulls are equal.
  if (!a || !b) return a == b ? 0 : (a ? 1 : -1);
  std::string na, nb;
  bool oka = normalizedValue(a->bv_val, a->bv_len, syntax, na);
  bool okb = normalizedValue(b->bv_val, b->bv_len, syntax, nb);
  // Integers need their own order, since as text "10" would sort before "9".
  if ((syntax & SYNTAX_INT) && oka && okb) return srvutil::intCompare(na, nb);
  if (!oka) na.assign(a->bv_val, a->bv_len);
  if (!okb) nb.assign(b->bv_val, b->bv_len);
  int r = na.compare(nb);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

// Gives 0 when a value equals bv and -1 otherwise, so the result is not an index. The array must
// end with a null pointer. The mode is passed on to value_cmp, which ignores it.
int value_find(const attr* a, const struct berval* bv, int syntax, int mode) {
  if (!a || !a->a_vals || !bv) return -1;
  for (struct berval** v = a->a_vals; *v; ++v)
    if (value_cmp(*v, bv, syntax, mode) == 0) return 0;
  return -1;
}

int value_find_short_list(const attr* a, const char* text, int len) {
  if (!text || len < 0) return -1;
  struct berval bv;
  bv.bv_val = const_cast<char*>(text);
  bv.bv_len = static_cast<ber_len_t>(len);
  return value_find(a, &bv, a ? a->a_syntax : SYNTAX_CIS, 3);
}

// No blanks are dropped first, so " 5" is refused here although check_syntax accepts it.
int int_str_check(const char* text) {
  if (!text) return SRV_LDAP_INVALID_SYNTAX;
  std::string out;
  return srvutil::canonicalInt(text, out) ? 0 : SRV_LDAP_INVALID_SYNTAX;
}

int value_check_syntax(const asyntaxinfo* info, const struct berval* v) {
  if (!info || !v) return 0;
  return srvutil::validValue(info->asi_syntax_oid, v->bv_val, v->bv_len) ? 0 : SRV_LDAP_INVALID_SYNTAX;
}

// Gives 0 for a match and 1 for none; unlike value_cmp it has no order to offer.
int value_match(const asyntaxinfo* info, const struct berval* a, const struct berval* b) {
  if (!a || !b) return a == b ? 0 : 1;
  return srvutil::matchKey(info, a) == srvutil::matchKey(info, b) ? 0 : 1;
}

// Only integers and times can be refused; other syntaxes accept any value that is not null.
int check_syntax(int syntax, const struct berval* v) {
  if (!v) return SRV_LDAP_INVALID_SYNTAX;
  if (syntax & SYNTAX_INT) {
    std::string out;
    return normalizedValue(v->bv_val, v->bv_len, SYNTAX_INT, out) ? 0 : SRV_LDAP_INVALID_SYNTAX;
  }
  if (syntax & (SYNTAX_TIME | SYNTAX_UTCTIME)) {
    std::string t(v->bv_val, v->bv_len);
    int rc = 0;
    TIMESTAMP_STRUCT* ts = str2timestamp(t.c_str(), syntax & SYNTAX_UTCTIME ? 0x100 : 0x80, &rc);
    free(ts);
    return ts ? 0 : SRV_LDAP_INVALID_SYNTAX;
  }
  return 0;
}

}  // extern "C"

// Values in the forms the attribute tables hold and bind.
extern "C" {

// On success the caller owns *out and releases it with free. On an error past the first check *out
// is null, so a stale pointer is not left behind.
int value_normalize_for_tables(const char* in, char** out, int syntax) {
  if (!out) return 89;
  *out = nullptr;
  if (!in) return SRV_LDAP_INVALID_SYNTAX;
  std::string n;
  if (!normalizedValue(in, strlen(in), syntax, n)) return SRV_LDAP_INVALID_SYNTAX;
  if (!(*out = strdup(n.c_str()))) return SRV_LDAP_NO_MEMORY;
  return 0;
}

// What the pointer leads to depends on the syntax: a timestamp for the times, an int for integers
// and booleans, a string otherwise. The caller frees it. The code is always set, to a local
// variable when rc is null.
void* str2syntaxvalue(const char* v, int syntax, int* rc) {
  int dummy = 0;
  int& code = rc ? *rc : dummy;
  code = 0;
  if (!v) {
    code = SRV_LDAP_INVALID_SYNTAX;
    return nullptr;
  }
  if (syntax & (SYNTAX_TIME | SYNTAX_UTCTIME)) {
    TIMESTAMP_STRUCT* ts = str2timestamp(v, syntax & SYNTAX_UTCTIME ? 0x100 : 0x80, &code);
    return ts;
  }
  std::string n;
  if (syntax & (SYNTAX_INT | SYNTAX_BOOL)) {
    // Bound as a 32-bit integer column: TRUE is 1, FALSE 0.
    std::string s = srvutil::squeeze(v, strlen(v));
    long long value = 0;
    if ((syntax & SYNTAX_BOOL) && strcasecmp(s.c_str(), "TRUE") == 0) {
      value = 1;
    } else if ((syntax & SYNTAX_BOOL) && strcasecmp(s.c_str(), "FALSE") == 0) {
      value = 0;
    } else {
      // The longest 32-bit value, "-2147483648", has 11 characters. The limit also keeps strtoll
      // from overflowing; "99999999999" still gets through and is caught by the range test.
      if (!srvutil::canonicalInt(s, n) || n.size() > 11) {
        code = SRV_LDAP_INVALID_SYNTAX;
        return nullptr;
      }
      value = strtoll(n.c_str(), nullptr, 10);
      if (value < INT_MIN || value > INT_MAX) {
        code = SRV_LDAP_INVALID_SYNTAX;
        return nullptr;
      }
    }
    int* out = static_cast<int*>(malloc(sizeof(int)));
    if (!out) {
      code = SRV_LDAP_NO_MEMORY;
      return nullptr;
    }
    *out = static_cast<int>(value);
    return out;
  }
  // The result can be ignored because only the integer syntax can fail, and that was dealt with
  // above.
  normalizedValue(v, strlen(v), syntax, n);
  char* out = strdup(n.c_str());
  if (!out) code = SRV_LDAP_NO_MEMORY;
  return out;
}

}  // extern "C"
