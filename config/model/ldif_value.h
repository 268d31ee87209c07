// ldif_value.h - typed configuration values.
//
// An LDIF_Value is bound to the attribute type of its attribute; every
// conversion and comparison goes through that type's syntax family, so a
// case-insensitive value compares equal in any letter case, an integer is
// kept in canonical decimal form, and a password is kept encoded.
// LDIF_Values is the ordered, duplicate-free set of values of one
// attribute name.
//
// A value owns its binary form (int and mask: 4 bytes) and the parsed DN of
// a dn value; invariant: binary is null exactly when binaryLength is 0. The
// type belongs to the registry and the key data to the caller that gave
// it; both outlive the value. Neither class has locks.
#ifndef CONFIG_MODEL_LDIF_VALUE_H
#define CONFIG_MODEL_LDIF_VALUE_H

#include "config/model/attr_type.h"
#include "config/model/ldif_dn.h"
#include "security/include/aes_keydata.h"

#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

class LDIF_Value {
public:
  LDIF_Value(const _AttrType *type, const char *text, aes_key_data *keyData);
  LDIF_Value(const _AttrType *type, const void *bytes, int length, aes_key_data *keyData);
  LDIF_Value(const LDIF_Value &other);
  LDIF_Value &operator=(const LDIF_Value &other);
  LDIF_Value(LDIF_Value &&other) noexcept;
  LDIF_Value &operator=(LDIF_Value &&other) noexcept;

  std::string str() const;
  int compare(const LDIF_Value &other) const;
  int compare(const std::string &text) const;
  bool operator==(const std::string &text) const { return compare(text) == 0; }

  // Replaces the binary form by a copy of length bytes (none for 0);
  // raises 90 when the copy cannot be allocated.
  void setBinary(const void *bytes, int length);

  struct FreeBytes {
    void operator()(unsigned char *p) const { std::free(p); }
  };

  const _AttrType *attrType = nullptr;
  std::string text;
  int binaryLength = 0;
  std::unique_ptr<unsigned char, FreeBytes> binary;
  std::unique_ptr<LDIF_DN> dn;
  aes_key_data *keyData = nullptr;
};

std::ostream &operator<<(std::ostream &os, const LDIF_Value &v);

class LDIF_Values {
public:
  using Sequence = std::vector<LDIF_Value>;

  LDIF_Values(const std::string &name, aes_key_data *keyData);
  LDIF_Values(const LDIF_Values &other) = default;
  ~LDIF_Values() = default;

  std::string str() const;
  LDIF_Values &operator+=(const std::string &text);
  LDIF_Values &operator+=(const LDIF_Value &value);
  LDIF_Values &operator+=(const LDIF_Values &other);
  LDIF_Values &operator=(const LDIF_Values &other);
  LDIF_Values &operator-=(const std::string &text);
  Sequence::iterator find(const std::string &text);
  Sequence::const_iterator find(const std::string &text) const;

  Sequence values;
  std::string name;
  const _AttrType *attrType = nullptr;
  aes_key_data *keyData = nullptr;
};

#endif
