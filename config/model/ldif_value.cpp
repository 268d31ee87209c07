// ldif_value.cpp - construction, copying, text form and comparison of one
// typed value. Refusals of the syntax are re-raised naming the value's
// place, type, attribute name and text (never the text of a password).
#include "config/model/ldif_value.h"

#include "config/model/ldif_exception.h"
#include "config/model/syntaxes.h"

#include <cstring>
#include <new>

namespace {

// An exception about this value, with its type and (reportable) text.
LDIF_Exception &describe(LDIF_Exception &e, const _AttrType *type, const std::string &text) {
  // type may be null, which leaves the name empty. Callers pass the raw text, and reportedValue
  // turns it into what a report may show.
  e.attrType = type;
  e.attrName = type && type->name ? type->name : "";
  e.attrValue = reportedValue(type, text);
  return e;
}

// Both constructors run their syntax call through here, so their callers meet only LDIF_Exception:
// a refusal is rewrapped with type and text, and anything else, such as std::bad_alloc, becomes
// error 80 with systemMessage.
template <typename Body>
void construct(const char *systemMessage, const _AttrType *type, const std::string &text,
               Body body) {
  try {
    body();
  } catch (const LDIF_Exception &e) {
    LDIF_Exception wrapped = LDIF_REWRAP(e);
    throw describe(wrapped, type, text);
  } catch (...) {
    LDIF_Exception failed = LDIF_RAISE(80, 1000, systemMessage);
    throw describe(failed, type, text);
  }
}

} // namespace

// attrType and keyData are set before the syntax runs, since fromStr is handed this value while it
// is still being built. A null textIn reads as an empty string.
LDIF_Value::LDIF_Value(const _AttrType *type, const char *textIn, aes_key_data *kd)
    : attrType(type), keyData(kd) {
  const std::string given = textIn ? textIn : "";
  if (!type) {
    LDIF_Exception e =
        LDIF_RAISE(80, 1000, "Illegal LDIF_Value( string ) constructor: attrType undefined");
    e.attrValue = given;
    throw e;
  }
  construct("System error in LDIF_Value( string ) constructor", type, given,
            [&] { type->fromStr(*this, given); });
}

LDIF_Value::LDIF_Value(const _AttrType *type, const void *bytes, int length, aes_key_data *kd)
    : attrType(type), keyData(kd) {
  if (!type) {
    LDIF_Exception e =
        LDIF_RAISE(80, 1000, "Illegal LDIF_Value( binary ) constructor: attrType undefined");
    e.attrValue = "binary";
    throw e;
  }
  // The bytes are not text, so reports carry the word "binary" in their place.
  construct("System error in LDIF_Value( binary ) constructor", type, "binary",
            [&] { type->fromBin(*this, bytes, length); });
}

// Members start from their defaults in the header and assignment does the copying, so an
// inconsistent source raises from this constructor too.
LDIF_Value::LDIF_Value(const LDIF_Value &other) { *this = other; }

LDIF_Value::LDIF_Value(LDIF_Value &&other) noexcept { *this = std::move(other); }

LDIF_Value &LDIF_Value::operator=(LDIF_Value &&other) noexcept {
  attrType = other.attrType;
  text = std::move(other.text);
  binaryLength = other.binaryLength;
  binary = std::move(other.binary);
  dn = std::move(other.dn);
  keyData = other.keyData;
  // The moved-from pointer is null, so its length must drop to 0 as well, or copying that value
  // later would raise as inconsistent.
  other.binaryLength = 0;
  return *this;
}

LDIF_Value &LDIF_Value::operator=(const LDIF_Value &other) {
  if (this == &other)
    return *this;
  auto inconsistent = [&other](const char *message) {
    LDIF_Exception e = LDIF_RAISE(80, 1000, message);
    return describe(e, other.attrType, other.text);
  };
  if (!other.binary && other.binaryLength != 0)
    throw inconsistent("Invalid LDIF_Value detected: binaryLength != 0");
  // Besides a length of 0, this stops a negative one, which would turn into a huge size_t in the
  // malloc call below.
  if (other.binary && other.binaryLength < 1)
    throw inconsistent("Invalid LDIF_Value detected: binaryLength < 1");
  // Build the copies first: a failure leaves this value as it was.
  std::unique_ptr<unsigned char, FreeBytes> bytes;
  if (other.binary) {
    bytes.reset(static_cast<unsigned char *>(std::malloc(static_cast<size_t>(other.binaryLength))));
    if (!bytes)
      throw LDIF_RAISE(90, 1000, "Allocation failed");
    std::memcpy(bytes.get(), other.binary.get(), static_cast<size_t>(other.binaryLength));
  }
  std::unique_ptr<LDIF_DN> dnCopy = other.dn ? std::make_unique<LDIF_DN>(*other.dn) : nullptr;
  std::string textCopy = other.text;
  // From here on there are only moves and plain assignments, none of which throws. The type and
  // key data are shared with the source, not copied.
  attrType = other.attrType;
  text = std::move(textCopy);
  binaryLength = other.binaryLength;
  binary = std::move(bytes);
  dn = std::move(dnCopy);
  keyData = other.keyData;
  return *this;
}

// The new copy is complete before the old buffer is freed, so bytes may point into the current
// binary form, and a failed allocation leaves the value unchanged. The buffer must come from
// malloc because FreeBytes releases it with free.
void LDIF_Value::setBinary(const void *bytes, int length) {
  if (!bytes || length < 1) {
    binary.reset();
    binaryLength = 0;
    return;
  }
  auto *copy = static_cast<unsigned char *>(std::malloc(static_cast<size_t>(length)));
  if (!copy)
    throw LDIF_RAISE(90, 1000, "Allocation failed");
  std::memcpy(copy, bytes, static_cast<size_t>(length));
  binary.reset(copy);
  binaryLength = length;
}

std::string LDIF_Value::str() const {
  if (!attrType || !attrType->toStr)
    throw LDIF_RAISE(80, 1000, "Invalid LDIF_Value detected: attrType->toStr == NULL");
  return attrType->toStr(*this);
}

// The type of this value picks the comparison, whatever the type of other; operator== takes 0 as
// equal.
int LDIF_Value::compare(const LDIF_Value &other) const {
  if (!attrType || !attrType->match)
    throw LDIF_RAISE(80, 1000, "Invalid LDIF_Value detected: attrType->match == NULL");
  return attrType->match(*this, other);
}

int LDIF_Value::compare(const std::string &textIn) const {
  if (!attrType || !attrType->match)
    throw LDIF_RAISE(80, 1000, "Invalid LDIF_Value detected: attrType->match == NULL");
  // The probe gets the type and key data of this value, so the text passes through the same syntax
  // before matching; a refused text raises instead of comparing unequal.
  LDIF_Value probe(attrType, textIn.c_str(), keyData);
  return attrType->match(*this, probe);
}

std::ostream &operator<<(std::ostream &os, const LDIF_Value &v) { return os << v.str(); }
