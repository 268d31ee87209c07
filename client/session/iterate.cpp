// iterate.cpp - the read-only walk over what a caller received: entries
// and references of a chain, attributes of an entry, values of an
// attribute, the URLs of a reference, and value arrays.
//
// Every decode reads a private copy of the message, so the message keeps
// its position and can be walked any number of times.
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

// Positions a private reader at the values of `type` in the entry: 0, or
// the LDAP code.
int seekAttribute(LDAP *ld, LDAPMessage *entry, const char *type, BerElement **out) {
  *out = nullptr;
  if (!entry || !type)
    return LDAP_PARAM_ERROR;
  BerElement *ber = privateCopy(entry);
  if (!ber)
    return LDAP_NO_MEMORY;
  char buf[kTypeBuffer];
  ber_len_t len = sizeof buf;
  if (fber_scanf(ber, "{x{{s", buf, &len) == LBER_DEFAULT) {
    fber_free(ber);
    return LDAP_DECODING_ERROR;
  }
  while (strcasecmp(buf, type) != 0) {
    len = sizeof buf;
    if (fber_scanf(ber, "x}{s", buf, &len) == LBER_DEFAULT) {
      fber_free(ber);
      return LDAP_DECODING_ERROR;
    }
  }
  (void)ld;
  *out = ber;
  return 0;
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
  return walk<char *>(ld, nullptr, [&]() -> char * {
    if (!entry || !iter) {
      fail(ld, LDAP_PARAM_ERROR);
      return nullptr;
    }
    // The end of the attributes is the end of the data or the controls
    // that follow the entry; an element that cannot be read there is a
    // damaged entry, not the end.
    ber_len_t len = 0;
    if (iter->ptr >= iter->end)
      return nullptr;
    ber_tag_t tag = fber_peek_tag(iter, &len);
    if (tag == 0xA0)
      return nullptr;
    if (tag == LBER_DEFAULT) {
      fail(ld, LDAP_DECODING_ERROR);
      return nullptr;
    }
    char *text = static_cast<char *>(std::malloc(kTypeBuffer));
    if (!text) {
      fail(ld, LDAP_NO_MEMORY);
      return nullptr;
    }
    len = kTypeBuffer;
    if (fber_scanf(iter, "{sx}", text, &len) == LBER_DEFAULT) {
      std::free(text);
      fail(ld, LDAP_DECODING_ERROR);
      return nullptr;
    }
    return text;
  });
}

char *ldap_first_attribute(LDAP *ld, LDAPMessage *entry, BerElement **iterp) {
  return walk<char *>(ld, nullptr, [&]() -> char * {
    if (!entry || !iterp) {
      fail(ld, LDAP_PARAM_ERROR);
      return nullptr;
    }
    BerElement *iter = privateCopy(entry);
    *iterp = iter;
    if (!iter) {
      fail(ld, LDAP_NO_MEMORY);
      return nullptr;
    }
    if (fber_scanf(iter, "{x{") == LBER_DEFAULT) {
      fber_free(iter);
      *iterp = nullptr;
      fail(ld, LDAP_DECODING_ERROR);
      return nullptr;
    }
    ber_len_t len = 0;
    if (iter->ptr >= iter->end || fber_peek_tag(iter, &len) == 0xA0)
      return nullptr; // an entry without attributes: the iterator stays the caller's
    char *text = static_cast<char *>(std::malloc(kTypeBuffer));
    len = kTypeBuffer;
    if (!text || fber_scanf(iter, "{sx}", text, &len) == LBER_DEFAULT) {
      std::free(text);
      fber_free(iter);
      *iterp = nullptr;
      fail(ld, text ? LDAP_DECODING_ERROR : LDAP_NO_MEMORY);
      return nullptr;
    }
    return text;
  });
}

int ldap_count_attributes(LDAP *ld, LDAPMessage *entry) {
  return walk(ld, -1, [&] {
    BerElement *ber = privateCopy(entry);
    if (!ber || fber_scanf(ber, "{x{") == LBER_DEFAULT) {
      fber_free(ber);
      fail(ld, LDAP_DECODING_ERROR);
      return 0;
    }
    int n = 0;
    ber_len_t len = 0;
    while (ber->ptr < ber->end && fber_peek_tag(ber, &len) != 0xA0 && fber_skip_element(ber) == 0)
      ++n;
    fber_free(ber);
    return n;
  });
}

char **ldap_get_values(LDAP *ld, LDAPMessage *entry, const char *type) {
  return walk<char **>(ld, nullptr, [&]() -> char ** {
    BerElement *ber = nullptr;
    int rc = seekAttribute(ld, entry, type, &ber);
    char **values = nullptr;
    if (rc == 0 && fber_scanf(ber, "[v]", &values) == LBER_DEFAULT)
      rc = LDAP_DECODING_ERROR;
    fber_free(ber);
    fail(ld, rc);
    return rc == 0 ? values : nullptr;
  });
}

struct berval **ldap_get_values_len(LDAP *ld, LDAPMessage *entry, const char *type) {
  return walk<struct berval **>(ld, nullptr, [&]() -> struct berval ** {
    BerElement *ber = nullptr;
    int rc = seekAttribute(ld, entry, type, &ber);
    struct berval **values = nullptr;
    if (rc == 0 && fber_scanf(ber, "[V]", &values) == LBER_DEFAULT)
      rc = LDAP_DECODING_ERROR;
    fber_free(ber);
    fail(ld, rc);
    return rc == 0 ? values : nullptr;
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
