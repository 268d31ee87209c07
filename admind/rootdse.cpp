// The daemon's search (its root DSE only) and StartTLS; the handler set
// of the program.
#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "admind/include/adm_audit.h"
#include "admind/include/adm_daemon.h"
#include "admind/include/adm_engine.h"
#include "client/include/ber.h"
#include "client/include/ldap_session.h"
#include "platform/host/include/plugapi.h"
#include "platform/host/include/srv_globals.h"
#include "platform/host/include/srvutil.h"
#include "support/include/catmsg.h"
#include "support/include/debuglog.h"

namespace {

// Answers a search by decoding the request in wire order (base and limits, filter, attribute list)
// and building one entry from gSocketConfig, a few globals and fixed OID lists. Requested
// attributes are picked while that entry is built, not when it is sent. The search sends its own
// response, writes its audit record after that, and frees what it decoded at the end. StartTLS is
// only checked and marked on the connection here; no handshake runs in this code.
const char kStartTlsOid[] = "1.3.6.1.4.1.1466.20037";

// Goes out as admindaemon-supportedextension, apart from the supportedextension values of
// serverExtensions(). The numbers 26 and 37 are in both lists, 41 only in this one.
const char *const kDaemonExtensions[] = {"1.3.6.1.4.1.32473.1.12.26", "1.3.6.1.4.1.32473.1.12.37",
                                         "1.3.6.1.4.1.32473.1.12.41", kStartTlsOid};

// Each number is the last arc of an OID, so 6 becomes 1.3.6.1.4.1.32473.1.12.6. The values are
// merged into the entry in the order listed.
std::vector<std::string> serverExtensions() {
  std::vector<std::string> v;
  for (int n : {1, 3, 5, 6, 15, 16, 17, 19, 24, 22, 20, 28, 30, 26, 37})
    v.push_back("1.3.6.1.4.1.32473.1.12." + std::to_string(n));
  v.push_back(kStartTlsOid);
  for (int n : {35, 40, 54, 56, 44, 50, 46, 58}) v.push_back("1.3.6.1.4.1.32473.1.12." + std::to_string(n));
  return v;
}

std::vector<std::string> serverControls() {
  std::vector<std::string> v = {"2.16.840.1.113730.3.4.2",  "1.3.6.1.4.1.32473.1.10.5",
                                "1.2.840.113556.1.4.473",   "1.2.840.113556.1.4.319",
                                "1.3.6.1.4.1.42.2.27.8.5.1", "1.2.840.113556.1.4.805"};
  for (int n : {15, 18, 22, 26, 25, 23, 27}) v.push_back("1.3.6.1.4.1.32473.1.10." + std::to_string(n));
  v.push_back("2.16.840.1.113730.3.4.18");
  for (int n : {21, 24, 28}) v.push_back("1.3.6.1.4.1.32473.1.10." + std::to_string(n));
  return v;
}

// The berval points into value's own buffer and carries an explicit length. Callers pass
// temporaries such as std::to_string(port), which are gone before the entry is sent.
int mergeValue(entry *e, const char *type, const std::string &value) {
  struct berval bv = {static_cast<ber_len_t>(value.size()), const_cast<char *>(value.data())};
  struct berval *vals[2] = {&bv, nullptr};
  return attr_merge(e, type, vals, 0, 0, 0);
}

// For attributes returned by default: no attribute list, "*" or the name itself selects them. An
// unselected attribute counts as success, so callers test only for a merge failure.
int do_dse_attr_merge(entry *e, const char *type, const std::string &value, char **attrs) {
  return attr_selected(type, attrs) ? mergeValue(e, type, value) : 0;
}

// For attributes that must be asked for by name; neither a missing list nor "*" brings them in.
// The first failing merge ends the loop and its code goes back to the caller.
int mergeNamed(entry *e, const char *type, const std::vector<std::string> &values, char **attrs) {
  if (!attr_explicitly_selected(type, attrs)) return 0;
  for (const std::string &v : values)
    if (int rc = mergeValue(e, type, v)) return rc;
  return 0;
}

void freeList(char **list) {
  if (!list) return;
  for (char **p = list; *p; ++p) free(*p);
  free(list);
}

// Mode 1 has no name of its own and falls to "none", although buildRootDse publishes the plain
// port for it.
const char *securityName(int mode) {
  switch (mode) {
    case 3: return "ssl";
    case 2: return "sslonly";
    case 7: return "ssltls";
    case 4: return "tls";
    default: return "none";
  }
}

// Returns 0 or the first merge error, leaving the entry partly filled for the caller to free.
// Modes 2, 3 and 7 publish the secure port, modes 1, 3, 4 and 7 the plain one: mode 2 shows only
// the secure port, mode 7 both.
int buildRootDse(entry *e, char **attrs, ORVFeature **features) {
  const SocketConfig &sc = gSocketConfig;
  const int mode = sc.securityMode;
  const bool ssl = mode == 2 || mode == 3 || mode == 7;
  int rc = 0;
  for (const char *oid : kDaemonExtensions)
    if ((rc = do_dse_attr_merge(e, "admindaemon-supportedextension", oid, attrs))) return rc;
  if (ssl && (rc = do_dse_attr_merge(e, "admindaemon-secureport", std::to_string(sc.securePort), attrs)))
    return rc;
  if ((rc = do_dse_attr_merge(e, "admindaemon-security", securityName(mode), attrs))) return rc;
  if (ssl && (rc = do_dse_attr_merge(e, "admindaemon-sslfipsprocessingmode",
                                     getFIPSProcessingMode() ? "ON" : "OFF", attrs)))
    return rc;
  if (ssl && sc.clientAuth == 1 &&
      (rc = do_dse_attr_merge(e, "admindaemon-supportedsaslmechanisms", "EXTERNAL", attrs)))
    return rc;
  if ((mode == 1 || mode == 3 || mode == 4 || mode == 7) &&
      (rc = do_dse_attr_merge(e, "admindaemon-port", std::to_string(sc.port), attrs)))
    return rc;
  if ((rc = do_dse_attr_merge(e, "admindaemon-supportedwebadmversion",
                              g_webAdminVersion ? g_webAdminVersion : "1.0", attrs)))
    return rc;
  if ((rc = mergeNamed(e, "supportedextension", serverExtensions(), attrs))) return rc;
  if ((rc = mergeNamed(e, "supportedcontrol", serverControls(), attrs))) return rc;
  if ((rc = mergeNamed(e, "supportedldapversion", {"2", "3"}, attrs))) return rc;
  if ((rc = mergeNamed(e, "orv-supportedacimechanisms",
                       {"1.3.6.1.4.1.32473.1.26.3", "1.3.6.1.4.1.32473.1.26.2", "1.3.6.1.4.1.32473.1.26.4"},
                       attrs)))
    return rc;
  if ((rc = mergeNamed(e, "orvdirectoryversion", {"6.0"}, attrs))) return rc;
  if ((rc = mergeNamed(e, "vendorname", {"Orvane Corporation (ORV)"}, attrs))) return rc;
  if ((rc = mergeNamed(e, "vendorversion", {"6.0"}, attrs))) return rc;
  if (attr_explicitly_selected("orv-supportedcapabilities", attrs)) {
    // The feature list is fetched only when asked for by name. It is handed out through features,
    // so that the caller can release it even when a later merge fails.
    if ((rc = slapi_get_supported_features(features))) return rc;
    std::vector<std::string> caps;
    for (ORVFeature *f = *features; f; f = f->next)
      if (f->oid) caps.push_back(f->oid);
    if ((rc = mergeNamed(e, "orv-supportedcapabilities", caps, attrs))) return rc;
  }
  // The null test has to come first, because the braces build a std::string from the name.
  if (g_srvInstanceName && (rc = mergeNamed(e, "orv-slapdServerInstanceName", {g_srvInstanceName}, attrs)))
    return rc;
  return 0;
}

// Sends either the entry followed by a success result counting 1 entry, or a single error result.
// Any filter other than a presence test on objectclass, in whatever letter case, gets 32.
void root_dse_info(Connection *conn, Operation *op, const char *filterText, char **attrs) {
  PrintDebug(LDAP_DEBUG_TRACE, "Returning Root_DSE Info \n");
  if (!filterText || strcasecmp(filterText, "(objectclass=*)") != 0) {
    conn->c_send_ldap_result(conn, op, 32, nullptr, "", nullptr);
    return;
  }
  entry *e = slapi_entry_alloc();
  if (!e) {
    PrintMessage(0, 8, 7);
    conn->c_send_ldap_result(conn, op, 90, nullptr, "", nullptr);
    return;
  }
  slapi_entry_set_dn(e, "");
  ORVFeature *features = nullptr;
  int rc = buildRootDse(e, attrs, &features);
  if (rc == 0) {
    PrintDebug(LDAP_DEBUG_TRACE, "Sending Root_DSE Info \n");
    // The attribute list is passed as null because buildRootDse has already applied the client's
    // selection.
    conn->c_send_search_entry(g_backends, conn, op, e, nullptr, 0, nullptr, 0, 0);
    conn->c_send_ldap_search_result(conn, op, 0, nullptr, nullptr, 1);
  }
  slapi_entry_free(e);
  slapi_destroyORVFeatures(features);
  if (rc != 0) conn->c_send_ldap_result(conn, op, rc, nullptr, "", nullptr);
}

// Only a presence filter: 0 with the filter text "(type=*)", or 2.
int get_filter_light(BerElement *ber, char **filterText) {
  PrintDebug(LDAP_DEBUG_TRACE, "begin get_filter_light\n");
  *filterText = nullptr;
  // Peeking leaves the element in place for the ber_scanf below. 0x87 is the LDAP tag of a
  // presence filter; an equality filter, tag 0xa3, ends here with 2.
  ber_len_t len = 0;
  const ber_tag_t tag = ber_peek_tag(ber, &len);
  if (tag != 0x87) {
    PrintDebug(LDAP_DEBUG_TRACE, "unknown filter type %d\n", static_cast<int>(tag));
    return 2;
  }
  PrintDebug(LDAP_DEBUG_TRACE, "PRESENT\n");
  char *type = nullptr;
  if (ber_scanf(ber, "a", &type) == LBER_DEFAULT) {
    free(type);
    return 2;
  }
  // The text is rebuilt from the attribute type alone: objectclass gives "(objectclass=*)", the
  // form root_dse_info compares with. A failed strdup returns 90.
  attr_normalize(type);
  *filterText = strdup((std::string("(") + type + "=*)").c_str());
  free(type);
  if (!*filterText) return 90;
  PrintDebug(LDAP_DEBUG_TRACE, "end get_filter_light %d\n", 0);
  return 0;
}

// Bounds what goes into the trace line: 8099 characters are shown whole, 8100 are replaced by
// tooLong. The returned string is a temporary, so its c_str() is good only within the calling
// expression.
std::string clip(const char *s, const char *none, const char *tooLong) {
  if (!s) return none;
  return strlen(s) >= 8100 ? tooLong : s;
}

}  // namespace

