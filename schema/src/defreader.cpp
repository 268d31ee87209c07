// defreader.cpp - see defreader.h.
#include "schema/src/defreader.h"

#include <unordered_set>

namespace schemaparse {

// A loop, not a single test, so that several carriage returns in a row are passed too.
void DefReader::skipReturns() {
  while (lx_->getCurrentToken() == '\r')
    lx_->match('\r');
}

void DefReader::start() {
  lx_->match(lx_->getCurrentToken());
  skipReturns();
  // The parenthesis is optional here: without one, the token after the starting one is taken as
  // the first element.
  if (lx_->getCurrentToken() == '(' && !lx_->isQuoted()) {
    lx_->match('(');
    skipReturns();
  }
}

void DefReader::next() {
  lx_->match(lx_->getCurrentToken());
  skipReturns();
}

int DefReader::tok() const {
  return lx_->isQuoted() ? SCHEMA_TOKEN_ID : lx_->getCurrentToken();
}

bool DefReader::atDefinitionKeyword() const {
  int t = tok();
  return t == SCHEMA_TOKEN_OBJECTCLASSES || t == SCHEMA_TOKEN_ATTRIBUTETYPES ||
         t == SCHEMA_TOKEN_ORVATTRIBUTETYPES;
}

bool DefReader::atExtension() const {
  // The prefix is case-sensitive and needs something after it, so "x-foo" and a bare "X-" count as
  // ordinary words.
  return !lx_->isQuoted() && tok() == SCHEMA_TOKEN_ID && text().size() > 2 &&
         text().compare(0, 2, "X-") == 0;
}

bool DefReader::atOid() const {
  int t = tok();
  return (t == SCHEMA_TOKEN_NUMBER || t == SCHEMA_TOKEN_ID) && !atExtension();
}

void DefReader::readNames(std::vector<std::string> &out, bool unique) {
  // The names already listed, looked up in a set: a search of the list
  // for each name made long lists cost the square of their length.
  std::unordered_set<std::string> seen;
  // Seeding with the names already in the list keeps them unique across a second NAME element as
  // well.
  if (unique)
    seen.insert(out.begin(), out.end());
  auto add = [&] {
    if (!unique || seen.insert(text()).second)
      out.push_back(text());
    // Runs for a dropped duplicate too; otherwise the loop below would stay on the same token
    // forever.
    next();
  };
  if (tok() == SCHEMA_TOKEN_ID && !atExtension()) {
    add();
    return;
  }
  if (tok() != '(')
    return;
  next();
  while (tok() == SCHEMA_TOKEN_ID && !atExtension())
    add();
  if (tok() == ')')
    next();
}

void DefReader::readOids(std::vector<std::string> &out, bool bareRun) {
  if (tok() != '(') {
    if (!atOid())
      return;
    out.push_back(text());
    next();
    while (bareRun && atOid()) {
      out.push_back(text());
      next();
    }
    return;
  }
  next();
  // OIDs separated by "$"; the keywords objectClasses and attributeTypes
  // are names of attribute types here.
  while (atOid() || atDefinitionKeyword()) {
    out.push_back(text());
    next();
    // For "( a $ b )" this stores a, steps over "$", stores b and stops at ")". After a trailing
    // "$" the loop condition fails at ")", so the list still closes normally.
    if (tok() != '$')
      break;
    next();
  }
  if (tok() == ')')
    next();
}

void DefReader::skipExtension() {
  next();
  // Only quoted text belongs to the extension. In "X-ORIGIN 'abc' SUP top" the word and 'abc' are
  // passed over and SUP stays current for the definition loop.
  if (tok() == SCHEMA_TOKEN_ID && lx_->isQuoted()) {
    next();
    return;
  }
  if (tok() != '(')
    return;
  next();
  while (tok() == SCHEMA_TOKEN_ID && lx_->isQuoted())
    next();
  if (tok() == ')')
    next();
}

} // namespace schemaparse
