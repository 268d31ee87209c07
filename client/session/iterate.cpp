// iterate.cpp - the read-only walk over what a caller received: entries
// and references of a chain, attributes of an entry, values of an
// attribute, the URLs of a reference, and value arrays.
//
// Every decode reads the message's bytes where they are, through a reader
// of its own, so the message keeps its position and can be walked any
// number of times; only what is handed to the caller is copied.
#include "client/ber/ber_internal.h"
#include "client/controls/control_value.h"
#include "client/session/session_internal.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

using namespace dirclient;

namespace {

constexpr ber_len_t kTypeBuffer = 401;

LDAPMessage *firstOfType(LDAPMessage *m, int type) {
  while (m && m->lm_msgtype != type)
    m = m->lm_next;
  return m;
}

int countOfType(LDAPMessage *m, int type) {
  int n = 0;
  for (; m; m = m->lm_next)
    n += m->lm_msgtype == type;
  return n;
}

// The walks start with a clear error for the calling thread.
template <typename R, typename F> R walk(LDAP *ld, R refused, F f) {
  return framed<R>(ld, refused, [&] {
    ldap_set_lderrno_direct(ld, 0, nullptr, nullptr);
    return f();
  });
}

void fail(LDAP *ld, int code) { ldap_set_lderrno_direct(ld, code, nullptr, nullptr); }

// A read-only view of a received message's bytes, read one element after
// another in place: the walks copy out only what they hand to the caller.
struct View {
  const char *p;
  const char *end;

  bool empty() const { return p >= end; }
  // The element at p: its tag, and `inner` over its contents; p moves past
  // it. False when it does not fit (the fast decoder's rules: one-byte
  // tags, lengths of at most four bytes).
  bool next(unsigned *tag, View *inner) {
    if (end - p < 2)
      return false;
    unsigned char t = static_cast<unsigned char>(*p);
    if ((t & 0x1F) == 0x1F)
      return false;
    const char *q = p + 1;
    unsigned char c = static_cast<unsigned char>(*q++);
    size_t len = c;
    if (c & 0x80) {
      int n = c & 0x7F;
      if (n > 4 || end - q < n)
        return false;
      len = 0;
      for (int i = 0; i < n; ++i)
        len = len << 8 | static_cast<unsigned char>(*q++);
    }
    if (len > static_cast<size_t>(end - q))
      return false;
    *tag = t;
    inner->p = q;
    inner->end = q + len;
    p = q + len;
    return true;
  }
  // The tag of the next element without reading it; 0 when there is none.
  unsigned peek() const { return empty() ? 0 : static_cast<unsigned char>(*p); }
};

// The entry's attribute list (after the entry's DN): false when the entry
// cannot be read that far.
bool attributeList(const LDAPMessage *entry, View *list) {
  if (!entry || !entry->lm_ber)
    return false;
  View msg{entry->lm_ber->ptr, entry->lm_ber->end}, op, dn;
  unsigned tag;
  return msg.next(&tag, &op) && op.next(&tag, &dn) && op.next(&tag, list);
}

// Strings of the entry are translated from UTF-8 as its element says.
bool translating(const BerElement *ber) { return !(ber->passthrough && *ber->passthrough); }

// A new zero-terminated copy of an element's contents, translated as the
// entry's strings are; null when memory or the translation fails.
char *copyContents(const BerElement *ber, View v, ber_len_t *outLen) {
  ber_len_t len = static_cast<ber_len_t>(v.end - v.p);
  char *text = static_cast<char *>(std::malloc(static_cast<size_t>(len) + 1));
  if (!text)
    return nullptr;
  if (len)
    std::memcpy(text, v.p, len);
  text[len] = '\0';
  if (len && translating(ber) && ber::translateIn(ber, &text, &len) != 0) {
    std::free(text);
    return nullptr;
  }
  *outLen = len;
  return text;
}

// An attribute type as the caller receives it, at most 400 bytes after
// translation: 0, 84 or 90.
int readType(const BerElement *ber, View type, char **out) {
  *out = nullptr;
  ber_len_t len = 0;
  char *text = copyContents(ber, type, &len);
  if (!text)
    return translating(ber) ? LDAP_DECODING_ERROR : LDAP_NO_MEMORY;
  if (std::strlen(text) >= kTypeBuffer) {
    std::free(text);
    return LDAP_DECODING_ERROR;
  }
  *out = text;
  return 0;
}

// Whether an attribute's type is `want` (compared without case, as text up
// to its first zero byte): 0 with *same set, or 84 or 90.
int sameType(const BerElement *ber, View type, const char *want, size_t wantLen, bool *same) {
  if (!translating(ber)) {
    size_t n = strnlen(type.p, static_cast<size_t>(type.end - type.p));
    if (n >= kTypeBuffer)
      return LDAP_DECODING_ERROR;
    *same = n == wantLen && strncasecmp(type.p, want, n) == 0;
    return 0;
  }
  char *text = nullptr;
  if (int rc = readType(ber, type, &text))
    return rc;
  *same = strcasecmp(text, want) == 0;
  std::free(text);
  return 0;
}

// The value set of the entry's attribute `type`: 0, or 89, 84 (no such
// attribute, or a damaged entry) or 90.
int findValues(const LDAPMessage *entry, const char *type, View *values) {
  if (!entry || !type)
    return LDAP_PARAM_ERROR;
  View list;
  if (!attributeList(entry, &list))
    return LDAP_DECODING_ERROR;
  size_t wantLen = std::strlen(type);
  for (;;) {
    unsigned tag;
    View attr, name;
    if (!list.next(&tag, &attr) || !attr.next(&tag, &name))
      return LDAP_DECODING_ERROR; // past the last attribute
    bool same = false;
    if (int rc = sameType(entry->lm_ber, name, type, wantLen, &same))
      return rc;
    if (same)
      return attr.next(&tag, values) ? 0 : LDAP_DECODING_ERROR;
  }
}

// The values as a new NULL-terminated array of `make`'s results (null for
// an empty set): 0, 84, or `failed` when `make` gives null.
template <typename T, typename Make, typename Free>
int collectValues(View set, T ***out, int failed, Make make, Free freeArray) {
  *out = nullptr;
  size_t n = 0;
  for (View scan = set; !scan.empty(); ++n) {
    unsigned tag;
    View v;
    if (!scan.next(&tag, &v))
      return LDAP_DECODING_ERROR;
  }
  if (n == 0)
    return 0;
  T **arr = static_cast<T **>(std::calloc(n + 1, sizeof(T *)));
  if (!arr)
    return LDAP_NO_MEMORY;
  for (size_t i = 0; i < n; ++i) {
    unsigned tag;
    View v;
    set.next(&tag, &v);
    if (!(arr[i] = make(v))) {
      freeArray(arr);
      return failed;
    }
  }
  *out = arr;
  return 0;
}

// The attribute type at the iterator, moving it on; null at the end
// (error 0) or on failure (the error set).
char *nextAttribute(LDAP *ld, LDAPMessage *entry, BerElement *iter) {
  if (!entry || !iter) {
    fail(ld, LDAP_PARAM_ERROR);
    return nullptr;
  }
  // The end of the attributes is the end of the list (or the controls that
  // follow an entry); an element that cannot be read before it is a
  // damaged entry, not the end.
  View list{iter->ptr, iter->end};
  if (list.empty() || list.peek() == 0xA0)
    return nullptr;
  unsigned tag;
  View attr, type;
  if (!list.next(&tag, &attr) || !attr.next(&tag, &type)) {
    fail(ld, LDAP_DECODING_ERROR);
    return nullptr;
  }
  char *text = nullptr;
  if (int rc = readType(entry->lm_ber, type, &text)) {
    fail(ld, rc);
    return nullptr;
  }
  iter->ptr = const_cast<char *>(list.p);
  return text;
}

} // namespace

