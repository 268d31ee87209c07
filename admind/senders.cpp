// The daemon's output side: the five senders every connection carries,
// the writer that takes one encoded message to the client's socket, the
// wait on a socket, the text result parser and the process-state reset.
//
// Each message is encoded in an element of its own and written whole by
// the thread that runs the request, so one connection's messages never
// interleave. A write has one deadline for the whole message: a client
// that reads too slowly, or not at all, is cut off (c_closing) and the
// connection manager closes it.
#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "admind/include/adm_engine.h"
#include "client/include/ber.h"
#include "client/include/ldap_controls.h"
#include "platform/host/include/ldcf_api.h"
#include "platform/host/include/srv_globals.h"
#include "platform/host/include/srv_sockets.h"
#include "platform/host/include/srvutil.h"
#include "platform/pwtools/include/pwtools.h"
#include "support/include/debuglog.h"

int g_num_bytes_sent = 0;
int g_num_entries_sent = 0;
pthread_mutex_t num_sent_mutex = PTHREAD_MUTEX_INITIALIZER;
int g_adm_write_timeout_ms = 30000;

namespace {

const char kNoticeOfDisconnection[] = "1.3.6.1.4.1.1466.20036";

unsigned responseTag(int reqTag) {
  switch (reqTag) {
    case 0x4a:
    case 0x6a: return 0x6b;
    case 0x63: return 0x65;
    case -1: return 0x30;
    default: return static_cast<unsigned>(reqTag) + 1;
  }
}

}  // namespace

long long adm_now_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

