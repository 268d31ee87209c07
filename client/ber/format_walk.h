// format_walk.h - the walks of the format-driven encoder and decoder,
// shared by both codecs. Each codec instantiates them over a class of
// static primitives (a Writer or a Reader), so every letter is a direct,
// inlinable call. The pending tag of the element ("t") applies to the next
// element only. Decoding allocates only for contents present in the buffer;
// a SEQUENCE OF grows its array with the members actually read.
#ifndef WEV_CLIENT_BER_FORMAT_WALK_H
#define WEV_CLIENT_BER_FORMAT_WALK_H

#include "client/ber/ber_internal.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace dirclient::ber::walk {

// Grows a null-terminated result array: 2 slots first, doubling below 1024
// slots, then 1024 more at a time. False when memory runs out.
template <typename T> bool pushMember(T **&arr, size_t &count, size_t &cap, T *member) {
  if (count + 1 >= cap) {
    size_t ncap = cap == 0 ? 2 : (cap < 1024 ? cap * 2 : cap + 1024);
    auto *n = static_cast<T **>(std::realloc(arr, ncap * sizeof(T *)));
    if (!n)
      return false;
    arr = n;
    cap = ncap;
  }
  arr[count++] = member;
  arr[count] = nullptr;
  return true;
}

inline void freeTexts(char **arr) {
  if (!arr)
    return;
  for (char **p = arr; *p; ++p)
    std::free(*p);
  std::free(arr);
}

// SEQUENCE OF OCTET STRING into a new array of texts or bervals. Returns
// false on a member that fails or on memory exhaustion (array freed); an
// empty or absent sequence leaves the array null.
template <class R, typename T, typename Get> bool readVector(BerElement *ber, T ***out, Get get) {
  *out = nullptr;
  ber_len_t len;
  char *save = ber->ptr;
  if (R::skipTag(ber, &len) == LBER_DEFAULT) {
    ber->ptr = save;
    return true;
  }
  if (len > static_cast<size_t>(ber->end - ber->ptr))
    return false;
  char *last = ber->ptr + len;
  T **arr = nullptr;
  size_t count = 0, cap = 0;
  while (ber->ptr < last) {
    T *member = nullptr;
    char *keepEnd = ber->end;
    ber->end = last; // a member may not run past its sequence
    ber_tag_t tag = get(ber, &member);
    ber->end = keepEnd;
    if (tag == LBER_DEFAULT || !pushMember(arr, count, cap, member)) {
      if constexpr (std::is_same_v<T, char>) {
        std::free(member);
        freeTexts(arr);
      } else {
        ber_bvfree(member);
        ber_bvecfree(arr);
      }
      return false;
    }
  }
  *out = arr;
  return true;
}

template <class W> int formatEncodeT(BerElement *ber, const char *fmt, va_list ap) {
  int rc = 0;
  for (const char *f = fmt; *f; ++f) {
    ber_tag_t tag = ber->tag;
    switch (*f) {
    case 't':
      ber->tag = va_arg(ap, ber_tag_t);
      continue;
    case 'b':
      rc = W::putBool(ber, va_arg(ap, int), tag);
      break;
    case 'e':
      rc = W::putEnum(ber, va_arg(ap, int), tag);
      break;
    case 'i':
      rc = W::putInt(ber, va_arg(ap, int), tag);
      break;
    case 'n':
      rc = W::putNull(ber, tag);
      break;
    case 'o': {
      const char *bytes = va_arg(ap, const char *);
      ber_len_t len = va_arg(ap, ber_len_t);
      rc = (len && !bytes) ? -1 : W::putOstring(ber, bytes, len, tag);
      break;
    }
    case 's': {
      const char *s = va_arg(ap, const char *);
      if (!s)
        s = "";
      rc = W::putOstring(ber, s, static_cast<ber_len_t>(std::strlen(s)), tag);
      break;
    }
    case 'B': {
      const char *bytes = va_arg(ap, const char *);
      int bits = va_arg(ap, int);
      rc = (bits < 0 || (bits > 0 && !bytes)) ? -1
                                              : W::putBits(ber, bytes, static_cast<ber_len_t>(bits), tag);
      break;
    }
    case 'v': {
      char **texts = va_arg(ap, char **);
      for (char **p = texts; p && *p && rc != -1; ++p)
        rc = W::putOstring(ber, *p, static_cast<ber_len_t>(std::strlen(*p)), tag);
      break;
    }
    case 'V': {
      struct berval **vals = va_arg(ap, struct berval **);
      for (struct berval **p = vals; p && *p && rc != -1; ++p)
        rc = ((*p)->bv_len && !(*p)->bv_val) ? -1
                                              : W::putOstring(ber, (*p)->bv_val, (*p)->bv_len, tag);
      break;
    }
    case '{':
      rc = W::startSeq(ber, tag);
      break;
    case '[':
      rc = W::startSet(ber, tag);
      break;
    case '}':
    case ']':
      rc = W::close(ber);
      break;
    default:
      CL_DEBUG(kLevelBer, "unknown fmt %c\n", *f);
      rc = -1;
      break;
    }
    ber->tag = LBER_DEFAULT;
    ber->usertag = 0;
    if (rc == -1)
      return -1;
  }
  return rc;
}

