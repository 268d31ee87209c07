// The text form of a filter tree (RFC 4515), with the value bytes that
// the grammar reserves written as \hh escapes.
#include <string>

#include "platform/host/src/srvutil_internal.h"

namespace srvutil {

namespace {

// Writes a filter tree as a parenthesised string by walking it recursively and appending to one
// shared output string. filterText clears that string and hands each top-level filter to render,
// which passes assertion values through the escaping helpers but copies type names unchanged. A
// false result can leave partial text behind, so the output counts only when the call returns
// true.
void escaped(const char* p, size_t n, std::string& out) {
  static const char hex[] = "0123456789abcdef";
  for (size_t i = 0; i < n; ++i) {
    // Without the unsigned cast a byte such as 0xc3 could be negative and index outside hex; here
    // it gives "\c3".
    unsigned char c = static_cast<unsigned char>(p[i]);
    if (c == '*' || c == '(' || c == ')' || c == '\\' || c == 0 || c >= 0x80) {
      out.push_back('\\');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
}

void escaped(const char* s, std::string& out) {
  if (s) escaped(s, strlen(s), out);
}

bool render(const filter* f, std::string& out, int depth) {
  if (!f || depth > 1000) return false;
  out.push_back('(');
  switch (f->f_choice) {
    case LDAP_FILTER_AND:
    case LDAP_FILTER_OR:
    case LDAP_FILTER_NOT:
      out.push_back(f->f_choice == LDAP_FILTER_AND ? '&' : f->f_choice == LDAP_FILTER_OR ? '|' : '!');
      for (const filter* c = f->f_list; c; c = c->f_next)
        if (!render(c, out, depth + 1)) return false;
      break;
    case LDAP_FILTER_EQUALITY:
    case LDAP_FILTER_GE:
    case LDAP_FILTER_LE:
    case LDAP_FILTER_APPROX:
      if (!f->f_type) return false;
      out += f->f_type;
      out += f->f_choice == LDAP_FILTER_GE ? ">=" : f->f_choice == LDAP_FILTER_LE ? "<=" : f->f_choice == LDAP_FILTER_APPROX ? "~=" : "=";
      // The stored length is used, so a zero byte inside the value comes out as "\00".
      if (f->f_avvalue.bv_val) escaped(f->f_avvalue.bv_val, f->f_avvalue.bv_len, out);
      break;
    case LDAP_FILTER_SUBSTRINGS:
      if (!f->f_type) return false;
      out += f->f_type;
      out.push_back('=');
      escaped(f->f_sub_initial, out);
      out.push_back('*');
      // The star after the initial piece is unconditional and each middle piece adds its own: "a",
      // {"b"}, "c" gives "a*b*c", and {"b"} alone gives "*b*".
      for (char** a = f->f_sub_any; a && *a; ++a) {
        escaped(*a, out);
        out.push_back('*');
      }
      escaped(f->f_sub_final, out);
      break;
    case LDAP_FILTER_PRESENT:
      if (!f->f_type) return false;
      out += f->f_type;
      out += "=*";
      break;
    default:
      return false;
  }
  out.push_back(')');
  return true;
}

}  // namespace

bool filterText(const filter* f, int joinTag, std::string& out) {
  out.clear();
  if (!f) return false;
  if (!f->f_next) return render(f, out, 0);
  // Siblings need one enclosing operator to form a single filter: (cn=a) and (sn=b) under OR
  // become "(|(cn=a)(sn=b))". Any other tag joins with AND.
  out = joinTag == LDAP_FILTER_OR ? "(|" : "(&";
  for (const filter* c = f; c; c = c->f_next)
    if (!render(c, out, 0)) return false;
  out.push_back(')');
  return true;
}

}  // namespace srvutil
