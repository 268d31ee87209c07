// Bind, unbind and abandon. The bind is the gate of the administrator's
// operations: it accepts simple binds of the primary administrator and of
// the administration group's members, re-reading their settings from the
// configuration file first, and runs the administrator password policy.
#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "admind/include/adm_audit.h"
#include "admind/include/adm_daemon.h"
#include "admind/include/adm_engine.h"
#include "client/include/ber.h"
#include "client/include/ldap_session.h"
#include "platform/host/include/plugapi.h"
#include "platform/host/include/srv_globals.h"
#include "platform/host/include/srv_registries.h"
#include "platform/host/include/srvutil.h"
#include "platform/pwtools/include/pwtools.h"
#include "support/include/catmsg.h"
#include "support/include/debuglog.h"

namespace {

// Equal lengths and bytes; the time depends on the lengths only, so that a
// client cannot learn a password byte by byte from the answer's delay.
bool ctEqual(const std::string &a, const std::string &b) {
  unsigned char d = a.size() == b.size() ? 0 : 1;
  const size_t n = b.size();
  for (size_t i = 0; i < n; ++i) d |= static_cast<unsigned char>((a.empty() ? '\0' : a[i % a.size()]) ^ b[i]);
  return d == 0;
}

void replace(char **field, char *value) {
  free(*field);
  *field = value;
}

// One identity's account as copied under cfgMutex: a later bind may replace
// the globals while this one compares.
struct Account {
  bool set = false;
  std::string dn, pw;
  bool hasPw = false;
};

// -1 not this account, 1 wrong password, 2 right, 3 locked by the policy,
// 4 right and a lock just cleared.
int CheckDnPw(const Account &acct, const char *bindDn, const std::string &password, Connection *conn,
              Operation *op) {
  if (!acct.set || !bindDn || acct.dn != bindDn) return -1;
  int result = acct.hasPw && ctEqual(acct.pw, password) ? 2 : 1;
  if (pwdIsAdminPolicyOn()) {
    // The library takes 0 for a matching password and may set 4.
    int r = result == 2 ? 0 : 1;
    int prc = pwdAdminBindProcessing(bindDn, &r, conn, op);
    if (prc == 32 && pwdpolicy_add_admin_group_member(bindDn, 0, 1) == 0)
      prc = pwdAdminBindProcessing(bindDn, &r, conn, op);
    if (prc == 53)
      result = 3;
    else if (r == 4)
      result = 4;
  }
  return result;
}

// Re-reads the administrator settings; copies of the primary account and of
// the member with the bind DN (when the group is on). False when the file
// could not be read.
bool readAccounts(Connection *conn, const char *ndn, Account *admin, Account *member) {
  pthread_mutex_lock(&cfgMutex);
  PrintDebug(LDAP_DEBUG_TRACE, "Initting config32 handle \n");
  CFG *h = cfg_init();
  conn->c_cfg_handle = h;
  if (!h) {
    PrintDebug(LDAP_DEBUG_TRACE, "unable to init ! \n");
    pthread_mutex_unlock(&cfgMutex);
    return false;
  }
  if (g_configFile) {
    PrintDebug(LDAP_DEBUG_TRACE, "Setting cfg file name to %s\n", g_configFile);
    cfg_set_option(h, CFG_OPT_CONFIG_FILE, g_configFile);
  }
  if (g_cfgKeyData) {
    PrintDebug(LDAP_DEBUG_TRACE, "Setting in-memory config key stash file\n");
    cfg_set_option(h, CFG_OPT_KEY_DATA, g_cfgKeyData);
  }
  PrintDebug(LDAP_DEBUG_TRACE, "Binding to cfg32 \n");
  bool read = false;
  if (cfg_bind_s(h, nullptr, nullptr, 0x80) == 0) {
    read = getConfigurationInfo(h) == 0 && getAdministrationGroup(h) == 0;
  } else {
    PrintDebug(LDAP_DEBUG_TRACE, "Binding to config failed! rc = %d \n", cfg_get_errno(h));
    PrintDebug(LDAP_DEBUG_TRACE, "unable to bind! \n");
    PrintDebug(LDAP_DEBUG_TRACE, "%s", cfg_dump_exception(h));
    PrintDebug(LDAP_DEBUG_TRACE, "Error using filename : %s\n", g_configFile ? g_configFile : "");
  }
  if (read) {
    if (adminDn) {
      admin->set = true;
      admin->dn = adminDn;
      admin->hasPw = adminPw != nullptr;
      if (adminPw) admin->pw = adminPw;
    }
    if (g_admin_group_enabled == 1) {
      const _Admin_group_member *m = find_admin_group_member(ndn);
      if (m && m->dn) {
        member->set = true;
        member->dn = m->dn;
        member->hasPw = m->pw != nullptr;
        if (m->pw) member->pw = m->pw;
      }
    }
  }
  cfg_unbind(h);
  conn->c_cfg_handle = nullptr;
  pthread_mutex_unlock(&cfgMutex);
  return read;
}

void auditBind(Connection *conn, const char *ndn, int rc, const char *ctrlText, const char *suffix) {
  if (!g_auditManager || !g_auditManager->isEnabled()) return;
  std::string text = ldap_err2string(rc);
  if (ctrlText) text += ctrlText;
  text += " ";
  text += suffix;
  g_auditManager->writeBindRecord(ndn, conn->c_client_ip, ntohs(static_cast<uint16_t>(conn->c_client_port)),
                                  conn->c_connid, text.c_str());
}

}  // namespace

