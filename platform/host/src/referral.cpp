// Referral and RefObject: one referral URL (parsed, its DN normalised,
// rendered again with another DN, scope and filter) and one referral entry.
#include <stdlib.h>
#include <string.h>

#include <strings.h>

#include <string>

#include "client/include/ldap_url.h"
#include "platform/host/include/slap_objects.h"
#include "platform/host/src/srvutil_internal.h"

namespace {

char** dupArray(char** a) { return a ? charray_dup(a) : nullptr; }

LDAPURLDesc* copyOf(const LDAPURLDesc* d) {
  auto* c = static_cast<LDAPURLDesc*>(calloc(1, sizeof(LDAPURLDesc)));
  if (!c) return nullptr;
  bool ok = true;
  auto dup = [&ok](const char* s) -> char* {
    if (!s) return nullptr;
    char* r = strdup(s);
    if (!r) ok = false;
    return r;
  };
  c->lud_scheme = dup(d->lud_scheme);
  c->lud_host = dup(d->lud_host);
  c->lud_port = d->lud_port;
  c->lud_dn = dup(d->lud_dn);
  c->lud_scope = d->lud_scope;
  c->lud_filter = dup(d->lud_filter);
  if (d->lud_attrs && !(c->lud_attrs = dupArray(d->lud_attrs))) ok = false;
  if (!ok) {
    ldap_free_urldesc(c);
    return nullptr;
  }
  return c;
}

// %-encoding of the bytes a URL part cannot carry as they are.
void urlEncode(const char* s, std::string& out) {
  static const char hex[] = "0123456789ABCDEF";
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p; ++p) {
    unsigned char c = *p;
    if (c <= 0x20 || c >= 0x7f || strchr("\"%<>?\\^`{|}#", c)) {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
}

const char* scopeText(int scope) {
  switch (scope) {
    case 0: return "base";
    case 1: return "one";
    case 2: return "sub";
    default: return nullptr;
  }
}

// A copy of text (null for none) in place of field's own; field is kept
// when the copy fails.
int replaceText(char*& field, const char* text) {
  char* c = nullptr;
  if (text && !(c = strdup(text))) return SRV_LDAP_NO_MEMORY;
  free(field);
  field = c;
  return 0;
}

}  // namespace

Referral::Referral() { pthread_mutex_init(&m_lock, nullptr); }

Referral::~Referral() {
  free(dn);
  free(url);
  if (desc) ldap_free_urldesc(desc);
  pthread_mutex_destroy(&m_lock);
}

int Referral::setUrl(const char* text) { return replaceText(url, text); }

int Referral::copyDesc(LDAPURLDesc* d, bool takeOver) {
  if (!d) return 89;
  LDAPURLDesc* mine = takeOver ? d : copyOf(d);
  if (!mine) return SRV_LDAP_NO_MEMORY;
  if (desc && desc != mine) ldap_free_urldesc(desc);
  desc = mine;
  return 0;
}

int Referral::normalize() {
  if (!desc) return 89;
  char* n = nullptr;
  if (desc->lud_dn && *desc->lud_dn) {
    ldap_escDN* r = dn_normalize_esc(desc->lud_dn);
    if (!r) return SRV_LDAP_NO_MEMORY;
    int rc = r->errcode;
    if (rc == 0) {
      n = r->ndn;
      r->ndn = nullptr;
    }
    free_ldap_escDN(&r);
    if (rc != 0) return rc;
  }
  free(dn);
  dn = n;
  return 0;
}

int Referral::parse(const char* text, bool normalizeNow) {
  if (!text) return 89;
  LDAPURLDesc* d = nullptr;
  int rc = ldap_url_parse_internal(text, &d);
  if (rc != 0) return rc;
  rc = copyDesc(d, true);
  if (rc != 0) {
    ldap_free_urldesc(d);
    return rc;
  }
  if ((rc = setUrl(text)) != 0) return rc;
  return normalizeNow ? normalize() : 0;
}

char* Referral::toString(const char* newDn, int scope, const filter* f, int filterType) {
  if (!desc) return nullptr;
  std::string out = desc->lud_scheme ? desc->lud_scheme : "ldap";
  out += "://";
  if (desc->lud_host) {
    bool v6 = strchr(desc->lud_host, ':') != nullptr;
    if (v6) out.push_back('[');
    urlEncode(desc->lud_host, out);
    if (v6) out.push_back(']');
  }
  if (desc->lud_port >= 0) out += ":" + std::to_string(desc->lud_port);
  out.push_back('/');
  const char* d = newDn ? newDn : desc->lud_dn;
  if (d) urlEncode(d, out);

  std::string parts[3];
  for (char** a = desc->lud_attrs; a && *a; ++a) {
    if (a != desc->lud_attrs) parts[0].push_back(',');
    urlEncode(*a, parts[0]);
  }
  const char* s = scopeText(scope == -1 ? desc->lud_scope : scope);
  if (s) parts[1] = s;
  if (f) {
    std::string text;
    if (!srvutil::filterText(f, filterType, text)) return nullptr;
    urlEncode(text.c_str(), parts[2]);
  } else if (desc->lud_filter) {
    urlEncode(desc->lud_filter, parts[2]);
  }
  int last = -1;
  for (int i = 0; i < 3; ++i)
    if (!parts[i].empty()) last = i;
  for (int i = 0; i <= last; ++i) out += "?" + parts[i];
  return strdup(out.c_str());
}

RefObject::RefObject() { pthread_mutex_init(&m_lock, nullptr); }

RefObject::~RefObject() {
  referrals.clear(true);
  free(dn);
  charray_free(urls);
  pthread_mutex_destroy(&m_lock);
}

int RefObject::setDn(const char* text) { return replaceText(dn, text); }

// A referral entry is only of use with somewhere to send the client: every
// ref value must be an LDAP URL.
extern "C" int checkReferral(const entry* e) {
  if (!e) return 0;
  attr* oc = attr_find(e, "objectclass", 0, nullptr);
  if (!oc || value_find_short_list(oc, "referral", 8) != 0) return 0;
  attr* ref = attr_find(e, "ref", 0, nullptr);
  if (!ref || !ref->a_vals || !ref->a_vals[0]) return 65;
  for (berval** v = ref->a_vals; *v; ++v) {
    if (!(*v)->bv_val || strlen((*v)->bv_val) != (*v)->bv_len) return 65;
    LDAPURLDesc* d = nullptr;
    int rc = ldap_url_parse((*v)->bv_val, &d);
    if (d) ldap_free_urldesc(d);
    if (rc != 0) return 65;
  }
  return 0;
}