extern "C" {

LDAPMessage *ldap_first_entry(LDAP *ld, LDAPMessage *chain) {
  return walk<LDAPMessage *>(ld, nullptr, [&] { return firstOfType(chain, LDAP_RES_SEARCH_ENTRY); });
}
LDAPMessage *ldap_next_entry(LDAP *ld, LDAPMessage *msg) {
  return walk<LDAPMessage *>(ld, nullptr, [&] {
    return msg ? firstOfType(msg->lm_next, LDAP_RES_SEARCH_ENTRY) : nullptr;
  });
}
int ldap_count_entries(LDAP *ld, LDAPMessage *chain) {
  return walk(ld, -1, [&] { return countOfType(chain, LDAP_RES_SEARCH_ENTRY); });
}
LDAPMessage *ldap_first_reference(LDAP *ld, LDAPMessage *chain) {
  return walk<LDAPMessage *>(ld, nullptr, [&] { return firstOfType(chain, LDAP_RES_SEARCH_REFERENCE); });
}
LDAPMessage *ldap_next_reference(LDAP *ld, LDAPMessage *msg) {
  return walk<LDAPMessage *>(ld, nullptr, [&] {
    return msg ? firstOfType(msg->lm_next, LDAP_RES_SEARCH_REFERENCE) : nullptr;
  });
}
int ldap_count_references(LDAP *ld, LDAPMessage *chain) {
  return walk(ld, -1, [&] { return countOfType(chain, LDAP_RES_SEARCH_REFERENCE); });
}

} // extern "C"

namespace {

int parseReference(LDAP *ld, LDAPMessage *ref, char ***referrals, LDAPControl ***serverctrls, int freeit) {
  return walk(ld, LDAP_PARAM_ERROR, [&] {
    int rc = 0;
    char **urls = nullptr;
    LDAPControl **ctrls = nullptr;
    if (!ref || ref->lm_msgtype != LDAP_RES_SEARCH_REFERENCE) {
      rc = LDAP_PARAM_ERROR;
    } else if (referrals) {
      BerElement *ber = privateCopy(ref);
      if (!ber)
        rc = LDAP_NO_MEMORY;
      else if (fber_scanf(ber, "{v}", &urls) == LBER_DEFAULT)
        rc = LDAP_DECODING_ERROR;
      fber_free(ber);
    }
    if (rc == 0 && serverctrls)
      rc = controls::messageControls(ref, &ctrls);
    if (freeit)
      ldap_msgfree_direct(ref);
    if (rc == 0) {
      if (referrals)
        *referrals = urls;
      if (serverctrls)
        *serverctrls = ctrls;
    } else {
      ldap_controls_free(ctrls);
      ldap_value_free(urls);
    }
    fail(ld, rc);
    return rc;
  });
}

} // namespace

