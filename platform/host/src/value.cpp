// Values: normalisation and comparison by syntax, syntax checks.
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "platform/host/src/srvutil_internal.h"

namespace srvutil {

namespace {
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

// Outer blanks dropped, inner runs made one space.
std::string squeeze(const char* p, size_t n) {
  std::string out;
  out.reserve(n);
  bool pending = false;
  for (size_t i = 0; i < n; ++i) {
    if (isBlank(p[i])) {
      pending = !out.empty();
      continue;
    }
    if (pending) out.push_back(' ');
    pending = false;
    out.push_back(p[i]);
  }
  return out;
}

// Canonical integer text: sign only when negative, no leading zeros.
bool canonicalInt(const std::string& in, std::string& out) {
  size_t i = 0;
  bool neg = false;
  if (i < in.size() && (in[i] == '-' || in[i] == '+')) neg = in[i++] == '-';
  if (i == in.size()) return false;
  for (size_t j = i; j < in.size(); ++j)
    if (in[j] < '0' || in[j] > '9') return false;
  while (i + 1 < in.size() && in[i] == '0') ++i;
  std::string digits = in.substr(i);
  if (digits == "0") neg = false;
  out = (neg ? "-" : "") + digits;
  return true;
}

namespace {
int intCompare(const std::string& a, const std::string& b) {
  bool na = !a.empty() && a[0] == '-', nb = !b.empty() && b[0] == '-';
  if (na != nb) return na ? -1 : 1;
  std::string da = na ? a.substr(1) : a, db = nb ? b.substr(1) : b;
  int r = da.size() != db.size() ? (da.size() < db.size() ? -1 : 1) : da.compare(db);
  if (r > 0) r = 1;
  if (r < 0) r = -1;
  return na ? -r : r;
}

}  // namespace

bool normalizedValue(const char* bytes, size_t len, int syntax, std::string& out) {
  if (syntax & SYNTAX_BIN) {
    out.assign(bytes, len);
    return true;
  }
  std::string s = squeeze(bytes, len);
  if (syntax & SYNTAX_INT) return canonicalInt(s, out);
  if (syntax & SYNTAX_BOOL) {
    if (canonicalInt(s, out)) return true;
    upperUtf8(s);
    out = s;
    return true;
  }
  if (syntax & (SYNTAX_TIME | SYNTAX_UTCTIME)) {
    out = s;
    return true;
  }
  if (syntax & SYNTAX_CIS) upperUtf8(s);
  out = s;
  return true;
}

}  // namespace srvutil

using srvutil::normalizedValue;

extern "C" {

int value_normalize(char** v, int syntax) {
  if (!v || !*v) return 0;
  if (syntax & SYNTAX_BIN) return 0;
  std::string out;
  // Without the upper-casing, which the caller does for bit 0x10.
  if (!normalizedValue(*v, strlen(*v), syntax & ~SYNTAX_CIS, out)) return SRV_LDAP_INVALID_SYNTAX;
  memcpy(*v, out.c_str(), out.size() + 1);  // never longer than the input
  return (syntax & SYNTAX_CIS) ? SRV_LDAP_INVALID_DN_SYNTAX : 0;
}

int value_normalize_berval(struct berval* bv, int syntax, int) {
  if (!bv || !bv->bv_val) return 0;
  std::string out;
  if (!normalizedValue(bv->bv_val, bv->bv_len, syntax, out)) return SRV_LDAP_INVALID_SYNTAX;
  memcpy(bv->bv_val, out.data(), out.size());
  bv->bv_val[out.size()] = 0;
  bv->bv_len = static_cast<ber_len_t>(out.size());
  return 0;
}

int value_cmp(const struct berval* a, const struct berval* b, int syntax, int) {
  if (!a || !b) return a == b ? 0 : (a ? 1 : -1);
  std::string na, nb;
  bool oka = normalizedValue(a->bv_val, a->bv_len, syntax, na);
  bool okb = normalizedValue(b->bv_val, b->bv_len, syntax, nb);
  if ((syntax & SYNTAX_INT) && oka && okb) return srvutil::intCompare(na, nb);
  if (!oka) na.assign(a->bv_val, a->bv_len);
  if (!okb) nb.assign(b->bv_val, b->bv_len);
  int r = na.compare(nb);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int value_find(const attr* a, const struct berval* bv, int syntax, int mode) {
  if (!a || !a->a_vals || !bv) return -1;
  for (struct berval** v = a->a_vals; *v; ++v)
    if (value_cmp(*v, bv, syntax, mode) == 0) return 0;
  return -1;
}

int value_find_short_list(const attr* a, const char* text, int len) {
  if (!text || len < 0) return -1;
  struct berval bv;
  bv.bv_val = const_cast<char*>(text);
  bv.bv_len = static_cast<ber_len_t>(len);
  return value_find(a, &bv, a ? a->a_syntax : SYNTAX_CIS, 3);
}

int int_str_check(const char* text) {
  if (!text) return SRV_LDAP_INVALID_SYNTAX;
  std::string out;
  return srvutil::canonicalInt(text, out) ? 0 : SRV_LDAP_INVALID_SYNTAX;
}

int check_syntax(int syntax, const struct berval* v) {
  if (!v) return SRV_LDAP_INVALID_SYNTAX;
  if (syntax & SYNTAX_INT) {
    std::string out;
    return normalizedValue(v->bv_val, v->bv_len, SYNTAX_INT, out) ? 0 : SRV_LDAP_INVALID_SYNTAX;
  }
  if (syntax & (SYNTAX_TIME | SYNTAX_UTCTIME)) {
    std::string t(v->bv_val, v->bv_len);
    int rc = 0;
    TIMESTAMP_STRUCT* ts = str2timestamp(t.c_str(), syntax & SYNTAX_UTCTIME ? 0x100 : 0x80, &rc);
    free(ts);
    return ts ? 0 : SRV_LDAP_INVALID_SYNTAX;
  }
  return 0;
}

}  // extern "C"

// Values in the forms the attribute tables hold and bind.
extern "C" {

int value_normalize_for_tables(const char* in, char** out, int syntax) {
  if (!out) return 89;
  *out = nullptr;
  if (!in) return SRV_LDAP_INVALID_SYNTAX;
  std::string n;
  if (!normalizedValue(in, strlen(in), syntax, n)) return SRV_LDAP_INVALID_SYNTAX;
  if (!(*out = strdup(n.c_str()))) return SRV_LDAP_NO_MEMORY;
  return 0;
}

void* str2syntaxvalue(const char* v, int syntax, int* rc) {
  int dummy = 0;
  int& code = rc ? *rc : dummy;
  code = 0;
  if (!v) {
    code = SRV_LDAP_INVALID_SYNTAX;
    return nullptr;
  }
  if (syntax & (SYNTAX_TIME | SYNTAX_UTCTIME)) {
    TIMESTAMP_STRUCT* ts = str2timestamp(v, syntax & SYNTAX_UTCTIME ? 0x100 : 0x80, &code);
    return ts;
  }
  std::string n;
  if (syntax & (SYNTAX_INT | SYNTAX_BOOL)) {
    // Bound as a 32-bit integer column: TRUE is 1, FALSE 0.
    std::string s = srvutil::squeeze(v, strlen(v));
    long long value = 0;
    if ((syntax & SYNTAX_BOOL) && strcasecmp(s.c_str(), "TRUE") == 0) {
      value = 1;
    } else if ((syntax & SYNTAX_BOOL) && strcasecmp(s.c_str(), "FALSE") == 0) {
      value = 0;
    } else {
      if (!srvutil::canonicalInt(s, n) || n.size() > 11) {
        code = SRV_LDAP_INVALID_SYNTAX;
        return nullptr;
      }
      value = strtoll(n.c_str(), nullptr, 10);
      if (value < INT_MIN || value > INT_MAX) {
        code = SRV_LDAP_INVALID_SYNTAX;
        return nullptr;
      }
    }
    int* out = static_cast<int*>(malloc(sizeof(int)));
    if (!out) {
      code = SRV_LDAP_NO_MEMORY;
      return nullptr;
    }
    *out = static_cast<int>(value);
    return out;
  }
  normalizedValue(v, strlen(v), syntax, n);
  char* out = strdup(n.c_str());
  if (!out) code = SRV_LDAP_NO_MEMORY;
  return out;
}

}  // extern "C"
