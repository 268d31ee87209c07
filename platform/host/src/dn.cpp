// DNs: parsing with escapes, normal forms, parents and suffixes.
//
// A DN is parsed into RDNs of one or more attribute-value assertions. The
// normal form has upper-case types, no blanks around separators, "," as
// the only separator, and every value escaped again in one way: the
// characters , + " \ < > ; a leading "#" or blank, a trailing blank and
// control bytes. An escaped zero byte is refused: values are C strings
// everywhere after this point, and a hidden NUL would cut them.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/host/include/slap_backend.h"
#include "platform/host/include/srv_globals.h"
#include "platform/host/src/attrinfo.h"
#include "platform/host/src/srvutil_internal.h"

namespace {

struct Ava {
  std::string type;
  std::string value;  // unescaped bytes
  bool hexForm = false;  // "#..." value kept as written
};
using Rdn = std::vector<Ava>;

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
int hexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
bool isSpace(char c) { return c == ' '; }

class Parser {
 public:
  Parser(const char* s, size_t n) : s_(s), n_(n) {}

  bool parse(std::vector<Rdn>& out) {
    skipSpaces();
    if (i_ == n_) return true;  // the empty DN
    for (;;) {
      Rdn rdn;
      for (;;) {
        Ava ava;
        if (!parseAva(ava)) return false;
        rdn.push_back(std::move(ava));
        if (i_ < n_ && s_[i_] == '+') {
          ++i_;
          continue;
        }
        break;
      }
      out.push_back(std::move(rdn));
      if (i_ == n_) return true;
      if (s_[i_] != ',' && s_[i_] != ';') return false;
      ++i_;
    }
  }

 private:
  void skipSpaces() {
    while (i_ < n_ && isSpace(s_[i_])) ++i_;
  }

  bool parseType(std::string& type) {
    skipSpaces();
    size_t start = i_;
    if (i_ < n_ && isAlpha(s_[i_])) {
      while (i_ < n_ && (isAlpha(s_[i_]) || isDigit(s_[i_]) || s_[i_] == '-')) ++i_;
      // "oid.1.2.3" names the numeric form.
      if (i_ - start == 3 && strncasecmp(s_ + start, "oid", 3) == 0 && i_ < n_ && s_[i_] == '.') {
        ++i_;
        start = i_;
        if (!parseOid()) return false;
      }
    } else if (!parseOid()) {
      return false;
    }
    type.assign(s_ + start, i_ - start);
    for (auto& c : type)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    skipSpaces();
    return !type.empty();
  }

  bool parseOid() {
    size_t start = i_;
    for (;;) {
      if (i_ >= n_ || !isDigit(s_[i_])) return false;
      while (i_ < n_ && isDigit(s_[i_])) ++i_;
      if (i_ < n_ && s_[i_] == '.') {
        ++i_;
        continue;
      }
      return i_ > start;
    }
  }

  bool parseAva(Ava& ava) {
    if (!parseType(ava.type)) return false;
    if (i_ >= n_ || s_[i_] != '=') return false;
    ++i_;
    skipSpaces();
    if (i_ < n_ && s_[i_] == '#') return parseHex(ava);
    if (i_ < n_ && s_[i_] == '"') return parseQuoted(ava);
    return parseString(ava);
  }

  bool parseHex(Ava& ava) {
    size_t start = i_++;
    size_t digits = 0;
    while (i_ < n_ && hexVal(s_[i_]) >= 0) ++i_, ++digits;
    if (digits == 0 || digits % 2) return false;
    ava.value.assign(s_ + start, i_ - start);
    for (auto& c : ava.value)
      if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 32);
    ava.hexForm = true;
    skipSpaces();
    return atSeparator();
  }

  bool parseQuoted(Ava& ava) {
    ++i_;
    for (;;) {
      if (i_ >= n_) return false;
      char c = s_[i_];
      if (c == '"') break;
      if (c == '\\') {
        if (!escape(ava.value)) return false;
        continue;
      }
      ava.value.push_back(c);
      ++i_;
    }
    ++i_;
    skipSpaces();
    return atSeparator();
  }

