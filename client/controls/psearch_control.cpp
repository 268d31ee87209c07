// psearch_control.cpp - the persistent-search request control and the
// parser of the entry-change notification the server attaches to each
// entry it sends for it.
#include "client/include/ldap_dircontrols.h"

#include "client/controls/control_value.h"
#include "client/session/session_internal.h"

#include <cstdlib>
#include <cstring>

using dirclient::controls::newControl;

namespace {

// One notification value; 0 or 84.
int parseNotification(const LDAPControl *c, int *changetype, char **prevdn, int *chgnumpresent, int *chgnum) {
  if (c->ldctl_value.bv_len == 0 || !c->ldctl_value.bv_val)
    return 84;
  BerElement *ber = fber_init2(&c->ldctl_value);
  if (!ber)
    return 84;
  int rc = 84;
  ber_len_t len = 0;
  long type = 0;
  // The peek makes sure the sequence has contents before the change type is read. That type's own
  // tag is not checked here, so both ENUMERATED (0A) and INTEGER (02) are accepted.
  if (fber_skip_tag(ber, &len) == 0x30 && fber_peek_tag(ber, &len) != LBER_DEFAULT &&
      fber_get_int(ber, &type) != LBER_DEFAULT) {
    rc = 0;
    if (changetype)
      *changetype = static_cast<int>(type);
    // The optional parts are told apart by their tags.
    if (fber_peek_tag(ber, &len) == LBER_OCTETSTRING) {
      char *dn = nullptr;
      // The text is read even when the caller passes no prevdn, because the reader must move past
      // it to reach the change number.
      if (fber_get_stringa(ber, &dn) == LBER_DEFAULT)
        rc = 84;
      else if (prevdn)
        *prevdn = dn;
      else
        std::free(dn);
    }
    long number = 0;
    if (rc == 0 && fber_peek_tag(ber, &len) == LBER_INTEGER) {
      if (fber_get_int(ber, &number) == LBER_DEFAULT) {
        rc = 84;
      } else {
        // Written only when a number is found and never reset to 0, so callers must preset it to
        // tell the two cases apart.
        if (chgnumpresent)
          *chgnumpresent = 1;
        if (chgnum)
          *chgnum = static_cast<int>(number);
      }
    }
  }
  fber_free(ber);
  return rc;
}

} // namespace

extern "C" {

// Accepts one change type (1, 2, 4 or 8) or all of them together (15); other sums such as 3 give
// 89. The value is a sequence of three integers in the order changeTypes, changesOnly, returnECs.
// A failed encoding gives 83 and a failed allocation 90, and *out is written only on success.
int ldap_create_persistentsearch_control(LDAP *ld, int changeTypes, int changesOnly, int returnECs, char critical,
                                         LDAPControl **out) {
  bool typeOk = changeTypes == 1 || changeTypes == 2 || changeTypes == 4 || changeTypes == 8 || changeTypes == 15;
  if (!ld || !out || !typeOk || (changesOnly != 0 && changesOnly != 1))
    return 89;
  BerElement *ber = fber_alloc();
  if (!ber)
    return 90;
  struct berval *flat = nullptr;
  int rc = 0;
  if (fber_printf(ber, "{iii}", changeTypes, changesOnly, returnECs) == -1 || fber_flatten(ber, &flat) != 0) {
    rc = 83;
  } else if (LDAPControl *c = newControl(LDAP_CONTROL_PERSISTENTSEARCH, critical, flat->bv_val, flat->bv_len)) {
    *out = c;
  } else {
    rc = 90;
  }
  ber_bvfree(flat);
  fber_free(ber);
  return rc;
}

// Expects a list of nothing but entry-change controls: the first control with another OID ends the
// walk with 93. An empty list gives 0 with the outputs untouched, so 0 alone does not prove that a
// notification was read.
int ldap_parse_entrychange_control(LDAP *ld, LDAPControl **ctrls, int *changetype, char **prevdn,
                                   int *chgnumpresent, int *chgnum) {
  return dirclient::framed(ld, 89, [&] {
    if (!ctrls)
      return 89;
    for (LDAPControl **cp = ctrls; *cp; ++cp) {
      if (!(*cp)->ldctl_oid || std::strcmp((*cp)->ldctl_oid, LDAP_CONTROL_ENTRYCHANGE) != 0)
        return 93;
      int rc = parseNotification(*cp, changetype, prevdn, chgnumpresent, chgnum);
      if (rc != 0)
        return rc;
    }
    return 0;
  });
}

} // extern "C"
