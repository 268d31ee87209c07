// defreader.h - the token cursor the three definition parsers share.
//
// It reads the pieces of the RFC 4512 grammar from a SchemaLexan: a quoted
// string is always a string (even where it spells a keyword), carriage
// returns between tokens are white space, and lists end at their ")" or at
// the first token that cannot continue them, which stays current.
#ifndef WEV_SCHEMA_DEFREADER_H
#define WEV_SCHEMA_DEFREADER_H

#include "schema/include/schemalexan.h"

#include <string>
#include <vector>

namespace schemaparse {

class DefReader {
public:
  explicit DefReader(SchemaLexan *lexer) : lx_(lexer) {}

  // Step into a definition: read past the current token and its "(".
  void start();
  // The current token; quoted text counts as ID.
  int tok() const;
  // The current token's text as written.
  const std::string &text() const { return lx_->getRawText(); }
  void next();

  // An unquoted objectclasses, attributetypes or ORVAttributetypes.
  bool atDefinitionKeyword() const;
  // An unquoted word of the form X-...
  bool atExtension() const;
  // NUMBER or ID (an OID in numeric or descriptor form).
  bool atOid() const;

  // qdescrs: one name or "(" names ")"; with unique, repeated names are
  // kept once.
  void readNames(std::vector<std::string> &out, bool unique);
  // oids: one OID or "(" OID *( "$" OID ) ")". With bareRun, further OIDs
  // that follow a single one without "$" are taken too (the form in which
  // several superiors of an attribute type are written back).
  void readOids(std::vector<std::string> &out, bool bareRun);
  // One value of a kind that take() accepts; true when stored (and read
  // past), false when the token is left current.
  template <class Accept> bool readValue(std::string &out, Accept take) {
    if (!take(tok()))
      return false;
    out = text();
    next();
    return true;
  }
  // An extension: the X- word and its qdstrings.
  void skipExtension();

private:
  void skipReturns();
  SchemaLexan *lx_;
};

// What an element handler did with the token it was given.
enum class Step {
  Flag,     // took the token itself; the reader moves on
  Consumed, // read on by itself; the current token starts the next element
  Fail      // the definition is malformed
};

// The loop of one definition: start() and then elements until ")" (read
// past, true), "}" or, with parenEnds, "(" (kept current, true), the end of
// the input or another definition's keyword (false). The leading OID goes
// into oid and extensions are passed over; element() handles every other
// token and returns its Step (unknown tokens: Flag, so they are passed
// over).
template <class Element>
bool readDefinition(SchemaLexan *lexer, bool parenEnds, std::string &oid, Element element) {
  DefReader r(lexer);
  r.start();
  bool first = true;
  for (;;) {
    int tok = r.tok();
    if (tok == SCHEMA_TOKEN_DONE || r.atDefinitionKeyword())
      return false;
    if (tok == ')') {
      r.next();
      return true;
    }
    if (tok == '}' || (parenEnds && tok == '('))
      return true;
    bool atStart = first;
    first = false;
    if (r.atExtension()) {
      r.skipExtension();
      continue;
    }
    if (tok == SCHEMA_TOKEN_NUMBER || tok == SCHEMA_TOKEN_ID) {
      // The OID leads the definition; a stray word later is passed over.
      if (atStart)
        oid = r.text();
      r.next();
      continue;
    }
    if (tok == SCHEMA_TOKEN_NUMBER_BAD_LENGTH)
      return false;
    Step step = element(tok, r);
    if (step == Step::Fail)
      return false;
    if (step == Step::Flag)
      r.next();
  }
}



} // namespace schemaparse

#endif
