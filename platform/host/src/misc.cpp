// Small host utilities: host name, sort keys, error texts, the operation
// list, and the password-policy response control.
#include <netdb.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

#include "platform/host/include/srv_misc.h"
#include "platform/host/include/srvutil.h"
#include "platform/host/src/srvutil_internal.h"
#include "platform/host/include/host_connection.h"
#include "platform/host/include/host_operation.h"

extern "C" {

char* slapi_get_hostname(void) {
  char name[256];
  if (gethostname(name, sizeof name) != 0) return nullptr;
  // A name that was cut to fit need not be terminated by gethostname.
  name[sizeof name - 1] = 0;
  return strdup(name);
}

// Frees the keys' strings, the keys and the array itself; the list must end in null.
void cleanUpSortKeyList(_SortKey** keys) {
  if (!keys) return;
  for (_SortKey** k = keys; *k; ++k) {
    free((*k)->sk_attrtype);
    free((*k)->sk_matchruleoid);
    free((*k)->sk_table);
    free((*k)->sk_column);
    free(*k);
  }
  free(keys);
}

int InitRegex(void) { return 0; }  // patterns are compiled where they are used
int initIconvHandle(void) { return 0; }
void wev_strerror_init(void) {}

const char* wev_strerror(int err) {
  // One buffer per thread: a returned text may be overwritten by the same thread's next call.
  static thread_local char buf[128];
  // The GNU form returns the text, which may or may not be buf.
  return strerror_r(err, buf, sizeof buf);
}

// Code 0 gives an empty sequence, 1 and 2 a warning carrying value, and 3 to 11 the errors 0 to 8,
// for which value is ignored. Code 2 with value 3 encodes as 30 05 A0 03 81 01 03. The caller
// frees *out.
int pwdCreatePolicyBer(BerElement** out, int code, int value) {
  if (!out) return 89;
  *out = nullptr;
  if (code < 0 || code > 11) return 89;
  BerElement* ber = ber_alloc_t(1);  // DER: minimal lengths
  if (!ber) return SRV_LDAP_NO_MEMORY;
  int rc = ber_start_seq(ber, 0x30);
  if (rc != -1 && (code == 1 || code == 2)) {
    // warning [0] CHOICE { timeBeforeExpiration [0], graceAuthNsRemaining [1] }
    rc = ber_start_seq(ber, 0xA0);
    if (rc != -1) rc = ber_put_int(ber, value, code == 1 ? 0x80 : 0x81);
    if (rc != -1) rc = ber_put_seq(ber);
  } else if (rc != -1 && code >= 3) {
    rc = ber_put_enum(ber, code - 3, 0x81);  // error [1] ENUMERATED
  }
  // Closes the outer sequence; the warning branch has already closed its own inner one.
  if (rc != -1) rc = ber_put_seq(ber);
  if (rc == -1) {
    ber_free(ber, 1);
    return SRV_LDAP_NO_MEMORY;
  }
  *out = ber;
  return 0;
}

}  // extern "C"

// Adds a password-policy control to the operation's response, without a value when there is no
// ber. The element is consumed once it has been flattened; if an earlier step fails, it still
// belongs to the caller.
int pwdUpdateControlsInOp(Operation* op, BerElement** ber) {
  if (!op) return 89;
  auto* ctrl = static_cast<LDAPControl*>(calloc(1, sizeof(LDAPControl)));
  if (!ctrl || !(ctrl->ldctl_oid = strdup(PWD_POLICY_CONTROL_OID))) {
    free(ctrl);
    return SRV_LDAP_NO_MEMORY;
  }
  if (ber && *ber) {
    struct berval* flat = nullptr;
    if (ber_flatten(*ber, &flat) != 0 || !flat) {
      free(ctrl->ldctl_oid);
      free(ctrl);
      return SRV_LDAP_NO_MEMORY;
    }
    // The control takes over the flattened bytes, so only the berval holding them is freed.
    ctrl->ldctl_value = *flat;
    free(flat);
    ber_free(*ber, 1);
    *ber = nullptr;
  }
  return srvutil::appendControl(&op->o_resp_ctrls, ctrl);
}

int op_delete(Operation** list, Operation* op) {
  if (!list || !op) return -1;
  // p points at the link that leads to the current operation, so removing the head needs no
  // special case. The operation is unlinked but not freed.
  for (Operation** p = list; *p; p = &(*p)->o_next) {
    if (*p == op) {
      *p = op->o_next;
      op->o_next = nullptr;
      return 0;
    }
  }
  return -1;
}