template <class R> ber_tag_t formatDecodeT(BerElement *ber, bool translate, const char *fmt, va_list ap) {
  ber_tag_t rc = 0;
  ber_len_t len;
  for (const char *f = fmt; *f && rc != LBER_DEFAULT; ++f) {
    switch (*f) {
    case 'a': {
      char **out = va_arg(ap, char **);
      rc = R::getStringa(ber, out, translate);
      break;
    }
    case 's': {
      char *buf = va_arg(ap, char *);
      ber_len_t *size = va_arg(ap, ber_len_t *);
      rc = R::getStringb(ber, buf, size, translate);
      break;
    }
    case 'O': {
      struct berval **out = va_arg(ap, struct berval **);
      rc = R::getStringal(ber, out, translate);
      break;
    }
    case 'o': {
      struct berval *bv = va_arg(ap, struct berval *);
      bv->bv_val = nullptr;
      bv->bv_len = 0;
      // The fast codec never translates here; the general one does as 'a'.
      // The length is that of the bytes handed out.
      struct berval *tmp = nullptr;
      rc = R::getStringal(ber, &tmp, translate && !R::fast);
      if (rc != LBER_DEFAULT) {
        *bv = *tmp;
        std::free(tmp);
      }
      break;
    }
    case 'b': {
      int *out = va_arg(ap, int *);
      long v = 0;
      rc = R::getInt(ber, &v);
      *out = static_cast<int>(v);
      break;
    }
    case 'e':
    case 'i': {
      long *out = va_arg(ap, long *);
      rc = R::getInt(ber, out);
      break;
    }
    case 'B': {
      char **bytes = va_arg(ap, char **);
      ber_len_t *bits = va_arg(ap, ber_len_t *);
      rc = R::getBits(ber, bytes, bits);
      break;
    }
    case 'n':
      rc = R::getNull(ber);
      break;
    case 't': {
      ber_tag_t *out = va_arg(ap, ber_tag_t *);
      rc = *out = R::peekTag(ber, &len);
      break;
    }
    case 'T': {
      ber_tag_t *out = va_arg(ap, ber_tag_t *);
      rc = *out = R::skipTag(ber, &len);
      break;
    }
    case 'l': {
      ber_len_t *out = va_arg(ap, ber_len_t *);
      rc = R::peekTag(ber, out);
      break;
    }
    case 'x':
      rc = R::skipElement(ber) == 0 ? 0 : LBER_DEFAULT;
      break;
    case 'v': {
      char ***out = va_arg(ap, char ***);
      if (!readVector<R, char>(ber, out, [&](BerElement *b, char **m) {
            return R::getStringa(b, m, translate);
          }))
        rc = LBER_DEFAULT;
      break;
    }
    case 'V': {
      struct berval ***out = va_arg(ap, struct berval ***);
      if (!readVector<R, struct berval>(ber, out, [&](BerElement *b, struct berval **m) {
            return R::getStringal(b, m, translate);
          }))
        rc = LBER_DEFAULT;
      break;
    }
    case '{':
    case '[':
      if (f[1] != 'v' && f[1] != 'V')
        rc = R::skipTag(ber, &len);
      break;
    case '}':
    case ']':
      break;
    default:
      CL_DEBUG(kLevelBer, "unknown fmt %c\n", *f);
      rc = LBER_DEFAULT;
      break;
    }
  }
  return rc;
}

// The string, integer and bit-string readers of a codec, over its tag
// reader; the codec adds its own tag, null and skip primitives.
template <SkipTagFn Skip> struct StringReaders {
  static ber_tag_t getStringa(BerElement *b, char **s, int tr) {
    return getStringaWith(b, Skip, s, tr && utf8Rule(b));
  }
  static ber_tag_t getStringal(BerElement *b, struct berval **v, int tr) {
    return getStringalWith(b, Skip, v, tr && utf8Rule(b));
  }
  static ber_tag_t getStringb(BerElement *b, char *s, ber_len_t *n, int tr) {
    return getStringbWith(b, Skip, s, n, tr && utf8Rule(b));
  }
  static ber_tag_t getBits(BerElement *b, char **s, ber_len_t *n) {
    return getBitstringaWith(b, Skip, s, n);
  }
  static ber_tag_t skipTag(BerElement *b, ber_len_t *l) { return Skip(b, l); }
  static ber_tag_t peekTag(BerElement *b, ber_len_t *l) { return peekTagWith(b, Skip, l); }
  static ber_tag_t getNull(BerElement *b) { return getNullWith(b, Skip); }
  static int skipElement(BerElement *b) { return skipElementWith(b, Skip); }
};

} // namespace dirclient::ber::walk

#endif
