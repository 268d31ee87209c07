// dn_parse.cpp - the parsed-DN records: making and releasing them, parsing
// DN text into RDNs and pairs, and the canonical text of a parsed DN.
#include "client/include/ldap_dn.h"

#include "client/common/debug.h"
#include "client/dn/dn_internal.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

using namespace dirclient::dn;

extern "C" {

// The zeroed record is a valid empty DN: no RDNs, a count of 0 and null texts, which
// free_ldapDN_esc accepts.
ldap_escDN *new_ldapDN_esc(void) { return static_cast<ldap_escDN *>(std::calloc(1, sizeof(ldap_escDN))); }

ldapDN_elem *new_ldapDN_elem_esc(void) {
  return static_cast<ldapDN_elem *>(std::calloc(1, sizeof(ldapDN_elem)));
}

ldapRDN_elem *new_ldapRDN_elem_esc(void) {
  return static_cast<ldapRDN_elem *>(std::calloc(1, sizeof(ldapRDN_elem)));
}

ldapRDN *new_ldapRDN_esc(const char *type, const char *value) {
  auto *pair = static_cast<ldapRDN *>(std::calloc(1, sizeof(ldapRDN)));
  if (!pair)
    return nullptr;
  // A null type or value is stored as an empty string, so a finished pair has two texts that
  // readers can use without a null check.
  pair->type = strdup(type ? type : "");
  pair->value = strdup(value ? value : "");
  if (!pair->type || !pair->value) {
    // calloc left both fields null, so this works whichever copy failed.
    free_ldapRDN_esc(pair);
    return nullptr;
  }
  return pair;
}

void free_ldapRDN_esc(ldapRDN *pair) {
  if (!pair)
    return;
  std::free(pair->type);
  std::free(pair->value);
  std::free(pair);
}

// Releases this node and its pair but not the nodes after it; free_ldapDN_elem_esc walks the list.
void free_ldapRDN_elem_esc(ldapRDN_elem *node) {
  if (!node)
    return;
  free_ldapRDN_esc(node->pair);
  std::free(node);
}

void free_ldapDN_elem_esc(ldapDN_elem *rdn) {
  if (!rdn)
    return;
  for (ldapRDN_elem *n = rdn->rdn_first; n;) {
    // The link must be read before the node that holds it is freed.
    ldapRDN_elem *next = n->next;
    free_ldapRDN_elem_esc(n);
    n = next;
  }
  std::free(rdn);
}

// Takes the address of the caller's pointer so that it can be set to null, which makes a second
// call do nothing.
void free_ldapDN_esc(ldap_escDN **dn) {
  if (!dn || !*dn)
    return;
  for (ldapDN_elem *r = (*dn)->dn_first; r;) {
    ldapDN_elem *next = r->next;
    free_ldapDN_elem_esc(r);
    r = next;
  }
  std::free((*dn)->dn_extra);
  std::free((*dn)->dn_canonical);
  std::free((*dn)->dn_upper);
  std::free(*dn);
  *dn = nullptr;
}

} // extern "C"

namespace {

// Places the pair in the RDN: appended, or in mode 99 before the first
// node whose type (then value) is greater, case ignored.
void insertPair(ldapDN_elem *rdn, ldapRDN_elem *node, int mode) {
  // Points at the link to change rather than at a node, so inserting at the head, in the middle or
  // at the end is the same step.
  ldapRDN_elem **at = &rdn->rdn_first;
  while (*at) {
    if (mode == LDAP_DN_SORT_PAIRS) {
      int t = strcasecmp((*at)->pair->type, node->pair->type);
      // Equal pairs do not stop the walk, so they keep their input order. When sorting,
      // "sn=b+cn=a" is stored as cn=a, then sn=b.
      if (t > 0 || (t == 0 && strcasecmp((*at)->pair->value, node->pair->value) > 0))
        break;
    }
    at = &(*at)->next;
  }
  node->next = *at;
  *at = node;
  ++rdn->rdn_count;
}

// Parses one RDN at p into rdn; 0 or an error code.
int parseRDN(const char *&p, ldapDN_elem *rdn, int mode) {
  // One pass reads one type and value, and a '+' leads to another. On success p is left at
  // whatever ended the RDN, for parseDN_esc to handle.
  for (;;) {
    const char *ts = nullptr, *te = nullptr, *vs = nullptr, *ve = nullptr;
    int rc = scanType(p, &ts, &te);
    if (rc != 0) {
      CL_DEBUG(kLevelDnRdn, "BAD RDN type, code=%d.\n", rc);
      return rc;
    }
    std::string type(ts, te);
    // The long type name, in whatever case, is stored under its short form, so both spellings give
    // the same canonical text.
    if (type.size() == 16 && strcasecmp(type.c_str(), "orv-kerberosname") == 0)
      type = "orv-kn";
    std::string value;
    rc = scanValue(p, &vs, &ve);
    if (rc == 0)
      rc = unescapeValue(vs, ve, value);
    if (rc != 0) {
      CL_DEBUG(kLevelDnRdn, "BAD RDN value, code=%d.\n", rc);
      return rc;
    }
    ldapRDN_elem *node = new_ldapRDN_elem_esc();
    if (!node || !(node->pair = new_ldapRDN_esc(type.c_str(), value.c_str()))) {
      // The node has no pair at this point, so a plain free is enough. The RDN and its earlier
      // pairs are released by parseDN_esc.
      std::free(node);
      return kNoMemory;
    }
    insertPair(rdn, node, mode);
    if (*p != '+')
      return 0;
    ++p;
  }
}

char *copyOut(const std::string &s, int *rc) {
  char *out = strdup(s.c_str());
  if (!out && rc)
    *rc = kNoMemory;
  return out;
}

void appendPairs(std::string &out, const ldapRDN_elem *pairs, bool types) {
  for (const ldapRDN_elem *n = pairs; n; n = n->next) {
    if (n != pairs)
      out += '+';
    if (types) {
      out += n->pair->type;
      out += '=';
    }
    // The records hold unescaped values, so special characters have to be escaped again to give
    // text that parses.
    appendEscaped(out, n->pair->value);
  }
}

} // namespace