// A null list selects everything, while a list holding no names selects nothing.
int attr_selected(const char *type, char **attrs) {
  if (!attrs) return 1;
  for (char **a = attrs; *a; ++a)
    if (strcmp(*a, "*") == 0 || strcasecmp(*a, type) == 0) return 1;
  return 0;
}

int attr_explicitly_selected(const char *type, char **attrs) {
  if (!attrs) return 0;
  for (char **a = attrs; *a; ++a)
    if (strcasecmp(*a, type) == 0) return 1;
  return 0;
}

int adm_do_search(Connection *conn, Operation *op, slapi_pblock *) {
  PrintDebug(LDAP_DEBUG_TRACE, "adm_do_search\n");
  char *base = nullptr, *filterText = nullptr, *ctrlText = nullptr;
  char **attrs = nullptr;
  long scope = 0, deref = 0, sizeLimit = 0, timeLimit = 0;
  int attrsOnly = 0;
  int rc = 0;
  // The control text is taken before the request is decoded, as the controls stand behind the
  // request's element. A failure here costs only the audit text; the search goes on.
  if (conn->c_version == 3 && g_auditManager) {
    const int crc = g_auditManager->auditChainingControl(conn, op, &ctrlText);
    if (crc != 0) {
      PrintDebug(LDAP_DEBUG_TRACE, "adm_do_search: auditChainingControl failed %d\n", crc);
      free(ctrlText);
      ctrlText = nullptr;
    }
  }
  // Stops right before the filter, which get_filter_light reads next from the same element; "{v}}"
  // then takes the attribute list and closes the request. These three reads must keep this order.
  if (ber_scanf(op->o_ber, "{aiiiib", &base, &scope, &deref, &sizeLimit, &timeLimit, &attrsOnly) ==
      LBER_DEFAULT) {
    PrintMessage(0, 2, 5, "search");
    rc = 2;
  } else if (scope > 2) {
    rc = 2;
  } else if (scope == 1 || scope == 2) {
    rc = 32;
  } else if (deref > 3) {
    rc = 2;
  } else {
    rc = get_filter_light(op->o_ber, &filterText);
    if (rc == 0) {
      PrintDebug(LDAP_DEBUG_TRACE,
                 "%s performing search with filter = %s. Search parameters: timelimit = %d, sizelimit = %d , "
                 "scope = %d, base = %s.\n",
                 conn->c_dn ? conn->c_dn : "NULLDN", clip(filterText, "NULL FILTER", "FILTER TOO LONG").c_str(),
                 static_cast<int>(timeLimit), static_cast<int>(sizeLimit), static_cast<int>(scope),
                 clip(base, "NULL BASE", "BASE TOO LONG").c_str());
      if (ber_scanf(op->o_ber, "{v}}", &attrs) == LBER_DEFAULT) rc = 2;
    }
  }
  if (rc == 0) {
    // Leading blanks and line ends are skipped, so a base of two spaces still means the root DSE,
    // while " o=x" gets 32.
    const char *b = base ? base : "";
    while (*b == ' ' || *b == '\n' || *b == '\r') ++b;
    if (*b == '\0')
      root_dse_info(conn, op, filterText, attrs);
    else
      conn->c_send_ldap_result(conn, op, 32, nullptr, "", nullptr);
  } else if (rc == 9) {
    conn->c_send_ldap_result(conn, op, 32, nullptr, "", nullptr);
  } else if (rc == 90) {
    conn->c_send_ldap_result(conn, op, 80, nullptr, "Admin Daemon out of memory.", nullptr);
  } else {
    conn->c_send_ldap_result(conn, op, rc, nullptr, "", nullptr);
  }
  if (g_auditManager && g_auditManager->isEnabled()) {
    // The record holds the text of rc, followed directly by the control text if there is one. The
    // client port is kept in network byte order, hence ntohs.
    std::string text = ldap_err2string(rc);
    if (ctrlText) text += ctrlText;
    g_auditManager->writeSearchRecord(conn->c_dn, conn->c_client_ip, ntohs(static_cast<uint16_t>(conn->c_client_port)),
                                      conn->c_connid,
                                      text.c_str());
  }
  free(base);
  free(filterText);
  free(ctrlText);
  freeList(attrs);
  return rc;
}

