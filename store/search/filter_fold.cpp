// filter_fold.cpp - undefined assertions and empty AND/OR decided before
// a filter becomes SQL.
#include "store/search/include/filter_fold.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "platform/host/include/ldcf_api.h"
#include "platform/host/include/srv_misc.h"
#include "platform/host/include/srvutil.h"

namespace {

enum Value { kFalse, kTrue, kExpr, kNoMemory };

bool isSet(int choice) {
  return choice == LDAP_FILTER_AND || choice == LDAP_FILTER_OR || choice == LDAP_FILTER_NOT;
}

Value fold(const filter* f, bool positive, filter** out);

// A new AND, OR or NOT over list (freed when there is no memory for it).
Value setNode(int choice, filter* list, filter** out) {
  auto* n = static_cast<filter*>(calloc(1, sizeof(filter)));
  if (!n) {
    rdbm_free_folded(list);
    return kNoMemory;
  }
  n->f_choice = choice;
  n->f_list = list;
  *out = n;
  return kExpr;
}

// The members of an AND or OR (a NOT's list is an OR of its members).
// A member with the deciding value decides the set; neutral ones drop out.
Value foldList(int choice, const filter* list, bool positive, filter** out) {
  const Value decides = choice == LDAP_FILTER_AND ? kFalse : kTrue;
  filter* head = nullptr;
  filter** tail = &head;
  int kept = 0;
  for (const filter* c = list; c; c = c->f_next) {
    filter* sub = nullptr;
    Value v = fold(c, positive, &sub);
    if (v == decides || v == kNoMemory) {
      rdbm_free_folded(head);
      return v;
    }
    if (v != kExpr) continue;  // the neutral value drops out
    *tail = sub;
    tail = &sub->f_next;
    ++kept;
  }
  if (kept == 0) return decides == kFalse ? kTrue : kFalse;
  if (kept == 1) {
    *out = head;
    return kExpr;
  }
  return setNode(choice, head, out);
}

Value fold(const filter* f, bool positive, filter** out) {
  if (f->f_choice == LDAP_FILTER_NOT) {
    filter* sub = nullptr;
    Value v = foldList(LDAP_FILTER_OR, f->f_list, !positive, &sub);
    if (v != kExpr) return v == kTrue ? kFalse : v == kFalse ? kTrue : v;
    return setNode(LDAP_FILTER_NOT, sub, out);
  }
  if (isSet(f->f_choice)) return foldList(f->f_choice, f->f_list, positive, out);
  if (rdbm_filter_item_undefined(f)) return positive ? kFalse : kTrue;
  auto* n = static_cast<filter*>(malloc(sizeof(filter)));
  if (!n) return kNoMemory;
  *n = *f;
  n->f_next = nullptr;
  *out = n;
  return kExpr;
}

// Whether the assertion's values are UTF-8.
bool utf8Values(const filter* f) {
  auto valid = [](const char* s) { return !s || slapi_utf8_valid(s, strlen(s)); };
  switch (f->f_choice) {
    case LDAP_FILTER_PRESENT: return true;
    case LDAP_FILTER_SUBSTRINGS:
      if (!valid(f->f_sub_initial) || !valid(f->f_sub_final)) return false;
      for (char** a = f->f_sub_any; a && *a; ++a)
        if (!valid(*a)) return false;
      return true;
    default:
      return !f->f_avvalue.bv_val || slapi_utf8_valid(f->f_avvalue.bv_val, f->f_avvalue.bv_len);
  }
}

}  // namespace

bool rdbm_filter_item_undefined(const filter* f) {
  if (f->f_choice == LDAP_FILTER_EXT || !f->f_type) return true;
  std::string base(f->f_type);
  size_t semi = base.find(';');
  if (semi != std::string::npos) base.resize(semi);
  if (base.find(':') != std::string::npos) return true;
  asyntaxinfo* info = ldcf_api_attr_get_info(base.c_str(), 0);
  if (!info) return true;
  // The group values computed on read have no stored values to match:
  // like a type that no entry holds.
  for (char** n = info->asi_names; n && *n; ++n)
    if (strcasecmp(*n, "orv-allMembers") == 0 || strcasecmp(*n, "orv-allGroups") == 0) return true;
  // Without an ordering rule, >= and <= are undefined (RFC 4511 4.5.1.7).
  const bool ordering = f->f_choice == LDAP_FILTER_GE || f->f_choice == LDAP_FILTER_LE;
  if (ordering && !info->asi_ordering) return true;
  // So is an assertion the type's syntax cannot evaluate: a binary value
  // tested otherwise than for presence, substrings of numbers and times,
  // and a value that is no number or time of the type.
  if (f->f_choice != LDAP_FILTER_PRESENT && (info->asi_syntax & SYNTAX_BIN)) return true;
  if (!utf8Values(f)) return true;  // the columns hold UTF-8 only
  const unsigned scalar = SYNTAX_INT | SYNTAX_BOOL | SYNTAX_TIME | SYNTAX_UTCTIME;
  if (!(info->asi_syntax & scalar)) return false;
  if (f->f_choice == LDAP_FILTER_SUBSTRINGS) return true;
  if (f->f_choice == LDAP_FILTER_EQUALITY || ordering) {
    const std::string value(f->f_avvalue.bv_val ? f->f_avvalue.bv_val : "", f->f_avvalue.bv_len);
    if (value.find('\0') != std::string::npos) return true;
    const berval bv{static_cast<ber_len_t>(value.size()), const_cast<char*>(value.c_str())};
    if (value_check_syntax(info, &bv) != 0) return true;
    // A value the tables cannot hold (a number past 32 bits) matches none.
    int rc = 0;
    void* parsed = str2syntaxvalue(value.c_str(), static_cast<int>(info->asi_syntax), &rc);
    free(parsed);
    return rc != 0 || !parsed;
  }
  return false;
}

filter* rdbm_fold_filter(const filter* f, int* verdict) {
  filter* out = nullptr;
  Value v = f ? fold(f, true, &out) : kNoMemory;
  *verdict = v == kExpr ? RDBM_FOLD_FILTER : v == kTrue ? RDBM_FOLD_ALL : v == kFalse ? RDBM_FOLD_NONE : RDBM_FOLD_NO_MEMORY;
  return v == kExpr ? out : nullptr;
}

// Only the nodes: the assertion values belong to the original filter.
void rdbm_free_folded(filter* f) {
  while (f) {
    filter* next = f->f_next;
    if (isSet(f->f_choice)) rdbm_free_folded(f->f_list);
    free(f);
    f = next;
  }
}
