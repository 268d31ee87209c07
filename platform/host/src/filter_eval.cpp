// Filters against entries, the normalising filter parser and filter
// release.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "platform/host/include/filter_parse.h"
#include "platform/host/src/srvutil_internal.h"

namespace {

// The attribute a filter type names: "cn", "cn;lang-en" or, for the
// extensible form "cn:dn:rule:", the part before the first ':'.
std::string baseType(const char* type) {
  std::string t(type);
  size_t c = t.find(':');
  // Options stand before the colon, so "cn;lang-en:dn:" keeps "cn;lang-en".
  if (c != std::string::npos) t.resize(c);
  return t;
}

// The schema record decides first, then the attribute's own a_syntax, where 0 counts as unset and
// falls back to SYNTAX_CIS.
int syntaxOf(const attr* a) {
  if (a->a_info) return static_cast<int>(a->a_info->asi_syntax);
  return a->a_syntax ? a->a_syntax : SYNTAX_CIS;
}

// v must already be normalised for the same syntax, because the pieces are compared with it byte
// by byte. pos marks the end of the text used so far, so pieces match in order without
// overlapping.
bool substringMatch(const std::string& v, const filter* f, int syntax) {
  size_t pos = 0;
  std::string piece;
  // The parser stores an empty, non-null initial for "*x", hence the second test.
  if (f->f_sub_initial && *f->f_sub_initial) {
    piece = srvutil::substringPiece(f->f_sub_initial, strlen(f->f_sub_initial), syntax, 0);
    if (v.compare(0, piece.size(), piece) != 0) return false;
    pos = piece.size();
  }
  if (f->f_sub_any) {
    for (char** any = f->f_sub_any; *any; ++any) {
      piece = srvutil::substringPiece(*any, strlen(*any), syntax, 1);
      // The leftmost hit leaves the most text for later pieces, so no backtracking is needed.
      size_t at = v.find(piece, pos);
      if (at == std::string::npos) return false;
      pos = at + piece.size();
    }
  }
  if (f->f_sub_final && *f->f_sub_final) {
    piece = srvutil::substringPiece(f->f_sub_final, strlen(f->f_sub_final), syntax, 2);
    // pos never exceeds v.size(), so the subtraction cannot wrap. The test also keeps the final
    // piece off text already matched: "ab*ba" on "aba" has pos 2 and one byte left for two, so it
    // fails.
    if (piece.size() > v.size() - pos) return false;
    if (v.compare(v.size() - piece.size(), piece.size(), piece) != 0) return false;
  }
  return true;
}

// Whether the entry's attribute is of the filter's type: "cn" matches
// "cn" and its option forms ("cn;lang-en"), and so do the type's other
// names and its OID ("commonName", "2.5.4.3").
bool sameType(const attr* a, const std::string& type, const asyntaxinfo* info) {
  size_t n = type.size();
  // Equality over n characters proves a_type is at least that long, so a_type[n] can be read.
  if (strncasecmp(a->a_type, type.c_str(), n) == 0 && (!a->a_type[n] || a->a_type[n] == ';')) return true;
  if (!info) return false;
  const size_t semi = type.find(';');
  const std::string options = semi == std::string::npos ? "" : type.substr(semi);
  const char* aSemi = strchr(a->a_type, ';');
  const std::string aBase(a->a_type, aSemi ? static_cast<size_t>(aSemi - a->a_type) : strlen(a->a_type));
  const char* aOptions = aSemi ? aSemi : "";
  // The filter's options must begin the attribute's and stop at a boundary: ";lang-en" accepts
  // ";lang-en;x" but not ";lang-en-us".
  if (strncasecmp(aOptions, options.c_str(), options.size()) != 0 ||
      (aOptions[options.size()] && aOptions[options.size()] != ';'))
    return false;
  const asyntaxinfo* mine = a->a_info ? a->a_info : srvutil::attrInfo(aBase.c_str());
  return mine == info;
}

// Gives 0 for a match, -1 for none and another code when the test cannot be decided; testFilter
// depends on the difference. One matching value is enough, and later attributes are tried too, so
// "cn" can match through "cn;lang-en".
int testSimple(const entry* e, const filter* f) {
  if (!f->f_type) return SRV_LDAP_NO_SUCH_ATTRIBUTE;
  std::string type = baseType(f->f_type);
  const std::string bare = type.substr(0, type.find(';'));
  const asyntaxinfo* info = srvutil::attrInfo(bare.c_str());
  for (const attr* a = e->e_attrs; a; a = a->a_next) {
    if (!sameType(a, type, info)) continue;
    if (f->f_choice == LDAP_FILTER_PRESENT) return 0;
    if (!a->a_vals) continue;
    int syntax = syntaxOf(a);
    for (struct berval** v = a->a_vals; *v; ++v) {
      switch (f->f_choice) {
        case LDAP_FILTER_EQUALITY:
        case LDAP_FILTER_APPROX:
          // Under the type's equality rule, as a value table is searched.
          if ((a->a_info ? value_match(a->a_info, *v, &f->f_avvalue) : value_cmp(*v, &f->f_avvalue, syntax, 3)) == 0)
            return 0;
          break;
        case LDAP_FILTER_GE:
          if (value_cmp(*v, &f->f_avvalue, syntax, 3) >= 0) return 0;
          break;
        case LDAP_FILTER_LE:
          if (value_cmp(*v, &f->f_avvalue, syntax, 3) <= 0) return 0;
          break;
        case LDAP_FILTER_SUBSTRINGS: {
          std::string nv;
          // A value that cannot be normalised is matched by its raw bytes.
          if (!srvutil::normalizedValue((*v)->bv_val, (*v)->bv_len, syntax, nv))
            nv.assign((*v)->bv_val, (*v)->bv_len);
          if (substringMatch(nv, f, syntax)) return 0;
          break;
        }
        default:
          return SRV_LDAP_INVALID_SYNTAX;
      }
    }
  }
  return -1;
}

int testFilter(const entry* e, const filter* f, int depth) {
  if (depth > FILTER_MAX_NESTING) return SRV_LDAP_INVALID_SYNTAX;
  switch (f->f_choice) {
    case LDAP_FILTER_AND:
      // An empty AND is true; the first result other than 0 ends the loop, be it -1 or an error.
      for (const filter* s = f->f_list; s; s = s->f_next) {
        int rc = testFilter(e, s, depth + 1);
        if (rc != 0) return rc;
      }
      return 0;
    case LDAP_FILTER_OR: {
      int result = -1;
      for (const filter* s = f->f_list; s; s = s->f_next) {
        int rc = testFilter(e, s, depth + 1);
        if (rc == 0) return 0;
        // An error is only remembered, since a later match still makes the OR true: -1, 21, -1
        // gives 21, but -1, 21, 0 gives 0.
        if (rc != -1) result = rc;
      }
      return result;
    }
    case LDAP_FILTER_NOT:
      // Every listed sub-filter is negated together: not (any of them).
      for (const filter* s = f->f_list; s; s = s->f_next) {
        int rc = testFilter(e, s, depth + 1);
        if (rc == 0) return -1;
        // An undecided sub-filter must not turn into a match, so its code is passed up unchanged.
        if (rc != -1) return rc;
      }
      return 0;
    default:
      return testSimple(e, f);
  }
}

// The parser writes into its text while it works: a private copy.
filter* parseCopy(const char* text, int mode) {
  if (!text) return nullptr;
  char* copy = strdup(text);
  if (!copy) return nullptr;
  filter* f = str2filter(copy, mode);
  // The nodes hold their own allocated strings, so the copy can go; the caller releases the tree
  // with filter_free.
  free(copy);
  return f;
}

}  // namespace

