// syntax_pw.cpp - the pw family. The text form of a password value is
// always a stored form; a clear password given to it is encoded at once,
// and clear texts exist only for the moment of a comparison. No report
// made here carries a password's text.
#include "config/model/syntaxes.h"

#include "config/model/ldif_exception.h"
#include "config/model/ldif_value.h"
#include "config/model/password_codec.h"

#include <cstdio>
#include <cstring>

namespace {

[[noreturn]] void raiseFor(int ldap, int ext, const std::string &msg, const _AttrType *type) {
  LDIF_Exception e = LDIF_RAISE(ldap, ext, msg);
  e.attrType = type;
  throw e;
}

template <typename Body> auto guarded(const char *systemMessage, const _AttrType *type, Body body) {
  try {
    return body();
  } catch (const LDIF_Exception &) {
    throw;
  } catch (...) {
    raiseFor(80, 1000, systemMessage, type);
  }
}

// The clear text of one side, decoded into clear (left null for an empty
// side or one that decodes to nothing).
void decodeSide(const LDIF_Value &side, ldif_pw::ClearText &clear, const char *failure) {
  if (side.text.empty())
    return;
  // A bare masked text is the mask without its prefix.
  const std::string stored = side.text[0] == '>' ? "{iMASK}" + side.text : side.text;
  if (!ldif_pw::decode(stored, side.keyData, clear))
    raiseFor(84, 1000, failure, side.attrType);
}

} // namespace

void pwFromStr(LDIF_Value &value, const std::string &text) {
  guarded("System error in pwFromStr()", value.attrType, [&] {
    const _AttrType *t = value.attrType;
    if (ldif_pw::isStoredForm(text)) {
      value.text = text;
      return;
    }
    const long low = t && t->minimum >= 1 ? t->minimum : 1;
    long high = t && t->maximum >= low ? t->maximum : 1024;
    // The mask holds a limited number of bytes; a longer password would be
    // stored cut short, so it is refused until key data is loaded.
    if (!value.keyData && high > ldif_pw::kMaskedClearMax)
      high = ldif_pw::kMaskedClearMax;
    const long n = static_cast<long>(text.size());
    if (n < low || n > high) {
      char msg[96];
      std::snprintf(msg, sizeof msg, "Password length must be %ld to %ld characters", low, high);
      raiseFor(21, 1018, msg, t);
    }
    std::string stored;
    if (!ldif_pw::encode(text, value.keyData, stored))
      raiseFor(83, 1000, "format_password();", t);
    value.text = std::move(stored);
  });
}

int pwCompare(const LDIF_Value &left, const LDIF_Value &right) {
  return guarded("System error in pwCompare()", left.attrType, [&] {
    ldif_pw::ClearText l, r;
    decodeSide(left, l, "unformat_password(left);");
    decodeSide(right, r, "unformat_password(right);");
    if (!l.get())
      return r.get() ? -1 : 0;
    if (!r.get())
      return 1;
    return std::strcmp(l.get(), r.get());
  });
}

void pwFromBin(LDIF_Value &value, const void *bytes, int length) {
  cesFromBin(value, bytes, length);
}
std::string pwToStr(const LDIF_Value &value) { return cesToStr(value); }
const void *pwToBin(const LDIF_Value &value, int &length) { return cesToBin(value, length); }
