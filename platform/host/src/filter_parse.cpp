// The filter string parser: parenthesised and, or and not, the simple
// assertions and hexadecimal escapes in values.
#include "platform/host/include/filter_parse.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include "platform/host/include/srvutil.h"
#include "platform/host/src/srvutil_internal.h"
#include "support/include/debuglog.h"

#define FILTER_DEBUG 0xc8070000u

namespace {

thread_local int t_depth = 0;

int hexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Depth guard for the mutual recursion of str2filter and str2list.
struct Nesting {
  Nesting() { ++t_depth; }
  ~Nesting() { --t_depth; }
  bool tooDeep() const { return t_depth > FILTER_MAX_NESTING; }
};

}  // namespace

extern "C" {

char* unescape_value(const char* value, int* len) {
  size_t n = strlen(value);
  char* out = static_cast<char*>(malloc(n + 1));
  if (!out) return nullptr;
  size_t o = 0;
  for (size_t i = 0; i < n;) {
    if (value[i] == '\\' && i + 1 < n && hexVal(value[i + 1]) >= 0) {
      int h = hexVal(value[i + 1]);
      if (i + 2 < n && hexVal(value[i + 2]) >= 0) {
        out[o++] = static_cast<char>(h * 16 + hexVal(value[i + 2]));
        i += 3;
      } else {
        // One digit and a character that is not one: the backslash and the
        // digit are used up, the character is read normally.
        out[o++] = static_cast<char>(h);
        i += 2;
      }
      continue;
    }
    out[o++] = value[i++];  // a backslash before anything else stays
  }
  out[o] = 0;
  if (len) *len = static_cast<int>(o);
  return out;
}

char* find_matching_paren(char* text) {
  int depth = 0;
  for (char* p = text; *p; ++p) {
    if (depth > 0 && *p == '\\') {
      if (!p[1]) return nullptr;
      ++p;
      continue;
    }
    if (*p == '(') {
      ++depth;
    } else if (*p == ')') {
      if (--depth == 0) return p;
      if (depth < 0) return nullptr;
    } else if (depth == 0) {
      return p;
    }
  }
  return nullptr;
}

int str2subvals(char* value, filter* f, int syntax, int normalise) {
  PrintDebug(FILTER_DEBUG, "str2subvals \"%s\"\n", value);
  bool first = true;
  char* piece = value;
  for (;;) {
    char* star = strchr(piece, '*');
    if (star) *star = 0;
    if (!star && *piece == 0) break;  // a value ending in "*" has no final
    int len = 0;
    char* v = unescape_value(piece, &len);
    if (star) *star = '*';
    if (!v) return SRV_LDAP_NO_MEMORY;
    if (static_cast<size_t>(len) != strlen(v)) {  // an escaped zero byte
      free(v);
      return SRV_LDAP_INVALID_SYNTAX;
    }
    if (normalise) {
      // Never longer than the piece: a space kept stands for blanks.
      const int part = first ? 0 : star ? 1 : 2;
      std::string n = srvutil::substringPiece(v, static_cast<size_t>(len), syntax & ~SYNTAX_CIS, part);
      memcpy(v, n.c_str(), n.size() + 1);
      if (syntax & SYNTAX_CIS) utfToUpper(v);
    }
    if (first) {
      f->f_sub_initial = v;
      first = false;
    } else if (star) {
      int rc = charray_add(&f->f_sub_any, v);
      if (rc != 0) {
        free(v);
        return rc;
      }
    } else {
      f->f_sub_final = v;
    }
    if (!star) break;
    piece = star + 1;
  }
  return 0;
}

filter* str2simple(char* text, int normalise) {
  PrintDebug(FILTER_DEBUG, "str2simple \"%s\"\n", text);
  char* copy = strdup(text);
  filter* f = copy ? static_cast<filter*>(calloc(1, sizeof(filter))) : nullptr;
  char* eq = copy ? strchr(copy, '=') : nullptr;
  if (!copy || !f || !eq) {
    free(copy);
    free(f);
    return nullptr;
  }
  char* value = eq + 1;
  char* typeEnd = eq;
  // Mode 2: an extensible match naming only a type ("cn:=x") is that
  // type's equality match, its value taken whole ('*' is no wildcard).
  bool typeOnlyExtensible =
      normalise == 2 && eq - copy > 1 && eq[-1] == ':' && !memchr(copy, ':', static_cast<size_t>(eq - 1 - copy));
  // So is one naming the type and its own equality rule ("uid:caseIgnoreMatch:=x").
  if (normalise == 2 && !typeOnlyExtensible && eq - copy > 1 && eq[-1] == ':') {
    char* colon = static_cast<char*>(memchr(copy, ':', static_cast<size_t>(eq - 1 - copy)));
    if (colon && colon > copy && !memchr(colon + 1, ':', static_cast<size_t>(eq - 1 - (colon + 1)))) {
      const std::string type(copy, colon), rule(colon + 1, eq - 1);
      if (srvutil::isEqualityRuleOf(type.c_str(), rule.c_str())) {
        memmove(colon, eq - 1, strlen(eq - 1) + 1);  // "type:=value"
        eq = strchr(copy, '=');
        value = eq + 1;
        typeEnd = eq;
        typeOnlyExtensible = true;
      }
    }
  }
  if (typeOnlyExtensible) {
    f->f_choice = LDAP_FILTER_EQUALITY;
    typeEnd = eq - 1;
  } else if (eq > copy && (eq[-1] == '<' || eq[-1] == '>' || eq[-1] == '~')) {
    f->f_choice = eq[-1] == '<' ? LDAP_FILTER_LE : eq[-1] == '>' ? LDAP_FILTER_GE : LDAP_FILTER_APPROX;
    typeEnd = eq - 1;
  } else if (!strchr(value, '*')) {
    f->f_choice = LDAP_FILTER_EQUALITY;
  } else if (strcmp(value, "*") == 0) {
    f->f_choice = LDAP_FILTER_PRESENT;
  } else {
    f->f_choice = LDAP_FILTER_SUBSTRINGS;
  }
  *typeEnd = 0;
  bool ok = (f->f_type = strdup(copy)) != nullptr;
  if (ok && *f->f_type == 0) ok = false;  // no type before the operator
  if (ok) {
    switch (f->f_choice) {
      case LDAP_FILTER_PRESENT:
        attr_normalize(f->f_type);
        break;
      case LDAP_FILTER_SUBSTRINGS: {
        int syntax = 0;
        if (normalise) {
          attr_normalize(f->f_type);
          syntax = attr_syntax_for_filter(f->f_type);
        }
        ok = str2subvals(value, f, syntax, normalise) == 0;
        break;
      }
      default: {
        int len = 0;
        char* v = unescape_value(value, &len);
        if (!v) {
          ok = false;
          break;
        }
        // The length is kept, so that a value with a zero byte stays whole.
        f->f_avvalue.bv_val = v;
        f->f_avvalue.bv_len = static_cast<ber_len_t>(len);
        if (normalise) {
          attr_normalize(f->f_type);
          int syntax = attr_syntax_for_filter(f->f_type);
          // Mode 2 keeps an assertion on a type the schema does not know
          // as given: the search treats it as undefined, not as an error.
          if (syntax == 0)
            ok = normalise == 2;
          else
            value_normalize_berval(&f->f_avvalue, syntax, 0);
        }
      }
    }
  }
  free(copy);
  if (!ok) {
    filter_free(f);
    return nullptr;
  }
  return f;
}

filter* str2list(char* text, int kind, int normalise) {
  PrintDebug(FILTER_DEBUG, "str2list \"%s\"\n", text);
  filter* f = static_cast<filter*>(calloc(1, sizeof(filter)));
  if (!f) return nullptr;
  f->f_choice = kind;
  filter** tail = &f->f_list;
  char* p = text;
  for (;;) {
    while (*p && isspace(static_cast<unsigned char>(*p))) ++p;
    if (!*p) break;
    char* close = find_matching_paren(p);
    if (!close) {
      filter_free(f);
      return nullptr;
    }
    char saved = close[1];
    close[1] = 0;
    filter* sub = str2filter(p, normalise);
    close[1] = saved;
    if (!sub) {
      filter_free(f);
      return nullptr;
    }
    *tail = sub;
    tail = &sub->f_next;
    p = close + 1;
  }
  return f;
}

filter* str2filter(char* text, int normalise) {
  if (!text || !*text) return nullptr;
  Nesting guard;
  if (guard.tooDeep()) return nullptr;
  PrintDebug(FILTER_DEBUG, "str2filter \"%s\"\n", text);
  if (*text != '(') {
    PrintDebug(FILTER_DEBUG, "str2filter: default\n");
    return str2simple(text, normalise);
  }
  char* close = find_matching_paren(text);
  if (!close) return nullptr;
  *close = 0;
  filter* f;
  switch (text[1]) {
    case '&':
      PrintDebug(FILTER_DEBUG, "str2filter: AND\n");
      f = str2list(text + 2, LDAP_FILTER_AND, normalise);
      break;
    case '|':
      PrintDebug(FILTER_DEBUG, "put_filter: OR\n");
      f = str2list(text + 2, LDAP_FILTER_OR, normalise);
      break;
    case '!':
      PrintDebug(FILTER_DEBUG, "put_filter: NOT\n");
      f = str2list(text + 2, LDAP_FILTER_NOT, normalise);
      break;
    default:
      PrintDebug(FILTER_DEBUG, "str2filter: simple\n");
      f = str2simple(text + 1, normalise);
  }
  *close = ')';
  return f;
}

}  // extern "C"
