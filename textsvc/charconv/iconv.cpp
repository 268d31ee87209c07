/*
 * iconv.cpp - an iconv-like converter between UTF-8 and one other code set.
 *
 * Output that does not fit is reported (E2BIG) with the rest of the input
 * left in place, so callers can loop; a converter that consumed everything
 * has not dropped anything.
 */
#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "textsvc/include/ldap_charconv.h"

namespace {

bool is_utf8(const char *code) { return code != nullptr && strcasecmp(code, "UTF-8") == 0; }

int clamp(size_t n) { return n > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n); }

} // namespace

ldap_iconv_t ldap_iconv_open(const char *to_code, const char *from_code) {
  auto *cd = static_cast<ldap_iconv_t>(std::calloc(1, sizeof(struct ldap_iconv_s)));
  if (cd == nullptr) return nullptr;
  cd->from_code = strdup(from_code ? from_code : "");
  cd->to_code = strdup(to_code ? to_code : "");
  if (cd->from_code == nullptr || cd->to_code == nullptr) {
    std::free(cd->from_code);
    std::free(cd->to_code);
    std::free(cd);
    return nullptr;
  }
  cd->cs = tis_cs_new(is_utf8(to_code) ? from_code : to_code);
  return cd;
}

size_t ldap_iconv(ldap_iconv_t cd, char **in, size_t *inleft, char **out, size_t *outleft) {
  if (cd == nullptr || out == nullptr || *out == nullptr || outleft == nullptr) {
    errno = EBADF;
    return static_cast<size_t>(-1);
  }
  const bool encode = !is_utf8(cd->to_code);
  tis_cs_t cs = cd->cs ? cd->cs : tis_get_def_cs();
  // Every call converts one complete text from the initial shift state.
  cs->from_ucs_state = 0;
  cs->to_ucs_state = 0;
  auto r = encode ? tis_from_utf8_r : tis_to_utf8_r;
  int rc = TIS_CONV_DONE;
  int room = clamp(*outleft);
  const int room0 = room;
  if (in != nullptr && *in != nullptr && inleft != nullptr) {
    const char *p = *in;
    int left = clamp(*inleft);
    const int left0 = left;
    rc = r(cs, &p, &left, out, &room);
    *in = const_cast<char *>(p);
    *inleft -= static_cast<size_t>(left0 - left);
  }
  if (rc == TIS_CONV_DONE && encode) r(cs, nullptr, nullptr, out, &room);
  *outleft -= static_cast<size_t>(room0 - room);
  cs->from_ucs_state = 0;
  cs->to_ucs_state = 0;
  if (rc == TIS_CONV_OUTPUT_FULL) {
    errno = E2BIG;
    return static_cast<size_t>(-1);
  }
  if (rc == TIS_CONV_INCOMPLETE) {
    errno = EINVAL;
    return static_cast<size_t>(-1);
  }
  return 0;
}

int ldap_iconv_close(ldap_iconv_t cd) {
  if (cd == nullptr) return 0;
  std::free(cd->from_code);
  std::free(cd->to_code);
  tis_cs_free(cd->cs);
  std::free(cd);
  return 0;
}