namespace {

long long nowMs() { return adm_now_ms(); }

// Waits for sd until deadline (monotonic ms): 0 ready, -1 not.
int waitUntil(int sd, bool wantRead, bool wantWrite, long long deadline) {
  struct pollfd p = {sd, static_cast<short>((wantRead ? POLLIN : 0) | (wantWrite ? POLLOUT : 0)), 0};
  for (;;) {
    long long left = deadline - nowMs();
    if (left <= 0) return -1;
    int n = poll(&p, 1, static_cast<int>(left));
    if (n > 0) return 0;
    if (n < 0 && errno != EINTR) {
      PrintDebug(LDAP_DEBUG_TRACE, "select failed errno %d (%s)\n", errno, strerror(errno));
      return -1;
    }
  }
}

// The bytes of a finished element to the client: 0, or -1 with
// c_closing (and o_abandoned) set.
int writeBytes(Connection *conn, Operation *op, const char *data, size_t len) {
  PrintDebug(LDAP_DEBUG_TRACE, "Sending msg to client \n");
  // A client cut off takes nothing more.
  if (conn->c_closing) return -1;
  __atomic_store_n(&conn->c_writewaiter, 1, __ATOMIC_RELAXED);
  // The deadline of the whole request when the engine set one (every
  // message of a search shares it), else of this message.
  const long long *opDeadline = static_cast<const long long *>(conn->c_sender_data);
  const long long deadline = opDeadline && *opDeadline ? *opDeadline : nowMs() + g_adm_write_timeout_ms;
  size_t done = 0;
  int rc = 0;
  while (done < len) {
    ssize_t n = srv_conn_send(conn, data + done, len - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (waitUntil(conn->c_sb.sb_sd, false, true, deadline) == 0) continue;
      PrintDebug(LDAP_DEBUG_TRACE, "ber_flush failed errno %d msg (%s)\n", ETIMEDOUT, strerror(ETIMEDOUT));
    } else {
      PrintDebug(LDAP_DEBUG_TRACE, "ber_flush failed errno %d msg (%s)\n", errno, strerror(errno));
    }
    if (op) op->o_abandoned = 1;
    conn->c_closing = 1;
    rc = -1;
    break;
  }
  __atomic_store_n(&conn->c_writewaiter, 0, __ATOMIC_RELAXED);
  return rc;
}

// Writes and frees ber; counts the bytes when written. 0 or -1.
int flushAndFree(Connection *conn, BerElement *ber, Operation *op, bool entry) {
  struct berval *bv = nullptr;
  int rc = fber_flatten(ber, &bv) == 0 && bv ? 0 : -1;
  fber_free(ber);
  if (rc == 0) rc = writeBytes(conn, op, bv->bv_val, bv->bv_len);
  if (rc == 0) {
    pthread_mutex_lock(&num_sent_mutex);
    g_num_bytes_sent += static_cast<int>(bv->bv_len);
    if (entry) ++g_num_entries_sent;
    pthread_mutex_unlock(&num_sent_mutex);
  }
  ber_bvfree(bv);
  return rc;
}

// Response controls of the operation and the end of the message.
int closeMessage(BerElement *ber, Operation *op) {
  if (op && op->o_resp_ctrls && op->o_resp_ctrls[0] && put_ctrls_into_ber(ber, op->o_resp_ctrls) != 0)
    return -1;
  return ber_printf_w(ber, "}") == -1 ? -1 : 0;
}

int msgidOf(Operation *op) { return op ? op->o_msgid : 0; }

int send_ldap_result2(Connection *conn, Operation *op, int err, const char *matched, const char *text,
                      int nentries, char **referrals) {
  if (op) op->o_result = err;
  if (err < 0) {
    PrintDebug(LDAP_DEBUG_TRACE, "Internal Error!! Error returning to client is less than 0! Error : %d /n", err);
    err = 80;
  } else if (conn->c_version > 2 && err == 9) {
    err = 10;
  }
  const ber_tag_t tag = responseTag(op ? op->o_tag : -1);
  BerElement *ber = fber_alloc();
  if (!ber) {
    PrintDebug(LDAP_DEBUG_TRACE, "ber_alloc failed\n");
    return 90;
  }
  const char *m = matched ? matched : "";
  const bool hasUrls = referrals && referrals[0];
  const int id = msgidOf(op);
  int rc = 0;
  bool open = true;  // the message still takes controls and its end
  if (err == 9 && (!text || !*text)) {
    // A version 2 referral: the first URL travels in the error text.
    std::string t;
    if (hasUrls) t = std::string("Referral:\n") + referrals[0];
    rc = ber_printf_w(ber, "{it{ess}}", id, tag, 9, m, t.c_str());
    open = false;
  } else if (err == 10) {
    if (hasUrls)
      rc = ber_printf_w(ber, "{it{esst{v}}", id, tag, 10, m, "", static_cast<ber_tag_t>(0xa3), referrals);
    else
      rc = ber_printf_w(ber, "{it{ess}", id, tag, 52, m, "");
  } else if (conn->c_version < 3) {
    rc = ber_printf_w(ber, "{it{ess}}", id, tag, err, m, text ? text : "");
    open = false;
  } else {
    rc = ber_printf_w(ber, "{it{ess}", id, tag, err, m, text ? text : "");
  }
  if (rc != -1 && open) {
    // A version 2 session takes no controls.
    rc = conn->c_version >= 3 ? closeMessage(ber, op) : ber_printf_w(ber, "}");
  }
  if (rc == -1) {
    PrintDebug(LDAP_DEBUG_TRACE, "ber_printf failed\n");
    fber_free(ber);
    return 1;
  }
  if (flushAndFree(conn, ber, op, false) != 0) return 1;
  PrintDebug(LDAP_DEBUG_TRACE, "conn=%d RESULT err=%d nentries=%d\n", conn->c_connid, err, nentries);
  return 0;
}

bool inList(char **list, const char *name, int *index) {
  for (int i = 0; list && list[i]; ++i)
    if (strcasecmp(list[i], name) == 0) {
      if (index) *index = i;
      return true;
    }
  return false;
}

}  // namespace

