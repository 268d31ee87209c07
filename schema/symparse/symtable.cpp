// symtable.cpp - the symbol table: insertion, lookups, removal, pruning to
// the reserved entries, and its two dump formats.
#include "schema/include/symtable.h"
#include "schema/common/private_file.h"
#include "schema/common/trace_scope.h"

#include <sstream>

using schematrace::Scope;
using schematrace::Scope43;

// Keeps string and character entries in one vector and uses their positions as the indexes handed
// to callers. Insertion appends and returns the new position, lookups scan from the front, and a
// failed search or bad index gives -1 or false. The table owns its entries: they are created in
// insertValue or clear and deleted in removeValue, clear or the destructor. removeValue and clear
// shift entries, so indexes obtained earlier may then point elsewhere. m_lastentry follows the
// vector and has to be updated with every change in its size.
CSymbolTable::CSymbolTable() = default;

CSymbolTable::~CSymbolTable() {
  // Entries are deleted through CEntry pointers, which relies on a virtual destructor in the base
  // class.
  for (CEntry *e : m_symtable)
    delete e;
}

// Duplicates are not checked for. If the same text is inserted twice, lookUpValue finds the
// earlier entry.
int CSymbolTable::insertValue(const std::string &text, int token, bool reserved) {
  Scope<0x42040A00> t(this);
  auto *e = new CStringEntry;
  e->setTokenValue(token);
  e->setStringValue(text);
  e->setReserveWord(reserved);
  m_symtable.push_back(e);
  m_lastentry = static_cast<int>(m_symtable.size()) - 1;
  return t.rc = m_lastentry;
}

int CSymbolTable::insertValue(char c, int token, bool reserved) {
  Scope<0x42040B00> t(this);
  auto *e = new CCharacterEntry;
  e->setTokenValue(token);
  e->setCharacterValue(c);
  e->setReserveWord(reserved);
  m_symtable.push_back(e);
  m_lastentry = static_cast<int>(m_symtable.size()) - 1;
  return t.rc = m_lastentry;
}

int CSymbolTable::lookUpValue(const std::string &text) const {
  Scope<0x42040100> t(this);
  for (size_t i = 0; i < m_symtable.size(); ++i) {
    // The cast gives null for a character entry, so the string "a" never matches the character
    // 'a'.
    auto *e = dynamic_cast<CStringEntry *>(m_symtable[i]);
    if (e && e->getStringValue() == text)
      return t.rc = static_cast<int>(i);
  }
  return t.rc = -1;
}

int CSymbolTable::lookUpValue(char c) const {
  Scope<0x42040200> t(this);
  for (size_t i = 0; i < m_symtable.size(); ++i) {
    auto *e = dynamic_cast<CCharacterEntry *>(m_symtable[i]);
    if (e && e->getCharacterValue() == c)
      return t.rc = static_cast<int>(i);
  }
  return t.rc = -1;
}

int CSymbolTable::lookUp(int token, int start) const {
  Scope<0x42040300> t(this);
  // A start equal to the table size is out of range too, so a caller can continue after a hit with
  // the found index plus one and gets -1 at the end. An empty table gives -1 for any start.
  if (!isInRange(start))
    return t.rc = -1;
  for (size_t i = static_cast<size_t>(start); i < m_symtable.size(); ++i)
    if (m_symtable[i]->getTokenValue() == token)
      return t.rc = static_cast<int>(i);
  return t.rc = -1;
}

int CSymbolTable::getTokenValue(int index) const {
  Scope<0x42040400> t(this);
  return t.rc = isInRange(index) ? m_symtable[static_cast<size_t>(index)]->getTokenValue() : -1;
}

// out is written only on success; for a bad index or a character entry it keeps its former
// content.
bool CSymbolTable::getValue(int index, std::string &out) const {
  Scope<0x42040500> t(this);
  if (!isInRange(index))
    return false;
  auto *e = dynamic_cast<CStringEntry *>(m_symtable[static_cast<size_t>(index)]);
  if (!e)
    return false;
  out = e->getStringValue();
  return true;
}

bool CSymbolTable::getValue(int index, char &out) const {
  Scope<0x42040600> t(this);
  if (!isInRange(index))
    return false;
  auto *e = dynamic_cast<CCharacterEntry *>(m_symtable[static_cast<size_t>(index)]);
  if (!e)
    return false;
  out = e->getCharacterValue();
  return true;
}

