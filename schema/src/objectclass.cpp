// objectclass.cpp - ObjectClass: one object class definition.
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

// Fills an object class definition from a lexer, writes it back as a schema line, prints it for
// reading and compares two of them. parse passes tokens to a callback that stores what follows
// them in the members, and both dump forms, the getters and objsEqual work from those members. The
// line written by dump(std::ostream &) can be parsed again once its leading keyword is taken off.
// A kind other than auxiliary or abstract is shown as STRUCTURAL, which is also what a definition
// without a kind word ends up with.
const char *kindName(int structuralType) {
  switch (structuralType) {
  case SCHEMA_TOKEN_AUXILIARY:
    return "AUXILIARY";
  case SCHEMA_TOKEN_ABSTRACT:
    return "ABSTRACT";
  default:
    return "STRUCTURAL";
  }
}

} // namespace

ObjectClass::ObjectClass() = default;

ObjectClass::~ObjectClass() {
  reqAttrs.clear();
  optAttrs.clear();
  superior.clear();
}

bool ObjectClass::parse(SchemaLexan *lexer) {
  Scope<0x53030200> t(this);
  // For a keyword with a value the callback first steps past the keyword with next(), lets a
  // reader take the value and reports Consumed. Kind words, OBSOLETE and tokens not known here
  // report Flag without moving the reader.
  return schemaparse::readDefinition(lexer, true, oid, [this](int tok, DefReader &r) {
    switch (tok) {
    case SCHEMA_TOKEN_NAME:
      r.next();
      r.readNames(names, false);
      return Step::Consumed;
    case SCHEMA_TOKEN_DESC:
      r.next();
      r.readValue(description, [](int k) { return k == SCHEMA_TOKEN_ID; });
      return Step::Consumed;
    case SCHEMA_TOKEN_SUP:
    case SCHEMA_TOKEN_MUST:
    case SCHEMA_TOKEN_MAY:
      r.next();
      r.readOids(tok == SCHEMA_TOKEN_SUP ? superior : tok == SCHEMA_TOKEN_MUST ? reqAttrs : optAttrs,
                 false);
      return Step::Consumed;
    case SCHEMA_TOKEN_STRUCTURAL:
    case SCHEMA_TOKEN_AUXILIARY:
    case SCHEMA_TOKEN_ABSTRACT:
      // A later kind word overwrites an earlier one, so STRUCTURAL AUXILIARY leaves AUXILIARY.
      structuralType = tok;
      break;
    case SCHEMA_TOKEN_OBSOLETE:
      obsolete = true;
      break;
    default:
      break;
    }
    return Step::Flag;
  });
}

void ObjectClass::dump(std::ostream &out) {
  Scope<0x53030300> t(this);
  out << "objectclasses=( " << oid;
  // One name is written bare, two or more go into a parenthesised list. Without names the word
  // NAME still appears: OID 1.2.4 alone gives "( 1.2.4 NAME STRUCTURAL )", which parse accepts.
  if (names.size() < 2) {
    out << " NAME ";
    for (const std::string &n : names)
      out << "'" << n << "' ";
  } else {
    out << " NAME ( ";
    for (const std::string &n : names)
      out << "'" << n << "' ";
    out << " ) ";
  }
  if (!description.empty())
    out << " DESC '" << description << "' ";
  if (obsolete)
    out << "OBSOLETE ";
  if (!superior.empty())
    out << "SUP ( " << schemalist::join(superior, " $ ") << " ) ";
  out << kindName(structuralType) << " ";
  if (!reqAttrs.empty())
    out << "MUST ( " << schemalist::join(reqAttrs, " $ ") << " ) ";
  if (!optAttrs.empty())
    out << "MAY ( " << schemalist::join(optAttrs, " $ ") << " ) ";
  out << ")" << std::endl;
}

void ObjectClass::dump() {
  Scope<0x53030400> t(this);
  std::cout << "\n\noid --> " << oid << std::endl;
  std::cout << "names --> " << schemalist::each(names, " ") << std::endl;
  std::cout << "description --> " << description << std::endl;
  std::cout << "superior --> " << schemalist::each(superior, " ") << std::endl;
  std::cout << "structural type --> " << kindName(structuralType) << std::endl;
  std::cout << "Obsolete --> " << (obsolete ? "YES" : "NO") << std::endl;
  std::cout << "required Attrs --> " << schemalist::each(reqAttrs, " ") << std::endl;
  std::cout << "optional Attrs --> " << schemalist::each(optAttrs, " ") << std::endl;
  std::cout << "\n\n" << std::flush;
}

bool ObjectClass::objsEqual(const ObjectClass &other) const {
  Scope<0x53030100> t(this);
  // OID and description must match exactly, while names and the three lists ignore case. The lists
  // are compared by size and then by containment, so order does not matter: MAY ( cn $ sn ) equals
  // MAY ( SN $ CN ).
  return oid == other.oid && description == other.description && obsolete == other.obsolete &&
         structuralType == other.structuralType && names.size() == other.names.size() &&
         schemalist::containedIgnoringCase(names, other.names) &&
         reqAttrs.size() == other.reqAttrs.size() && optAttrs.size() == other.optAttrs.size() &&
         superior.size() == other.superior.size() &&
         schemalist::containedIgnoringCase(optAttrs, other.optAttrs) &&
         schemalist::containedIgnoringCase(reqAttrs, other.reqAttrs) &&
         schemalist::containedIgnoringCase(superior, other.superior);
}

std::string ObjectClass::getOid() { return oid; }
std::string ObjectClass::getDescription() { return description; }
std::vector<std::string> ObjectClass::getSuperior() { return superior; }
std::vector<std::string> ObjectClass::getNames() { return names; }
std::vector<std::string> ObjectClass::getReqAttrs() const { return reqAttrs; }
std::vector<std::string> ObjectClass::getOptAttrs() const { return optAttrs; }
// front() is undefined on an empty vector, so a definition without names yields an empty string,
// and getFirstNameLower then lowers that.
std::string ObjectClass::getFirstName() { return names.empty() ? std::string() : names.front(); }
std::string ObjectClass::getFirstNameLower() { return convert(getFirstName()); }
std::string ObjectClass::convert(const std::string &text) { return schemac::lower(text); }
std::string ObjectClass::getOidAndName() const { return schemalist::oidAndName(oid, names); }