  bool parseString(Ava& ava) {
    size_t keep = 0;  // length up to the last escaped or non-blank byte
    while (i_ < n_) {
      char c = s_[i_];
      if (c == ',' || c == ';' || c == '+') break;
      if (c == '"') return false;
      if (c == '\\') {
        if (!escape(ava.value)) return false;
        keep = ava.value.size();
        continue;
      }
      ava.value.push_back(c);
      ++i_;
      if (!isSpace(c)) keep = ava.value.size();
    }
    ava.value.resize(keep);
    return true;
  }

  // One escape at s_[i_] == '\\'.
  bool escape(std::string& out) {
    ++i_;
    if (i_ >= n_) return false;
    int h = hexVal(s_[i_]);
    if (h >= 0 && i_ + 1 < n_ && hexVal(s_[i_ + 1]) >= 0) {
      int b = h * 16 + hexVal(s_[i_ + 1]);
      if (b == 0) return false;  // escaped zero byte
      out.push_back(static_cast<char>(b));
      i_ += 2;
      return true;
    }
    if (strchr(",+\"\\<>;=# ", s_[i_]) == nullptr) return false;
    out.push_back(s_[i_++]);
    return true;
  }

  bool atSeparator() const { return i_ == n_ || s_[i_] == ',' || s_[i_] == ';' || s_[i_] == '+'; }

  const char* s_;
  size_t n_;
  size_t i_ = 0;
};

