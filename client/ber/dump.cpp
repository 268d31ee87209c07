// dump.cpp - debug dumps of elements and encoded bytes.
//
// No dump may show a password. The bytes are parsed as BER and the values
// of the attribute "userpassword" (any letter case, with or without
// options), the credentials of simple and SASL binds and the value of a
// password-modify extended request are overwritten with 'x' in a copy
// before printing. Bytes that do not parse as BER are masked from the first
// occurrence of the attribute name on.
#include "client/ber/ber_internal.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

using namespace dirclient::ber;

namespace {

constexpr int kMaxDepth = 64;
const char kPwdAttr[] = "userpassword";
const char kPwdModifyOid[] = "1.3.6.1.4.1.4203.1.11.1";

struct Elem {
  unsigned tag; // first identifier octet
  char *start;  // contents
  size_t len;
};

// One element at p (< end): false when it does not fit.
bool parse(char *&p, char *end, Elem &e) {
  if (end - p < 2)
    return false;
  e.tag = static_cast<unsigned char>(*p++);
  if ((e.tag & 0x1F) == 0x1F) {
    int n = 0;
    while (p < end && (static_cast<unsigned char>(*p) & 0x80) && n < 3) {
      ++p;
      ++n;
    }
    if (p >= end)
      return false;
    ++p;
  }
  if (p >= end)
    return false;
  unsigned char c = static_cast<unsigned char>(*p++);
  size_t len = c;
  if (c & 0x80) {
    unsigned n = c & 0x7F;
    if (n > 4 || static_cast<size_t>(end - p) < n)
      return false;
    len = 0;
    for (unsigned i = 0; i < n; ++i)
      len = (len << 8) | static_cast<unsigned char>(*p++);
  }
  if (len > static_cast<size_t>(end - p))
    return false;
  e.start = p;
  e.len = len;
  p += len;
  return true;
}

bool isPasswordType(const Elem &e) {
  size_t n = sizeof kPwdAttr - 1;
  if (e.tag != LBER_OCTETSTRING || e.len < n || strncasecmp(e.start, kPwdAttr, n) != 0)
    return false;
  return e.len == n || e.start[n] == ';';
}

void fill(const Elem &e) { std::memset(e.start, 'x', e.len); }

// Masks every primitive inside a value or a set of values.
void maskValues(const Elem &e) {
  if (!(e.tag & 0x20)) {
    fill(e);
    return;
  }
  char *p = e.start, *end = e.start + e.len;
  Elem c;
  while (p < end && parse(p, end, c))
    maskValues(c);
}

bool walk(char *p, char *end, int depth);

bool walkConstructed(const Elem &e, int depth) {
  char *p = e.start, *end = e.start + e.len;
  Elem kids[3];
  int n = 0;
  char *q = p;
  while (q < end && n < 3 && parse(q, end, kids[n]))
    ++n;
  // { type "userpassword", values... } and { type, value } assertions.
  if (n >= 2 && isPasswordType(kids[0])) {
    char *s = kids[0].start + kids[0].len;
    Elem v;
    while (s < end && parse(s, end, v))
      maskValues(v);
  }
  // Bind request: simple credentials [0], SASL credentials in [3].
  if (e.tag == 0x60 && n >= 3) {
    if (kids[2].tag == 0x80)
      fill(kids[2]);
    else if (kids[2].tag == 0xA3) {
      char *s = kids[2].start, *se = s + kids[2].len;
      Elem mech, cred;
      if (parse(s, se, mech) && s < se && parse(s, se, cred))
        fill(cred);
    }
  }
  // Password-modify extended request: its value holds the passwords.
  if (e.tag == 0x77 && n >= 2 && kids[0].tag == 0x80 && kids[0].len == sizeof kPwdModifyOid - 1 &&
      std::memcmp(kids[0].start, kPwdModifyOid, kids[0].len) == 0 && kids[1].tag == 0x81)
    fill(kids[1]);
  return walk(p, end, depth + 1);
}

bool walk(char *p, char *end, int depth) {
  if (depth > kMaxDepth)
    return false;
  while (p < end) {
    Elem e;
    if (!parse(p, end, e))
      return false;
    if ((e.tag & 0x20) && !walkConstructed(e, depth))
      return false;
  }
  return true;
}

// Fallback for bytes that are not whole BER elements.
void maskAfterName(char *copy, size_t len) {
  size_t n = sizeof kPwdAttr - 1;
  for (size_t i = 0; i + n <= len; ++i)
    if (strncasecmp(copy + i, kPwdAttr, n) == 0) {
      std::memset(copy + i + n, 'x', len - i - n);
      return;
    }
}

// "<name>: buf=.. ptr=.. end=..[ sd=..]" and the masked contents: ptr..end
// when inout is 1, else buf..ptr.
void dumpElement(const char *name, const BerElement *ber, int inout, int sd) {
  if (!berDebug() || !ber)
    return;
  if (sd >= 0)
    dirclient::debugLine(kLevelBer, "%s: buf=%p ptr=%p end=%p sd=%d\n", name,
                         static_cast<void *>(ber->buf), static_cast<void *>(ber->ptr),
                         static_cast<void *>(ber->end), sd);
  else
    dirclient::debugLine(kLevelBer, "%s: buf=%p ptr=%p end=%p\n", name,
                         static_cast<void *>(ber->buf), static_cast<void *>(ber->ptr),
                         static_cast<void *>(ber->end));
  dirclient::debugLine(kLevelBer, "          current len=%ld, contents:\n",
                       static_cast<long>(inout == 1 ? ber->end - ber->ptr : ber->ptr - ber->buf));
  if (inout == 1)
    maskedDump(ber->ptr, static_cast<long>(ber->end - ber->ptr));
  else
    maskedDump(ber->buf, static_cast<long>(ber->ptr - ber->buf));
}

} // namespace

