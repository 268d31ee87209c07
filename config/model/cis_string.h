// cis_string.h - cisString, the narrow string of the configuration library
// that compares without regard to letter case (strcasecmp order, as C
// strings: the comparison ends at the first zero byte). Attribute names,
// DN types and values, and filter attributes are cisStrings, so ordered
// containers keyed by them are case-insensitive too.
//
// It is a std::string with every operation of the base; the comparisons
// and the wide-text append are virtual (the RDN value class adds to them),
// the destructor is not: never delete one through a base pointer.
#ifndef CONFIG_MODEL_CIS_STRING_H
#define CONFIG_MODEL_CIS_STRING_H

#include <string>

class cisString : public std::string {
public:
  cisString() = default;
  cisString(const cisString &) = default;
  cisString(const char *text) : std::string(text) {}
  cisString(const std::string &text) : std::string(text) {}
  cisString &operator=(const cisString &) = default;

  using std::string::append;
  using std::string::compare;

  // Appends n wide characters of w from pos (fewer when w ends sooner),
  // converted under the current locale; a failed conversion raises 163 and
  // leaves the string unchanged.
  virtual cisString &append(const std::wstring &w, size_t pos, size_t n);

  virtual int compare(const char *s) const;
  virtual int compare(const std::string &s) const;
  virtual int compare(const cisString &s) const;

  virtual bool operator==(const char *s) const { return compare(s) == 0; }
  virtual bool operator==(const std::string &s) const { return compare(s) == 0; }
  virtual bool operator==(const cisString &s) const { return compare(s) == 0; }
  virtual bool operator<(const char *s) const { return compare(s) < 0; }
  virtual bool operator<(const std::string &s) const { return compare(s) < 0; }
  virtual bool operator<(const cisString &s) const { return compare(s) < 0; }
  virtual bool operator>(const char *s) const { return compare(s) > 0; }
  virtual bool operator>(const std::string &s) const { return compare(s) > 0; }
  virtual bool operator>(const cisString &s) const { return compare(s) > 0; }
  virtual bool operator!=(const char *s) const { return compare(s) != 0; }
  virtual bool operator!=(const std::string &s) const { return compare(s) != 0; }
  virtual bool operator!=(const cisString &s) const { return compare(s) != 0; }
  virtual bool operator<=(const char *s) const { return compare(s) <= 0; }
  virtual bool operator<=(const std::string &s) const { return compare(s) <= 0; }
  virtual bool operator<=(const cisString &s) const { return compare(s) <= 0; }
  virtual bool operator>=(const char *s) const { return compare(s) >= 0; }
  virtual bool operator>=(const std::string &s) const { return compare(s) >= 0; }
  virtual bool operator>=(const cisString &s) const { return compare(s) >= 0; }
};

#endif
