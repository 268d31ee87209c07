// ldif_dn.h - distinguished names of the configuration file.
//
// An LDIF_DN is a sequence of RDNs stored root first (element 0 is the RDN
// written last); an RDN is a set of type-value pairs kept sorted, with no
// two equal; types and values compare without regard to letter case. The
// text form follows the LDAP string form of DNs (special characters, "\"
// escapes, "#" hex values, quoted values). The normal form writes RDNs leaf
// first joined by ", " and pairs joined by " + ".
//
// The parsing constructors take their text by modifiable reference, read
// their item from its front and leave what follows, less leading blanks.
// Every failure is an LDIF_Exception with LDAP code 34 (codes 1011-1014)
// or 80 (code 1000); each parsing level re-raises with its own place.
//
// The classes are values with virtual comparisons but no virtual
// destructor; they are final, so none is ever destroyed through a base.
//
// Ordering: equality when compare() is 0; less-than when compare() is
// positive (an ancestor sorts before its descendants). This is the opposite
// sign from cisString's.
#ifndef CONFIG_MODEL_LDIF_DN_H
#define CONFIG_MODEL_LDIF_DN_H

#include "config/model/cis_string.h"

#include <ostream>
#include <string>
#include <utility>
#include <vector>

class LDIF_RDN_attribute final : public cisString {
public:
  LDIF_RDN_attribute() = default;
  explicit LDIF_RDN_attribute(cisString &text); // parses the type from the front
  std::string str() const { return *this; }
};

class LDIF_RDN_value final : public cisString {
public:
  enum Form { hexForm = 0, quotedForm = 1, plainForm = 2 };
  LDIF_RDN_value() = default;
  explicit LDIF_RDN_value(cisString &text); // parses the value from the front
  virtual std::string str() const;
  int form = quotedForm;
};

// Derives the six comparison operators of a class from its compare(), with
// the ordering of this file (less-than when compare() is positive).
#define LDIF_DN_ORDER_OPERATORS(T)                                                                 \
  virtual bool operator==(const T &o) const { return compare(o) == 0; }                            \
  virtual bool operator<(const T &o) const { return compare(o) > 0; }                              \
  virtual bool operator>(const T &o) const { return compare(o) < 0; }                              \
  virtual bool operator!=(const T &o) const { return compare(o) != 0; }                            \
  virtual bool operator<=(const T &o) const { return compare(o) >= 0; }                            \
  virtual bool operator>=(const T &o) const { return compare(o) <= 0; }

class LDIF_RDN_pair final : public std::pair<LDIF_RDN_attribute, LDIF_RDN_value> {
public:
  LDIF_RDN_pair() = default;
  explicit LDIF_RDN_pair(cisString &text);
  virtual int compare(const LDIF_RDN_pair &o) const;
  virtual std::string str() const;
  LDIF_DN_ORDER_OPERATORS(LDIF_RDN_pair)
};

class LDIF_RDN final {
public:
  LDIF_RDN() = default;
  explicit LDIF_RDN(cisString &text);
  virtual LDIF_RDN &operator+=(const LDIF_RDN_pair &pair);
  // Adds every pair, as += one by one would, in n log n.
  void addAll(std::vector<LDIF_RDN_pair> more);
  virtual std::string str() const;
  virtual int compare(const LDIF_RDN &o) const;
  LDIF_DN_ORDER_OPERATORS(LDIF_RDN)

  std::vector<LDIF_RDN_pair> pairs; // ascending by compare(), no two equal
};

class LDIF_DN final {
public:
  LDIF_DN() = default;
  explicit LDIF_DN(const cisString &text);
  virtual LDIF_DN &operator=(const cisString &text);
  LDIF_DN(const LDIF_DN &) = default;
  LDIF_DN &operator=(const LDIF_DN &) = default;
  virtual LDIF_DN &operator+=(const LDIF_RDN &leaf);
  virtual LDIF_DN intersection(const LDIF_DN &other) const;
  virtual LDIF_DN &operator-=(const LDIF_DN &ancestor);
  virtual std::string str() const;
  virtual int compare(const LDIF_DN &o) const;
  LDIF_DN_ORDER_OPERATORS(LDIF_DN)

  bool empty() const { return rdns.empty(); }
  std::vector<LDIF_RDN> rdns; // root first
};

#undef LDIF_DN_ORDER_OPERATORS

// The RDNs of a DN text, root first; raises as the parsers do.
std::vector<LDIF_RDN> parseDnText(const std::string &text);

std::ostream &operator<<(std::ostream &os, const LDIF_RDN_pair &p);
std::ostream &operator<<(std::ostream &os, const LDIF_RDN &r);
std::ostream &operator<<(std::ostream &os, const LDIF_DN &d);

#endif