// The user-type extended response: SEQUENCE { type OCTET STRING, role
// count INTEGER, SEQUENCE OF role OCTET STRING } (read back as "{aiv}").
int getUserType(Connection* conn, struct berval** resp, int) {
  if (!conn || !resp) return 89;
  *resp = nullptr;
  const char* type;
  switch (conn->c_user_type) {
    case CONN_USER_PRIMARY_ADMIN: type = "root_administrator"; break;
    case CONN_USER_ADMIN_GROUP: type = "admin_group_member"; break;
    case CONN_USER_GLOBAL_ADMIN_GROUP: type = "global_admin_group_member"; break;
    case CONN_USER_NEW: type = "anonymous"; break;
    // Other values are judged by the admin bit alone.
    default: type = (conn->c_user_type & CONN_USER_ADMIN) ? "root_administrator" : "user"; break;
  }
  // Every type but the anonymous one is also the bound identity's one role.
  bool role = conn->c_user_type != CONN_USER_NEW;
  BerElement* ber = ber_alloc_t(1);
  if (!ber) return SRV_LDAP_NO_MEMORY;
  // The chain stops at the first failing step. An anonymous connection gets role count 0 and an
  // empty role sequence.
  bool ok = ber_start_seq(ber, 0x30) != -1 && ber_put_string(ber, type, 0x04) != -1 &&
            ber_put_int(ber, role ? 1 : 0, 0x02) != -1 && ber_start_seq(ber, 0x30) != -1 &&
            (!role || ber_put_string(ber, type, 0x04) != -1) && ber_put_seq(ber) != -1 &&
            ber_put_seq(ber) != -1 && ber_flatten(ber, resp) == 0;
  // Released on success too, because ber_flatten gives resp its own copy of the bytes.
  ber_free(ber, 1);
  return ok ? 0 : SRV_LDAP_NO_MEMORY;
}

// Returns 1 if all len bytes are well-formed UTF-8, including for empty text. NUL counts as an
// ordinary character.
int slapi_utf8_valid(const char* text, size_t len) {
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  size_t i = 0;
  while (i < len) {
    unsigned c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t n;
    unsigned lo = 0x80, hi = 0xbf;  // the allowed range of the second byte
    // n is the number of bytes after the lead. C0 and C1 are left out because they could only
    // start overlong forms; the raised lower limits for E0 and F0 serve the same end, and the
    // limit for F4 stops at U+10FFFF.
    if (c >= 0xc2 && c <= 0xdf) {
      n = 1;
    } else if (c >= 0xe0 && c <= 0xef) {
      n = 2;
      if (c == 0xe0) lo = 0xa0;
      if (c == 0xed) hi = 0x9f;  // no surrogates
    } else if (c >= 0xf0 && c <= 0xf4) {
      n = 3;
      if (c == 0xf0) lo = 0x90;
      if (c == 0xf4) hi = 0x8f;
    } else {
      return 0;
    }
    // Rejects a sequence cut off by the end: a lone C3 as the last byte has len - i = 1 and n = 1.
    // This must precede the reads of s[i + 1] and beyond.
    if (len - i <= n) return 0;
    if (s[i + 1] < lo || s[i + 1] > hi) return 0;
    for (size_t k = 2; k <= n; ++k)
      if ((s[i + k] & 0xc0) != 0x80) return 0;
    i += n + 1;
  }
  return 1;
}

namespace {
std::atomic<void (*)(int, const char*)> g_endHandler{nullptr};
std::atomic<int> g_endStatus{0};
std::atomic<const char*> g_endCause{nullptr};
std::atomic<bool> g_endRequested{false};
}  // namespace

void slapi_set_server_end_handler(void (*handler)(int, const char*)) { g_endHandler.store(handler); }

// Returns 0 and records nothing while no handler is set, otherwise 1. Only the first request
// reaches the handler.
int slapi_end_server(int status, const char* cause) {
  void (*handler)(int, const char*) = g_endHandler.load();
  if (!handler) return 0;
  // The exchange lets exactly one of several concurrent callers in; later ones change neither
  // status nor cause.
  if (!g_endRequested.exchange(true)) {
    g_endCause.store(cause ? strdup(cause) : nullptr);
    g_endStatus.store(status);
    handler(status, cause);
  }
  return 1;
}

// Gives 0 and a null cause until a request is recorded. The cause text stays owned by this module.
int slapi_server_end_status(const char** cause) {
  if (cause) *cause = g_endCause.load();
  return g_endStatus.load();
}
