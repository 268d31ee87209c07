// filter_item.cpp - one item of a string filter ("type op value" without
// its parentheses) into its BER element: equality, presence, substrings,
// greater-or-equal, less-or-equal, approximate and extensible match, with
// the value escapes of the text form (a backslash and two hex digits).
//
// What is not a well-formed item is refused before anything is written:
// attribute descriptions and matching rules must be names or numeric
// object identifiers, and parentheses and asterisks inside values must be
// escaped, so no malformed text reaches the server.
#include "client/filter/filter_internal.h"

#include "client/common/debug.h"
#include "client/common/hex.h"

#include <string>

namespace dirclient::filter {
namespace {

constexpr ber_tag_t kEquality = 0xA3, kSubstrings = 0xA4, kGreater = 0xA5, kLess = 0xA6,
                    kPresent = 0x87, kApprox = 0xA8, kExtensible = 0xA9;

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isKeychar(char c) { return isAlpha(c) || isDigit(c) || c == '-'; }

// A name (a letter, then letters, digits and hyphens) or a numeric object
// identifier (numbers separated by single dots): what names an attribute
// type or a matching rule.
bool isOid(std::string_view s) {
  if (s.empty())
    return false;
  if (isAlpha(s[0])) {
    for (char c : s)
      if (!isKeychar(c))
        return false;
    return true;
  }
  bool digitBefore = false;
  for (char c : s) {
    if (isDigit(c))
      digitBefore = true;
    else if (c == '.' && digitBefore)
      digitBefore = false;
    else
      return false;
  }
  return digitBefore;
}

// An attribute type followed by options, each ";" and letters, digits or
// hyphens.
bool isAttributeDescription(std::string_view s) {
  size_t semi = s.find(';');
  if (!isOid(s.substr(0, semi)))
    return false;
  while (semi != std::string_view::npos) {
    size_t next = s.find(';', semi + 1);
    std::string_view option = s.substr(semi + 1, next == std::string_view::npos ? next : next - semi - 1);
    if (option.empty())
      return false;
    for (char c : option)
      if (!isKeychar(c))
        return false;
    semi = next;
  }
  return true;
}

// The escape rule: a backslash and two hex digits stand for one byte; any
// other backslash makes the filter bad, and so does an unescaped
// parenthesis or asterisk (the text form has them escaped in values).
bool unescape(std::string_view in, std::string &out) {
  out.clear();
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '(' || in[i] == ')' || in[i] == '*')
      return false;
    if (in[i] != '\\') {
      out.push_back(in[i]);
      continue;
    }
    int hi = i + 1 < in.size() ? hexDigitValue(in[i + 1]) : -1;
    int lo = i + 2 < in.size() ? hexDigitValue(in[i + 2]) : -1;
    if (hi < 0 || lo < 0)
      return false;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return true;
}

int putString(Context &cx, std::string_view s, ber_tag_t tag) {
  return fber_put_ostring_INTERNAL(cx.ber, s.data(), static_cast<ber_len_t>(s.size()), tag, cx.translate) == -1
             ? -1
             : 0;
}

int putValue(Context &cx, std::string_view s, ber_tag_t tag) {
  std::string bytes;
  if (!unescape(s, bytes))
    return -1;
  return putString(cx, bytes, tag);
}

int open(Context &cx, ber_tag_t tag) { return fber_start_seqorset(cx.ber, tag, tag) == -1 ? -1 : 0; }
int close(Context &cx) { return fber_put_seqorset(cx.ber) == -1 ? -1 : 0; }

// type op value for the four simple kinds.
int putAva(Context &cx, ber_tag_t tag, std::string_view type, std::string_view value) {
  if (open(cx, tag) != 0 || putString(cx, type, LBER_OCTETSTRING) != 0 ||
      putValue(cx, value, LBER_OCTETSTRING) != 0)
    return -1;
  return close(cx);
}

int putSubstrings(Context &cx, std::string_view type, std::string_view value) {
  CL_DEBUG(kLevelTrace, "put_substring_filter \"%.*s=%.*s\"\n", static_cast<int>(type.size()), type.data(),
           static_cast<int>(value.size()), value.data());
  if (open(cx, kSubstrings) != 0 || putString(cx, type, LBER_OCTETSTRING) != 0 || open(cx, LBER_SEQUENCE) != 0)
    return -1;
  // The split comes before unescaping, so an escaped asterisk stays a
  // literal one inside its piece.
  int pieces = 0;
  size_t start = 0;
  for (;;) {
    size_t star = value.find('*', start);
    std::string_view piece = value.substr(start, star == std::string_view::npos ? std::string_view::npos : star - start);
    ber_tag_t tag = start == 0 ? 0x80 : (star == std::string_view::npos ? 0x82 : 0x81);
    if (!piece.empty()) {
      if (putValue(cx, piece, tag) != 0)
        return -1;
      ++pieces;
    }
    if (star == std::string_view::npos)
      break;
    start = star + 1;
  }
  // A substrings filter needs at least one piece; "**" has none.
  if (pieces == 0)
    return -1;
  return close(cx) == 0 ? close(cx) : -1;
}

// The text before ":=" is type[:dn][:rule] or [:dn]:rule; "dn" in any
// case marks the DN attributes.
int putExtensible(Context &cx, std::string_view head, std::string_view value) {
  CL_DEBUG(kLevelTrace, "put_extensible_filter \"%.*s=%.*s\"\n", static_cast<int>(head.size()), head.data(),
           static_cast<int>(value.size()), value.data());
  size_t colon = head.find(':');
  std::string_view type = head.substr(0, colon);
  std::string_view rule;
  bool dnAttrs = false;
  if (colon != std::string_view::npos) {
    std::string_view rest = head.substr(colon + 1);
    size_t second = rest.find(':');
    std::string_view first = rest.substr(0, second);
    bool isDn = first.size() == 2 && (first[0] | 0x20) == 'd' && (first[1] | 0x20) == 'n';
    if (second != std::string_view::npos) {
      if (!isDn) // two colons: the first part must be the DN mark
        return -1;
      dnAttrs = true;
      rule = rest.substr(second + 1);
      if (!isOid(rule))
        return -1;
    } else if (isDn) {
      dnAttrs = true;
    } else {
      rule = first;
      if (!isOid(rule))
        return -1;
    }
  }
  if (type.empty() ? rule.empty() : !isAttributeDescription(type))
    return -1; // a rule is needed when no type is given
  if (open(cx, kExtensible) != 0 || (!rule.empty() && putString(cx, rule, 0x81) != 0) ||
      (!type.empty() && putString(cx, type, 0x82) != 0) || putValue(cx, value, 0x83) != 0 ||
      fber_put_boolean(cx.ber, dnAttrs ? 1 : 0, 0x84) == -1)
    return -1;
  return close(cx);
}

} // namespace

