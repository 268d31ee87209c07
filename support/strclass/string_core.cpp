// string_core.cpp - Ldap::String: construction, assignment, appending and
// access, and the string exceptions.
//
// Buffers are allocated zero-filled with malloc's family (number texts come
// from wev_asprintf and are adopted as they are). Every operation builds or
// grows its new buffer before it lets go of the old one, so a failure
// throws Ldap::bad_alloc with the string unchanged.
#include "support/include/ldap_string.h"

#include <stdlib.h>
#include <string.h>

#include "support/include/strfmt.h"

namespace Ldap {

namespace {
constexpr uint32_t kNpos = 0x7FFFFFFF;
constexpr uint32_t kMaxLength = 0xFFFFFFFEu;

// A zero-filled copy of n bytes of text, terminated.
char *copyOf(const char *text, uint32_t n) {
  char *p = static_cast<char *>(calloc(static_cast<size_t>(n) + 1, 1));
  if (!p)
    throw bad_alloc();
  memcpy(p, text, n);
  return p;
}
} // namespace

string_exception::~string_exception() = default;
out_of_range::~out_of_range() = default;
bad_alloc::~bad_alloc() = default;

String::String() : npos(kNpos), data_(nullptr), length_(0), emptySlot_(0) {}

String::String(const char *text) : String() { _copy(text); }

String::String(const String &other) : String() { _copy(other); }

String::~String() { free(data_); }

void String::_cleanUp() {
  free(data_);
  data_ = nullptr;
  length_ = 0;
}

void String::_copy(const String &other) {
  if (other.length_ == 0)
    return;
  data_ = copyOf(other.data_, other.length_);
  length_ = other.length_;
}

void String::_copy(const char *text) {
  if (!text || !*text)
    return;
  size_t n = strlen(text);
  if (n > kMaxLength)
    throw bad_alloc();
  data_ = copyOf(text, static_cast<uint32_t>(n));
  length_ = static_cast<uint32_t>(n);
}

char &String::operator[](unsigned i) {
  if (i > length_)
    throw out_of_range(i);
  if (!data_) {
    emptySlot_ = '\0';
    return emptySlot_;
  }
  return data_[i];
}

String &String::operator=(const String &other) {
  if (this != &other) {
    String copy(other);
    _cleanUp();
    data_ = copy.data_;
    length_ = copy.length_;
    copy.data_ = nullptr;
    copy.length_ = 0;
  }
  return *this;
}

String &String::operator=(const char *text) {
  if (text) {
    String copy(text);
    _cleanUp();
    data_ = copy.data_;
    length_ = copy.length_;
    copy.data_ = nullptr;
    copy.length_ = 0;
  }
  return *this;
}

String &String::operator=(char c) {
  char *p = copyOf(&c, 1);
  _cleanUp();
  data_ = p;
  length_ = 1;
  return *this;
}

String &String::operator=(int n) {
  char *text = nullptr;
  int len = wev_asprintf(&text, "%d", n);
  takeFormatted(text, len);
  return *this;
}

void String::appendBytes(const char *text, unsigned n) {
  if (n == 0)
    return;
  if (n > kMaxLength - length_)
    throw bad_alloc();
  uint32_t newLength = length_ + n;
  // The text may be part of this string's own buffer, which may move.
  uintptr_t at = reinterpret_cast<uintptr_t>(text), base = reinterpret_cast<uintptr_t>(data_);
  bool own = data_ && at >= base && at <= base + length_;
  char *p = static_cast<char *>(realloc(data_, static_cast<size_t>(newLength) + 1));
  if (!p)
    throw bad_alloc();
  if (own)
    text = p + (at - base);
  memset(p + length_ + n, 0, 1);
  memmove(p + length_, text, n);
  data_ = p;
  length_ = newLength;
}

void String::takeFormatted(char *text, int len) {
  if (!text || len < 0) {
    free(text);
    throw bad_alloc();
  }
  free(data_);
  data_ = text;
  length_ = static_cast<uint32_t>(len);
}

String &String::operator+=(const String &other) {
  // Appending a string to itself is defined to change nothing.
  if (this != &other)
    appendBytes(other.data_, other.length_);
  return *this;
}

String &String::operator+=(const char *text) {
  if (text) {
    size_t n = strlen(text);
    if (n > kMaxLength)
      throw bad_alloc();
    appendBytes(text, static_cast<unsigned>(n));
  }
  return *this;
}

String &String::operator+=(char c) {
  appendBytes(&c, 1);
  return *this;
}

String &String::operator+=(int n) {
  char *text = nullptr;
  int len = length_ ? wev_asprintf(&text, "%s%d", c_str(), n) : wev_asprintf(&text, "%d", n);
  takeFormatted(text, len);
  return *this;
}

String &String::operator+=(long n) {
  char *text = nullptr;
  int len = length_ ? wev_asprintf(&text, "%s%ld", c_str(), n) : wev_asprintf(&text, "%ld", n);
  takeFormatted(text, len);
  return *this;
}

String &String::operator+(const String &other) { return *this += other; }
String &String::operator+(const char *text) { return *this += text; }
String &String::operator+(char c) { return *this += c; }
String &String::operator+(int n) { return *this += n; }

String &String::operator<<(const char *text) { return *this += text; }
String &String::operator<<(char c) { return *this += c; }
String &String::operator<<(int n) { return *this += n; }
String &String::operator<<(long n) { return *this += n; }

} // namespace Ldap
