// ldif_filter.cpp - reading a filter text and matching it against an
// entry. Texts of the full filter language that this one cannot express
// (and, or, not, substrings, ordering, approximate and extensible tests)
// are refused, so that a caller never mistakes them for "nothing matched".
#include "config/model/ldif_search.h"

#include "config/model/ldif_exception.h"
#include "config/model/text_utils.h"

namespace {

[[noreturn]] void unsupported(const std::string &why) {
  LDIF_Exception e = LDIF_RAISE(87, 87, "Filter not supported: " + why);
  throw e;
}

bool hasUnescapedStar(const std::string &v) {
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '\\')
      ++i;
    else if (v[i] == '*')
      return true;
  }
  return false;
}

} // namespace

LDIF_Filter &LDIF_Filter::operator=(const std::string &source) {
  LDIF_Filter parsed;
  std::string text = source;
  stripLeading(text);
  stripTrailing(text); // "(cn=a) " is the same filter as "(cn=a)"
  if (!text.empty() && text[0] == '(') {
    text.erase(0, 1);
    size_t close = text.find(')');
    if (close != std::string::npos && close + 1 == text.size())
      text.erase(close);
  }
  if (!text.empty() && (text[0] == '&' || text[0] == '|' || text[0] == '!'))
    unsupported("and, or and not are not available");
  if (text.find_first_of("()") != std::string::npos)
    unsupported("nested or unbalanced parentheses");
  size_t eq = text.find('=');
  if (eq == 0) {
    *this = parsed;
    return *this;
  }
  if (eq == std::string::npos) {
    stripTrailing(text);
    if (!text.empty())
      parsed.attribute = text;
    *this = parsed;
    return *this;
  }
  std::string attr = text.substr(0, eq);
  stripTrailing(attr);
  if (!attr.empty() && attr.find_first_of("<>~:") != std::string::npos)
    unsupported("only presence and equality tests are available");
  std::string v = text.substr(eq + 1);
  stripLeading(v);
  stripTrailing(v);
  parsed.attribute = attr;
  if (v.empty() || v == "*") {
    *this = parsed;
    return *this;
  }
  if (hasUnescapedStar(v))
    unsupported("substring tests are not available (write a literal * as \\2A)");
  parsed.presence = false;
  while (!v.empty()) {
    if (v[0] != '\\') {
      parsed.value += v[0];
      v.erase(0, 1);
      continue;
    }
    std::string rest = v.substr(1);
    char byte = 0;
    if (!hex2byte(rest, byte))
      break; // a bad escape ends the value
    parsed.value += byte;
    v = rest;
  }
  *this = parsed;
  return *this;
}

bool LDIF_Filter::match(const LDIF_Entry &entry) const {
  auto it = entry.attributes.find(attribute);
  if (it == entry.attributes.attrs.end())
    return false;
  if (presence)
    return true;
  return it->values.find(value) != it->values.values.end();
}
