// schemadefs.h - the definitions of a schema file: attribute types,
// object classes and the store's per-attribute records.
//
// Each class reads one definition from a SchemaLexan (the grammar of
// RFC 4512, elements in any order, unknown X- extensions passed over),
// writes it back as one line of a schema file, prints its fields for
// debugging and compares itself with another definition. Name and list
// comparisons ignore ASCII letter case; OIDs and texts compare exactly.
#ifndef WEV_SCHEMA_SCHEMADEFS_H
#define WEV_SCHEMA_SCHEMADEFS_H

#include "include/wev_export.h"

#include <ostream>
#include <string>
#include <vector>

class SchemaLexan;

// What attribute types and object classes have in common.
class WEV_EXPORT ORVSchema {
public:
  virtual ~ORVSchema();
  // Prints the fields to standard output.
  virtual void dump() = 0;
  // Writes the definition as one line of a schema file.
  virtual void dump(std::ostream &out) = 0;
  virtual std::string getOid() = 0;
  virtual std::string getDescription() = 0;
  virtual std::vector<std::string> getSuperior() = 0;
  virtual std::string getFirstName() = 0;
  virtual std::vector<std::string> getNames() = 0;
  virtual std::string getFirstNameLower() = 0;

protected:
  std::vector<std::string> names;
  std::string oid;
  std::string description;
  std::vector<std::string> superior;
};

class WEV_EXPORT Attribute : public ORVSchema {
public:
  Attribute();
  ~Attribute() override;
  Attribute(const Attribute &) = default;
  Attribute &operator=(const Attribute &) = default;

  // Reads one definition; the lexer's current token is the one before the
  // definition's "(" (the "=", a "{" or a "(" of a block). True when it
  // ended with ")" (the token after it is then current) or "}" (kept
  // current); false at the end of the input, at the keyword of another
  // definition, or at a malformed length.
  bool parse(SchemaLexan *lexer);
  void dump(std::ostream &out) override;
  void dump() override;
  bool attrsEqual(const Attribute &other) const;

  std::string getOid() override;
  std::string getDescription() override;
  std::vector<std::string> getSuperior() override;
  std::string getFirstName() override;
  std::vector<std::string> getNames() override;
  std::string getFirstNameLower() override;
  std::string getOidAndName() const;
  static std::string convert(const std::string &text);

  bool isObsolete() const { return obsolete; }
  const std::string &getEquality() const { return equality; }
  const std::string &getOrdering() const { return ordering; }
  const std::string &getSubstr() const { return substr; }
  const std::string &getSyntax() const { return syntax; }
  const std::string &getUsage() const { return usage; }
  bool isSingleValue() const { return singleValue == 1013; }
  bool isCollective() const { return collective; }
  bool isUserModifiable() const { return userModifiable; }

protected:
  bool obsolete = false;
  std::string equality;
  std::string usage = "userApplications";
  std::string syntax;
  std::string ordering;
  std::string substr;
  int singleValue = 1;
  bool collective = false;
  bool userModifiable = true;
};

class WEV_EXPORT ObjectClass : public ORVSchema {
public:
  ObjectClass();
  ~ObjectClass() override;
  ObjectClass(const ObjectClass &) = default;
  ObjectClass &operator=(const ObjectClass &) = default;

  // As Attribute::parse; an "(" where an element could start also ends the
  // definition with true and stays current.
  bool parse(SchemaLexan *lexer);
  void dump(std::ostream &out) override;
  void dump() override;
  bool objsEqual(const ObjectClass &other) const;

  std::string getOid() override;
  std::string getDescription() override;
  std::vector<std::string> getSuperior() override;
  std::string getFirstName() override;
  std::vector<std::string> getNames() override;
  std::string getFirstNameLower() override;
  std::vector<std::string> getReqAttrs() const;
  std::vector<std::string> getOptAttrs() const;
  std::string getOidAndName() const;
  static std::string convert(const std::string &text);

  bool isObsolete() const { return obsolete; }
  // The token value of STRUCTURAL (1009), AUXILIARY (1006) or ABSTRACT (1023).
  int getStructuralType() const { return structuralType; }

private:
  bool obsolete = false;
  int structuralType = 1009;
  std::vector<std::string> reqAttrs;
  std::vector<std::string> optAttrs;
};

// The store's record for an attribute type: its column names, access
// class, length and the kinds of index kept for it.
class WEV_EXPORT ORVAttribute : public Attribute {
public:
  ORVAttribute();
  ~ORVAttribute() override;
  ORVAttribute(const ORVAttribute &) = default;
  ORVAttribute &operator=(const ORVAttribute &) = default;

  bool parse(SchemaLexan *lexer);
  void dump(std::ostream &out) override;
  void dump() override;
  bool orvAttrsEqual(const ORVAttribute &other) const;
  static std::string convert(const std::string &text);
  std::string getOidAndName() const;

  const std::vector<std::string> &getDbNames() const { return dbNames; }
  const std::string &getAccessClass() const { return accessClass; }
  const std::string &getLength() const { return length; }
  bool hasEqualityIndex() const { return equalityIndex; }
  bool hasOrderingIndex() const { return orderingIndex; }
  bool hasSubstrIndex() const { return substrIndex; }
  bool hasApproxIndex() const { return approxIndex; }
  bool hasReverseIndex() const { return reverseIndex; }

private:
  std::vector<std::string> dbNames;
  std::string accessClass;
  std::string length = "0";
  bool equalityIndex = false;
  bool orderingIndex = false;
  bool substrIndex = false;
  bool approxIndex = false;
  bool reverseIndex = false;
};

#endif
