// orvattribute.cpp - ORVAttribute: the store's record for an attribute
// type (column names, access class, length, index kinds).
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

namespace {
// Reads, writes, prints and compares the record that ties an attribute's OID to its column names,
// access class, length and index kinds. The constructor sets the access class used when a
// definition names none, and parse then overwrites whatever the definition does give. The index
// kinds are plain flags that parse turns on and does not turn off, so a record should be parsed
// into a fresh object. Both dump forms and orvAttrsEqual work from the same members.
const std::string kDefaultAccessClass = "normal";
}

ORVAttribute::ORVAttribute() : accessClass(kDefaultAccessClass) {}

ORVAttribute::~ORVAttribute() { dbNames.clear(); }

bool ORVAttribute::parse(SchemaLexan *lexer) {
  Scope<0x53020100> t(this);
  return schemaparse::readDefinition(lexer, false, oid, [this](int tok, DefReader &r) {
    switch (tok) {
    case SCHEMA_TOKEN_DBNAME:
      r.next();
      r.readNames(dbNames, false);
      // Consumed tells readDefinition that the value has been read as well. The index words below
      // have no value, so they set their flag and report Flag instead.
      return Step::Consumed;
    case SCHEMA_TOKEN_ACCESS_CLASS:
      r.next();
      r.readValue(accessClass, [](int k) { return k == SCHEMA_TOKEN_ID; });
      return Step::Consumed;
    case SCHEMA_TOKEN_LENGTH:
      r.next();
      // The length stays text and may arrive as a number or an ID token. No conversion takes
      // place, so leading zeros survive.
      r.readValue(length, [](int k) { return k == SCHEMA_TOKEN_NUMBER || k == SCHEMA_TOKEN_ID; });
      return Step::Consumed;
    case SCHEMA_TOKEN_EQUALITY:
      equalityIndex = true;
      break;
    case SCHEMA_TOKEN_ORDERING:
      orderingIndex = true;
      break;
    case SCHEMA_TOKEN_SUBSTR:
      substrIndex = true;
      break;
    case SCHEMA_TOKEN_APPROX:
      approxIndex = true;
      break;
    case SCHEMA_TOKEN_REVERSE:
      reverseIndex = true;
      break;
    default:
      break;
    }
    return Step::Flag;
  });
}

void ORVAttribute::dump(std::ostream &out) {
  Scope<0x53020300> t(this);
  out << "ORVAttributetypes=( " << oid << " ";
  // Unlike NAME in an object class, the list is in parentheses even for a single name, and the
  // keyword is left out when there are no names.
  if (!dbNames.empty()) {
    out << "DBNAME ( ";
    for (const std::string &n : dbNames)
      out << "'" << n << "' ";
    out << " ) ";
  }
  if (!accessClass.empty())
    out << "ACCESS-CLASS " << accessClass << " ";
  // A length of "0" is the unset value and is not written, so LENGTH 0 and a missing LENGTH give
  // the same line.
  if (length != "0")
    out << "LENGTH " << length << " ";
  if (equalityIndex)
    out << "EQUALITY ";
  if (orderingIndex)
    out << "ORDERING ";
  if (substrIndex)
    out << "SUBSTR ";
  if (approxIndex)
    out << "APPROX ";
  if (reverseIndex)
    out << "REVERSE ";
  out << ")" << std::endl;
}

void ORVAttribute::dump() {
  Scope<0x53020400> t(this);
  auto yes = [](bool b) { return b ? "YES" : "NO"; };
  std::cout << "oid --> " << oid << std::endl;
  std::cout << "accessClass --> " << accessClass << std::endl;
  std::cout << "length --> " << length << std::endl;
  std::cout << "equality --> " << yes(equalityIndex) << std::endl;
  std::cout << "ordering --> " << yes(orderingIndex) << std::endl;
  std::cout << "substr --> " << yes(substrIndex) << std::endl;
  std::cout << "approx --> " << yes(approxIndex) << std::endl;
  std::cout << "reverse --> " << yes(reverseIndex) << std::endl;
  std::cout << "names--> " << schemalist::each(dbNames, " ") << std::endl;
}

bool ORVAttribute::orvAttrsEqual(const ORVAttribute &other) const {
  Scope<0x53020200> t(this);
  // Everything but the column names is compared exactly, the length as text: 256 and 0256 differ.
  // Column names ignore case and order, with their counts compared first.
  return oid == other.oid && accessClass == other.accessClass &&
         equalityIndex == other.equalityIndex && orderingIndex == other.orderingIndex &&
         substrIndex == other.substrIndex && approxIndex == other.approxIndex &&
         reverseIndex == other.reverseIndex && length == other.length &&
         dbNames.size() == other.dbNames.size() &&
         schemalist::containedIgnoringCase(dbNames, other.dbNames);
}

std::string ORVAttribute::convert(const std::string &text) { return schemac::lower(text); }
std::string ORVAttribute::getOidAndName() const { return schemalist::oidAndName(oid, dbNames); }