extern "C" {

filter* slapi_str2filter(const char* text) { return parseCopy(text, 1); }

// Unlike mode 1, mode 2 keeps an equality or ordering assertion whose type has no known syntax,
// and reads "cn:=x" as equality.
filter* slapi_str2filter_search(const char* text) { return parseCopy(text, 2); }

int test_filter(const entry* e, const filter* f) {
  if (!e || !f) return SRV_LDAP_INVALID_SYNTAX;
  return testFilter(e, f, 0);
}

// Frees the node, its sub-filters and every sibling after it, so a single list element must be
// unlinked before it is freed alone.
void filter_free(filter* f) {
  while (f) {
    filter* next = f->f_next;
    switch (f->f_choice) {
      case LDAP_FILTER_AND:
      case LDAP_FILTER_OR:
      case LDAP_FILTER_NOT:
        filter_free(f->f_list);
        break;
      case LDAP_FILTER_SUBSTRINGS:
        free(f->f_type);
        free(f->f_sub_initial);
        charray_free(f->f_sub_any);
        free(f->f_sub_final);
        break;
      case LDAP_FILTER_PRESENT:
        free(f->f_type);
        break;
      default:
        free(f->f_type);
        free(f->f_avvalue.bv_val);
    }
    free(f);
    f = next;
  }
}

}  // extern "C"
