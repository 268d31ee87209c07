// syntax_strings.cpp - the string families: ces (case-exact), cis
// (case-insensitive) and enum (one of a list, without regard to case), the
// families that reuse them, and the raising helpers every family shares.
#include "config/model/syntaxes.h"

#include "config/model/ldif_exception.h"
#include "config/model/ldif_value.h"

#include <cstdarg>
#include <cstdio>
#include <strings.h>

namespace {

std::string formatted(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  char buf[512];
  int n = std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  if (n < 0)
    return format;
  if (static_cast<size_t>(n) < sizeof buf)
    return std::string(buf, static_cast<size_t>(n));
  std::string big(static_cast<size_t>(n) + 1, '\0');
  va_start(ap, format);
  std::vsnprintf(big.data(), big.size(), format, ap);
  va_end(ap);
  big.resize(static_cast<size_t>(n));
  return big;
}

[[noreturn]] void raiseFor(const char *file, int line, int ldap, int ext, const std::string &msg,
                           const _AttrType *type, const std::string &text) {
  LDIF_Exception e(file, line, ldap, ext, msg);
  e.attrType = type;
  e.attrValue = reportedValue(type, text);
  throw e;
}

} // namespace

std::string reportedValue(const _AttrType *type, const std::string &text) {
  return type && type->fromStr == pwFromStr ? std::string() : text;
}

void StringSyntaxNotImplemented(const char *file, int line, const char *family,
                                const _AttrType *type, const std::string &text) {
  raiseFor(file, line, 92, 1009,
           std::string("String representation undefined for syntax: ") + family, type, text);
}

void BinarySyntaxNotImplemented(const char *file, int line, const char *family,
                                const _AttrType *type, const std::string &text) {
  raiseFor(file, line, 92, 1008,
           std::string("Binary representation undefined for syntax: ") + family, type, text);
}

// ---- ces ----

int cesCompare(const LDIF_Value &left, const LDIF_Value &right) {
  return left.text.compare(right.text);
}

void cesFromStr(LDIF_Value &value, const std::string &text) {
  const _AttrType *t = value.attrType;
  const long low = t && t->minimum >= 1 ? t->minimum : 0;
  const long high = t && t->maximum >= low ? t->maximum : 0;
  const long n = static_cast<long>(text.size());
  if ((low != 0 && n < low) || (high != 0 && n > high)) {
    std::string msg = t && t->name
                          ? formatted("%s length must be %ld to %ld characters", t->name, low, high)
                          : formatted("length must be %ld to %ld characters", low, high);
    raiseFor(__FILE__, __LINE__, 21, 1018, msg, t, text);
  }
  value.text = text;
}

void cesFromBin(LDIF_Value &value, const void *bytes, int length) {
  if (bytes && length > 0)
    BinarySyntaxNotImplemented(__FILE__, __LINE__, "ces", value.attrType, "<binary>");
}

std::string cesToStr(const LDIF_Value &value) { return value.text; }

const void *cesToBin(const LDIF_Value &value, int &length) {
  length = value.binaryLength;
  if (!value.binary)
    BinarySyntaxNotImplemented(__FILE__, __LINE__, "ces", value.attrType, value.text);
  return value.binary.get();
}

// ---- cis ----

int cisCompare(const LDIF_Value &left, const LDIF_Value &right) {
  if (left.text.empty())
    return right.text.empty() ? 0 : -1;
  if (right.text.empty())
    return 1;
  return strcasecmp(left.text.c_str(), right.text.c_str());
}

void cisFromStr(LDIF_Value &value, const std::string &text) { cesFromStr(value, text); }
void cisFromBin(LDIF_Value &value, const void *bytes, int length) {
  cesFromBin(value, bytes, length);
}
std::string cisToStr(const LDIF_Value &value) { return cesToStr(value); }
const void *cisToBin(const LDIF_Value &value, int &length) { return cesToBin(value, length); }

// ---- enum ----

void enumFromStr(LDIF_Value &value, const std::string &text) {
  const _AttrType *t = value.attrType;
  if (!t || !t->enumValues)
    raiseFor(__FILE__, __LINE__, 80, 1000, "Enumerated values undefined", t, text);
  cesFromStr(value, text);
  // "imask" names the reversible masking, the only form possible without
  // key data.
  if (!value.keyData && t->name && strcasecmp(t->name, "orv-slapdPwEncryption") == 0 &&
      strcasecmp(text.c_str(), "imask") == 0)
    return;
  for (const char *const *v = t->enumValues; *v; ++v)
    if (strcasecmp(text.c_str(), *v) == 0)
      return;
  raiseFor(__FILE__, __LINE__, 21, 1017, "value not one of attrType.enumValues", t, text);
}

int enumCompare(const LDIF_Value &left, const LDIF_Value &right) { return cisCompare(left, right); }
void enumFromBin(LDIF_Value &value, const void *bytes, int length) {
  cisFromBin(value, bytes, length);
}
std::string enumToStr(const LDIF_Value &value) { return cisToStr(value); }
const void *enumToBin(const LDIF_Value &value, int &length) { return cisToBin(value, length); }

// ---- families that reuse cis or ces for all five functions ----

#define LDIF_REUSED_FAMILY(f, base)                                                                \
  int f##Compare(const LDIF_Value &l, const LDIF_Value &r) { return base##Compare(l, r); }         \
  void f##FromStr(LDIF_Value &v, const std::string &t) { base##FromStr(v, t); }                    \
  void f##FromBin(LDIF_Value &v, const void *b, int n) { base##FromBin(v, b, n); }                 \
  std::string f##ToStr(const LDIF_Value &v) { return base##ToStr(v); }                             \
  const void *f##ToBin(const LDIF_Value &v, int &n) { return base##ToBin(v, n); }

LDIF_REUSED_FAMILY(oid, cis)
LDIF_REUSED_FAMILY(dc, cis)
LDIF_REUSED_FAMILY(url, cis)
LDIF_REUSED_FAMILY(krbdn, cis)
LDIF_REUSED_FAMILY(env, cis)
LDIF_REUSED_FAMILY(path, ces)
LDIF_REUSED_FAMILY(file, ces)
LDIF_REUSED_FAMILY(plugin, ces)
