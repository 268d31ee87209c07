// format.cpp - the format-driven encoder and decoder (ber_printf,
// ber_scanf and their untranslated twins), shared by both codecs: each
// letter calls one primitive of the codec's Writer or Reader.
//
// The pending tag of the element ("t") applies to the next element only.
// Decoding allocates only for contents present in the buffer; a SEQUENCE OF
// grows its array with the members actually read.
#include "client/ber/ber_internal.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <type_traits>

using namespace dirclient::ber;

namespace {

int gPutString(BerElement *b, const char *s, ber_len_t n, ber_tag_t t) {
  return ber_put_ostring(b, s, n, t);
}
int gPutStringW(BerElement *b, const char *s, ber_len_t n, ber_tag_t t) {
  return ber_put_ostring_w(b, s, n, t);
}
ber_tag_t gStringa(BerElement *b, char **s, int tr) {
  return tr ? ber_get_stringa(b, s) : ber_get_stringa_w(b, s);
}
ber_tag_t gStringal(BerElement *b, struct berval **v, int tr) {
  return tr ? ber_get_stringal(b, v) : ber_get_stringal_w(b, v);
}
ber_tag_t gStringb(BerElement *b, char *s, ber_len_t *n, int tr) {
  return tr ? ber_get_stringb(b, s, n) : ber_get_stringb_w(b, s, n);
}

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

void freeTexts(char **arr) {
  if (!arr)
    return;
  for (char **p = arr; *p; ++p)
    std::free(*p);
  std::free(arr);
}

// SEQUENCE OF OCTET STRING into a new array of texts or bervals. Returns
// false on a member that fails or on memory exhaustion (array freed); an
// empty or absent sequence leaves the array null.
template <typename T, typename Get>
bool readVector(BerElement *ber, const Reader &r, T ***out, Get get) {
  *out = nullptr;
  ber_len_t len;
  char *save = ber->ptr;
  if (r.skipTag(ber, &len) == LBER_DEFAULT) {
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

} // namespace

namespace dirclient::ber {

const Writer kGeneralWriter = {ber_put_int,  ber_put_enum,  ber_put_boolean,
                               ber_put_null, gPutString,    ber_put_bitstring,
                               ber_start_seq, ber_start_set, ber_put_seq};
const Writer kGeneralWriterW = {ber_put_int,  ber_put_enum,  ber_put_boolean,
                                ber_put_null, gPutStringW,   ber_put_bitstring,
                                ber_start_seq, ber_start_set, ber_put_seq};
const Reader kGeneralReader = {false,     ber_skip_tag, ber_peek_tag,      ber_get_int,
                               ber_get_null, gStringa, gStringal, gStringb,
                               ber_get_bitstringa, ber_skip_element};

int formatEncode(BerElement *ber, const Writer &w, const char *fmt, va_list ap) {
  int rc = 0;
  for (const char *f = fmt; *f; ++f) {
    ber_tag_t tag = ber->tag;
    switch (*f) {
    case 't':
      ber->tag = va_arg(ap, ber_tag_t);
      continue;
    case 'b':
      rc = w.putBool(ber, va_arg(ap, int), tag);
      break;
    case 'e':
      rc = w.putEnum(ber, va_arg(ap, int), tag);
      break;
    case 'i':
      rc = w.putInt(ber, va_arg(ap, int), tag);
      break;
    case 'n':
      rc = w.putNull(ber, tag);
      break;
    case 'o': {
      const char *bytes = va_arg(ap, const char *);
      ber_len_t len = va_arg(ap, ber_len_t);
      rc = (len && !bytes) ? -1 : w.putOstring(ber, bytes, len, tag);
      break;
    }
    case 's': {
      const char *s = va_arg(ap, const char *);
      if (!s)
        s = "";
      rc = w.putOstring(ber, s, static_cast<ber_len_t>(std::strlen(s)), tag);
      break;
    }
    case 'B': {
      const char *bytes = va_arg(ap, const char *);
      int bits = va_arg(ap, int);
      rc = bits < 0 ? -1 : w.putBits(ber, bytes, static_cast<ber_len_t>(bits), tag);
      break;
    }
    case 'v': {
      char **texts = va_arg(ap, char **);
      for (char **p = texts; p && *p && rc != -1; ++p)
        rc = w.putOstring(ber, *p, static_cast<ber_len_t>(std::strlen(*p)), tag);
      break;
    }
    case 'V': {
      struct berval **vals = va_arg(ap, struct berval **);
      for (struct berval **p = vals; p && *p && rc != -1; ++p)
        rc = w.putOstring(ber, (*p)->bv_val, (*p)->bv_len, tag);
      break;
    }
    case '{':
      rc = w.startSeq(ber, tag);
      break;
    case '[':
      rc = w.startSet(ber, tag);
      break;
    case '}':
    case ']':
      rc = w.close(ber);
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

ber_tag_t formatDecode(BerElement *ber, const Reader &r, bool translate, const char *fmt,
                       va_list ap) {
  ber_tag_t rc = 0;
  ber_len_t len;
  for (const char *f = fmt; *f && rc != LBER_DEFAULT; ++f) {
    switch (*f) {
    case 'a': {
      char **out = va_arg(ap, char **);
      rc = r.getStringa(ber, out, translate);
      break;
    }
    case 's': {
      char *buf = va_arg(ap, char *);
      ber_len_t *size = va_arg(ap, ber_len_t *);
      rc = r.getStringb(ber, buf, size, translate);
      break;
    }
    case 'O': {
      struct berval **out = va_arg(ap, struct berval **);
      rc = r.getStringal(ber, out, translate);
      break;
    }
    case 'o': {
      struct berval *bv = va_arg(ap, struct berval *);
      bv->bv_val = nullptr;
      bv->bv_len = 0;
      // The fast codec never translates here; the general one does as 'a'.
      // The length is that of the bytes handed out.
      struct berval *tmp = nullptr;
      rc = r.getStringal(ber, &tmp, translate && !r.fast);
      if (rc != LBER_DEFAULT) {
        *bv = *tmp;
        std::free(tmp);
      }
      break;
    }
    case 'b': {
      int *out = va_arg(ap, int *);
      long v = 0;
      rc = r.getInt(ber, &v);
      *out = static_cast<int>(v);
      break;
    }
    case 'e':
    case 'i': {
      long *out = va_arg(ap, long *);
      rc = r.getInt(ber, out);
      break;
    }
    case 'B': {
      char **bytes = va_arg(ap, char **);
      ber_len_t *bits = va_arg(ap, ber_len_t *);
      rc = r.getBits(ber, bytes, bits);
      break;
    }
    case 'n':
      rc = r.getNull(ber);
      break;
    case 't': {
      ber_tag_t *out = va_arg(ap, ber_tag_t *);
      rc = *out = r.peekTag(ber, &len);
      break;
    }
    case 'T': {
      ber_tag_t *out = va_arg(ap, ber_tag_t *);
      rc = *out = r.skipTag(ber, &len);
      break;
    }
    case 'l': {
      ber_len_t *out = va_arg(ap, ber_len_t *);
      rc = r.peekTag(ber, out);
      break;
    }
    case 'x':
      rc = r.skipElement(ber) == 0 ? 0 : LBER_DEFAULT;
      break;
    case 'v': {
      char ***out = va_arg(ap, char ***);
      if (!readVector<char>(ber, r, out, [&](BerElement *b, char **m) {
            return r.getStringa(b, m, translate);
          }))
        rc = LBER_DEFAULT;
      break;
    }
    case 'V': {
      struct berval ***out = va_arg(ap, struct berval ***);
      if (!readVector<struct berval>(ber, r, out, [&](BerElement *b, struct berval **m) {
            return r.getStringal(b, m, translate);
          }))
        rc = LBER_DEFAULT;
      break;
    }
    case '{':
    case '[':
      if (f[1] != 'v' && f[1] != 'V')
        rc = r.skipTag(ber, &len);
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

} // namespace dirclient::ber

namespace {

void scanDebug(const BerElement *ber, const char *who, const char *fmt) {
  if (!berDebug())
    return;
  if (ber->ptr > ber->buf) {
    dirclient::debugLine(kLevelBer, "%s fmt (%s) offset=%ld length=%ld\n", who, fmt,
                         static_cast<long>(ber->ptr - ber->buf),
                         static_cast<long>(ber->end - ber->buf));
  } else {
    dirclient::debugLine(kLevelBer, "%s fmt (%s) ber:\n", who, fmt);
    if (isFast(ber))
      fber_dump(ber, 1);
    else
      ber_dump(ber, 1);
  }
}

} // namespace

extern "C" {

// A fast element is always written by the fast primitives (its sos field is
// the offset stack, not a record chain).
int ber_printf(BerElement *ber, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int rc = isFast(ber) ? fastEncode(ber, false, fmt, ap)
                       : formatEncode(ber, passthrough(ber) ? kGeneralWriterW : kGeneralWriter,
                                      fmt, ap);
  va_end(ap);
  return rc;
}

int ber_printf_w(BerElement *ber, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int rc = isFast(ber) ? fastEncode(ber, true, fmt, ap) : formatEncode(ber, kGeneralWriterW, fmt, ap);
  va_end(ap);
  return rc;
}

ber_tag_t ber_scanf(BerElement *ber, const char *fmt, ...) {
  scanDebug(ber, "ber_scanf", fmt);
  va_list ap;
  va_start(ap, fmt);
  ber_tag_t rc = formatDecode(ber, kGeneralReader, !passthrough(ber), fmt, ap);
  va_end(ap);
  return rc;
}

ber_tag_t ber_scanf_w(BerElement *ber, const char *fmt, ...) {
  scanDebug(ber, "ber_scanf_w", fmt);
  va_list ap;
  va_start(ap, fmt);
  ber_tag_t rc = formatDecode(ber, kGeneralReader, false, fmt, ap);
  va_end(ap);
  return rc;
}

} // extern "C"
