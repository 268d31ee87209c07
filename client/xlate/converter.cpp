// converter.cpp - cached converters and the conversions of the client
// library between the local code page and UTF-8 or UCS-2.
//
// One converter is cached per direction and reopened after every change of
// the code page. Every conversion runs under the library's translation lock,
// which also guards the cache, and feeds the converter pieces of at most
// 2000 input bytes. With LDAP_USE_UNICODE set to y..., local text goes to
// UTF-8 through UCS-2 and the library's own UCS-2/UTF-8 converter.
#include "client/include/ldap_locks.h"
#include "client/include/ldap_xlate.h"
#include "client/xlate/xlate_internal.h"

#include "client/common/debug.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace dirclient;

namespace {

const xlate::ConverterOps *gOps = nullptr;

// One handle per direction, null until first needed. The two Unicode handles serve both the plain
// UCS-2 modes and the LDAP_USE_UNICODE route.
void *mode_LocalToUtf8 = nullptr, *mode_Utf8ToLocal = nullptr;
void *mode_LocalToUnicode = nullptr, *mode_UnicodeToLocal = nullptr;
int flag_LocalToUtf8 = 0, flag_Utf8ToLocal = 0, flag_LocalToUnicode = 0, flag_UnicodeToLocal = 0;

const char kUtf8[] = "UTF-8";
const char kUcs2[] = "UCS-2";

// Fills the slot only on success, so after a failure it stays null and the next conversion tries
// again. A filled slot is left alone, which is why ldap_init_iconv empties it when a reopen is
// due.
int iconv_init_safe(void **slot, const char *to, const char *from) {
  if (*slot)
    return 0;
  void *conv = gOps && gOps->open ? gOps->open(to, from) : nullptr;
  if (!conv) {
    CL_DEBUG(kLevelXlate, "ldap_iconv_open(%s, %s) failed\n", to, from);
    return 82;
  }
  CL_DEBUG(kLevelXlate, "ldap_iconv_open(%s, %s) successful:             handle = %p\n", to, from,
           conv);
  *slot = conv;
  return 0;
}

// direction 1: from the local code page to other; 0: from other to local.
int ldap_init_iconv(void **slot, const char *other, int direction, int *reopen) {
  if (*slot && !*reopen)
    return 0;
  if (!ldap_is_locale_set()) {
    if (ldap_set_locale("") != 0)
      return 82;
    if (ldap_set_iconv_local_codepage(nullptr) != 0)
      return 82;
    CL_DEBUG(kLevelXlate, "ldap_init_iconv: codepage = %s, locale = %s\n",
             xlate::localCodepage() ? xlate::localCodepage() : "NULL", "set");
  }
  if (!*slot)
    ldap_set_locale_path();
  // Comes after the locale setup above, because that setup marks all four flags again, and a flag
  // cleared earlier would force another reopen on the next call. If opening then fails, the empty
  // slot alone makes the next call retry.
  if (*reopen && *slot) {
    if (gOps && gOps->close)
      gOps->close(*slot);
    *slot = nullptr;
  }
  *reopen = 0;
  const char *local = xlate::localCodepage();
  if (!local)
    return 82;
  CL_DEBUG(kLevelXlate, "Local code page = %s\n", local);
  char *bs = envCopy("LDAP_BACKSLASH");
  // Only YES and yes count. The variable is read when a converter is opened, so a change shows
  // only after a reopen.
  bool backslash = bs && (std::strcmp(bs, "YES") == 0 || std::strcmp(bs, "yes") == 0);
  std::free(bs);
  if (!backslash)
    return direction ? iconv_init_safe(slot, other, local) : iconv_init_safe(slot, local, other);
  // The modifier asks the converter to read byte 0x5C of the local code page
  // as the backslash; it goes on the name of the local side's partner, and
  // the other side stays the other code set in both directions.
  std::string tagged = std::string(direction ? other : local) + "@path=yes";
  // The tag lands on the target name both ways. With local page 850 and UTF-8, direction 1 opens
  // UTF-8@path=yes from 850, and direction 0 opens 850@path=yes from UTF-8.
  return direction ? iconv_init_safe(slot, tagged.c_str(), local)
                   : iconv_init_safe(slot, tagged.c_str(), other);
}

// Local text to UTF-8 through UCS-2 and the library's own converter.
int translate_then_utf8_transform(void *conv, char **in, size_t *inlen, char **out,
                                  size_t *outspace) {
  // Text whose UTF-8 form fits *outspace has at most that many characters, so its UCS-2 form needs
  // at most twice as many bytes. Three times plus 2 leaves room: an output space of 30 gives 92.
  size_t tmpSize = 3 * *outspace + 2;
  char *tmp = static_cast<char *>(std::calloc(tmpSize, 1));
  if (!tmp)
    return 90;
  char *tp = tmp;
  size_t tleft = tmpSize;
  int rc = xlate::iconvSafe(conv, in, inlen, &tp, &tleft);
  if (rc == 0) {
    size_t ucsLen = tmpSize - tleft;
    CL_DEBUG(kLevelXlate, "calling convert_UniCodetoUTF8():\n");
    CL_DEBUG(kLevelXlate, "\toutlen1 - outbytesleft1 = inlen1 : %d - %d = %d\n",
             static_cast<int>(tmpSize), static_cast<int>(tleft), static_cast<int>(ucsLen));
    if (debugOn(kLevelXlate))
      debugDump(kLevelXlate, tmp, static_cast<unsigned>(ucsLen),
                "ldap_xlate_codepage(): ( unicode ):");
    unsigned char *utf8 = nullptr;
    size_t utf8Len = 0;
    // Units are read high byte first, so the converter must deliver big-endian UCS-2. On failure
    // utf8 stays null, which convert_free accepts.
    rc = convert_UniCodetoUTF8(reinterpret_cast<unsigned char *>(tmp), ucsLen, 2, &utf8, &utf8Len);
    if (rc == 0) {
      if (utf8Len > *outspace) {
        rc = 160; // the whole result must fit: never hand out a cut text
      } else {
        std::memcpy(*out, utf8, utf8Len);
        *out += utf8Len;
        *outspace -= utf8Len;
      }
    }
    convert_free(utf8);
  }
  std::free(tmp);
  return rc;
}

int utf8_transform_then_translate(void *conv, char **in, size_t *inlen, char **out,
                                  size_t *outspace) {
  CL_DEBUG(kLevelXlate, "utf8_transform_then_translate()\n");
  unsigned char *units = nullptr;
  size_t unitLen = 0;
  int width = 0;
  int rc = convert_UTF8toUniCode(reinterpret_cast<unsigned char *>(*in), *inlen, &units, &unitLen,
                                 &width);
  if (rc != 0)
    return rc;
  // The width exceeds 2 as soon as one character takes four or more UTF-8 bytes: U+1F600 makes it
  // 3 and the whole text is refused.
  if (width > 2) {
    convert_free(units); // outside UCS-2: no unit the converter can take
    return 162;
  }
  if (debugOn(kLevelXlate))
    debugDump(kLevelXlate, units, static_cast<unsigned>(unitLen), "( Unicode ):");
  char *up = reinterpret_cast<char *>(units);
  size_t ulen = unitLen;
  char *outStart = *out;
  rc = xlate::iconvSafe(conv, &up, &ulen, out, outspace);
  if (rc == 0) {
    *in += *inlen;
    *inlen = 0;
  }
  *out = outStart;
  convert_free(units);
  return rc;
}

bool useUnicodeRoute() {
  char *v = envCopy("LDAP_USE_UNICODE");
  bool yes = v && (v[0] == 'y' || v[0] == 'Y');
  std::free(v);
  return yes;
}

int ldap_xlate_codepage(char **in, size_t *inlen, char **out, size_t *outspace, int mode) {
  bool unicode = useUnicodeRoute();
  // Held from the cache check through the conversion, since a reopen in another thread would close
  // the handle in use. Past this point each case leaves by break, so that the unlock is reached.
  if (ldap_lock_xlate_mutex() != 0)
    return 129;
  // Put back before returning: callers read the output length from the drop in *outspace, not from
  // the pointer.
  char *outStart = *out;
  int rc = 0;
  switch (mode) {
  case LDAP_XLATE_LOCAL_TO_UTF8:
    if (!unicode) {
      rc = ldap_init_iconv(&mode_LocalToUtf8, kUtf8, 1, &flag_LocalToUtf8);
      if (rc == 0)
        rc = xlate::iconvSafe(mode_LocalToUtf8, in, inlen, out, outspace);
    } else {
      rc = ldap_init_iconv(&mode_LocalToUnicode, kUcs2, 1, &flag_LocalToUnicode);
      if (rc == 0)
        rc = translate_then_utf8_transform(mode_LocalToUnicode, in, inlen, out, outspace);
    }
    break;
  case LDAP_XLATE_UTF8_TO_LOCAL:
    if (!unicode) {
      rc = ldap_init_iconv(&mode_Utf8ToLocal, kUtf8, 0, &flag_Utf8ToLocal);
      if (rc == 0)
        rc = xlate::iconvSafe(mode_Utf8ToLocal, in, inlen, out, outspace);
    } else {
      rc = ldap_init_iconv(&mode_UnicodeToLocal, kUcs2, 0, &flag_UnicodeToLocal);
      if (rc == 0)
        rc = utf8_transform_then_translate(mode_UnicodeToLocal, in, inlen, out, outspace);
    }
    break;
  case LDAP_XLATE_LOCAL_TO_UCS2:
    rc = ldap_init_iconv(&mode_LocalToUnicode, kUcs2, 1, &flag_LocalToUnicode);
    if (rc == 0)
      rc = xlate::iconvSafe(mode_LocalToUnicode, in, inlen, out, outspace);
    break;
  case LDAP_XLATE_UCS2_TO_LOCAL:
    rc = ldap_init_iconv(&mode_UnicodeToLocal, kUcs2, 0, &flag_UnicodeToLocal);
    if (rc == 0)
      rc = xlate::iconvSafe(mode_UnicodeToLocal, in, inlen, out, outspace);
    break;
  default:
    break;
  }
  *out = outStart;
  ldap_unlock_xlate_mutex();
  return rc;
}

// Converts a whole buffer into a new one of three times its size.
int xlateBuffer(char **text, unsigned int *len, int freeOld, int mode) {
  if (!text || !*text || !len)
    return 89;
  // Three bytes out for each byte in cover a single-byte character that becomes a three-byte UTF-8
  // one. The extra zeroed byte ends the text but is not counted: 10 bytes in give 30 of space, and
  // 18 left over means a new length of 12.
  size_t space = 3 * static_cast<size_t>(*len);
  char *nb = static_cast<char *>(std::calloc(space + 1, 1));
  if (!nb)
    return 90;
  char *in = *text;
  size_t inl = *len;
  char *out = nb;
  size_t left = space;
  int rc = ldap_xlate_codepage(&in, &inl, &out, &left, mode);
  // iconvSafe can return 0 with input left when the converter makes no progress, so a partial
  // result is turned into an error here.
  if (rc == 0 && inl != 0)
    rc = 161;
  if (rc != 0) {
    // On failure *text and *len still describe the old buffer, whatever freeOld says.
    std::free(nb);
    return rc;
  }
  if (freeOld)
    std::free(*text);
  *text = nb;
  *len = static_cast<unsigned int>(space - left);
  return 0;
}

int xlateInto(char *in, size_t *inlen, char *out, size_t *outspace, int mode) {
  if (!in || !inlen || !out || !outspace)
    return 89;
  return ldap_xlate_codepage(&in, inlen, &out, outspace, mode);
}

} // namespace

