// cfg_search.cpp - searching a bound handle's configuration into a chain
// of plain C nodes, and walking and freeing that chain. Values of password
// attributes come back as clear text; a stored form that cannot be turned
// back (a one-way hash) comes back as stored, so one such value never fails
// a whole search. A handle with CFG_OPT_STORED_PASSWORDS gets every password
// value as stored.
#include "config/api/cfg_handle.h"
#include "config/model/password_codec.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

using namespace cfg_detail;

namespace {

// A node allocated with the C library, as cfg_msgfree releases it.
CFGMessage *newNode(int kind, const std::string &text) {
  // Zeroed memory leaves child and next null, so a new node already ends its chain.
  auto *n = static_cast<CFGMessage *>(std::calloc(1, sizeof(CFGMessage)));
  if (!n)
    throw std::bad_alloc();
  n->kind = kind;
  n->text = strdup(text.c_str());
  if (!n->text) {
    std::free(n);
    throw std::bad_alloc();
  }
  return n;
}

// Recognises the family by the match of one known password row. If that row were renamed,
// getAttrType would give the default type and the test would compare against that instead.
bool isPasswordType(const _AttrType *t) {
  return t && t->match == getAttrType("orv-slapdAdminPW")->match;
}

std::string clearTextOf(const LDIF_Value &v, aes_key_data *keyData) {
  const std::string &stored = v.text;
  if (stored.empty())
    return stored;
  // A stored value that starts with '>' carries no scheme, so one is put in front before the
  // tests: ">abc" is examined as "{iMASK}>abc". If it is not reversible, the value still goes back
  // without the prefix.
  const std::string form = stored[0] == '>' ? "{iMASK}" + stored : stored;
  // Only a hash is returned as stored. A reversible form that does not
  // decode (key data missing or wrong) is an error: returned as it is, its
  // ciphertext would pass for the clear password.
  if (!ldif_pw::isReversible(form))
    return stored;
  ldif_pw::ClearText clear;
  if (!ldif_pw::decode(form, keyData, clear)) {
    // The type is attached so that cfg_get_attribute can name the attribute whose value did not
    // decode.
    LDIF_Exception e = LDIF_RAISE(84, 1000, "unformat_password();");
    e.attrType = v.attrType;
    throw e;
  }
  return clear.get() ? clear.get() : "";
}

// Entries are linked by next, their attributes hang below child, and the values below each
// attribute's child. Each node is linked in as soon as it exists: if a later one throws, all those
// built so far are reachable from *result and cfg_search_s can free them.
CFGMessage *buildChain(const LDIF_Search_Results &r, bool decode, aes_key_data *keyData,
                       CFGMessage **result) {
  CFGMessage *lastEntry = nullptr;
  for (const LDIF_Entry &e : r.entries) {
    CFGMessage *en = newNode(0, e.fullDn.str());
    (lastEntry ? lastEntry->next : *result) = en;
    lastEntry = en;
    CFGMessage *lastAttr = nullptr;
    for (const LDIF_Attribute &a : e.attributes.attrs) {
      CFGMessage *an = newNode(1, a.name);
      (lastAttr ? lastAttr->next : en->child) = an;
      lastAttr = an;
      if (r.namesOnly)
        continue;
      bool clear = decode && isPasswordType(a.values.attrType);
      CFGMessage *lastValue = nullptr;
      for (const LDIF_Value &v : a.values.values) {
        CFGMessage *vn = newNode(2, clear ? clearTextOf(v, keyData) : v.str());
        (lastValue ? lastValue->next : an->child) = vn;
        lastValue = vn;
      }
    }
  }
  return *result;
}

char *copyOrFail(CFG *h, const char *text) {
  char *copy = strdup(text);
  if (!copy && h)
    h->lastResult = 90;
  return copy;
}

} // namespace

