// fast_decode.cpp - the fast decoder's primitives.
//
// Tags are single octets (a multi-octet tag fails); lengths of up to four
// octets. Like the general decoder, every reader checks the bytes left, and
// a length that runs past the data fails. Alias strings point into the
// element's buffer: each new alias zero-terminates the previous one (whose
// end is remembered in aliasend), and fber_terminate_string ends the last.
// Terminating writes over the byte after an alias, which belongs to an
// element already read; a walk over the same buffer again must use the
// copying readers.
#include "client/ber/ber_internal.h"

#include <cstdlib>
#include <cstring>

using namespace dirclient::ber;

namespace {

// Decodes elements by moving ptr towards end. The typed readers hand fber_skip_tag to shared
// helpers, so the same header rules apply to them, while the alias readers return pointers into
// the buffer instead of copies. Aliases share one piece of state, aliasend, which the next alias
// read or fber_terminate_string uses up.
inline size_t left(const BerElement *ber) {
  return ber->ptr < ber->end ? static_cast<size_t>(ber->end - ber->ptr) : 0;
}

constexpr ber_len_t kMaxContents = 0x7FFFFFF0u;

} // namespace

extern "C" {

// Reads n octets, high one first: 01 2C gives 1 * 256 + 44 = 300. On failure neither ptr nor the
// value changes.
int fber_read_n_ulong(BerElement *ber, int n, ber_len_t *value) {
  if (n < 0 || n > 4 || left(ber) < static_cast<size_t>(n))
    return -1;
  ber_len_t v = 0;
  for (int i = 0; i < n; ++i)
    v = (v << 8) | static_cast<unsigned char>(*ber->ptr++);
  *value = v;
  return 0;
}

// Leaves ptr on the first content octet: for 30 82 01 2C it reads two length octets, sets the
// length to 300 and returns 0x30. A failure in the length leaves ptr past the tag, so a caller
// that wants to retry must save ptr first.
ber_tag_t fber_skip_tag(BerElement *ber, ber_len_t *len) {
  if (left(ber) < 2)
    return LBER_DEFAULT;
  unsigned char tag = static_cast<unsigned char>(*ber->ptr);
  if ((tag & 0x1F) == 0x1F)
    return LBER_DEFAULT;
  ber->ptr++;
  unsigned char c = static_cast<unsigned char>(*ber->ptr++);
  ber_len_t l = c;
  if (c & 0x80 && fber_read_n_ulong(ber, c & 0x7F, &l) != 0)
    return LBER_DEFAULT;
  // Stored before the overrun check, so len can be set even when the call fails.
  if (len)
    *len = l;
  if (l > left(ber))
    return LBER_DEFAULT;
  return tag;
}

ber_tag_t fber_peek_tag(BerElement *ber, ber_len_t *len) {
  return peekTagWith(ber, fber_skip_tag, len);
}

int fber_skip_element(BerElement *ber) { return skipElementWith(ber, fber_skip_tag); }

ber_len_t fber_read(BerElement *ber, char *buf, ber_len_t len) { return ber_read(ber, buf, len); }

// Checks the header first, then rewinds because getIntWith reads the element again from its tag. A
// refused header leaves ptr where it was.
ber_tag_t fber_get_long(BerElement *ber, long *value) {
  char *save = ber->ptr;
  ber_len_t len;
  if (fber_skip_tag(ber, &len) == LBER_DEFAULT || len >= kMaxContents) {
    ber->ptr = save;
    return LBER_DEFAULT;
  }
  ber->ptr = save;
  return getIntWith(ber, fber_skip_tag, value);
}

// The local value makes a failed read give 0 instead of leaving the caller's variable untouched.
ber_tag_t fber_get_int(BerElement *ber, long *value) {
  long v = 0;
  ber_tag_t tag = fber_get_long(ber, &v);
  *value = tag == LBER_DEFAULT ? 0 : v;
  return tag;
}

ber_tag_t fber_get_null(BerElement *ber) { return getNullWith(ber, fber_skip_tag); }

ber_tag_t fber_get_string_len(BerElement *ber, char **text, ber_len_t *len) {
  ber_len_t l = 0;
  ber_tag_t tag = getContentsWith(ber, fber_skip_tag, text, &l);
  if (tag != LBER_DEFAULT && len)
    *len = l;
  return tag;
}

ber_tag_t fber_get_string_alias(BerElement *ber, char **text, ber_len_t *len) {
  ber_len_t l;
  ber_tag_t tag = fber_skip_tag(ber, &l);
  if (tag == LBER_DEFAULT || l >= kMaxContents)
    return LBER_DEFAULT;
  // Must follow fber_skip_tag: when elements are adjacent, the previous alias ends right where
  // this tag sits, and zeroing it earlier would destroy the tag before it is read.
  fber_terminate_string(ber);
  *text = ber->ptr;
  if (len)
    *len = l;
  ber->ptr += l;
  ber->aliasend = ber->ptr;
  return tag;
}

// After the last alias, call this only once the tag behind it has been read or no more reads
// follow. An alias that ends at end puts its zero on the spare byte that ber_init2 and ber_realloc
// allocate there.
void fber_terminate_string(BerElement *ber) {
  if (!ber || !ber->aliasend)
    return;
  *ber->aliasend = '\0';
  ber->aliasend = nullptr;
}

// Returns a null-terminated array of aliases: the caller frees the array but not the strings. An
// empty sequence gives a null array and 0. The last string stays unterminated until the next alias
// read or fber_terminate_string.
int fber_get_string_vector(BerElement *ber, char ***array) {
  *array = nullptr;
  ber_len_t len;
  if (fber_skip_tag(ber, &len) == LBER_DEFAULT)
    return -1;
  char *last = ber->ptr + len;
  char **arr = nullptr;
  size_t count = 0, cap = 0;
  while (ber->ptr < last) {
    // Keeps one slot for the closing null, so 16 slots hold 15 members. Capacity doubles up to
    // 1024, then grows by 1024.
    if (count + 1 >= cap) {
      size_t ncap = cap == 0 ? 16 : (cap < 1024 ? cap * 2 : cap + 1024);
      auto *n = static_cast<char **>(std::realloc(arr, ncap * sizeof(char *)));
      if (!n) {
        std::free(arr);
        return -1;
      }
      arr = n;
      cap = ncap;
    }
    char *member;
    char *keepEnd = ber->end;
    // Lowering end to the end of the sequence makes a member that runs past it fail; end is put
    // back before the result is checked.
    ber->end = last;
    ber_tag_t tag = fber_get_string_alias(ber, &member, nullptr);
    ber->end = keepEnd;
    if (tag == LBER_DEFAULT) {
      std::free(arr);
      return -1;
    }
    arr[count++] = member;
    arr[count] = nullptr;
  }
  *array = arr;
  return 0;
}

// An empty sequence returns LBER_DEFAULT, just like a bad header. len must not be null.
ber_tag_t fber_first_element(BerElement *ber, ber_len_t *len, char **last) {
  if (fber_skip_tag(ber, len) == LBER_DEFAULT || *len == 0)
    return LBER_DEFAULT;
  *last = ber->ptr + *len;
  // Replaces the sequence's length in len with the first member's, so last has to be worked out
  // before this.
  return fber_peek_tag(ber, len);
}

// Text is translated only when the caller asks for it and utf8Rule holds for the element; the _w
// readers pass 0 and so get the bytes untranslated.
ber_tag_t fber_get_stringb_INTERNAL(BerElement *ber, char *buf, ber_len_t *len, int translate) {
  return getStringbWith(ber, fber_skip_tag, buf, len, translate && utf8Rule(ber));
}
ber_tag_t fber_get_stringb(BerElement *ber, char *buf, ber_len_t *len) {
  return fber_get_stringb_INTERNAL(ber, buf, len, 1);
}
ber_tag_t fber_get_stringb_w(BerElement *ber, char *buf, ber_len_t *len) {
  return fber_get_stringb_INTERNAL(ber, buf, len, 0);
}
ber_tag_t fber_get_stringa_INTERNAL(BerElement *ber, char **text, int translate) {
  return getStringaWith(ber, fber_skip_tag, text, translate && utf8Rule(ber));
}
ber_tag_t fber_get_stringa(BerElement *ber, char **text) {
  return fber_get_stringa_INTERNAL(ber, text, 1);
}
ber_tag_t fber_get_stringa_w(BerElement *ber, char **text) {
  return fber_get_stringa_INTERNAL(ber, text, 0);
}
ber_tag_t fber_get_stringal_INTERNAL(BerElement *ber, struct berval **bv, int translate) {
  return getStringalWith(ber, fber_skip_tag, bv, translate && utf8Rule(ber));
}
ber_tag_t fber_get_stringal(BerElement *ber, struct berval **bv) {
  return fber_get_stringal_INTERNAL(ber, bv, 1);
}
ber_tag_t fber_get_stringal_w(BerElement *ber, struct berval **bv) {
  return fber_get_stringal_INTERNAL(ber, bv, 0);
}

ber_tag_t fber_get_bitstringa(BerElement *ber, char **bytes, ber_len_t *bits) {
  return getBitstringaWith(ber, fber_skip_tag, bytes, bits);
}

} // extern "C"