int adm_do_bind(Connection *conn, Operation *op, slapi_pblock *) {
  PrintDebug(LDAP_DEBUG_TRACE, "do_bind\n");
  // The controls stand behind the request's element: read before decoding.
  char *ctrlText = adm_request_control_text(conn, op, "adm_do_bind");
  long version = 0;
  char *dnRaw = nullptr;
  ber_tag_t auth = 0x80;
  bool decoded = ber_scanf(op->o_ber, "{ia", &version, &dnRaw) != LBER_DEFAULT;
  std::string dn = dnRaw ? dnRaw : "";
  free(dnRaw);
  if (decoded) {
    ber_len_t len = 0;
    auth = ber_peek_tag(op->o_ber, &len);
  } else {
    PrintMessage(0, 2, 5, "do_bind");
  }
  PrintDebug(LDAP_DEBUG_TRACE, "Bind operation requested by %s.\n", dn.empty() ? "NULLDN" : dn.c_str());

  ldap_escDN *esc = dn_normalize_light_esc(dn.c_str());
  if (!esc) {
    free(ctrlText);
    conn->c_send_ldap_result(conn, op, 90, nullptr, nullptr, nullptr);
    return 90;
  }
  // A DN that does not parse is answered (and audited) as such, not left
  // without a response. The configured identities are kept in the
  // upper-case form, so the bind DN is compared in that form too.
  const int dnError = esc->errcode;
  std::string ndn = esc->udn && dnError == 0 ? esc->udn : "";
  free_ldap_escDN(&esc);

  conn->c_version = static_cast<int32_t>(version);
  replace(&conn->c_dn, nullptr);
  replace(&conn->c_dn_alt, nullptr);
  replace(&conn->c_original_dn, nullptr);
  replace(&conn->c_local_user, nullptr);
  // Anonymous from here on, also in its rights: a failed bind after an
  // administrator's must not leave the administrator bit behind.
  conn->c_user_type = CONN_USER_NEW;

  bool simple = false;
  std::string password;
  if (decoded && auth == 0x80) {
    struct berval *pw = nullptr;
    if (ber_scanf(op->o_ber, "O}", &pw) != LBER_DEFAULT && pw) {
      simple = true;
      password.assign(pw->bv_val ? pw->bv_val : "", pw->bv_len);
      PrintDebug(LDAP_DEBUG_TRACE, "do_bind:conn %d version %d dn (%s) method %d\n", conn->c_connid,
                 static_cast<int>(version), ndn.c_str(), static_cast<int>(auth));
    }
    ber_bvfree(pw);
  } else if (decoded) {
    PrintDebug(LDAP_DEBUG_TRACE, "do_bind: unknown method\n");
  }

  int check = -1;
  if (dnError == 0) {
    Account admin, member;
    const bool read = readAccounts(conn, ndn.c_str(), &admin, &member);
    if (simple && !password.empty() && read) {
      check = CheckDnPw(admin, ndn.c_str(), password, conn, op);
      if (check == 2) conn->c_user_type = CONN_USER_PRIMARY_ADMIN;
      if (check == -1 && member.set) {
        check = CheckDnPw(member, ndn.c_str(), password, conn, op);
        if (check == 2 || check == 4) conn->c_user_type = CONN_USER_ADMIN_GROUP;
      } else if (check == 4) {
        conn->c_user_type = CONN_USER_PRIMARY_ADMIN;
      }
    }
  }

  if (conn->c_version != 3) {
    free(ctrlText);
    ctrlText = nullptr;
  }

  int rc = 49;
  const char *suffix = "--Admin Acct Status: Not Locked";
  if (dnError != 0) {
    rc = dnError;
  } else if (check == 2) {
    rc = 0;
  } else if (check == 4) {
    rc = 0;
    suffix = "--Admin Acct Status: Lock Cleared";
  } else if (check == 3) {
    rc = 53;
    suffix = "--Admin Acct Status: Locked";
  }
  if (rc == 0) {
    char *a = strdup(ndn.c_str());
    char *b = strdup(ndn.c_str());
    if (!a || !b) {
      free(a);
      free(b);
      rc = 90;
    } else {
      conn->c_dn = a;
      conn->c_original_dn = b;
    }
  }
  auditBind(conn, ndn.c_str(), rc, ctrlText, suffix);
  conn->c_send_ldap_result(conn, op, rc, nullptr, nullptr, nullptr);
  conn->c_version = static_cast<int32_t>(version);
  free(ctrlText);
  return rc;
}