extern "C" {

int cfg_search_s(CFG *h, const char *base, int scope, const char *filter, char **attrs,
                 int attrsonly, CFGMessage **result) {
  // Cleared before guarded looks at the handle, so the caller finds null here even when the handle
  // is null.
  if (result)
    *result = nullptr;
  return guarded(h, "cfg_search_s", [&]() -> int {
    if (!ready(h) || !result || !base || !filter)
      return 89;
    h->file->refresh();
    LDIF_DN baseDn{cisString(base)};
    // A scope other than 1 or 2 is searched as base, without an error.
    auto sc = scope == 1 ? LDIF_Search_Results::oneLevel
              : scope == 2 ? LDIF_Search_Results::subtree
                           : LDIF_Search_Results::base;
    LDIF_Filter f{std::string(filter)};
    LDIF_AttrFilter sel;
    for (char **a = attrs; a && *a; ++a)
      sel.insert(*a);
    LDIF_Search_Results r = h->file->search(baseDn, sc, f, sel, attrsonly != 0);
    // Clear passwords go only to an anonymous or administrator state, and not when flag 8
    // (CFG_OPT_STORED_PASSWORDS) is set.
    auto auth = h->file->getAuthentication();
    bool decode = (auth == LDIF_File::anonymous || auth == LDIF_File::administrator) &&
                  !(h->flags & 8);
    try {
      buildChain(r, decode, h->keyData, result);
    } catch (...) {
      cfg_msgfree(*result);
      *result = nullptr;
      throw;
    }
    return 0;
  });
}

// Walking resets the handle: read the code and the details of the search before the first step
// through its chain.
CFGMessage *cfg_first_entry(CFG *h, CFGMessage *chain) {
  if (h)
    reset(h);
  return chain;
}

CFGMessage *cfg_next_entry(CFG *h, CFGMessage *entry) {
  if (h)
    reset(h);
  return entry ? entry->next : nullptr;
}

// Counts the node and its following siblings at whatever level it stands; cfg_count_attributes
// uses it on an entry's children.
int cfg_count_entries(CFG *h, CFGMessage *node) {
  if (!h)
    return 89;
  reset(h);
  int n = 0;
  for (; node; node = node->next)
    ++n;
  return n;
}

char *cfg_get_dn(CFG *h, CFGMessage *entry) {
  if (h)
    reset(h);
  if (!entry || entry->kind != 0 || !entry->text) {
    if (h)
      h->lastResult = 89;
    return nullptr;
  }
  return copyOrFail(h, entry->text);
}

// The cursor is an allocated cell holding the current attribute node, released with cfg_ber_free.
// An entry without attributes returns null with result 0 and still leaves a cursor to release.
char *cfg_first_attribute(CFG *h, CFGMessage *entry, void **cursor) {
  if (h)
    reset(h);
  auto fail = [&](int code) -> char * {
    if (h)
      h->lastResult = code;
    return nullptr;
  };
  if (!cursor)
    return fail(89);
  *cursor = nullptr;
  if (!entry)
    return fail(89);
  auto **slot = static_cast<CFGMessage **>(std::malloc(sizeof(CFGMessage *)));
  if (!slot)
    return fail(90);
  *slot = entry->child;
  *cursor = slot;
  if (!*slot || !(*slot)->text)
    return nullptr;
  char *name = copyOrFail(h, (*slot)->text);
  if (!name) {
    std::free(slot);
    *cursor = nullptr;
  }
  return name;
}

// The end gives null with result 0 and a failed copy null with 90, so the result tells them apart.
// Once at the end, the cursor stays there.
char *cfg_next_attribute(CFG *h, CFGMessage *, void *cursor) {
  if (h)
    reset(h);
  if (!cursor) {
    if (h)
      h->lastResult = 89;
    return nullptr;
  }
  auto **slot = static_cast<CFGMessage **>(cursor);
  if (*slot)
    *slot = (*slot)->next;
  if (!*slot || !(*slot)->text)
    return nullptr;
  return copyOrFail(h, (*slot)->text);
}

int cfg_count_attributes(CFG *h, CFGMessage *entry) {
  if (!h)
    return 89;
  reset(h);
  return entry ? cfg_count_entries(h, entry->child) : 0;
}

// Null has two plain meanings: result 16 when the entry lacks the attribute, and result 0 when it
// is there without values, as after a names-only search.
char **cfg_get_values(CFG *h, CFGMessage *entry, const char *name) {
  if (h)
    reset(h);
  auto fail = [&](int code) -> char ** {
    if (h)
      h->lastResult = code;
    return nullptr;
  };
  if (!entry || !name)
    return fail(89);
  CFGMessage *attr = entry->child;
  while (attr && !(attr->text && strcasecmp(attr->text, name) == 0))
    attr = attr->next;
  if (!attr)
    return fail(16);
  size_t count = 0;
  for (CFGMessage *v = attr->child; v; v = v->next)
    ++count;
  if (count == 0)
    return nullptr;
  // The extra zeroed slot ends the array. It also lets cfg_value_free release a half-filled one:
  // if the third of five copies fails, it frees two and stops at the null.
  auto **out = static_cast<char **>(std::calloc(count + 1, sizeof(char *)));
  if (!out)
    return fail(90);
  size_t i = 0;
  for (CFGMessage *v = attr->child; v; v = v->next, ++i) {
    out[i] = strdup(v->text ? v->text : "");
    if (!out[i]) {
      cfg_value_free(out);
      return fail(90);
    }
  }
  return out;
}

int cfg_count_values(char **values) {
  int n = 0;
  for (; values && values[n]; ++n) {
  }
  return n;
}

void cfg_value_free(char **values) {
  if (!values)
    return;
  for (char **v = values; *v; ++v)
    std::free(*v);
  std::free(values);
}

// Recursion goes down only from entry to attribute to value, while siblings are freed in the loop,
// so a long chain needs no deep stack. Pass the head that cfg_search_s gave: nodes before the one
// passed are not freed.
int cfg_msgfree(CFGMessage *chain) {
  while (chain) {
    CFGMessage *next = chain->next;
    std::free(chain->text);
    cfg_msgfree(chain->child);
    std::free(chain);
    chain = next;
  }
  return 0;
}

void cfg_ber_free(void *cursor) { std::free(cursor); }

void cfg_memfree(void *text) { std::free(text); }

} // extern "C"
