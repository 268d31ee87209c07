// syntax_dn.cpp - the dn family: a value keeps its parsed DN and is stored
// in the DN's normal form; two written forms of one DN compare equal.
#include "config/model/syntaxes.h"

#include "config/model/ldif_exception.h"
#include "config/model/ldif_value.h"

namespace {

[[noreturn]] void rethrowFor(const char *file, int line, const LDIF_Exception &cause,
                             const _AttrType *type, const std::string &text) {
  LDIF_Exception e(file, line, cause);
  e.attrType = type;
  e.attrValue = text;
  throw e;
}

} // namespace

void dnFromStr(LDIF_Value &value, const std::string &text) {
  try {
    auto parsed = std::make_unique<LDIF_DN>(cisString(text));
    std::string normal = parsed->str();
    value.dn = std::move(parsed);
    value.text = std::move(normal);
  } catch (const LDIF_Exception &e) {
    rethrowFor(__FILE__, __LINE__, e, value.attrType, text);
  }
}

void dnFromBin(LDIF_Value &value, const void *bytes, int length) {
  cesFromBin(value, bytes, length);
  try {
    dnFromStr(value, value.text);
  } catch (const LDIF_Exception &e) {
    rethrowFor(__FILE__, __LINE__, e, value.attrType, value.text);
  }
}

int dnCompare(const LDIF_Value &left, const LDIF_Value &right) {
  auto dnOf = [](const LDIF_Value &side, LDIF_DN &scratch) -> const LDIF_DN & {
    if (side.dn)
      return *side.dn;
    try {
      scratch = cisString(side.text);
    } catch (const LDIF_Exception &e) {
      rethrowFor(__FILE__, __LINE__, e, side.attrType, side.text);
    }
    return scratch;
  };
  LDIF_DN leftScratch, rightScratch;
  const LDIF_DN &l = dnOf(left, leftScratch);
  const LDIF_DN &r = dnOf(right, rightScratch);
  try {
    return l.compare(r);
  } catch (const LDIF_Exception &e) {
    rethrowFor(__FILE__, __LINE__, e, left.attrType, right.text);
  }
}

std::string dnToStr(const LDIF_Value &value) { return cisToStr(value); }
const void *dnToBin(const LDIF_Value &value, int &length) { return cisToBin(value, length); }