bool CSymbolTable::isString(int index) const {
  Scope<0x42040700> t(this);
  return isInRange(index) &&
         m_symtable[static_cast<size_t>(index)]->getDataType() == SYM_TYPE_STRING;
}

bool CSymbolTable::isCharacter(int index) const {
  Scope<0x42040800> t(this);
  return isInRange(index) &&
         m_symtable[static_cast<size_t>(index)]->getDataType() == SYM_TYPE_CHARACTER;
}

bool CSymbolTable::isInRange(int index) const {
  Scope43<0x42040F00> t(this);
  // Valid indexes run from 0 to size - 1. The other methods ask here before they cast an index to
  // size_t and use it.
  return index >= 0 && static_cast<size_t>(index) < m_symtable.size();
}

int CSymbolTable::getTableSize() const {
  Scope<0x42040C00> t(this);
  return t.rc = static_cast<int>(m_symtable.size());
}

bool CSymbolTable::removeValue(int index) {
  Scope<0x42040D00> t(this);
  if (!isInRange(index))
    return false;
  delete m_symtable[static_cast<size_t>(index)];
  // Later entries move down by one: after removing index 1 of three entries, the former index 2 is
  // found at 1.
  m_symtable.erase(m_symtable.begin() + index);
  --m_lastentry;
  return true;
}

// Drops the entries that are not reserved, except the one at index, which moves to the end. With
// reserved entries at 0 and 3 and others at 1 and 2, clear(2) leaves the two reserved ones at 0
// and 1 and a copy of the old entry 2 at position 2, and returns 2. A bad index changes nothing.
int CSymbolTable::clear(int index) {
  Scope<0x42040E00> t(this);
  if (!isInRange(index))
    return t.rc = -1;
  CEntry *kept = m_symtable[static_cast<size_t>(index)];
  bool reserved = kept->isReserve();
  CEntry *copy = nullptr;
  if (!reserved) {
    if (kept->getDataType() == SYM_TYPE_CHARACTER)
      copy = new CCharacterEntry;
    else
      copy = new CStringEntry;
    // The copy must be made before the loop below, which deletes the original along with the other
    // unreserved entries. A reserved entry needs no copy since the loop keeps it.
    kept->copyEntry(*copy);
  }
  std::vector<CEntry *> left;
  for (CEntry *e : m_symtable) {
    if (e->isReserve())
      left.push_back(e);
    else
      delete e;
  }
  // The reserved entries keep their relative order. After the swap, left holds the old pointers,
  // some already deleted, and goes away without touching them.
  m_symtable.swap(left);
  if (copy)
    m_symtable.push_back(copy);
  m_lastentry = static_cast<int>(m_symtable.size()) - 1;
  return t.rc = reserved ? index : m_lastentry;
}

bool CSymbolTable::tableDump(const std::string &fileName) const {
  Scope<0x42040900> t(this);
  std::ostringstream out;
  out << "The Entries of the SymbolTable\n\n";
  for (size_t i = 0; i < m_symtable.size(); ++i) {
    const CEntry *e = m_symtable[i];
    out << "Entry:        " << i << '\n';
    out << "TokenValue:   " << e->getTokenValue() << '\n';
    if (auto *s = dynamic_cast<const CStringEntry *>(e))
      out << "StringValue:  " << s->getStringValue() << '\n';
    else if (auto *c = dynamic_cast<const CCharacterEntry *>(e))
      out << "CharacterValue:  " << c->getCharacterValue() << '\n';
    out << "ReserveWord:  " << (e->isReserve() ? "TRUE" : "FALSE") << "\n\n";
  }
  // The text is complete in memory before the file is written, and the result of that write is
  // what the caller gets.
  return schemafile::writePrivateFile(fileName, out.str());
}

void CSymbolTable::dump(int indent, std::ostream &out) const {
  Scope<0x42041000> t(this);
  auto line = [&](const std::string &text) {
    skip(indent, out);
    out << text << std::endl;
  };
  line("CSymbolTable");
  line("{ ");
  line("  m_lastentry " + std::to_string(m_lastentry));
  if (m_symtable.empty()) {
    line("  m_symtable EMPTY");
  } else {
    line("  m_symtable ");
    for (const CEntry *e : m_symtable) {
      if (auto *s = dynamic_cast<const CStringEntry *>(e))
        s->dump(indent + 1, out);
      else if (auto *c = dynamic_cast<const CCharacterEntry *>(e))
        c->dump(indent + 1, out);
    }
  }
  line("}");
}

void CSymbolTable::skip(int n, std::ostream &out) { CEntry::skip(n, out); }