// Returns 0 when TLS may start, 1 when the connection is busy or already has TLS pending or
// active, 2 when the mode lacks bit 4, and 80 without a connection. Mode 7 passes (7 & 4 is 4),
// mode 3 is refused (3 & 4 is 0). One pending operation is accepted, two are not. No response
// value is produced, so *response is null on every return.
int startTls(Connection *conn, struct berval **response) {
  if (response) *response = nullptr;
  if (!conn) return 80;
  if (conn->c_tls_pending == 1 || conn->c_tls_active == 1 || conn->c_ops_pending > 1) {
    PrintDebug(LDAP_DEBUG_TRACE, "Error - startTlsFn: Connection not able to do TLS right now\n");
    return 1;
  }
  if ((gSocketConfig.securityMode & 4) == 0) {
    PrintDebug(LDAP_DEBUG_TRACE, "Error - startTlsFn: Sorry, can't do TLS\n");
    return 2;
  }
  // The release store makes earlier writes visible to a thread that sees the flag through an
  // acquire load.
  __atomic_store_n(&conn->c_tls_pending, 1, __ATOMIC_RELEASE);
  return 0;
}

// The other member stays null, so modify, add, delete, modify DN and compare are refused with 53.
// The set is copied, which lets h be a local.
void adm_install_handlers() {
  AdmHandlers h = {};
  h.bind = adm_do_bind;
  h.unbind = adm_do_unbind;
  h.abandon = adm_do_abandon;
  h.search = adm_do_search;
  h.extended = adm_do_extendedOp;
  adm_set_handlers(&h);
}
