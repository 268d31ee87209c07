// ldif_filter.cpp - reading a filter text and matching it against an
// entry. The language holds one presence or equality test; reading a text
// never fails: one it cannot express (and, or, not, substrings, ordering)
// becomes a test of an attribute no entry has, or of a value none holds.
#include "config/model/ldif_search.h"

#include "config/model/ldif_exception.h"
#include "config/model/text_utils.h"

LDIF_Filter &LDIF_Filter::operator=(const std::string &source) {
  LDIF_Filter parsed;
  std::string text = source;
  stripLeading(text);
  // One pair of outer parentheses, and only when the first ")" ends the
  // text: "(cn=a) " keeps its ")" in the value.
  if (!text.empty() && text[0] == '(') {
    text.erase(0, 1);
    size_t close = text.find(')');
    if (close != std::string::npos && close + 1 == text.size())
      text.erase(close);
  }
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
  std::string v = text.substr(eq + 1);
  stripLeading(v);
  stripTrailing(v);
  parsed.attribute = attr;
  if (v.empty() || v == "*") {
    *this = parsed;
    return *this;
  }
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
