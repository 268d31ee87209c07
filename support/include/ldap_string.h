// ldap_string.h - Ldap::String, a small owning string class, and its
// exceptions.
//
// The text is NUL-terminated in a zero-filled buffer of at least length + 1
// bytes; an empty string may have no buffer at all and behaves exactly like
// one with an empty buffer (c_str() is then ""). Growing appends reallocate
// to exactly the new length + 1. Allocation failures throw Ldap::bad_alloc
// and leave the string as it was; only operator[] and substr throw
// Ldap::out_of_range, every other operation ignores bad positions.
// Number appends are formatted with wev_asprintf. Not synchronised.
#ifndef WEV_SUPPORT_LDAP_STRING_H
#define WEV_SUPPORT_LDAP_STRING_H

#include <stdint.h>

#include "wev_export.h"

namespace Ldap {

class WEV_EXPORT string_exception {
public:
  virtual ~string_exception();
};

class WEV_EXPORT out_of_range : public string_exception {
public:
  explicit out_of_range(uint32_t position) : position_(position) {}
  ~out_of_range() override;
  uint32_t position() const { return position_; }

private:
  uint32_t position_;
};

class WEV_EXPORT bad_alloc : public string_exception {
public:
  ~bad_alloc() override;
};

class WEV_EXPORT String {
public:
  // "Not found" result of find and rfind.
  uint32_t npos;

  String();
  String(const char *text);
  String(const String &other);
  virtual ~String();

  // Releases the buffer (the string becomes empty).
  void _cleanUp();
  // Fill an object that holds no buffer; a null text changes nothing.
  void _copy(const String &other);
  void _copy(const char *text);

  unsigned length() const { return length_; }
  unsigned size() const { return length_; }
  const char *c_str() const { return data_ ? data_ : ""; }
  // Character i for i <= length (i == length is the terminating NUL).
  char &operator[](unsigned i);

  String &operator=(const String &other);
  String &operator=(const char *text);
  String &operator=(char c);
  String &operator=(int n);

  String &operator+=(const String &other);
  String &operator+=(const char *text);
  String &operator+=(char c);
  String &operator+=(int n);
  String &operator+=(long n);

  // These append to this string and return it, exactly like +=.
  String &operator+(const String &other);
  String &operator+(const char *text);
  String &operator+(char c);
  String &operator+(int n);

  String &operator<<(const char *text);
  String &operator<<(char c);
  String &operator<<(int n);
  String &operator<<(long n);

  bool operator==(const String &other) const;
  bool operator==(const char *text) const;
  bool operator!=(const String &other) const;
  bool operator!=(const char *text) const;
  bool operator<(const String &other) const;
  bool operator<(const char *text) const;
  bool operator>(const String &other) const;
  bool operator>(const char *text) const;
  bool operator<=(const String &other) const;
  bool operator<=(const char *text) const;
  bool operator>=(const String &other) const;
  bool operator>=(const char *text) const;

  String &insert(unsigned pos, const String &s);
  String &erase(unsigned pos, unsigned n);
  // Replaces up to n characters at pos by s (when 1 <= n <= length and
  // pos <= length; otherwise nothing changes).
  String &replace(unsigned pos, unsigned n, const String &s);
  unsigned find(const String &s, unsigned pos) const;
  unsigned rfind(const String &s, unsigned pos) const;
  String substr(unsigned pos, unsigned n) const;

private:
  WEV_LOCAL void appendBytes(const char *text, unsigned n);
  WEV_LOCAL void takeFormatted(char *text, int len);
  WEV_LOCAL int compare(const char *text) const;

  char *data_;
  uint32_t length_;
  // What operator[] designates on an empty string without a buffer.
  char emptySlot_;
};

} // namespace Ldap

#endif
