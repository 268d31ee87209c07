// ldif_attribute.h - attributes of configuration entries.
//
// An LDIF_Attribute is one name (compared without regard to case) with its
// typed values and the comment block written above it. LDIF_Attributes is
// an entry's attribute list, kept in ascending case-insensitive order of
// names, in which two attributes of one name are always merged.
#ifndef CONFIG_MODEL_LDIF_ATTRIBUTE_H
#define CONFIG_MODEL_LDIF_ATTRIBUTE_H

#include "config/model/cis_string.h"
#include "config/model/ldif_line.h"
#include "config/model/ldif_value.h"

#include <string>
#include <vector>

class LDIF_Attribute final {
public:
  LDIF_Attribute(aes_key_data *keyData, const std::string &name, const std::string &value = "");
  // The attribute of one attribute line; any other kind of line raises 80.
  LDIF_Attribute(aes_key_data *keyData, const LDIF_Line &line,
                 const LDIF_Comment &comment = LDIF_Comment());

  virtual std::string str() const;
  int compare(const char *other) const;
  int compare(const std::string &other) const;
  int compare(const LDIF_Attribute &other) const;
  bool operator==(const LDIF_Attribute &o) const { return compare(o) == 0; }
  bool operator==(const char *o) const { return compare(o) == 0; }
  bool operator==(const std::string &o) const { return compare(o) == 0; }
  bool operator<(const LDIF_Attribute &o) const { return compare(o) < 0; }

  // Merges an attribute of the same name (its comments, then its values);
  // one of another name changes nothing.
  LDIF_Attribute &operator+=(const LDIF_Attribute &other);
  LDIF_Attribute &operator+=(const std::string &valueText);
  LDIF_Attribute &operator+=(const LDIF_Comment &block);
  LDIF_Attribute &operator=(const LDIF_Attribute &other);
  LDIF_Attribute(const LDIF_Attribute &other) = default;

  cisString name;
  LDIF_Comment comment;
  LDIF_Values values;
};

class LDIF_Attributes {
public:
  using Sequence = std::vector<LDIF_Attribute>;

  LDIF_Attributes() = default;
  ~LDIF_Attributes() = default;

  std::string str() const;
  LDIF_Attributes &operator+=(const LDIF_Attribute &attr);
  LDIF_Attributes &operator+=(const LDIF_Attributes &other);
  LDIF_Attributes &operator-=(const LDIF_Attribute &attr);
  Sequence::iterator find(const cisString &name);
  Sequence::const_iterator find(const cisString &name) const;

  Sequence attrs; // ascending by name, no two names equal
};

#endif