void escapeValue(const std::string& v, std::string& out) {
  static const char hex[] = "0123456789ABCDEF";
  for (size_t k = 0; k < v.size(); ++k) {
    unsigned char c = static_cast<unsigned char>(v[k]);
    bool lead = k == 0 && (c == '#' || c == ' ');
    bool trail = k + 1 == v.size() && c == ' ';
    if (c < 0x20 || c == 0x7f) {
      out.push_back('\\');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    } else if (lead || trail || strchr(",+\"\\<>;", c)) {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
}

// Case-ignore unless the schema says the value is case-exact.
bool ignoresCase(const std::string& type) {
  asyntaxinfo* i = srvutil::attrInfo(type.c_str());
  if (!i) return true;
  return (i->asi_syntax & SYNTAX_CIS) != 0;
}

// The type in normal form: with the schema, every name and the OID of a
// type become its first name, so that each spelling of a DN has one form.
std::string typeText(const std::string& type, bool withSchema) {
  asyntaxinfo* i = withSchema ? srvutil::attrInfo(type.c_str()) : nullptr;
  if (!i || !i->asi_names || !i->asi_names[0]) return type;
  std::string out = i->asi_names[0];
  for (auto& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return out;
}

// The RDNs' types as the normal form writes them, so that what is taken
// from a DN's RDNs (the values a rename puts into the entry) names the
// type the schema knows, whichever of its names or its OID the DN used.
void canonicalTypes(std::vector<Rdn>& rdns) {
  for (Rdn& rdn : rdns)
    for (Ava& ava : rdn) ava.type = typeText(ava.type, true);
}

// "TYPE=value" of one AVA in normal form.
std::string avaText(const Ava& ava, bool withSchema) {
  std::string out = typeText(ava.type, withSchema);
  out.push_back('=');
  if (ava.hexForm) return out + ava.value;
  std::string v = ava.value;
  if (withSchema && ignoresCase(ava.type)) srvutil::upperUtf8(v);
  escapeValue(v, out);
  return out;
}

// One RDN in normal form; sorted: the AVAs in a fixed order, so that two
// spellings of one multi-valued RDN compare equal.
std::string rdnText(const Rdn& rdn, bool withSchema, bool sorted) {
  std::vector<std::string> avas;
  for (const Ava& ava : rdn) avas.push_back(avaText(ava, withSchema));
  if (sorted) std::sort(avas.begin(), avas.end());
  std::string out;
  for (size_t a = 0; a < avas.size(); ++a) {
    if (a) out.push_back('+');
    out += avas[a];
  }
  return out;
}

// With the schema the AVAs of a multi-valued RDN are sorted: the form
// two spellings of one DN are compared in.
std::string normalForm(const std::vector<Rdn>& rdns, bool withSchema) {
  std::string out;
  for (size_t r = 0; r < rdns.size(); ++r) {
    if (r) out.push_back(',');
    out += rdnText(rdns[r], withSchema, withSchema);
  }
  return out;
}

// A new element for one RDN, or null when out of memory.
ldapDN_elem33* makeElem(const Rdn& rdn) {
  ldapDN_elem33* e = new_ldapDN_elem33();
  if (!e) return nullptr;
  e->avas = static_cast<ldap_escRDN*>(calloc(rdn.size(), sizeof(ldap_escRDN)));
  bool ok = e->avas != nullptr;
  if (ok) e->ava_count = static_cast<int>(rdn.size());
  for (size_t a = 0; ok && a < rdn.size(); ++a)
    ok = (e->avas[a].type = strdup(rdn[a].type.c_str())) != nullptr &&
         (e->avas[a].value = strdup(rdn[a].value.c_str())) != nullptr;
  if (ok) ok = (e->nrdn = strdup(rdnText(rdn, true, true).c_str())) != nullptr;
  if (!ok) {
    free_ldapDN_elem33(e);
    return nullptr;
  }
  return e;
}

ldap_escDN* normalize(const char* dn, bool withSchema) {
  auto* r = static_cast<ldap_escDN*>(calloc(1, sizeof(ldap_escDN)));
  if (!r) return nullptr;
  const char* in = dn ? dn : "";
  r->dn = strdup(in);
  std::vector<Rdn> rdns;
  Parser p(in, strlen(in));
  bool ok = p.parse(rdns);
  if (ok && withSchema) canonicalTypes(rdns);
  std::string ndn = ok ? normalForm(rdns, withSchema) : std::string();
  std::string udn = ndn;
  srvutil::upperUtf8(udn);
  r->ndn = strdup(ndn.c_str());
  r->udn = strdup(udn.c_str());
  r->errcode = ok ? 0 : SRV_LDAP_INVALID_DN_SYNTAX;
  if (ok && !rdns.empty()) {
    r->rdns = static_cast<ldap_escRDN*>(calloc(rdns.size(), sizeof(ldap_escRDN)));
    if (r->rdns) {
      r->rdn_count = static_cast<int>(rdns.size());
      for (size_t k = 0; k < rdns.size(); ++k) {
        r->rdns[k].type = strdup(rdns[k][0].type.c_str());
        r->rdns[k].value = strdup(rdns[k][0].value.c_str());
        if (!r->rdns[k].type || !r->rdns[k].value) r->errcode = SRV_LDAP_NO_MEMORY;
      }
    } else {
      r->errcode = SRV_LDAP_NO_MEMORY;
    }
    ldapDN_elem33** tail = &r->elems;
    for (size_t k = 0; k < rdns.size() && r->errcode == 0; ++k) {
      *tail = makeElem(rdns[k]);
      if (!*tail) r->errcode = SRV_LDAP_NO_MEMORY;
      else tail = &(*tail)->next;
    }
  }
  if (!r->dn || !r->ndn || !r->udn || r->errcode == SRV_LDAP_NO_MEMORY) {
    free_ldap_escDN(&r);
    return nullptr;
  }
  return r;
}

// Position of the first separator comma not inside an escape, or npos.
size_t firstSeparator(const char* ndn) {
  for (size_t i = 0; ndn[i]; ++i) {
    if (ndn[i] == '\\') {
      if (!ndn[i + 1]) break;
      ++i;
      continue;
    }
    if (ndn[i] == ',') return i;
  }
  return std::string::npos;
}

}  // namespace

extern "C" {

ldap_escDN* dn_normalize_esc(const char* dn) { return normalize(dn, true); }
ldap_escDN* dn_normalize_light_esc(const char* dn) { return normalize(dn, false); }

void free_ldap_escDN(ldap_escDN** p) {
  if (!p || !*p) return;
  ldap_escDN* r = *p;
  free(r->dn);
  free(r->ndn);
  free(r->udn);
  if (r->rdns) {
    for (int k = 0; k < r->rdn_count; ++k) {
      free(r->rdns[k].type);
      free(r->rdns[k].value);
    }
    free(r->rdns);
  }
  free_ldapDN_elem33(r->elems);
  free(r);
  *p = nullptr;
}

ldap_escDN* parse_escDN(const char* dn, int, int withSchema) {
  return normalize(dn, withSchema != 0);
}

ldapDN_elem33* new_ldapDN_elem33(void) {
  return static_cast<ldapDN_elem33*>(calloc(1, sizeof(ldapDN_elem33)));
}

void free_ldapDN_elem33(ldapDN_elem33* chain) {
  while (chain) {
    ldapDN_elem33* n = chain->next;
    for (int a = 0; chain->avas && a < chain->ava_count; ++a) {
      free(chain->avas[a].type);
      free(chain->avas[a].value);
    }
    free(chain->avas);
    free(chain->nrdn);
    free(chain);
    chain = n;
  }
}

int compare_ldapDN_elem33(const ldapDN_elem33* a, const ldapDN_elem33* b) {
  if (!a || !b || !a->nrdn || !b->nrdn) return 0;
  return strcmp(a->nrdn, b->nrdn) == 0;
}

ldapDN_elem33* parse_escRDN(const char* dn) {
  if (!dn) return nullptr;
  std::vector<Rdn> rdns;
  Parser p(dn, strlen(dn));
  if (!p.parse(rdns) || rdns.empty()) return nullptr;
  canonicalTypes(rdns);
  return makeElem(rdns[0]);
}

char* slapi_dn_normalize_v3(const char* dn) {
  // The normal form alone: not the RDN records of dn_normalize_esc (an
  // entry read from the store is normalised on every parse).
  const char* in = dn ? dn : "";
  std::vector<Rdn> rdns;
  Parser p(in, strlen(in));
  if (!p.parse(rdns)) return nullptr;
  canonicalTypes(rdns);
  return strdup(normalForm(rdns, true).c_str());
}

int dn_issuffix_norm(const char* dn, const char* suffix) {
  if (!dn || !suffix) return 0;
  size_t dl = strlen(dn), sl = strlen(suffix);
  if (sl == 0) return 1;
  if (dl < sl) return 0;
  if (dl == sl) return strcasecmp(dn, suffix) == 0;
  if (strcasecmp(dn + dl - sl, suffix) != 0) return 0;
  size_t comma = dl - sl - 1;
  if (dn[comma] != ',') return 0;
  // The comma must be a separator, not an escaped one.
  size_t slashes = 0;
  while (slashes < comma && dn[comma - 1 - slashes] == '\\') ++slashes;
  return slashes % 2 == 0;
}

int dn_issuffix(const char* dn, const char* suffix) {
  char* a = slapi_dn_normalize_v3(dn);
  char* b = slapi_dn_normalize_v3(suffix);
  int r = a && b ? dn_issuffix_norm(a, b) : 0;
  free(a);
  free(b);
  return r;
}

namespace {
// The normal forms of configured suffixes, by their text as configured:
// every request is routed by them. They follow the schema (the type names
// a normal form writes), so a change of its records starts the table anew;
// so does a table grown past its bound (suffixes are few).
struct SuffixForm {
  bool valid;
  std::string form;
};
struct SuffixForms {
  std::shared_mutex mu;
  std::unordered_map<std::string, SuffixForm> forms;
  unsigned long generation = ~0UL;
} g_suffixForms;
constexpr size_t kMaxSuffixForms = 1024;

int matchForm(const SuffixForm& f, const char* ndn, size_t* depth) {
  if (!f.valid) return 0;
  if (depth) *depth = f.form.size();
  return dn_issuffix_norm(ndn, f.form.c_str());
}

// match(form) on the suffix's normal form, normalised once per schema.
extern "C++" template <class Match>
int withSuffixForm(const char* suffix, Match match) {
  const unsigned long gen = srvutil::attrInfoGeneration();
  {
    std::shared_lock<std::shared_mutex> lock(g_suffixForms.mu);
    if (g_suffixForms.generation == gen) {
      auto it = g_suffixForms.forms.find(suffix);
      if (it != g_suffixForms.forms.end()) return match(it->second);
    }
  }
  char* ns = slapi_dn_normalize_v3(suffix);
  SuffixForm f{ns != nullptr, ns ? ns : ""};
  free(ns);
  {
    std::lock_guard<std::shared_mutex> lock(g_suffixForms.mu);
    if (g_suffixForms.generation != gen || g_suffixForms.forms.size() >= kMaxSuffixForms) {
      g_suffixForms.forms.clear();
      g_suffixForms.generation = gen;
    }
    g_suffixForms.forms.emplace(suffix, f);
  }
  return match(f);
}
}  // namespace

int dn_issuffix_configured(const char* ndn, const char* suffix, size_t* depth) {
  if (!ndn || !suffix) return 0;
  return withSuffixForm(suffix, [&](const SuffixForm& f) { return matchForm(f, ndn, depth); });
}

char* dn_parent_norm(_Backend* be, const char* ndn) {
  if (!ndn) return nullptr;
  // A suffix is the top of its back end, whatever lies above it. The
  // suffixes' normal forms come from the table above: normalising each one
  // for every call cost the bulk loader an eighth of its parse.
  for (char** s = be ? be->be_suffix : nullptr; s && *s; ++s)
    if (withSuffixForm(*s, [&](const SuffixForm& f) { return f.valid && f.form == ndn; })) return nullptr;
  size_t c = firstSeparator(ndn);
  if (c == std::string::npos) return nullptr;
  return strdup(ndn + c + 1);
}

int dn_get_parent_norm(_Backend* be, const char* ndn, char** parent, int) {
  if (!parent) return SRV_LDAP_INVALID_DN_SYNTAX;
  *parent = dn_parent_norm(be, ndn);
  return 0;
}

int dn_get_parent(_Backend* be, const char* dn, char** parent) {
  if (!parent) return SRV_LDAP_INVALID_DN_SYNTAX;
  *parent = nullptr;
  char* ndn = slapi_dn_normalize_v3(dn);
  if (!ndn) return SRV_LDAP_INVALID_DN_SYNTAX;
  *parent = dn_parent_norm(be, ndn);
  free(ndn);
  return 0;
}

int replace_DN(char** dn, int flag) {
  if (!dn || !*dn) return SRV_LDAP_INVALID_DN_SYNTAX;
  ldap_escDN* r = flag ? dn_normalize_esc(*dn) : dn_normalize_light_esc(*dn);
  if (!r) return SRV_LDAP_NO_MEMORY;
  int rc = r->errcode;
  if (rc == 0) {
    free(*dn);
    *dn = r->ndn;
    r->ndn = nullptr;
  }
  free_ldap_escDN(&r);
  return rc;
}

int checkMasterSrvDn(void*, const char* dn) {
  char* n = slapi_dn_normalize_v3(dn);
  if (!n) return 0;
  int found = 0;
  for (_MasterSrvInfo* m = g_masterSrvInfoList; m && !found; m = m->next) {
    char* mn = m->dn ? slapi_dn_normalize_v3(m->dn) : nullptr;
    found = mn && strcmp(mn, n) == 0;
    free(mn);
  }
  free(n);
  return found;
}

char** expand_rdn_esc(const char* dn) {
  if (!dn) return nullptr;
  std::vector<Rdn> rdns;
  Parser p(dn, strlen(dn));
  if (!p.parse(rdns) || rdns.empty()) return nullptr;
  char** out = nullptr;
  for (const Ava& ava : rdns[0]) {
    std::string t = ava.type + "=" + ava.value;
    char* c = strdup(t.c_str());
    if (!c || charray_add(&out, c) != 0) {
      free(c);
      charray_free(out);
      return nullptr;
    }
  }
  return out;
}

}  // extern "C"