extern "C" {

int ldap_parse_reference(LDAP *ld, LDAPMessage *ref, char ***referrals, LDAPControl ***serverctrls,
                         int freeit) {
  return parseReference(ld, ref, referrals, serverctrls, freeit);
}

int ldap_parse_reference_np(LDAP *ld, LDAPMessage *ref, char ***referrals, LDAPControl ***serverctrls,
                            int freeit) {
  int rc = parseReference(ld, ref, referrals, serverctrls, freeit);
  CL_DEBUG(kLevelTrace, "ldap_parse_reference_np: returning rc=%d\n", rc);
  return rc;
}

char *ldap_next_attribute(LDAP *ld, LDAPMessage *entry, BerElement *iter) {
  return walk<char *>(ld, nullptr, [&] { return nextAttribute(ld, entry, iter); });
}

char *ldap_first_attribute(LDAP *ld, LDAPMessage *entry, BerElement **iterp) {
  return walk<char *>(ld, nullptr, [&]() -> char * {
    if (!entry || !iterp) {
      fail(ld, LDAP_PARAM_ERROR);
      return nullptr;
    }
    *iterp = nullptr;
    View list;
    if (!attributeList(entry, &list)) {
      fail(ld, LDAP_DECODING_ERROR);
      return nullptr;
    }
    // The iterator reads the entry's own bytes: a plain element record,
    // freed alone by ber_free(iterator, 0) or ldap_memfree.
    BerElement *iter = ber_alloc_t(0);
    if (!iter) {
      fail(ld, LDAP_NO_MEMORY);
      return nullptr;
    }
    iter->buf = iter->ptr = const_cast<char *>(list.p);
    iter->end = const_cast<char *>(list.end);
    iter->passthrough = entry->lm_ber->passthrough;
    iter->version = entry->lm_ber->version;
    *iterp = iter;
    if (list.empty())
      return nullptr; // an entry without attributes: the iterator stays the caller's
    char *text = nextAttribute(ld, entry, iter);
    if (!text && ldap_get_errno_direct(ld) != 0) {
      std::free(iter);
      *iterp = nullptr;
    }
    return text;
  });
}

int ldap_count_attributes(LDAP *ld, LDAPMessage *entry) {
  return walk(ld, -1, [&] {
    View list;
    if (!attributeList(entry, &list)) {
      fail(ld, LDAP_DECODING_ERROR);
      return 0;
    }
    int n = 0;
    unsigned tag;
    View attr;
    while (!list.empty() && list.peek() != 0xA0 && list.next(&tag, &attr))
      ++n;
    return n;
  });
}

char **ldap_get_values(LDAP *ld, LDAPMessage *entry, const char *type) {
  return walk<char **>(ld, nullptr, [&]() -> char ** {
    View set;
    char **values = nullptr;
    int rc = findValues(entry, type, &set);
    if (rc == 0)
      rc = collectValues(
          set, &values, translating(entry->lm_ber) ? LDAP_DECODING_ERROR : LDAP_NO_MEMORY,
          [&](View v) {
            ber_len_t len;
            return copyContents(entry->lm_ber, v, &len);
          },
          ldap_value_free);
    fail(ld, rc);
    return values;
  });
}

struct berval **ldap_get_values_len(LDAP *ld, LDAPMessage *entry, const char *type) {
  return walk<struct berval **>(ld, nullptr, [&]() -> struct berval ** {
    View set;
    struct berval **values = nullptr;
    int rc = findValues(entry, type, &set);
    if (rc == 0)
      rc = collectValues(
          set, &values, translating(entry->lm_ber) ? LDAP_DECODING_ERROR : LDAP_NO_MEMORY,
          [&](View v) -> struct berval * {
            struct berval *bv = ber_alloc_berval();
            if (bv && !(bv->bv_val = copyContents(entry->lm_ber, v, &bv->bv_len))) {
              std::free(bv);
              bv = nullptr;
            }
            return bv;
          },
          ber_bvecfree);
    fail(ld, rc);
    return values;
  });
}

int ldap_count_values(char **values) {
  int n = 0;
  if (values)
    while (values[n])
      ++n;
  return n;
}

int ldap_count_values_len(struct berval **values) {
  int n = 0;
  if (values)
    while (values[n])
      ++n;
  return n;
}

void ldap_value_free(char **values) {
  if (!values)
    return;
  for (char **v = values; *v; ++v)
    std::free(*v);
  std::free(values);
}

void ldap_value_free_len(struct berval **values) { ber_bvecfree(values); }

} // extern "C"