void adm_do_unbind(Connection *conn, Operation *op, slapi_pblock *) {
  PrintDebug(LDAP_DEBUG_TRACE, "do_unbind conn=%d op=%d fd=%d \n", conn->c_connid, op ? op->o_opid : -1,
             conn->c_sb.sb_sd);
  conn->c_user_type = 1;
  if (g_auditManager && g_auditManager->isEnabled())
    g_auditManager->writeUnBindRecord(conn->c_dn ? conn->c_dn : "", conn->c_client_ip,
                                      ntohs(static_cast<uint16_t>(conn->c_client_port)), conn->c_connid, "Success");
}

// Only records the abandonment: nothing in the daemon stops a request.
int adm_do_abandon(Connection *conn, Operation *op, slapi_pblock *pb) {
  PrintDebug(LDAP_DEBUG_TRACE, "do_abandon: \n");
  long id = 0;
  if (ber_scanf(op->o_ber, "i", &id) == LBER_DEFAULT) {
    PrintMessage(0, 2, 5, "abandon operation");
    return -1;
  }
  PrintDebug(LDAP_DEBUG_TRACE, "Processing for operation %d has been abandoned.\n", static_cast<int>(id));
  bool found = false;
  pthread_mutex_lock(&conn->c_mutex);
  for (Operation *o = conn->c_ops; o; o = o->o_next) {
    if (o != op && o->o_msgid == id) {
      int v = static_cast<int>(id);
      if (pb) slapi_pblock_set(pb, SLAPI_ABANDON_MSGID, &v);
      o->o_abandoned = 1;
      found = true;
      break;
    }
  }
  pthread_mutex_unlock(&conn->c_mutex);
  if (!found) PrintDebug(LDAP_DEBUG_TRACE, "do_abandon: op not found\n");
  return 0;
}