extern "C" {

int _send_ldap_result_v3(Connection *conn, Operation *op, int err, const char *matched, const char *text,
                         char **referrals) {
  return send_ldap_result2(conn, op, err, matched, text, 0, referrals);
}

int _send_ldap_search_result(Connection *conn, Operation *op, int err, const char *matched, const char *text,
                             int nentries) {
  return send_ldap_result2(conn, op, err, matched, text, nentries, nullptr);
}

int _send_ldap_result_ext(Connection *conn, Operation *op, int err, const char *oid, struct berval *value) {
  if (op) op->o_result = err;
  BerElement *ber = fber_alloc();
  if (!ber) {
    PrintDebug(LDAP_DEBUG_TRACE, "ber_alloc failed\n");
    return 90;
  }
  int rc = 0;
  const int id = msgidOf(op);
  if (oid && strcmp(oid, kNoticeOfDisconnection) == 0) {
    if (ber_printf_w(ber, "{it{essts}", 0, static_cast<ber_tag_t>(0x78), err, "", "",
                     static_cast<ber_tag_t>(0x8a), oid) == -1) {
      PrintDebug(LDAP_DEBUG_TRACE, "ber_printf failed:notification\n");
      rc = 83;
    }
  } else if (err == 14) {
    // SASL in progress: a bind response; without credentials it is a
    // finished, successful one.
    const bool creds = value && value->bv_val;
    if (!creds) {
      err = 0;
      if (op) op->o_result = 0;
    }
    if (ber_printf_w(ber, "{it{essto}", id, static_cast<ber_tag_t>(0x61), err, "", "",
                     static_cast<ber_tag_t>(0x87), creds ? value->bv_val : "",
                     static_cast<ber_len_t>(creds ? value->bv_len : 0)) == -1) {
      PrintDebug(LDAP_DEBUG_TRACE, "ber_printf failed:sasl bind response\n");
      rc = 83;
    }
  } else {
    // The value element is always there (empty without a value); the
    // name only with an OID: an empty name is no OID, and clients abort
    // on one.
    const bool v = value && value->bv_val;
    const char *val = v ? value->bv_val : "";
    const ber_len_t vlen = static_cast<ber_len_t>(v ? value->bv_len : 0);
    const int enc = oid && *oid ? ber_printf_w(ber, "{it{esststo}", id, static_cast<ber_tag_t>(0x78), err, "", "",
                                               static_cast<ber_tag_t>(0x8a), oid, static_cast<ber_tag_t>(0x8b), val,
                                               vlen)
                                : ber_printf_w(ber, "{it{essto}", id, static_cast<ber_tag_t>(0x78), err, "", "",
                                               static_cast<ber_tag_t>(0x8b), val, vlen);
    if (enc == -1) {
      PrintDebug(LDAP_DEBUG_TRACE, "ber_printf failed:extended operation\n");
      rc = 83;
    }
  }
  if (rc == 0 && op && op->o_resp_ctrls && op->o_resp_ctrls[0]) rc = put_ctrls_into_ber(ber, op->o_resp_ctrls);
  if (rc == 0 && ber_printf_w(ber, "}") == -1) rc = -1;
  if (rc != 0) {
    fber_free(ber);
  } else if (flushAndFree(conn, ber, op, false) != 0) {
    rc = 1;
  }
  PrintDebug(LDAP_DEBUG_TRACE, "conn=%d EXTENDED OPERATION err=%d rc=%d\n", conn->c_connid, err, rc);
  return rc;
}

int _send_search_entry(_Backend *, Connection *conn, Operation *op, entry *e, char **attrs, int attrsonly,
                       char **excluded, int, int opAttrs) {
  static const bool asStored = convertAttrLowerCase() != 0;
  const char *step = "ber_alloc";
  BerElement *ber = fber_alloc();
  bool ok = ber != nullptr;
  // The selection: null asks for every user attribute, an empty list for
  // none; "*" for every user attribute beside the names given.
  bool allUser = attrs == nullptr;
  char **selection = nullptr;
  for (int i = 0; attrs && attrs[i]; ++i) {
    if (strcmp(attrs[i], "*") == 0) {
      allUser = true;
      continue;
    }
    asyntaxinfo *info = ldcf_api_attr_get_info(attrs[i], 0);
    if (info && info->asi_usage == 2 && opAttrs != 1) continue;
    charray_add(&selection, slapi_ch_strdup(info && info->asi_names && info->asi_names[0] ? info->asi_names[0]
                                                                                            : attrs[i]));
  }
  if (ok) {
    step = "ber_printf dn";
    ok = ber_printf_w(ber, "{it{s{", msgidOf(op), static_cast<ber_tag_t>(0x64), e->e_dn ? e->e_dn : "") != -1;
  }
  for (attr *a = e->e_attrs; ok && a; a = a->a_next) {
    if (!a->a_type) continue;
    asyntaxinfo *info = ldcf_api_attr_get_info(a->a_type, 0);
    const char *name = info && info->asi_names && info->asi_names[0] ? info->asi_names[0] : a->a_type;
    if (inList(excluded, name, nullptr)) continue;
    const bool operational = info && info->asi_usage == 2;
    if (operational && opAttrs == 0) continue;
    int at = -1;
    const bool selected = inList(selection, name, &at);
    if (!(allUser && !operational) && !selected) continue;
    const char *written = asStored ? a->a_type : name;
    if (selected && attrs) {
      // The name as the client asked for it.
      int k = -1;
      for (int i = 0; attrs[i]; ++i) {
        if (strcmp(attrs[i], "*") == 0) continue;
        asyntaxinfo *ai = ldcf_api_attr_get_info(attrs[i], 0);
        const char *n = ai && ai->asi_names && ai->asi_names[0] ? ai->asi_names[0] : attrs[i];
        if (strcasecmp(n, name) == 0) {
          k = i;
          break;
        }
      }
      if (k >= 0) written = attrs[k];
    }
    step = "ber_printf type";
    ok = ber_printf_w(ber, "{s[", written) != -1;
    for (int i = 0; ok && !attrsonly && a->a_vals && a->a_vals[i]; ++i)
      ok = ber_printf_w(ber, "o", a->a_vals[i]->bv_val, a->a_vals[i]->bv_len) != -1;
    if (ok) {
      step = "ber_printf type end";
      ok = ber_printf_w(ber, "]}") != -1;
    }
  }
  charray_free(selection);
  if (ok) ok = ber_printf_w(ber, "}}}") != -1;
  if (!ok) {
    if (ber) fber_free(ber);
    return conn ? conn->c_send_ldap_result(conn, op, 1, nullptr, step, nullptr) : 80;
  }
  if (flushAndFree(conn, ber, op, true) != 0) return 1;
  PrintDebug(LDAP_DEBUG_TRACE, "conn=%d op=%d ENTRY dn=\"%s\"\n", conn->c_connid, op ? op->o_opid : -1,
             e->e_dn ? e->e_dn : "");
  return 0;
}

int _send_ldap_search_reference(Connection *conn, Operation *op, char **referrals) {
  if (!referrals || !referrals[0]) {
    PrintDebug(LDAP_DEBUG_TRACE, "send_search_reference ref is null\n");
    return 80;
  }
  bool any = false;
  for (char **r = referrals; *r; ++r) any = any || **r;
  if (!any) {
    PrintDebug(LDAP_DEBUG_TRACE, "send_search_reference **ref is null\n");
    return 80;
  }
  BerElement *ber = fber_alloc();
  if (!ber) {
    PrintDebug(LDAP_DEBUG_TRACE, "ber_alloc failed\n");
    return 90;
  }
  int rc = 0;
  if (ber_printf_w(ber, "{it{v}", msgidOf(op), static_cast<ber_tag_t>(0x73), referrals) == -1 ||
      closeMessage(ber, op) != 0) {
    PrintDebug(LDAP_DEBUG_TRACE, "ber_printf failed\n");
    fber_free(ber);
    rc = 83;
  } else if (flushAndFree(conn, ber, op, false) != 0) {
    rc = 1;
  }
  PrintDebug(LDAP_DEBUG_TRACE, "conn=%d REFERENCE rc=%d\n", conn->c_connid, rc);
  return rc;
}

int WriteToSocket(Connection *conn, BerElement *ber, Operation *op) {
  struct berval *bv = nullptr;
  int rc = (ber->options & LBER_FAST_ELEMENT) ? fber_flatten(ber, &bv) : ber_flatten(ber, &bv);
  if (rc != 0 || !bv) return -1;
  rc = writeBytes(conn, op, bv->bv_val, bv->bv_len);
  ber_bvfree(bv);
  return rc;
}

int WaitForSocket(int sd, int wantRead, int wantWrite) {
  PrintDebug(LDAP_DEBUG_TRACE, "Going to select on socket!! \n");
  return waitUntil(sd, wantRead != 0, wantWrite != 0, nowMs() + g_adm_write_timeout_ms);
}

}  // extern "C"

int str2result(char *text, int *code, char **matched, char **info) {
  *code = 0;
  *matched = nullptr;
  *info = nullptr;
  if (!text || strncasecmp(text, "RESULT", 6) != 0) {
    PrintDebug(LDAP_DEBUG_TRACE, "str2result (%s) expecting \"RESULT\"\n", text ? text : "");
    return -1;
  }
  int rc = 0;
  char *line = text;
  bool first = true;
  while (line && *line) {
    char *nl = strchr(line, '\n');
    if (nl) *nl = '\0';
    if (!*line) break;
    if (first) {
      first = false;
    } else {
      char *colon = strchr(line, ':');
      if (strncasecmp(line, "code", 4) == 0) {
        if (colon) *code = atoi(colon + 1);
      } else if (strncasecmp(line, "matched", 7) == 0) {
        if (colon) *matched = colon + 1;
      } else if (strncasecmp(line, "info", 4) == 0) {
        if (colon) *info = colon + 1;
      } else {
        PrintDebug(LDAP_DEBUG_TRACE, "str2result (%s) unknown\n", line);
        rc = -1;
      }
    }
    line = nl ? nl + 1 : nullptr;
  }
  return rc;
}