extern "C" {

// Null is returned only when the record itself cannot be allocated; on other errors the caller
// gets a record to release and must look at rc. A caller that passes rc must set it to 0 first,
// because it is written only on failure and tested below.
ldap_escDN *parseDN_esc(const char *text, int mode, void *, int *rc) {
  ldap_escDN *dn = new_ldapDN_esc();
  if (!dn)
    return nullptr;
  int dummy = 0;
  if (!rc)
    rc = &dummy;
  if (!text || !*text) {
    CL_DEBUG(dirclient::kLevelTrace, "NULL DN value.\n");
  } else {
    const char *p = text;
    ldapDN_elem **tail = &dn->dn_first;
    while (*p) {
      ldapDN_elem *rdn = new_ldapDN_elem_esc();
      if (!rdn) {
        *rc = kNoMemory;
        break;
      }
      int code = parseRDN(p, rdn, mode);
      // The separator is skipped after a good RDN, so a trailing one is accepted: "cn=a," gives
      // one RDN.
      if (code == 0 && (*p == ',' || *p == ';'))
        ++p;
      if (code != 0) {
        // The failed RDN is not linked into the list yet, so releasing the DN would not reach it.
        // The RDNs before it stay in the record.
        free_ldapDN_elem_esc(rdn);
        *rc = code;
        CL_DEBUG(kLevelDnBad, "Bad DN %s.\n", text);
        break;
      }
      *tail = rdn;
      tail = &rdn->next;
      ++dn->dn_count;
    }
  }
  if (*rc == 0)
    dn->dn_canonical = BuildDNString_esc(dn, rc);
  // After an error both texts are empty strings, even if some RDNs were read. Otherwise "cn=a;o=b"
  // gives "cn=a,o=b" and, in upper case, "CN=A,O=B".
  if (*rc != 0) {
    std::free(dn->dn_canonical);
    dn->dn_canonical = strdup("");
  }
  dn->dn_upper = dn->dn_canonical ? strdup(dn->dn_canonical) : nullptr;
  if (!dn->dn_canonical || !dn->dn_upper) {
    *rc = kNoMemory;
  } else {
    // The cast to unsigned char matters for bytes above 127, since toupper is undefined for
    // negative values other than EOF.
    for (char *c = dn->dn_upper; *c; ++c)
      *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
  }
  return dn;
}

char *BuildDNString_esc(const ldap_escDN *dn, int *rc) {
  std::string out;
  // A null DN gives an empty text, as does one without RDNs.
  for (const ldapDN_elem *r = dn ? dn->dn_first : nullptr; r; r = r->next) {
    if (r != dn->dn_first)
      out += ',';
    appendPairs(out, r->rdn_first, true);
  }
  return copyOut(out, rc);
}

char *BuildRDNString_esc(const ldapRDN_elem *pairs, int *rc, int notypes) {
  std::string out;
  appendPairs(out, pairs, notypes == 0);
  return copyOut(out, rc);
}

char *BuildSimpleRDNString(const ldapRDN *pair, int *rc, int notypes) {
  std::string out;
  if (pair) {
    if (!notypes) {
      out += pair->type;
      out += '=';
    }
    // The value is added as stored, without the escaping that appendPairs does, so a value with a
    // comma may not parse back.
    out += pair->value;
  }
  return copyOut(out, rc);
}

} // extern "C"