namespace dirclient::xlate {

void bindConverter(const ConverterOps *ops) {
  gOps = ops;
  markAllForReopen();
}

const ConverterOps *boundConverter() { return gOps; }

// Only raises the flags; ldap_init_iconv closes and reopens each handle at its next use.
void markAllForReopen() {
  flag_LocalToUtf8 = flag_Utf8ToLocal = flag_LocalToUnicode = flag_UnicodeToLocal = 1;
}

int iconvSafe(void *conv, char **in, size_t *inlen, char **out, size_t *outspace) {
  errno = 0;
  size_t total = *inlen;
  if (total == 0)
    return 0;
  int rc = 0, otherFailures = 0;
  while (total > 0) {
    // Take pieces of 2000 and 4500 bytes with a two-byte character across the first cut: the
    // converter takes 1999 and reports EINVAL, 2501 remain, and the next piece begins with the cut
    // character.
    size_t piece = total < LDAP_XLATE_PIECE ? total : LDAP_XLATE_PIECE;
    size_t pieceLeft = piece;
    int r = gOps->convert(conv, in, &pieceLeft, out, outspace);
    size_t consumed = piece - pieceLeft;
    total -= consumed;
    if (r != 0) {
      int e = errno;
      if (e == ENOENT) {
        rc = 163;
        break;
      }
      if (e == EILSEQ) {
        rc = 162;
        break;
      }
      if (e == E2BIG || e == EINVAL) {
        rc = e == E2BIG ? 160 : 161;
        // Short output or a cut character may follow real progress, so the loop tries again from
        // the new position. Once a try consumes nothing, the error is final.
        if (consumed == 0)
          break;
        continue;
      }
      rc = 82;
      // Other errors get one more try if input was consumed; the count runs over the whole call.
      if (++otherFailures >= 2 || consumed == 0)
        break;
      continue;
    }
    // Clears a 161 left by a character that was merely split between pieces.
    rc = 0;
    // Without this, a converter that succeeds but takes nothing would loop forever.
    if (consumed == 0)
      break;
  }
  *inlen = total;
  return rc;
}

} // namespace dirclient::xlate

