// ldif_attribute.cpp - one attribute: building it from a name and value or
// from a line of the file, its text form, comparison and merging.
#include "config/model/ldif_attribute.h"

#include "config/model/ldif_exception.h"

namespace {

const char *kindName(LDIF_Line::Type kind) {
  switch (kind) {
  case LDIF_Line::endOfFile:
    return "endOfFile";
  case LDIF_Line::blankLine:
    return "blankLine";
  case LDIF_Line::comment:
    return "comment";
  case LDIF_Line::dn:
    return "dn";
  case LDIF_Line::attribute:
    return "attribute";
  }
  return "UNKNOWN";
}

} // namespace

LDIF_Attribute::LDIF_Attribute(aes_key_data *keyData, const std::string &n,
                               const std::string &value)
    : name(n), values(n, keyData) {
  if (!value.empty())
    values += value;
}

LDIF_Attribute::LDIF_Attribute(aes_key_data *keyData, const LDIF_Line &line,
                               const LDIF_Comment &block)
    : name(line.name), comment(block), values(line.name, keyData) {
  if (line.kind != LDIF_Line::attribute)
    throw LDIF_RAISE(80, 1000,
                     std::string("Illegal constructor LDIF_Attribute( LDIF_Line::") +
                         kindName(line.kind) + " );");
  values += line.value;
}

std::string LDIF_Attribute::str() const { return comment.str() + values.str(); }

int LDIF_Attribute::compare(const char *other) const { return name.compare(other ? other : ""); }

int LDIF_Attribute::compare(const std::string &other) const { return compare(other.c_str()); }

int LDIF_Attribute::compare(const LDIF_Attribute &other) const {
  return compare(other.name.c_str());
}

LDIF_Attribute &LDIF_Attribute::operator+=(const LDIF_Attribute &other) {
  if (compare(other) != 0)
    return *this;
  comment += other.comment;
  values += other.values;
  return *this;
}

LDIF_Attribute &LDIF_Attribute::operator+=(const std::string &valueText) {
  values += valueText;
  return *this;
}

LDIF_Attribute &LDIF_Attribute::operator+=(const LDIF_Comment &block) {
  comment += block;
  return *this;
}

LDIF_Attribute &LDIF_Attribute::operator=(const LDIF_Attribute &other) {
  if (this != &other) {
    name = other.name;
    comment = other.comment;
    values = other.values;
  }
  return *this;
}
