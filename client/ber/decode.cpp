// decode.cpp - the general BER decoder's primitives.
//
// Every reader works between ptr and end and checks each octet it takes:
// a tag or length cut short, a length of more than four octets, or a length
// that runs past the data fails with LBER_DEFAULT, so no reader goes past
// its input. Allocations are made only for contents already present in the
// buffer. A failed decoder leaves ptr where it stopped and frees what it
// allocated.
#include "client/ber/ber_internal.h"

#include <cstdlib>
#include <cstring>

using namespace dirclient::ber;

namespace {

// Bytes not yet read. A ptr at or past end gives 0 rather than a negative difference turned into a
// huge size_t.
inline size_t left(const BerElement *ber) {
  return ber->ptr < ber->end ? static_cast<size_t>(ber->end - ber->ptr) : 0;
}

// Reads the length octets at ptr; false when they are cut short or longer
// than four octets. The indefinite form (0x80) reads as length 0.
bool readLength(BerElement *ber, ber_len_t *len) {
  if (left(ber) < 1)
    return false;
  unsigned char first = static_cast<unsigned char>(*ber->ptr++);
  // Short form: the octet itself is the length, 0 to 127.
  if (first < 0x80) {
    *len = first;
    return true;
  }
  // Long form: the low seven bits count the length octets that follow, highest first. 82 01 2C
  // gives n = 2 and v = 0x012C = 300. All n octets are checked for at once, so the loop can read
  // without testing.
  unsigned n = first & 0x7F;
  if (n > 4 || left(ber) < n)
    return false;
  ber_len_t v = 0;
  for (unsigned i = 0; i < n; ++i)
    v = (v << 8) | static_cast<unsigned char>(*ber->ptr++);
  *len = v;
  return true;
}

} // namespace