extern "C" {

int xlate_local_to_utf8(char **text, unsigned int *len, int free_old) {
  return xlateBuffer(text, len, free_old, LDAP_XLATE_LOCAL_TO_UTF8);
}

int xlate_utf8_to_local(char **text, unsigned int *len, int free_old) {
  return xlateBuffer(text, len, free_old, LDAP_XLATE_UTF8_TO_LOCAL);
}

int xlate_local_to_ascii(char **text, unsigned int *len, int) {
  if (!text || !*text || !len)
    return 1;
  // No converter is used: the bytes are copied unchanged and *len stays the same, with a
  // terminator beyond it. Failures return 1, not the 89 or 90 of xlateBuffer.
  char *copy = static_cast<char *>(std::malloc(*len + 1u));
  if (!copy)
    return 1;
  std::memcpy(copy, *text, *len);
  copy[*len] = '\0';
  *text = copy;
  return 0;
}

int xlate_ascii_to_local(char **, unsigned int *, int) { return 0; }

// This call and the three below write into the caller's buffer and add no terminator.
int ldap_xlate_local_to_utf8(char *in, size_t *inlen, char *out, size_t *outspace) {
  return xlateInto(in, inlen, out, outspace, LDAP_XLATE_LOCAL_TO_UTF8);
}
int ldap_xlate_utf8_to_local(char *in, size_t *inlen, char *out, size_t *outspace) {
  return xlateInto(in, inlen, out, outspace, LDAP_XLATE_UTF8_TO_LOCAL);
}
int ldap_xlate_local_to_unicode(char *in, size_t *inlen, char *out, size_t *outspace) {
  return xlateInto(in, inlen, out, outspace, LDAP_XLATE_LOCAL_TO_UCS2);
}
int ldap_xlate_unicode_to_local(char *in, size_t *inlen, char *out, size_t *outspace) {
  return xlateInto(in, inlen, out, outspace, LDAP_XLATE_UCS2_TO_LOCAL);
}

} // extern "C"
