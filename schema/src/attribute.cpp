// attribute.cpp - Attribute: one attribute type definition; also the
// shared base ORVSchema.
#include "schema/include/schemadefs.h"
#include "schema/common/trace_scope.h"
#include "schema/src/cclass.h"
#include "schema/src/defreader.h"
#include "schema/src/listutil.h"

#include <iostream>

using schemaparse::DefReader;
using schemaparse::Step;
using schematrace::Scope;
using schematrace::Scope43;

ORVSchema::~ORVSchema() = default;

Attribute::Attribute() = default;

Attribute::~Attribute() {
  names.clear();
  superior.clear();
}

// The loop in readDefinition() stores the leading OID, passes over extensions and hands the other
// tokens to this lambda. A case that reads on by itself returns Consumed with the next element's
// first token current; a case that only sets a flag leaves its own token current for the loop to
// step past. Nothing is reset first: names and superiors are appended and flags stay set, so use a
// fresh object for each definition.
bool Attribute::parse(SchemaLexan *lexer) {
  Scope<0x53010200> t(this);
  return schemaparse::readDefinition(lexer, false, oid, [this](int tok, DefReader &r) {
    switch (tok) {
    case SCHEMA_TOKEN_NAME:
      r.next();
      // Repeats are dropped by exact bytes, so 'cn' and 'CN' would both stay in the list.
      r.readNames(names, true);
      return Step::Consumed;
    case SCHEMA_TOKEN_DESC:
      r.next();
      // Any other kind of token leaves the description as it was and stays current, so the loop
      // treats it as the next element.
      r.readValue(description, [](int k) { return k == SCHEMA_TOKEN_ID; });
      return Step::Consumed;
    case SCHEMA_TOKEN_SUP:
      r.next();
      // The bare run is allowed because dump() writes several superiors with blanks only: "SUP a
      // b" must come back as two entries.
      r.readOids(superior, true);
      return Step::Consumed;
    case SCHEMA_TOKEN_EQUALITY:
    case SCHEMA_TOKEN_ORDERING:
    case SCHEMA_TOKEN_SUBSTR: {
      std::string &field = tok == SCHEMA_TOKEN_EQUALITY   ? equality
                           : tok == SCHEMA_TOKEN_ORDERING ? ordering
                                                          : substr;
      r.next();
      // atOid() refuses X- words, so an extension right after the keyword is left for the loop
      // instead of being stored as a matching rule.
      r.readValue(field, [&r](int) { return r.atOid(); });
      return Step::Consumed;
    }
    case SCHEMA_TOKEN_SYNTAX:
      r.next();
      if (r.tok() == SCHEMA_TOKEN_NUMBER_BAD_LENGTH)
        return Step::Fail;
      r.readValue(syntax, [](int k) {
        return k == SCHEMA_TOKEN_NUMBER || k == SCHEMA_TOKEN_NUMBER_LENGTH || k == SCHEMA_TOKEN_ID;
      });
      return Step::Consumed;
    case SCHEMA_TOKEN_USAGE:
      r.next();
      r.readValue(usage, [](int k) { return k == SCHEMA_TOKEN_ID; });
      return Step::Consumed;
    case SCHEMA_TOKEN_OBSOLETE:
      obsolete = true;
      break;
    case SCHEMA_TOKEN_SINGLE_VALUE:
      // The field holds the token value 1013, not a truth value; isSingleValue() and dump()
      // compare against it, and the initial 1 means not single-valued.
      singleValue = SCHEMA_TOKEN_SINGLE_VALUE;
      break;
    case SCHEMA_TOKEN_COLLECTIVE:
      collective = true;
      break;
    case SCHEMA_TOKEN_NO_USER_MODIFICATION:
      userModifiable = false;
      break;
    default:
      break;
    }
    // Flags and unknown tokens both end here; the loop then moves on by one token, which
    // guarantees progress.
    return Step::Flag;
  });
}

// The order of the elements is fixed, whatever order they were read in, and empty fields are left
// out. NAME is the exception: without names it is written with an empty list, which readNames()
// accepts.
void Attribute::dump(std::ostream &out) {
  Scope<0x53010300> t(this);
  out << "attributetypes=( " << oid << " NAME ( ";
  // The quotes make a name that spells a keyword read back as a string.
  for (const std::string &n : names)
    out << "'" << n << "' ";
  out << " ) ";
  if (!description.empty())
    out << " DESC '" << description << "' ";
  if (obsolete)
    out << "OBSOLETE ";
  if (!superior.empty())
    out << "SUP " << schemalist::join(superior, " ") << " ";
  if (!equality.empty())
    out << "EQUALITY " << equality << " ";
  if (!ordering.empty())
    out << "ORDERING " << ordering << " ";
  if (!substr.empty())
    out << "SUBSTR " << substr << " ";
  if (!syntax.empty())
    out << "SYNTAX " << syntax << " ";
  if (singleValue == SCHEMA_TOKEN_SINGLE_VALUE)
    out << "SINGLE-VALUE ";
  if (collective)
    out << "COLLECTIVE ";
  if (!userModifiable)
    out << "NO-USER-MODIFICATION ";
  // Since usage starts as userApplications, a definition read without USAGE is still written with
  // "USAGE userApplications".
  if (!usage.empty())
    out << "USAGE " << usage << " ";
  out << " )" << std::endl;
}

void Attribute::dump() {
  Scope<0x53010400> t(this);
  std::cout << "oid --> " << oid << std::endl;
  std::cout << "names --> " << schemalist::each(names, " ") << std::endl;
  std::cout << "description --> " << description << std::endl;
  std::cout << "equality --> " << equality << std::endl;
  std::cout << "syntax --> " << syntax << std::endl;
  std::cout << "ordering --> " << ordering << std::endl;
  std::cout << "substr --> " << substr << std::endl;
  std::cout << "superior --> " << schemalist::each(superior, " ") << std::endl;
  std::cout << "usage --> " << usage << std::endl;
}

// Only the two lists ignore letter case; a matching rule or usage spelled in other case makes the
// definitions differ. The size tests stand before the list searches, so lists of different length
// are never searched.
bool Attribute::attrsEqual(const Attribute &other) const {
  Scope<0x53010100> t(this);
  return oid == other.oid && description == other.description && equality == other.equality &&
         usage == other.usage && syntax == other.syntax && ordering == other.ordering &&
         substr == other.substr && singleValue == other.singleValue &&
         obsolete == other.obsolete && collective == other.collective &&
         userModifiable == other.userModifiable && names.size() == other.names.size() &&
         superior.size() == other.superior.size() &&
         schemalist::containedIgnoringCase(names, other.names) &&
         schemalist::containedIgnoringCase(superior, other.superior);
}

std::string Attribute::getOid() { return oid; }
std::string Attribute::getDescription() { return description; }
std::vector<std::string> Attribute::getSuperior() { return superior; }
std::vector<std::string> Attribute::getNames() { return names; }
// The test is needed because front() on an empty vector is undefined; a definition without names
// yields "".
std::string Attribute::getFirstName() { return names.empty() ? std::string() : names.front(); }
std::string Attribute::getFirstNameLower() { return convert(getFirstName()); }
std::string Attribute::convert(const std::string &text) { return schemac::lower(text); }

std::string Attribute::getOidAndName() const { return schemalist::oidAndName(oid, names); }
