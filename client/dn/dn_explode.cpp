// dn_explode.cpp - splitting DNs, RDNs and DNS-style names into arrays of
// texts, and the user-friendly form of a DN.
#include "client/include/ldap_dn.h"

#include "client/common/debug.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Stops at the first null, so it also releases a partly filled array, provided that its unused
// slots are zeroed.
void freeArray(char **a) {
  if (!a)
    return;
  for (char **p = a; *p; ++p)
    std::free(*p);
  std::free(a);
}

// A parsed DN with at least one RDN, or null (the record is released).
ldap_escDN *parseSome(const char *text) {
  int rc = 0;
  ldap_escDN *dn = parseDN_esc(text, LDAP_DN_KEEP_ORDER, nullptr, &rc);
  // parseDN_esc returns a record even for bad text, holding the RDNs read before the error, so rc
  // has to be checked too. Releasing it sets dn to null, which is then the result.
  if (dn && (rc != 0 || dn->dn_count == 0))
    free_ldapDN_esc(&dn);
  return dn;
}

// One text per item, built by make; null when any fails.
template <class Item, class Make> char **arrayOf(const Item *first, int count, Make make) {
  // The extra zeroed slot ends the list, and the zeroes let freeArray work when make fails
  // halfway.
  auto **out = static_cast<char **>(std::calloc(static_cast<size_t>(count) + 1, sizeof(char *)));
  if (!out)
    return nullptr;
  int i = 0;
  for (const Item *it = first; it && i < count; it = it->next, ++i) {
    int rc = 0;
    out[i] = make(it, &rc);
    if (!out[i]) {
      freeArray(out);
      return nullptr;
    }
  }
  return out;
}

} // namespace

extern "C" {

int ldap_is_dns_dn(const char *text) {
  return text && *text && !std::strchr(text, '=') && !std::strchr(text, ',') ? 1 : 0;
}

// Delimiters produce no empty entries: "a..b" split at '.' gives "a" and "b", and a text of
// delimiters alone gives an array with only the closing null.
char **ldap_explode_dns2(const char *text, char d1, char d2) {
  if (!text)
    return nullptr;
  size_t slots = 8, used = 0;
  auto **out = static_cast<char **>(std::calloc(slots, sizeof(char *)));
  if (!out)
    return nullptr;
  for (const char *p = text; *p;) {
    if (*p == d1 || *p == d2) {
      ++p;
      continue;
    }
    const char *q = p;
    while (*q && *q != d1 && *q != d2)
      ++q;
    // Keeps one slot free for the closing null: with 8 slots the array grows before the eighth
    // text is stored.
    if (used + 1 == slots) {
      auto **grown = static_cast<char **>(std::realloc(out, 2 * slots * sizeof(char *)));
      if (!grown) {
        // A failed realloc leaves the old array allocated, so it is released here.
        freeArray(out);
        return nullptr;
      }
      out = grown;
      // realloc does not clear the added half, and the closing null depends on it being zero.
      std::memset(out + slots, 0, slots * sizeof(char *));
      slots *= 2;
    }
    out[used] = strndup(p, static_cast<size_t>(q - p));
    if (!out[used]) {
      freeArray(out);
      return nullptr;
    }
    ++used;
    p = q;
  }
  return out;
}

char **ldap_explode_dns(const char *text) { return ldap_explode_dns2(text, '@', '.'); }

// "cn=a+sn=b,o=c" gives "cn=a+sn=b" and "o=c", or "a+b" and "c" when notypes is nonzero. Values
// are escaped again on output.
char **ldap_explode_dn2(const char *dn, int notypes) {
  if (!dn)
    return nullptr;
  if (ldap_is_dns_dn(dn))
    return ldap_explode_dns2(dn, '@', '.');
  ldap_escDN *parsed = parseSome(dn);
  if (!parsed)
    return nullptr;
  char **out = arrayOf(parsed->dn_first, parsed->dn_count, [notypes](const ldapDN_elem *r, int *rc) {
    return BuildRDNString_esc(r->rdn_first, rc, notypes);
  });
  free_ldapDN_esc(&parsed);
  return out;
}

char **ldap_explode_dn(const char *dn, int notypes) { return ldap_explode_dn2(dn, notypes); }

char **ldap_explode_rdn2(const char *rdn, int notypes) {
  if (!rdn)
    return nullptr;
  ldap_escDN *parsed = parseSome(rdn);
  if (!parsed)
    return nullptr;
  // Only the first RDN is split and later ones are ignored: "cn=a+sn=b,o=c" gives "cn=a" and
  // "sn=b". Unlike ldap_explode_dn2, the values come out unescaped.
  const ldapDN_elem *first = parsed->dn_first;
  char **out = arrayOf(first->rdn_first, first->rdn_count, [notypes](const ldapRDN_elem *n, int *rc) {
    return BuildSimpleRDNString(n->pair, rc, notypes);
  });
  free_ldapDN_esc(&parsed);
  return out;
}

char **ldap_explode_rdn(const char *rdn, int notypes) { return ldap_explode_rdn2(rdn, notypes); }

char *ldap_dn2ufn2(const char *dn) {
  CL_DEBUG(dirclient::kLevelTrace, "ldap_dn2ufn\n");
  if (!dn)
    return nullptr;
  if (ldap_is_dns_dn(dn))
    return strdup(dn);
  ldap_escDN *parsed = parseSome(dn);
  if (!parsed)
    return nullptr;
  std::string ufn;
  int rc = 0;
  // Stops at the first RDN whose text cannot be built, and the result is then null instead of a
  // shortened name. "cn=a,o=b" becomes "a,b".
  for (const ldapDN_elem *r = parsed->dn_first; r && rc == 0; r = r->next) {
    char *part = BuildRDNString_esc(r->rdn_first, &rc, 1);
    if (part) {
      if (r != parsed->dn_first)
        ufn += ',';
      ufn += part;
      std::free(part);
    }
  }
  free_ldapDN_esc(&parsed);
  return rc == 0 ? strdup(ufn.c_str()) : nullptr;
}

char *ldap_dn2ufn(const char *dn) { return ldap_dn2ufn2(dn); }

} // extern "C"