namespace dirclient::ber {

void maskPasswords(char *bytes, size_t len) {
  char *keep = static_cast<char *>(std::malloc(len ? len : 1));
  if (!keep) {
    std::memset(bytes, 'x', len);
    return;
  }
  std::memcpy(keep, bytes, len);
  if (!walk(bytes, bytes + len, 0)) {
    std::memcpy(bytes, keep, len);
    maskAfterName(bytes, len);
  }
  std::free(keep);
}

void maskedDump(const char *data, long len) {
  if (!berDebug() || !data || len <= 0)
    return;
  char *copy = static_cast<char *>(std::malloc(static_cast<size_t>(len) + 1));
  if (!copy)
    return;
  std::memcpy(copy, data, static_cast<size_t>(len));
  copy[len] = '\0';
  maskPasswords(copy, static_cast<size_t>(len));
  dirclient::debugDump(kLevelBer, copy, static_cast<unsigned>(len), nullptr);
  std::free(copy);
}

void scanDebug(const BerElement *ber, const char *who, const char *fmt, bool fastDump) {
  if (!berDebug())
    return;
  if (ber->ptr > ber->buf) {
    dirclient::debugLine(kLevelBer, "%s fmt (%s) offset=%ld length=%ld\n", who, fmt,
                         static_cast<long>(ber->ptr - ber->buf),
                         static_cast<long>(ber->end - ber->buf));
    return;
  }
  dirclient::debugLine(kLevelBer, "%s fmt (%s) ber:\n", who, fmt);
  dumpElement(fastDump ? "fber_dump" : "ber_dump", ber, 1, -1);
}

} // namespace dirclient::ber

extern "C" {

void lber_bprint(const char *data, long len) { maskedDump(data, len); }

void fber_bprint(const char *data, long len) { maskedDump(data, len); }

void ber_dump(const BerElement *ber, int inout) { dumpElement("ber_dump", ber, inout, -1); }

void ber_dump_with_fd(const BerElement *ber, int inout, int sd) {
  dumpElement("ber_dump_with_fd", ber, inout, sd);
}

void fber_dump(const BerElement *ber, int inout) { dumpElement("fber_dump", ber, inout, -1); }

void fber_dump_with_fd(const BerElement *ber, int inout, int sd) {
  dumpElement("fber_dump_with_fd", ber, inout, sd);
}

void ber_sos_dump(const Seqorset *sos) {
  if (!berDebug())
    return;
  dirclient::debugLine(kLevelBer, "*** sos dump ***\n");
  for (const Seqorset *s = sos; s; s = s->next) {
    dirclient::debugLine(kLevelBer, "ber_sos_dump: clen=%ld first=%p ptr=%p\n",
                         static_cast<long>(s->clen), static_cast<void *>(s->first),
                         static_cast<void *>(s->ptr));
    dirclient::debugLine(kLevelBer, "              current len=%ld contents:\n",
                         static_cast<long>(s->ptr - s->first));
    maskedDump(s->first, static_cast<long>(s->ptr - s->first));
  }
  dirclient::debugLine(kLevelBer, "*** end dump ***\n");
}

} // extern "C"
