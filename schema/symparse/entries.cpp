// entries.cpp - the entry classes of the symbol table: the common fields,
// the string and character kinds, copying and their debug dump.
#include "schema/include/symtable.h"
#include "schema/common/trace_scope.h"

using schematrace::Scope;
using schematrace::Scope43;

// Implements the entries that CSymbolTable stores: a token value, a reserved flag and a data type
// in the base class, plus a string or a character in the derived ones. Each derived constructor
// sets the data type that goes with its class. Copying and dumping are split the same way, with
// the base handling the common fields and the derived class adding its own value.
CEntry::~CEntry() = default;

void CEntry::copyEntry(CEntry &target) {
  Scope<0x42030700> t(this);
  target.setTokenValue(m_token_value);
  target.setReserveWord(m_reserve);
  target.setDataType(m_data_type);
}

int CEntry::getDataType() const {
  Scope<0x42030100> t(this);
  return t.rc = m_data_type;
}

int CEntry::getTokenValue() const {
  Scope<0x42030200> t(this);
  return t.rc = m_token_value;
}

bool CEntry::isReserve() const {
  Scope<0x42030300> t(this);
  return m_reserve;
}

// An unsupported type is refused and the old one stays. The type has to agree with the class of
// the entry, because CSymbolTable::clear picks the class of its copy by it.
bool CEntry::setDataType(int type) {
  Scope<0x42030400> t(this);
  if (type != SYM_TYPE_STRING && type != SYM_TYPE_CHARACTER)
    return false;
  m_data_type = type;
  return true;
}

void CEntry::setTokenValue(int token) {
  Scope<0x42030500> t(this);
  m_token_value = token;
}

void CEntry::setReserveWord(bool reserved) {
  Scope<0x42030600> t(this);
  m_reserve = reserved;
}

void CEntry::skip(int n, std::ostream &out) {
  for (int i = 0; i < n; ++i)
    out << '\t';
}

// Shared by both derived dumps, which pass their class name and their value as text. Every line,
// braces included, gets the same indent in tabs.
void CEntry::dumpAs(const char *className, const std::string &value, int indent,
                    std::ostream &out) const {
  auto line = [&](const std::string &text) {
    skip(indent, out);
    out << text << std::endl;
  };
  line(className);
  line("{ ");
  line("  m_data_type " + std::to_string(m_data_type));
  line("  m_token_value " + std::to_string(m_token_value));
  line(std::string("  m_reserve ") + (m_reserve ? "1" : "0"));
  line("  m_value \"" + value + "\"");
  line("}");
}

CCharacterEntry::CCharacterEntry() { m_data_type = SYM_TYPE_CHARACTER; }
CCharacterEntry::~CCharacterEntry() = default;

void CCharacterEntry::copyEntry(CEntry &target) {
  Scope<0x42010300> t(this);
  CEntry::copyEntry(target);
  // The cast is unchecked, so the target must really be a CCharacterEntry; the caller has to
  // create it by the source's data type.
  static_cast<CCharacterEntry &>(target).setCharacterValue(m_value);
}

char CCharacterEntry::getCharacterValue() const {
  Scope<0x42010100> t(this);
  return m_value;
}

void CCharacterEntry::setCharacterValue(char c) {
  Scope<0x42010200> t(this);
  m_value = c;
}

void CCharacterEntry::dump(int indent, std::ostream &out) const {
  Scope<0x42010400> t(this);
  dumpAs("CCharacterEntry", std::string(1, m_value), indent, out);
}

CStringEntry::CStringEntry() { m_data_type = SYM_TYPE_STRING; }
CStringEntry::~CStringEntry() = default;

void CStringEntry::copyEntry(CEntry &target) {
  Scope<0x42020300> t(this);
  CEntry::copyEntry(target);
  // As with characters, the target must be of the same class, here a CStringEntry.
  static_cast<CStringEntry &>(target).setStringValue(m_value);
}

std::string CStringEntry::getStringValue() const {
  Scope<0x42020100> t(this);
  return m_value;
}

void CStringEntry::setStringValue(const std::string &text) {
  Scope<0x42020200> t(this);
  m_value = text;
}

void CStringEntry::dump(int indent, std::ostream &out) const {
  Scope<0x42020400> t(this);
  dumpAs("CStringEntry", m_value, indent, out);
}