int encodeItem(Context &cx, std::string_view item) {
  CL_DEBUG(kLevelTrace, "put_simple_filter %.*s\n", static_cast<int>(item.size()), item.data());
  size_t eq = item.find('=');
  // No "=", or an "=" with no type in front of it.
  if (eq == std::string_view::npos || eq == 0)
    return -1;
  std::string_view value = item.substr(eq + 1);
  size_t b = 0;
  while (b < value.size() && isSpace(value[b]))
    ++b;
  size_t e = value.size();
  while (e > b && isSpace(value[e - 1]) && !(e - 1 > b && value[e - 2] == '\\'))
    --e;
  value = value.substr(b, e - b);
  if (item[eq - 1] == ':')
    return putExtensible(cx, item.substr(0, eq - 1), value);
  ber_tag_t kind = kEquality;
  size_t typeEnd = eq;
  switch (item[eq - 1]) {
  case '<':
    kind = kLess;
    break;
  case '>':
    kind = kGreater;
    break;
  case '~':
    kind = kApprox;
    break;
  default:
    break;
  }
  if (kind != kEquality)
    --typeEnd;
  std::string_view type = item.substr(0, typeEnd);
  if (!isAttributeDescription(type))
    return -1;
  if (kind != kEquality)
    return putAva(cx, kind, type, value);
  if (value == "*")
    return fber_put_ostring_INTERNAL(cx.ber, type.data(), static_cast<ber_len_t>(type.size()), kPresent,
                                     cx.translate) == -1
               ? -1
               : 0;
  if (value.find('*') != std::string_view::npos)
    return putSubstrings(cx, type, value);
  return putAva(cx, kEquality, type, value);
}

} // namespace dirclient::filter