namespace dirclient::ber {

// Reads contents of an OCTET STRING into a new zero-terminated buffer.
ber_tag_t getContentsWith(BerElement *ber, SkipTagFn skip, char **out, ber_len_t *outLen) {
  *out = nullptr;
  ber_len_t len;
  // ber_skip_tag refuses a length that runs past the data, so with it the copy below stays inside
  // the buffer and the allocation is no larger than what was received, plus one.
  ber_tag_t tag = skip(ber, &len);
  if (tag == LBER_DEFAULT)
    return LBER_DEFAULT;
  // The sum is done in size_t. An empty string still gets one byte for its zero, so success yields
  // a non-null pointer.
  char *p = static_cast<char *>(std::malloc(static_cast<size_t>(len) + 1));
  if (!p)
    return LBER_DEFAULT;
  if (len)
    std::memcpy(p, ber->ptr, len);
  p[len] = '\0';
  ber->ptr += len;
  *out = p;
  *outLen = len;
  return tag;
}

// On success the caller owns *text; on failure it is null. A translation may change the length,
// but the caller gets no length here and has to rely on the terminating zero.
ber_tag_t getStringaWith(BerElement *ber, SkipTagFn skip, char **text, bool translate) {
  ber_len_t len;
  ber_tag_t tag = getContentsWith(ber, skip, text, &len);
  if (tag == LBER_DEFAULT)
    return LBER_DEFAULT;
  if (translate && len && translateIn(ber, text, &len) != 0) {
    std::free(*text);
    *text = nullptr;
    return LBER_DEFAULT;
  }
  return tag;
}

// Allocates the berval before reading, so running out of memory at that point leaves ptr unmoved.
// On failure both parts are freed and *bv stays null.
ber_tag_t getStringalWith(BerElement *ber, SkipTagFn skip, struct berval **bv, bool translate) {
  *bv = nullptr;
  auto *v = ber_alloc_berval();
  if (!v)
    return LBER_DEFAULT;
  ber_len_t len = 0;
  char *text = nullptr;
  ber_tag_t tag = getContentsWith(ber, skip, &text, &len);
  if (tag != LBER_DEFAULT && translate && len && translateIn(ber, &text, &len) != 0) {
    std::free(text);
    tag = LBER_DEFAULT;
  }
  if (tag == LBER_DEFAULT) {
    std::free(v);
    return LBER_DEFAULT;
  }
  v->bv_val = text;
  v->bv_len = len;
  *bv = v;
  return tag;
}

// On entry *size is the capacity of buf including the terminating zero, on success the text length
// without it. Untranslated contents are copied directly; translated ones take a detour through a
// new buffer, because their final length is not known before.
ber_tag_t getStringbWith(BerElement *ber, SkipTagFn skip, char *buf, ber_len_t *size, bool translate) {
  ber_len_t len;
  char *save = ber->ptr;
  ber_tag_t tag = skip(ber, &len);
  if (tag == LBER_DEFAULT)
    return LBER_DEFAULT;
  if (!translate || len == 0) {
    // Zero is tested first because *size - 1 would wrap around. A buffer of 8 takes at most 7
    // bytes of text.
    if (*size == 0 || len > *size - 1)
      return LBER_DEFAULT;
    if (len)
      std::memcpy(buf, ber->ptr, len);
    buf[len] = '\0';
    ber->ptr += len;
    *size = len;
    return tag;
  }
  // Back to the tag, since getStringaWith reads the whole element again from its start.
  ber->ptr = save;
  char *text = nullptr;
  if (getStringaWith(ber, skip, &text, true) == LBER_DEFAULT)
    return LBER_DEFAULT;
  size_t tlen = std::strlen(text);
  if (*size == 0 || tlen > *size - 1) {
    std::free(text);
    return LBER_DEFAULT;
  }
  std::memcpy(buf, text, tlen + 1);
  std::free(text);
  *size = static_cast<ber_len_t>(tlen);
  return tag;
}

ber_tag_t getIntWith(BerElement *ber, SkipTagFn skip, long *num) {
  ber_len_t len;
  ber_tag_t tag = skip(ber, &len);
  if (tag == LBER_DEFAULT || len > 4)
    return LBER_DEFAULT;
  uint32_t v = 0;
  // Sign extension: when the top bit of the first octet is set, v starts with all bits set. FF 7F
  // gives 0xFFFFFF7F, that is -129, while 00 80 starts from 0 and gives 128. Empty contents read
  // as 0.
  if (len && (static_cast<unsigned char>(*ber->ptr) & 0x80))
    v = 0xFFFFFFFFu;
  for (ber_len_t i = 0; i < len; ++i)
    v = (v << 8) | static_cast<unsigned char>(*ber->ptr++);
  *num = static_cast<int32_t>(v);
  return tag;
}

ber_tag_t getBitstringaWith(BerElement *ber, SkipTagFn skip, char **bytes, ber_len_t *bits) {
  *bytes = nullptr;
  ber_len_t len;
  ber_tag_t tag = skip(ber, &len);
  if (tag == LBER_DEFAULT || len == 0)
    return LBER_DEFAULT;
  // The first content octet tells how many bits at the end of the last octet do not count, so it
  // can be 7 at most, and it must be 0 when no octets follow.
  unsigned unused = static_cast<unsigned char>(*ber->ptr);
  ber_len_t n = len - 1;
  if (unused > 7 || (n == 0 && unused != 0))
    return LBER_DEFAULT;
  // An empty bit string still gets a buffer, because malloc(0) may return null and would look like
  // a failure. For a length of 3 with 4 unused bits, n is 2 and *bits becomes 12.
  char *p = static_cast<char *>(std::malloc(n ? n : 1));
  if (!p)
    return LBER_DEFAULT;
  ber->ptr++;
  if (n)
    std::memcpy(p, ber->ptr, n);
  ber->ptr += n;
  *bytes = p;
  *bits = 8 * n - unused;
  return tag;
}

// ptr is put back after a failure as well, so a caller can peek and then choose the right reader.
ber_tag_t peekTagWith(BerElement *ber, SkipTagFn skip, ber_len_t *len) {
  char *save = ber->ptr;
  ber_tag_t tag = skip(ber, len);
  ber->ptr = save;
  return tag;
}

int skipElementWith(BerElement *ber, SkipTagFn skip) {
  ber_len_t len;
  if (skip(ber, &len) == LBER_DEFAULT)
    return -1;
  size_t n = left(ber);
  // ber_skip_tag already refuses a length beyond the data; the limit matters for a tag reader that
  // lets one through.
  ber->ptr += len < n ? len : n;
  return 0;
}

ber_tag_t getNullWith(BerElement *ber, SkipTagFn skip) {
  ber_len_t len;
  ber_tag_t tag = skip(ber, &len);
  if (tag == LBER_DEFAULT || len != 0)
    return LBER_DEFAULT;
  return tag;
}

} // namespace dirclient::ber

