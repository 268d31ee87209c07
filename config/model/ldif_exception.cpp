// ldif_exception.cpp - construction, copying and the two report forms of
// LDIF_Exception: str(), the one-line form users see, and dump(), the full
// form with codes, place and the constraints of the attribute type.
#include "config/model/ldif_exception.h"

#include "config/include/cfg_errors.h"
#include "config/model/attr_type.h"

#include <cstring>
#include <sstream>

// Carries one failure through several layers and turns it into text. A re-raise copies the caught
// exception's details into the new one and hangs a private copy of it below as the cause, so the
// outermost object is complete by itself and chains share no links. Both reports print the
// outermost link first and then call themselves on the cause while showStack is set. That switch
// is read afresh at each link, so a change in mid-report can take effect partway down the chain.
std::atomic<bool> LDIF_Exception::showSource{false};
std::atomic<bool> LDIF_Exception::showStack{true};

LDIF_Exception::LDIF_Exception(const char *file, int line, int ldap, int ext,
                               const std::string &text)
    : srcFile(file ? file : ""), srcLine(line), msg(text), ldapErr(ldap), extErr(ext) {}

LDIF_Exception::LDIF_Exception(const char *file, int line, const LDIF_Exception &c)
    : srcFile(file ? file : ""), srcLine(line), msg(c.msg), ldapErr(c.ldapErr), extErr(c.extErr),
      sysErrno(c.sysErrno), cfgFile(c.cfgFile), cfgLine(c.cfgLine), entryDn(c.entryDn),
      attrName(c.attrName), attrValue(c.attrValue), attrType(c.attrType),
      cause(std::make_unique<LDIF_Exception>(c)) {}

// Written out because a unique_ptr cannot be copied; it recurses through the causes until one is
// null. attrType is copied as a pointer, so both objects refer to the same record.
LDIF_Exception::LDIF_Exception(const LDIF_Exception &o)
    : std::exception(o), srcFile(o.srcFile), srcLine(o.srcLine), msg(o.msg), ldapErr(o.ldapErr),
      extErr(o.extErr), sysErrno(o.sysErrno), cfgFile(o.cfgFile), cfgLine(o.cfgLine),
      entryDn(o.entryDn), attrName(o.attrName), attrValue(o.attrValue), attrType(o.attrType),
      cause(o.cause ? std::make_unique<LDIF_Exception>(*o.cause) : nullptr) {}

LDIF_Exception &LDIF_Exception::operator=(const LDIF_Exception &o) {
  if (this != &o) {
    LDIF_Exception copy(o); // the whole chain first, so a failure changes nothing
    srcFile = std::move(copy.srcFile);
    srcLine = copy.srcLine;
    msg = std::move(copy.msg);
    ldapErr = copy.ldapErr;
    extErr = copy.extErr;
    sysErrno = copy.sysErrno;
    cfgFile = std::move(copy.cfgFile);
    cfgLine = copy.cfgLine;
    entryDn = std::move(copy.entryDn);
    attrName = std::move(copy.attrName);
    attrValue = std::move(copy.attrValue);
    attrType = copy.attrType;
    // o may itself be a link of the chain freed here, as in e = *e.cause; that works because
    // nothing is read from o once the copy is made.
    cause = std::move(copy.cause);
  }
  return *this;
}

LDIF_Exception::~LDIF_Exception() = default;

// The pointer is good only while this object lives and msg is unchanged.
const char *LDIF_Exception::what() const noexcept { return msg.c_str(); }

std::string LDIF_Exception::fileStr() const {
  if (srcFile.empty())
    return "file?";
  size_t cut = srcFile.find_last_of("/\\");
  std::string base = cut == std::string::npos ? srcFile : srcFile.substr(cut + 1);
  return base + ":" + std::to_string(srcLine);
}

std::string LDIF_Exception::errStr() const { return std::to_string(sysErrno); }

std::string LDIF_Exception::msgStr() const { return msg; }

std::string LDIF_Exception::str() const {
  std::string s;
  if (showSource)
    s += "[" + fileStr() + "] ";
  // With sysErrno 2, the message open() and showSource off, the line reads 2: open().
  if (sysErrno != 0)
    s += errStr() + ": ";
  if (!msg.empty())
    s += msgStr() + "\n";
  if (showStack && cause)
    s += cause->str();
  return s;
}

namespace {

void dumpConstraints(std::ostringstream &os, const _AttrType &t) {
  os << "\nConstraints for " << (t.name ? t.name : "UNKNOWN ATTRIBUTE TYPE");
  os << (t.isSingle ? "\n  Single-valued" : "\n  Multi-valued");
  if (t.minimum != 0 || t.maximum != 0)
    os << "\n  min: " << static_cast<long>(t.minimum)
       << "\n  max: " << static_cast<long>(t.maximum);
  // The manipulators stay set on the stream, so dec must follow or later numbers would print in
  // hex. A mask of 255 shows as 0xFF.
  if (t.bitmask != 0)
    os << "\n  bit mask: 0x" << std::uppercase << std::hex << t.bitmask << std::dec
       << std::nouppercase;
  if (t.enumValues) {
    os << "\n  enumeration: { ";
    // The list is ended by a null pointer; there is no count.
    for (const char *const *v = t.enumValues; *v; ++v)
      os << (v == t.enumValues ? "" : ", ") << *v;
    os << " }";
  }
}

} // namespace

std::string LDIF_Exception::dump() const {
  std::ostringstream os;
  os << "[" << srcFile << ":" << srcLine;
  if (!msg.empty())
    os << "]\nmsg     " << msg;
  if (sysErrno != 0) {
    char buf[256];
    // This is the GNU form of strerror_r, whose result may point to a fixed text instead of buf,
    // so the result is printed and not buf.
    const char *text = strerror_r(sysErrno, buf, sizeof buf);
    os << "\nerrno " << sysErrno << ": " << text;
  }
  os << "\nldapErr " << ldapErr << ": " << cfg_err2string(ldapErr);
  // With codes such as 32 and 32 the second line would repeat the first, so it is left out.
  if (extErr > 0 && extErr != ldapErr)
    os << "\nextErr " << extErr << ": " << cfg_err2string(extErr);
  if (!cfgFile.empty()) {
    if (cfgLine == 0)
      os << "\nConfig file: ";
    else
      os << "\nLine " << cfgLine << " of ";
    os << cfgFile;
  }
  if (!entryDn.empty())
    os << "\nentry dn: " << entryDn;
  if (!attrName.empty())
    os << "\nattribute: " << attrName;
  if (!attrValue.empty())
    os << "\nvalue: " << attrValue;
  if (attrType)
    dumpConstraints(os, *attrType);
  os << "\n";
  if (showStack && cause)
    os << "\n" << cause->dump();
  return os.str();
}

std::ostream &operator<<(std::ostream &os, const LDIF_Exception &e) { return os << e.str(); }
