// ldif_exception.h - the one exception class of the configuration library.
//
// An LDIF_Exception carries the LDAP result code a C entry point returns,
// a finer configuration code, and whatever the raiser knew about the place
// of the failure (file and line, entry, attribute, value, attribute type,
// system error). A layer that wants to add its own location re-raises a
// new exception built on the caught one; the caught one becomes its cause,
// so the chain holds one link per re-raise. Exceptions never cross the C
// interface: the entry points catch them and keep a copy on the handle.
#ifndef CONFIG_MODEL_LDIF_EXCEPTION_H
#define CONFIG_MODEL_LDIF_EXCEPTION_H

#include <atomic>
#include <exception>
#include <memory>
#include <ostream>
#include <string>

struct _AttrType;

class LDIF_Exception : public std::exception {
public:
  LDIF_Exception(const char *srcFile, int srcLine, int ldapErr, int extErr, const std::string &msg);
  // Re-raise: the cause's message, codes and details, this location, and a
  // deep copy of the cause.
  LDIF_Exception(const char *srcFile, int srcLine, const LDIF_Exception &cause);
  LDIF_Exception(const LDIF_Exception &other);
  LDIF_Exception &operator=(const LDIF_Exception &other);
  ~LDIF_Exception() override;

  const char *what() const noexcept override;
  virtual std::string dump() const;
  virtual std::string str() const;
  virtual std::string fileStr() const;
  virtual std::string errStr() const;
  virtual std::string msgStr() const;

  std::string srcFile;
  int srcLine = 0;
  std::string msg;
  int ldapErr = 0;
  int extErr = 0;
  int sysErrno = 0;
  std::string cfgFile;
  int cfgLine = 0;
  std::string entryDn;
  std::string attrName;
  std::string attrValue;
  const _AttrType *attrType = nullptr; // registry record, not owned
  std::unique_ptr<LDIF_Exception> cause;

  // Process-wide report switches (options 1002 and 1003 of any handle).
  // Any thread may set them while others report; atomic, so that this is
  // no data race, but with no order beyond that.
  static std::atomic<bool> showSource;
  static std::atomic<bool> showStack;
};

std::ostream &operator<<(std::ostream &os, const LDIF_Exception &e);

// Raising with the current source location.
#define LDIF_RAISE(ldap, ext, text) LDIF_Exception(__FILE__, __LINE__, (ldap), (ext), (text))
#define LDIF_REWRAP(cause) LDIF_Exception(__FILE__, __LINE__, (cause))

#endif