extern "C" {

// Low five bits all set mean that more tag octets follow, as long as their top bit is set. The
// octets are packed as they are, highest first: 30 gives 0x30, and 1F 81 05 gives 0x1F8105. A tag
// of more than four octets fails.
ber_tag_t ber_get_tag(BerElement *ber) {
  if (left(ber) < 1)
    return LBER_DEFAULT;
  unsigned char c = static_cast<unsigned char>(*ber->ptr++);
  ber_tag_t tag = c;
  if ((c & 0x1F) != 0x1F)
    return tag;
  for (int n = 1;; ++n) {
    if (n >= 4 || left(ber) < 1)
      return LBER_DEFAULT;
    c = static_cast<unsigned char>(*ber->ptr++);
    tag = (tag << 8) | c;
    if (!(c & 0x80))
      return tag;
  }
}

// On success ptr stands at the first content octet. *len is stored before it is compared with the
// data left, so a caller can see the announced length even when that test fails.
ber_tag_t ber_skip_tag(BerElement *ber, ber_len_t *len) {
  ber_tag_t tag = ber_get_tag(ber);
  if (tag == LBER_DEFAULT)
    return LBER_DEFAULT;
  ber_len_t l = 0;
  if (!readLength(ber, &l))
    return LBER_DEFAULT;
  *len = l;
  if (l > left(ber))
    return LBER_DEFAULT;
  return tag;
}

ber_tag_t ber_peek_tag(BerElement *ber, ber_len_t *len) {
  return peekTagWith(ber, ber_skip_tag, len);
}

ber_tag_t ber_get_int(BerElement *ber, long *num) { return getIntWith(ber, ber_skip_tag, num); }

// Returns the integer as read: an octet of FF gives -1, so compare the value with 0, not with 1.
// After a failure *value is 0.
ber_tag_t ber_get_boolean(BerElement *ber, int *value) {
  long v = 0;
  ber_tag_t tag = ber_get_int(ber, &v);
  *value = static_cast<int>(v);
  return tag;
}

ber_tag_t ber_get_null(BerElement *ber) { return getNullWith(ber, ber_skip_tag); }

// The plain names translate when the element's protocol version calls for it; the names ending in
// _w pass false and deliver the bytes unchanged.
ber_tag_t ber_get_stringb(BerElement *ber, char *buf, ber_len_t *len) {
  return getStringbWith(ber, ber_skip_tag, buf, len, utf8Rule(ber));
}
ber_tag_t ber_get_stringb_w(BerElement *ber, char *buf, ber_len_t *len) {
  return getStringbWith(ber, ber_skip_tag, buf, len, false);
}
ber_tag_t ber_get_stringa(BerElement *ber, char **text) {
  return getStringaWith(ber, ber_skip_tag, text, utf8Rule(ber));
}
ber_tag_t ber_get_stringa_w(BerElement *ber, char **text) {
  return getStringaWith(ber, ber_skip_tag, text, false);
}
ber_tag_t ber_get_stringal(BerElement *ber, struct berval **bv) {
  return getStringalWith(ber, ber_skip_tag, bv, utf8Rule(ber));
}
ber_tag_t ber_get_stringal_w(BerElement *ber, struct berval **bv) {
  return getStringalWith(ber, ber_skip_tag, bv, false);
}

ber_tag_t ber_get_bitstringa(BerElement *ber, char **bytes, ber_len_t *bits) {
  return getBitstringaWith(ber, ber_skip_tag, bytes, bits);
}

// Enters a set or sequence and peeks at its first element, whose length replaces the container's
// in *len. An empty container also returns LBER_DEFAULT, but with *last set, while a bad header
// leaves *last null.
ber_tag_t ber_first_element(BerElement *ber, ber_len_t *len, char **last) {
  *last = nullptr;
  if (ber_skip_tag(ber, len) == LBER_DEFAULT)
    return LBER_DEFAULT;
  *last = ber->ptr + *len;
  if (*last == ber->ptr)
    return LBER_DEFAULT;
  return ber_peek_tag(ber, len);
}

// Pass the last pointer from ber_first_element. The caller must have read or skipped the current
// element before, since peeking does not move ptr and would report the same element again.
ber_tag_t ber_next_element(BerElement *ber, ber_len_t *len, const char *last) {
  if (ber->ptr >= last)
    return LBER_DEFAULT;
  return ber_peek_tag(ber, len);
}

// Copies raw bytes without looking at tags. It may deliver fewer than asked for, and returns 0 at
// the end of the data.
ber_len_t ber_read(BerElement *ber, char *buf, ber_len_t len) {
  size_t n = left(ber);
  if (len < n)
    n = len;
  if (n)
    std::memcpy(buf, ber->ptr, n);
  ber->ptr += n;
  return static_cast<ber_len_t>(n);
}

int ber_skip_element(BerElement *ber) { return skipElementWith(ber, ber_skip_tag); }

} // extern "C"
