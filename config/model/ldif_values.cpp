// ldif_values.cpp - the duplicate-free value set of one attribute name.
// Every lookup builds a typed probe value from the text, so a text the
// syntax refuses raises as soon as the set holds a value.
#include "config/model/ldif_value.h"

#include "config/model/ldif_exception.h"
#include "config/model/syntaxes.h"

namespace {

// The set is read only on failure, so the report shows the type it has by then. Operations nest:
// an exception from an inner += is wrapped again by the outer one, whose type and text replace the
// inner ones.
template <typename Body>
void setOperation(const char *systemMessage, const LDIF_Values &set, const std::string &text,
                  Body body) {
  try {
    body();
  } catch (const LDIF_Exception &e) {
    LDIF_Exception wrapped = LDIF_REWRAP(e);
    wrapped.attrType = set.attrType;
    wrapped.attrValue = reportedValue(set.attrType, text);
    throw wrapped;
  } catch (...) {
    LDIF_Exception failed = LDIF_RAISE(80, 1000, systemMessage);
    failed.attrType = set.attrType;
    failed.attrValue = reportedValue(set.attrType, text);
    throw failed;
  }
}

// The first value's text of a set, for reports about the whole set.
std::string firstText(const LDIF_Values &set) {
  return set.values.empty() ? std::string() : set.values.front().text;
}

} // namespace

LDIF_Values::LDIF_Values(const std::string &n, aes_key_data *kd)
    : name(n), attrType(getAttrType(n.empty() ? nullptr : n.c_str())), keyData(kd) {}

std::string LDIF_Values::str() const {
  std::string out;
  for (const LDIF_Value &v : values)
    out += name + ": " + v.str() + "\n";
  return out;
}

// A linear search in insertion order that builds a new probe for each value it tests. An empty set
// returns end() without looking at the text.
LDIF_Values::Sequence::iterator LDIF_Values::find(const std::string &text) {
  for (auto it = values.begin(); it != values.end(); ++it)
    if (*it == text)
      return it;
  return values.end();
}

LDIF_Values::Sequence::const_iterator LDIF_Values::find(const std::string &text) const {
  for (auto it = values.begin(); it != values.end(); ++it)
    if (*it == text)
      return it;
  return values.end();
}

// The typed comparison decides what is a duplicate: under a case-insensitive type, adding "abc" to
// a set holding "Abc" changes nothing, and the first spelling stays.
LDIF_Values &LDIF_Values::operator+=(const std::string &text) {
  setOperation("System error in LDIF_Values::operator +=", *this, text, [&] {
    if (find(text) == values.end())
      values.emplace_back(attrType, text.c_str(), keyData);
  });
  return *this;
}

// The value travels as text and is built anew with the type and key data of this set, not its own.
// The final += does its own wrapping, so it stays outside setOperation.
LDIF_Values &LDIF_Values::operator+=(const LDIF_Value &value) {
  std::string text;
  setOperation("System error in LDIF_Values::operator +=", *this, value.text,
               [&] { text = value.str(); });
  return *this += text;
}

// Values are added one by one; if one is refused, those before it remain in the set.
LDIF_Values &LDIF_Values::operator+=(const LDIF_Values &other) {
  setOperation("System error in LDIF_Values::operator +=", *this, firstText(other), [&] {
    for (const LDIF_Value &v : other.values)
      *this += v.str();
  });
  return *this;
}

LDIF_Values &LDIF_Values::operator=(const LDIF_Values &other) {
  // Without this test, clear() below would empty the source as well.
  if (this == &other)
    return *this;
  setOperation("System error in LDIF_Values::operator =", *this, firstText(other), [&] {
    values.clear();
    // Name, type and key data must be in place before the loop, because += builds each value from
    // them.
    name = other.name;
    attrType = other.attrType;
    keyData = other.keyData;
    for (const LDIF_Value &v : other.values)
      *this += v.str();
  });
  return *this;
}

// Removing a text the set lacks is not an error. Erasing one match is enough, since += lets no
// equal value in twice.
LDIF_Values &LDIF_Values::operator-=(const std::string &text) {
  setOperation("System error in LDIF_Values::operator -=", *this, text, [&] {
    auto it = find(text);
    if (it != values.end())
      values.erase(it);
  });
  return *this;
}
