// Fuzz target: the reader of response controls over arbitrary bytes (what
// a server sends after an operation), and the response parsers of the
// paged-results and sort controls over whatever it accepts. A list read
// must write back and read again to the same controls.
#include "client/include/ldap_controls.h"
#include "client/include/ldap_pagesort.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

bool same(LDAPControl **a, LDAPControl **b) {
  if (count_controls(a) != count_controls(b))
    return false;
  for (int i = 0; a && a[i]; ++i) {
    if (std::strcmp(a[i]->ldctl_oid, b[i]->ldctl_oid) != 0 ||
        (a[i]->ldctl_iscritical != 0) != (b[i]->ldctl_iscritical != 0) ||
        a[i]->ldctl_value.bv_len != b[i]->ldctl_value.bv_len ||
        (a[i]->ldctl_value.bv_len &&
         std::memcmp(a[i]->ldctl_value.bv_val, b[i]->ldctl_value.bv_val, a[i]->ldctl_value.bv_len) != 0))
      return false;
  }
  return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  struct berval bv = {static_cast<ber_len_t>(size), reinterpret_cast<char *>(const_cast<uint8_t *>(data))};
  BerElement *ber = fber_init2(&bv);
  if (!ber)
    return 0;
  LDAPControl **list = nullptr;
  if (get_ctrls_from_ber(ber, &list) == 0 && list) {
    BerElement *out = fber_alloc();
    struct berval *flat = nullptr;
    if (out && put_ctrls_into_ber(out, list) == 0 && fber_flatten(out, &flat) == 0) {
      BerElement *again = fber_init2(flat);
      LDAPControl **back = nullptr;
      if (get_ctrls_from_ber(again, &back) != 0 || !same(list, back))
        std::abort();
      ldap_controls_free(back);
      fber_free(again);
      ber_bvfree(flat);
    }
    fber_free(out);
    LDAP *ld = ldap_init("127.0.0.1", 389);
    unsigned size = 0, result = 0;
    struct berval *cookie = nullptr;
    char *attr = nullptr;
    ldap_parse_page_control(ld, list, &size, &cookie);
    ber_bvfree(cookie);
    ldap_parse_sort_control(ld, list, &result, &attr);
    std::free(attr);
    ldap_unbind(ld);
  }
  ldap_controls_free(list);
  fber_free(ber);
  return 0;
}
