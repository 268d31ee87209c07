// string_ops.cpp - Ldap::String: comparison, editing and searching.
//
// Comparisons treat a null or empty text as the empty string, which orders
// before every other; other texts compare byte-wise. Editing and searching
// never throw for bad positions (they change nothing or return npos);
// substr alone reports them with Ldap::out_of_range.
#include "support/include/ldap_string.h"

#include <stdlib.h>
#include <string.h>

namespace Ldap {

// Each comparison operator reduces to the sign of this result. String operands arrive through
// c_str(), so they are never null here, and a text is compared only up to its first NUL.
int String::compare(const char *text) const {
  bool selfEmpty = length_ == 0;
  bool otherEmpty = !text || !*text;
  // Empties are settled before strcmp because data_ may be null when length_ is 0.
  if (selfEmpty || otherEmpty)
    return selfEmpty == otherEmpty ? 0 : (selfEmpty ? -1 : 1);
  return strcmp(data_, text);
}

bool String::operator==(const String &o) const { return compare(o.c_str()) == 0; }
bool String::operator==(const char *t) const { return compare(t) == 0; }
bool String::operator!=(const String &o) const { return compare(o.c_str()) != 0; }
bool String::operator!=(const char *t) const { return compare(t) != 0; }
bool String::operator<(const String &o) const { return compare(o.c_str()) < 0; }
bool String::operator<(const char *t) const { return compare(t) < 0; }
bool String::operator>(const String &o) const { return compare(o.c_str()) > 0; }
bool String::operator>(const char *t) const { return compare(t) > 0; }
bool String::operator<=(const String &o) const { return compare(o.c_str()) <= 0; }
bool String::operator<=(const char *t) const { return compare(t) <= 0; }
bool String::operator>=(const String &o) const { return compare(o.c_str()) >= 0; }
bool String::operator>=(const char *t) const { return compare(t) >= 0; }

namespace {
// The first `keep` bytes of `a`, then `s`, then `a` from `resume` on, in a
// new zero-filled buffer.
char *spliced(const char *a, uint32_t aLen, uint32_t keep, const char *s, uint32_t sLen,
              uint32_t resume, uint32_t *newLength) {
  // Summed in 64 bits so that the limit check sees the true total, not a wrapped one.
  uint64_t total = static_cast<uint64_t>(keep) + sLen + (aLen - resume);
  if (total > 0xFFFFFFFEu)
    throw bad_alloc();
  // The extra zeroed byte becomes the terminator; the copies below don't write one.
  char *p = static_cast<char *>(calloc(static_cast<size_t>(total) + 1, 1));
  if (!p)
    throw bad_alloc();
  memcpy(p, a, keep);
  memcpy(p + keep, s, sLen);
  memcpy(p + keep + sLen, a + resume, aLen - resume);
  *newLength = static_cast<uint32_t>(total);
  return p;
}
} // namespace

String &String::insert(unsigned pos, const String &s) {
  if (pos <= length_ && s.length_ > 0) {
    uint32_t n;
    // Passing pos as both keep and resume drops nothing: "XY" at 2 in "abcd" gives "abXYcd", and
    // pos == length_ appends. The old buffer is freed only afterwards, so s may be this same
    // string.
    char *p = spliced(c_str(), length_, pos, s.data_, s.length_, pos, &n);
    free(data_);
    data_ = p;
    length_ = n;
  }
  return *this;
}

String &String::erase(unsigned pos, unsigned n) {
  if (length_ == 0 || pos > length_ || n == 0 || n > length_)
    return *this;
  // Clamps to the tail without computing pos + n, which could wrap: pos 4, n 5 on "abcdef" removes
  // 2 characters.
  uint32_t k = n < length_ - pos ? n : length_ - pos;
  memmove(data_ + pos, data_ + pos + k, length_ - pos - k);
  // Clears the vacated tail, which also terminates the shortened text; the buffer keeps its size.
  memset(data_ + length_ - k, 0, k);
  length_ -= k;
  return *this;
}

String &String::replace(unsigned pos, unsigned n, const String &s) {
  if (length_ == 0 || pos > length_ || n < 1 || n > length_)
    return *this;
  // With pos == length_, k is 0 and s is appended; an empty s just deletes k characters.
  uint32_t k = n < length_ - pos ? n : length_ - pos;
  uint32_t newLength;
  char *p = spliced(data_, length_, pos, s.c_str(), s.length_, pos + k, &newLength);
  free(data_);
  data_ = p;
  length_ = newLength;
  return *this;
}

unsigned String::find(const String &s, unsigned pos) const {
  if (length_ == 0 || pos >= length_ || s.length_ == 0 || s.length_ > length_)
    return npos;
  for (uint32_t i = pos; i + s.length_ <= length_; ++i)
    if (memcmp(data_ + i, s.data_, s.length_) == 0)
      return i;
  return npos;
}

unsigned String::rfind(const String &s, unsigned pos) const {
  if (length_ == 0 || pos > length_ || s.length_ == 0 || pos < s.length_)
    return npos;
  // pos is the exclusive end of the search, so a match must finish at or before it. For "abc" in
  // "abcabc", pos 6 finds 3 but pos 5 finds 0. Decrementing inside the test lets the unsigned
  // index reach 0 without wrapping into the body.
  for (uint32_t i = pos - s.length_ + 1; i-- > 0;)
    if (memcmp(data_ + i, s.data_, s.length_) == 0)
      return i;
  return npos;
}

String String::substr(unsigned pos, unsigned n) const {
  // A zero n throws too, even at a valid pos, whereas pos == length_ with a nonzero n returns an
  // empty string.
  if (pos > length_ || n == 0)
    throw out_of_range(pos);
  String r;
  uint32_t k = n < length_ - pos ? n : length_ - pos;
  if (k > 0)
    r.appendBytes(data_ + pos, k);
  return r;
}

} // namespace Ldap
