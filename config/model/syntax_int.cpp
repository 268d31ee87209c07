// syntax_int.cpp - the int family (signed 32-bit integers in canonical
// decimal, with a 4-byte binary form) and the mask family (an integer
// whose bits must lie within the type's bit mask).
#include "config/model/syntaxes.h"

#include "config/model/ldif_exception.h"
#include "config/model/ldif_value.h"
#include "config/model/text_utils.h"

#include <cstdint>
#include <cstring>

namespace {

[[noreturn]] void raiseFor(int ldap, int ext, const char *msg, const _AttrType *type,
                           const std::string &text) {
  LDIF_Exception e = LDIF_RAISE(ldap, ext, msg);
  e.attrType = type;
  e.attrValue = text;
  throw e;
}

[[noreturn]] void outOfRange(const _AttrType *t, const std::string &text) {
  raiseFor(21, 1015, "Integer value out of range", t, text);
}

void checkRange(const _AttrType *t, int32_t v, const std::string &text) {
  if (t && (t->minimum != 0 || t->maximum != 0) && (v < t->minimum || v > t->maximum))
    outOfRange(t, text);
}

// The integer of a text: optional blanks and one sign around decimal
// digits, nothing else.
int32_t parseInteger(const _AttrType *t, const std::string &given) {
  std::string s = given;
  stripLeading(s);
  stripTrailing(s);
  auto syntax = [&] { raiseFor(21, 1016, "Value is not valid integer syntax", t, given); };
  if (s.empty())
    syntax();
  bool negative = false;
  if (s[0] == '-') {
    negative = true;
    s.erase(0, 1);
  } else if (s[0] == '+') {
    s.erase(0, 1);
  }
  if (s.empty() || s.find_first_not_of(DIGIT) != std::string::npos)
    syntax();
  uint32_t a = 0;
  for (char c : s) {
    if (a > 214748364u)
      outOfRange(t, given);
    a = a * 10 + static_cast<uint32_t>(c - '0');
  }
  if (!negative && a > 2147483647u)
    outOfRange(t, given);
  if (negative && a > 2147483648u)
    outOfRange(t, given);
  int32_t v = negative ? static_cast<int32_t>(0u - a) : static_cast<int32_t>(a);
  checkRange(t, v, given);
  return v;
}

void setInteger(LDIF_Value &value, int32_t v) {
  value.setBinary(&v, sizeof v);
  value.text = std::to_string(v);
}

// The integer of a value's binary form; false when it has none.
bool integerOf(const LDIF_Value &value, int32_t &v) {
  if (!value.binary || value.binaryLength != 4)
    return false;
  std::memcpy(&v, value.binary.get(), sizeof v);
  return true;
}

int32_t integerFromBytes(const _AttrType *t, const void *bytes, int length) {
  int32_t v = 0;
  if (bytes) {
    if (length != 4)
      raiseFor(21, 1016, "Value is not valid integer syntax", t, "<binary>");
    std::memcpy(&v, bytes, sizeof v);
  }
  return v;
}

void checkMask(const _AttrType *t, int32_t v, const std::string &text) {
  if ((static_cast<uint32_t>(v) & ~t->bitmask) != 0)
    raiseFor(21, 1019, "Bits in value are not within bitmask constraint", t, text);
}

void requireMask(const _AttrType *t, const std::string &text) {
  if (!t || t->bitmask == 0)
    raiseFor(80, 1000, "Bitmask undefined", t, text);
}

} // namespace

// ---- int ----

int intCompare(const LDIF_Value &left, const LDIF_Value &right) {
  int32_t l = 0, r = 0;
  if (!integerOf(left, l))
    raiseFor(18, 1000, "integer compare on non-integer value", left.attrType, left.text);
  if (!integerOf(right, r))
    raiseFor(18, 1000, "integer compare on non-integer value", right.attrType, right.text);
  return l < r ? -1 : l > r ? 1 : 0;
}

void intFromStr(LDIF_Value &value, const std::string &text) {
  setInteger(value, parseInteger(value.attrType, text));
}

void intFromBin(LDIF_Value &value, const void *bytes, int length) {
  int32_t v = integerFromBytes(value.attrType, bytes, length);
  checkRange(value.attrType, v, std::to_string(v));
  setInteger(value, v);
}

std::string intToStr(const LDIF_Value &value) { return cesToStr(value); }
const void *intToBin(const LDIF_Value &value, int &length) { return cesToBin(value, length); }

// ---- mask ----

int maskCompare(const LDIF_Value &left, const LDIF_Value &right) { return intCompare(left, right); }

void maskFromStr(LDIF_Value &value, const std::string &text) {
  requireMask(value.attrType, text);
  int32_t v = parseInteger(value.attrType, text);
  checkMask(value.attrType, v, text);
  setInteger(value, v);
}

void maskFromBin(LDIF_Value &value, const void *bytes, int length) {
  requireMask(value.attrType, "<binary>");
  int32_t v = integerFromBytes(value.attrType, bytes, length);
  checkRange(value.attrType, v, std::to_string(v));
  checkMask(value.attrType, v, std::to_string(v));
  setInteger(value, v);
}

std::string maskToStr(const LDIF_Value &value) { return intToStr(value); }
const void *maskToBin(const LDIF_Value &value, int &length) { return intToBin(value, length); }
