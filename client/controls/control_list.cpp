// control_list.cpp - single controls and NULL-terminated lists of them:
// creating, appending, removing, counting, copying and freeing. The list
// calls work only on the arrays they are given and take no locks; a failed
// call leaves the caller's list as it was.
#include "client/include/ldap_controls.h"

#include "client/common/debug.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

using dirclient::kLevelError;
using dirclient::kLevelTrace;

namespace {

// Bytes of value copied with one uncounted NUL after them, so readers that
// take the value as text stop at its end.
char *copyValue(const char *value, size_t len) {
  char *v = static_cast<char *>(std::malloc(len + 1));
  if (!v)
    return nullptr;
  std::memcpy(v, value, len);
  v[len] = '\0';
  return v;
}

} // namespace

extern "C" {

int ldap_alloc_control(LDAPControl **out) {
  if (!out)
    return LDAP_PARAM_ERROR;
  *out = static_cast<LDAPControl *>(std::calloc(1, sizeof(LDAPControl)));
  return *out ? 0 : LDAP_NO_MEMORY;
}

int ldap_set_control(LDAPControl *c, const char *oid, int len, const char *value, int critical) {
  // A negative length would turn into a huge copy; no OID is no control.
  if (!c || !oid || len < 0 || (len > 0 && !value))
    return LDAP_PARAM_ERROR;
  c->ldctl_iscritical = critical;
  c->ldctl_oid = strdup(oid);
  if (!c->ldctl_oid)
    return LDAP_NO_MEMORY;
  c->ldctl_value.bv_len = static_cast<ber_len_t>(len);
  c->ldctl_value.bv_val = nullptr;
  if (len != 0) {
    c->ldctl_value.bv_val = copyValue(value, static_cast<size_t>(len));
    if (!c->ldctl_value.bv_val) {
      std::free(c->ldctl_oid);
      c->ldctl_oid = nullptr;
      c->ldctl_value.bv_len = 0;
      return LDAP_NO_MEMORY;
    }
  }
  return 0;
}

int ldap_create_control(LDAPControl **out, const char *oid, int len, const char *value, int critical) {
  int rc = ldap_alloc_control(out);
  if (rc != 0)
    return rc;
  rc = ldap_set_control(*out, oid, len, value, critical);
  if (rc != 0) {
    ldap_control_free(*out);
    *out = nullptr;
  }
  return rc;
}

void ldap_control_free(LDAPControl *c) {
  CL_DEBUG(kLevelTrace, "ldap_control_free: (%p)\n", static_cast<void *>(c));
  if (!c)
    return;
  std::free(c->ldctl_oid);
  std::free(c->ldctl_value.bv_val);
  std::free(c);
}

void ldap_controls_free(LDAPControl **list) {
  if (!list)
    return;
  for (LDAPControl **c = list; *c; ++c) {
    ldap_control_free(*c);
    *c = nullptr;
  }
  std::free(list);
}

int count_controls(LDAPControl **list) {
  int n = 0;
  if (list)
    while (list[n])
      ++n;
  return n;
}

int ldap_count_controls(LDAPControl **list) { return count_controls(list); }

int any_are_critical(LDAPControl **list) {
  for (int i = 0; list && list[i]; ++i)
    if (list[i]->ldctl_iscritical != 0)
      return 1;
  return 0;
}

int ldap_alloc_empty_control_list(int count, LDAPControl ***out) {
  if (!out || count < 0)
    return LDAP_PARAM_ERROR;
  *out = static_cast<LDAPControl **>(std::calloc(count > 0 ? static_cast<size_t>(count) : 1,
                                                 sizeof(LDAPControl *)));
  return *out ? 0 : LDAP_NO_MEMORY;
}

void ldap_free_empty_control_list(LDAPControl ***list) {
  if (list)
    std::free(*list);
}

int ldap_insert_control(LDAPControl *c, LDAPControl ***list) {
  if (!list)
    return LDAP_PARAM_ERROR;
  int n = count_controls(*list);
  auto **grown = static_cast<LDAPControl **>(std::malloc((static_cast<size_t>(n) + 2) * sizeof(LDAPControl *)));
  if (!grown)
    return LDAP_NO_MEMORY;
  for (int i = 0; i < n; ++i)
    grown[i] = (*list)[i];
  grown[n] = c;
  grown[n + 1] = nullptr;
  std::free(*list);
  *list = grown;
  return 0;
}

int ldap_add_control(const char *oid, int len, const char *value, int critical, LDAPControl ***list) {
  if ((len != 0 && !value) || !list)
    return LDAP_PARAM_ERROR;
  LDAPControl *c = nullptr;
  int rc = ldap_create_control(&c, oid, len, value, critical);
  if (rc != 0)
    return rc;
  rc = ldap_insert_control(c, list);
  if (rc != 0)
    ldap_control_free(c);
  return rc;
}

int ldap_remove_control(LDAPControl *c, LDAPControl ***list, int freeit) {
  if (!c || !list)
    return LDAP_PARAM_ERROR;
  int n = count_controls(*list);
  int at = -1;
  for (int i = 0; i < n && at < 0; ++i)
    if ((*list)[i] == c)
      at = i;
  // A control that is not in the list is not ours to free.
  if (at < 0)
    return LDAP_CONTROL_NOT_FOUND;
  auto **rest = static_cast<LDAPControl **>(std::malloc(static_cast<size_t>(n) * sizeof(LDAPControl *)));
  if (!rest)
    return LDAP_NO_MEMORY;
  int k = 0;
  for (int i = 0; i < n; ++i)
    if (i != at)
      rest[k++] = (*list)[i];
  rest[k] = nullptr;
  std::free(*list);
  *list = rest;
  if (freeit)
    ldap_control_free(c);
  return 0;
}

int ldap_copy_controls(LDAPControl ***to, LDAPControl **from) {
  if (!to) {
    CL_DEBUG(kLevelError, "ldap_copy_controls: Invalid input to_here(%p)\n", static_cast<void *>(to));
    return LDAP_PARAM_ERROR;
  }
  int n = count_controls(from);
  if (n == 0) {
    *to = nullptr;
    return 0;
  }
  auto **copy = static_cast<LDAPControl **>(std::calloc(static_cast<size_t>(n) + 1, sizeof(LDAPControl *)));
  if (!copy)
    return LDAP_NO_MEMORY;
  int rc = 0;
  for (int i = 0; i < n && rc == 0; ++i) {
    const LDAPControl *src = from[i];
    if (!src->ldctl_oid) {
      CL_DEBUG(kLevelError, "ldap_copy_controls: OID is missing in control\n");
      rc = LDAP_PARAM_ERROR;
      break;
    }
    if (static_cast<int32_t>(src->ldctl_value.bv_len) < 0) {
      CL_DEBUG(kLevelError, "ldap_copy_controls: length of value can't be less than 0\n");
      rc = LDAP_PARAM_ERROR;
      break;
    }
    LDAPControl *c = static_cast<LDAPControl *>(std::calloc(1, sizeof(LDAPControl)));
    if (!c || !(c->ldctl_oid = strdup(src->ldctl_oid))) {
      std::free(c);
      rc = LDAP_NO_MEMORY;
      break;
    }
    copy[i] = c;
    c->ldctl_iscritical = src->ldctl_iscritical;
    c->ldctl_value.bv_len = src->ldctl_value.bv_len;
    // An empty value comes out as no value. The copy keeps the uncounted
    // NUL, for readers that take a value as text.
    if (src->ldctl_value.bv_len >= 1 && src->ldctl_value.bv_val) {
      c->ldctl_value.bv_val = copyValue(src->ldctl_value.bv_val, src->ldctl_value.bv_len);
      if (!c->ldctl_value.bv_val)
        rc = LDAP_NO_MEMORY;
    }
  }
  if (rc != 0) {
    ldap_controls_free(copy);
    return rc;
  }
  *to = copy;
  return 0;
}

} // extern "C"
