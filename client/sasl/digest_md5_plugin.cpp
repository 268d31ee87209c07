// digest_md5_plugin.cpp - the DIGEST-MD5 client plug-in: the library calls
// ldap_plugin_init once after loading it and the bind function for every
// DIGEST-MD5 bind, which runs three exchanges: an empty bind for the
// challenge, the response, and an empty bind that completes once the
// server has proved that it knows the password too (rspauth).
#include <string.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "client/common/debug.h"
#include "client/include/ldap_bind.h"
#include "client/include/ldap_plugin.h"
#include "client/include/ldap_xlate.h"
#include "client/sasl/digest_md5.h"
#include "client/sasl/sasl_pblock.h"

using dirclient::kLevelError;
using dirclient::kLevelTrace;

namespace {

constexpr char kUserControl[] = "1.3.6.1.4.1.32473.1.10.13";
constexpr char kRealmControl[] = "1.3.6.1.4.1.32473.1.10.12";

// Server credentials freed on every path.
struct Creds {
  struct berval *bv = nullptr;
  ~Creds() { ber_bvfree(bv); }
  struct berval *release() {
    struct berval *b = bv;
    bv = nullptr;
    return b;
  }
};

struct Controls {
  std::vector<LDAPControl *> passOn;  // null-terminated when used
  bool user = false, realm = false;
  std::string userValue, realmValue;
  LDAPControl **list() { return passOn.size() > 1 ? passOn.data() : nullptr; }
};

std::string text(const struct berval &bv) {
  return bv.bv_val ? std::string(bv.bv_val, bv.bv_len) : std::string();
}

// The user-name and realm controls are the plug-in's; the rest go on.
int handle_controls(LDAPControl **ctrls, Controls *out) {
  try {
    for (LDAPControl **c = ctrls; c && *c; ++c) {
      const char *oid = (*c)->ldctl_oid ? (*c)->ldctl_oid : "";
      if (strcmp(oid, kUserControl) == 0) {
        if (out->user) return 1;
        out->user = true;
        out->userValue = text((*c)->ldctl_value);
      } else if (strcmp(oid, kRealmControl) == 0) {
        if (out->realm) return 1;
        out->realm = true;
        out->realmValue = text((*c)->ldctl_value);
      } else {
        out->passOn.push_back(*c);
      }
    }
    out->passOn.push_back(nullptr);
  } catch (const std::bad_alloc &) {
    return 1;
  }
  return 0;
}

int get_digest_uri(LDAP *ld, std::string *uri) {
  // RFC 2831 2.1.2: the host as the user named it; the canonical name of
  // the peer's address only when the session names none.
  char *host = nullptr;
  if (ldap_get_option(ld, LDAP_OPT_HOST_NAME, &host) != 0 || !host || !*host) {
    free(host);
    host = nullptr;
  }
  if (!host && (get_remote_canonical_hostname(ld, &host) != 0 || !host)) {
    CL_DEBUG(kLevelError, "DIGEST-MD5: failed to get remote_host.\n");
    free(host);
    return 82;
  }
  CL_DEBUG(kLevelTrace, "DIGEST-MD5: remote host is %s.\n", host);
  unsigned int len = static_cast<unsigned int>(strlen(host));
  char *utf8 = host;
  int rc = xlate_local_to_utf8(&utf8, &len, 0);
  if (rc != 0) {
    CL_DEBUG(kLevelError, "DIGEST-MD5: failed to xlate remote host to utf8.\n");
    free(host);
    return rc;
  }
  *uri = "ldap/" + std::string(utf8, len);
  free(utf8);
  free(host);
  return 0;
}

int bind(LDAPPluginPBlock *pb) {
  csasl::BindArgs a;
  int rc = csasl::read_bind_args(pb, &a);
  if (rc != 0) return rc;
  Controls ctrls;
  if ((rc = handle_controls(a.clientControls, &ctrls)) != 0) return rc;
  if (!ctrls.user) {
    CL_DEBUG(kLevelError, "DIGEST-MD5 requires a username to be specified.\n");
    return 89;
  }
  LDAPControl **pass = ctrls.list();

  Creds chal;
  rc = ldap_plugin_sasl_bind_s(a.ld, nullptr, a.mechanism, nullptr, a.serverControls, pass, &chal.bv);
  CL_DEBUG(kLevelTrace, "DIGEST-MD5: received initial response. rc = %d, expected %d\n", rc,
           LDAP_SASL_BIND_IN_PROGRESS);
  if (rc != LDAP_SASL_BIND_IN_PROGRESS) return rc;
  if (!chal.bv) {
    CL_DEBUG(kLevelError, "DIGEST-MD5: didn't get servercred from sasl_bind_s.\n");
    return 82;
  }
  if (!chal.bv->bv_val || chal.bv->bv_len == 0) {
    CL_DEBUG(kLevelError, "DIGEST-MD5: didn't get a challenge from the server.\n");
    return 2;
  }

  csasl::DigestState st;
  if ((rc = get_digest_uri(a.ld, &st.digestUri)) != 0) {
    CL_DEBUG(kLevelError, "DIGEST-MD5: couldn't generate digest URI. rc = %d\n", rc);
    return rc;
  }
  st.username = ctrls.userValue;
  st.realmGiven = ctrls.realm;
  st.realm = ctrls.realmValue;
  if (a.password) st.password = *a.password;
  CL_DEBUG(kLevelTrace, "DIGEST-MD5: handling authzid %s.\n", a.dn ? a.dn : "<null>");
  st.hasAuthzid = csasl::gen_authzid(a.dn, &st.authzid);
  CL_DEBUG(kLevelTrace, "DIGEST-MD5: authzId is %s.\n", st.hasAuthzid ? st.authzid.c_str() : "<none>");

  rc = csasl::parse_digest_challenge(chal.bv, &st);
  ber_bvfree(chal.release());
  if (rc != 0) {
    CL_DEBUG(kLevelError, "DIGEST-MD5: failed to parse challenge. rc = %d\n", rc);
    return rc;
  }
  std::string response;
  if ((rc = csasl::build_digest_response(&st, &response)) != 0) {
    CL_DEBUG(kLevelError, "DIGEST-MD5: failed to build response. rc = %d\n", rc);
    return rc;
  }
  struct berval rv = {static_cast<ber_len_t>(response.size()), response.data()};
  Creds answer;
  rc = ldap_plugin_sasl_bind_s(a.ld, nullptr, a.mechanism, &rv, a.serverControls, pass, &answer.bv);
  CL_DEBUG(kLevelTrace, "DIGEST-MD5: Got result of 2nd sasl_bind_s. rc = %d\n", rc);
  if (rc != 0 && rc != LDAP_SASL_BIND_IN_PROGRESS) return rc;
  // Whether the server answers "done" now or after one more exchange, it
  // must prove that it knows the password: a success without a right
  // rspauth may come from a server that accepts anyone.
  if (rc == LDAP_SASL_BIND_IN_PROGRESS && !answer.bv) {
    CL_DEBUG(kLevelError, "DIGEST-MD5: didn't get servercred from 2nd sasl_bind_s.\n");
    return 82;
  }
  int check = csasl::parse_digest_rspauth(answer.bv, st);
  if (check != 0) {
    CL_DEBUG(kLevelError, "DIGEST-MD5: failed to parse digest rspauth. rc = %d\n", check);
    // A server that declared success has not shown it knows the password.
    return rc == 0 ? LDAP_INVALID_CREDENTIALS : check;
  }
  if (rc == 0) return csasl::keep_server_creds(pb, answer.release());

  Creds last;
  rc = ldap_plugin_sasl_bind_s(a.ld, nullptr, a.mechanism, nullptr, a.serverControls, pass, &last.bv);
  CL_DEBUG(kLevelTrace, "DIGEST-MD5: Got result of 3rd sasl_bind_s. rc = %d\n", rc);
  if (rc == 0) rc = csasl::keep_server_creds(pb, last.release());
  return rc;
}

int prepare(LDAPPluginPBlock *pb) {
  CL_DEBUG(kLevelTrace, "ldap_plugin_sasl_bind_s_prepare: Starting DIGEST-MD5 bind.\n");
  int rc = bind(pb);
  CL_DEBUG(kLevelTrace, "DIGEST-MD5: done with sasl_bind_s_prepare. rc = %d.\n", rc);
  return rc;
}

}  // namespace

extern "C" {

WEV_EXPORT int ldap_plugin_sasl_bind_s_prepare(LDAPPluginPBlock *pb) { return prepare(pb); }

WEV_EXPORT int ldap_plugin_init(LDAPPluginPBlock *pb) {
  CL_DEBUG(kLevelTrace, "DIGEST-MD5: initializing plugin.\n");
  // The block gets the plug-in's own function: the exported name may be
  // bound to another mechanism's plug-in loaded into the process first.
  int rc = ldap_plugin_pblock_set(pb, LDAP_PLUGIN_SASL_BIND_S_FN, reinterpret_cast<void *>(&prepare));
  CL_DEBUG(kLevelTrace, "DIGEST-MD5: initialized plugin. rc = %d\n", rc);
  return rc;
}

}  // extern "C"
