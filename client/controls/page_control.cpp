// page_control.cpp - the simple paged-results control (RFC 2696): the
// request value written with the length codec, and the parser of the
// server's response value.
#include "client/include/ldap_pagesort.h"

#include "client/controls/control_value.h"

#include <cstdlib>
#include <cstring>

using dirclient::controls::newControl;
using dirclient::controls::readLength;

extern "C" {

// Sizes are worked out before any byte is written, because the encoders check no bounds. The
// builder adds up the exact length, fills one heap buffer front to back and hands it to
// newControl. The parser walks the list with a cursor and an end that narrows to the sequence, and
// the last paged-results control in the list decides its result. A cookie it returns belongs to
// the caller, who passes it back to the builder for the next page.
int ldap_create_page_control(LDAP *ld, unsigned int pagesize, struct berval *cookie, char critical,
                             LDAPControl **out) {
  if (!ld || !out)
    return 89;
  int size = static_cast<int>(pagesize);
  int n = getLength_int(size);
  int cookieLen = cookie ? static_cast<int>(cookie->bv_len) : 0;
  // The content must match what is written below byte for byte. A page size of 100 without a
  // cookie gives 1 + 2 + 2 = 5 and a total of 7: 30 05 02 01 64 04 00. A page size of 200 needs
  // two integer octets, 00 C8, to keep the sign bit clear.
  int content = n + 2 + (cookieLen == 0 ? 2 : 1 + getLength_len(cookieLen) + cookieLen);
  int total = 1 + getLength_len(content) + content;
  auto *buf = static_cast<unsigned char *>(std::malloc(static_cast<size_t>(total) + 1));
  if (!buf)
    return 90;
  unsigned char *p = buf;
  *p++ = 0x30;
  encode_len(&p, getLength_len(content), content);
  *p++ = 0x02;
  *p++ = static_cast<unsigned char>(n);
  encode_int(&p, n, size);
  *p++ = 0x04;
  encode_len(&p, getLength_len(cookieLen), cookieLen);
  if (cookieLen)
    std::memcpy(p, cookie->bv_val, static_cast<size_t>(cookieLen));
  buf[total] = 0;
  LDAPControl *c = newControl(LDAP_CONTROL_PAGEDRESULTS, critical == 'T' ? 1 : 0, reinterpret_cast<char *>(buf),
                              static_cast<size_t>(total));
  std::free(buf);
  if (!c)
    return 90;
  *out = c;
  return 0;
}

int ldap_parse_page_control(LDAP *ld, LDAPControl **ctrls, unsigned int *size, struct berval **cookie) {
  if (!ld || !ctrls || !size || !cookie)
    return 89;
  int rc = 93;
  struct berval *ours = nullptr; // a cookie this call stored, replaced by a later control's
  for (LDAPControl **cp = ctrls; *cp; ++cp) {
    LDAPControl *c = *cp;
    if (!c->ldctl_oid || std::strcmp(c->ldctl_oid, LDAP_CONTROL_PAGEDRESULTS) != 0)
      continue;
    // Stays 84 until this control has been read to its end, so each early continue below reports a
    // decoding error.
    rc = 84;
    auto *p = reinterpret_cast<unsigned char *>(c->ldctl_value.bv_val);
    const unsigned char *end = p ? p + c->ldctl_value.bv_len : nullptr;
    int seqLen = 0, intLen = 0, cookieLen = 0;
    if (!p || c->ldctl_value.bv_len == 0 || *p++ != 0x30 || !readLength(&p, end, &seqLen) || seqLen <= 0)
      continue;
    const unsigned char *seqStart = p;
    end = p + seqLen; // nothing past the sequence is read
    // More than four octets would not fit the 32-bit result of decode_int.
    if (p >= end || *p++ != 0x02 || !readLength(&p, end, &intLen) || intLen <= 0 || intLen > 4)
      continue;
    *size = static_cast<unsigned>(decode_int(&p, intLen));
    if (p - seqStart >= seqLen) {
      rc = 0; // no cookie: the slot stays as it was
      continue;
    }
    if (*p++ != 0x04 || !readLength(&p, end, &cookieLen))
      continue;
    struct berval *bv = static_cast<struct berval *>(std::calloc(1, sizeof(struct berval)));
    // The extra byte holds a NUL that bv_len does not count; it also keeps the allocation nonzero
    // for an empty cookie.
    char *bytes = static_cast<char *>(std::malloc(static_cast<size_t>(cookieLen) + 1));
    if (!bv || !bytes) {
      std::free(bv);
      std::free(bytes);
      rc = 90;
      continue;
    }
    std::memcpy(bytes, p, static_cast<size_t>(cookieLen));
    bytes[cookieLen] = 0;
    bv->bv_len = static_cast<ber_len_t>(cookieLen);
    bv->bv_val = bytes;
    // Frees only a cookie stored by this call, so whatever the caller had in the slot is left
    // alone.
    ber_bvfree(ours);
    *cookie = ours = bv;
    rc = 0;
  }
  return rc;
}

} // extern "C"
