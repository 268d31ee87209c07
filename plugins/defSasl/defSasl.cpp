// defSasl.cpp - libsasldefault: the CRAM-MD5 mechanism (RFC 2195) on the
// host's bind. The first CRAM-MD5 bind of a connection gets a challenge
// (result 14), kept in the connection's c_sasl_bind_state; the next one
// carries "<name> <digest>" and is checked against the bind DN's secrets;
// without a bind DN the name is mapped to its identity as DIGEST-MD5 maps
// its user name, and the identity is the mapped DN.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "client/include/digest.h"
#include "platform/host/include/host_connection.h"
#include "platform/host/include/plugapi.h"
#include "platform/host/include/slap_backend.h"
#include "platform/host/include/srv_misc.h"
#include "platform/host/include/srvutil.h"
#include "plugins/digest/digest_usermap.h"
#include "plugins/digest/sasl_secrets.h"
#include "security/include/pwd_format.h"

extern "C" {
WEV_EXPORT int DSPInit(slapi_pblock* pb);
WEV_EXPORT int DSPBind(slapi_pblock* pb);
}

namespace {

const char kMech[] = "CRAM-MD5";

// A non-negative number from the crypto kit's random bytes; -1 without kit.
long randomPart() {
  unsigned char b[4];
  if (sasl_random_bytes(b, sizeof b) != 0) return -1;
  unsigned v = (unsigned(b[0]) << 24 | unsigned(b[1]) << 16 | unsigned(b[2]) << 8 | b[3]) & 0x7fffffffu;
  return long(v);
}

char* genChalString() {
  long r = randomPart();
  if (r < 0) return nullptr;
  char num[21];
  int n = snprintf(num, sizeof num, "%20d", int(r));
  if (n < 0 || n >= int(sizeof num)) return nullptr;
  char* hn = slapi_get_hostname();
  if (!hn) return nullptr;
  char* out = nullptr;
  if (asprintf(&out, "<%s.%ld@%s>", num, long(time(nullptr)), hn) < 0) out = nullptr;
  free(hn);
  return out;
}

Connection* connectionOf(slapi_pblock* pb) {
  Connection* c = nullptr;
  if (slapi_pblock_get(pb, SLAPI_CONN_SASL, &c) != 0 || static_cast<void*>(c) == SLAPI_INTERNAL_CONN_MARK) return nullptr;
  return c;
}

Operation* operationOf(slapi_pblock* pb, Connection* c) {
  Operation* op = nullptr;
  if (slapi_pblock_get(pb, SLAPI_OPERATION, &op) != 0 || !op) op = c->c_ops;
  return op;
}

void sendResult(slapi_pblock* pb, int rc) { slapi_send_ldap_result(pb, rc, nullptr, nullptr, 0, nullptr); }

int saveSendChalStr(slapi_pblock* pb, Connection* c) {
  char* chal = genChalString();
  struct berval bv;
  bv.bv_len = chal ? strlen(chal) : 0;
  bv.bv_val = chal ? static_cast<char*>(malloc(bv.bv_len ? bv.bv_len : 1)) : nullptr;
  if (!chal || !bv.bv_val) {
    free(chal);
    sendResult(pb, 90);
    return 1;
  }
  memcpy(bv.bv_val, chal, bv.bv_len);
  c->c_sasl_bind_state = chal;
  c_send_sasl_result(c, operationOf(pb, c), 14, "sasl bind", &bv);
  free(bv.bv_val);
  return 1;
}

int hmacMD5Cmp(const char* chal, const char* secret, const char* digest) {
  unsigned char d[16];
  char hex[33];
  hmac_md5(chal, int(strlen(chal)), secret, int(strlen(secret)), d);
  pt(hex, d);
  int rc = strcmp(hex, digest) == 0 ? 0 : -1;
  explicit_bzero(d, sizeof d);
  explicit_bzero(hex, sizeof hex);
  return rc;
}

int multiValCmp(const char* chal, const char* digest, struct berval** vals) {
  for (struct berval** v = vals; v && *v; ++v) {
    char* s = sasl_usable_secret((*v)->bv_val, (*v)->bv_len);
    int rc = s ? hmacMD5Cmp(chal, s, digest) : -1;
    sasl_wipe_free(s);
    if (rc == 0) return 0;
  }
  return -1;
}

// 0 when one of the clear-text secrets keys the digest.
int clearListCmp(const char* chal, const char* digest, struct berval** secrets) {
  for (struct berval** s = secrets; s && *s; ++s)
    if ((*s)->bv_val && hmacMD5Cmp(chal, (*s)->bv_val, digest) == 0) return 0;
  return -1;
}

// No bind DN: the response's name (before its last blank) stands for an
// administrator or for the one entry it maps to, whose DN is left in
// *mappedDn (*admin tells which). 0 when a secret of it keys the digest; a
// name that maps to nothing, or to more than one entry, fails as a wrong
// secret does.
int checkNamedUser(const char* text, const char* blank, const char* chal, const char* digest, _Backend* be,
                   _Backend* beList, char** mappedDn, bool* admin) {
  *mappedDn = nullptr;
  *admin = false;
  if (!blank || blank == text) return -1;
  char* name = strndup(text, size_t(blank - text));
  if (!name) return -1;
  struct berval** secrets = nullptr;
  int rc = checkAdminUser(name, be, mappedDn, &secrets);
  if (rc == 0) *admin = true;
  else if (rc == 32) rc = mapUsernameToDn(beList, name, mappedDn, &secrets);
  if (rc == 0) rc = clearListCmp(chal, digest, secrets);
  free_secrets(secrets);
  free(name);
  return rc == 0 ? 0 : -1;
}

// The administrator's password in usable form when dn is, byte for byte,
// the back end's administrator DN and the record has a password.
char* getRootSecrets(const char* dn, _Backend* be) {
  if (!be || !be->be_root_dn || !be->be_root_pw || !*be->be_root_pw || strcmp(dn, be->be_root_dn) != 0)
    return nullptr;
  size_t n = strlen(be->be_root_pw);
  char* s = sasl_usable_secret(be->be_root_pw, n);
  if (!s && check_format(be->be_root_pw, unsigned(n)) == PWD_FORMAT_CLEAR)
    printf("ckRootSecrets: can't malloc rootpw\n");
  return s;
}

// 0 when a "userpassword" value of dn's entry keys the digest.
int checkBeSecrets(const char* dn, const char* chal, const char* digest) {
  char filter[25];
  if (snprintf(filter, sizeof filter, "%s", "(objectclass=*)") >= int(sizeof filter)) return -1;
  // Only the passwords: the rest of the entry is not copied for the bind.
  char pwAttr[] = "userpassword";
  char* attrs[] = {pwAttr, nullptr};
  slapi_pblock* res = slapi_search_internal(dn, 0, filter, nullptr, attrs, 0);
  if (!res) {
    printf("Search Internal failed for dn = %s\n", dn);
    return -1;
  }
  int rc = -1, code = -1, count = 0;
  entry** es = nullptr;
  attr* a = nullptr;
  struct berval** vals = nullptr;
  if (slapi_pblock_get(res, SLAPI_PLUGIN_INTOP_RESULT, &code) == 0 && code == 0 &&
      slapi_pblock_get(res, SLAPI_NENTRIES, &count) == 0 && count > 0 &&
      slapi_pblock_get(res, SLAPI_PLUGIN_INTOP_SEARCH_ENTRIES, &es) == 0 && es && es[0] &&
      slapi_entry_attr_find(es[0], "userpassword", &a) == 0 && a &&
      slapi_attr_get_values(a, &vals) == 0)
    rc = multiValCmp(chal, digest, vals);
  slapi_free_search_results_internal(res);
  slapi_pblock_destroy(res);
  return rc;
}

void sendBindOk(const char* dn, slapi_pblock* pb) {
  char* d1 = slapi_ch_strdup(dn);
  char* d2 = slapi_ch_strdup(dn);
  if (!d1 || !d2) {
    printf("Could not duplicate connection DN\n");
    free(d1);
    free(d2);
    return sendResult(pb, 90);
  }
  char* type = nullptr;
  if (asprintf(&type, "%s%s", "SASL ", kMech) < 0) {
    free(d1);
    free(d2);
    return sendResult(pb, 90);
  }
  int one = 1;
  bool t1 = slapi_pblock_set(pb, SLAPI_CONN_DN, d1) == 0;
  bool t2 = t1 && slapi_pblock_set(pb, SLAPI_CONN_DN_ORIG, d2) == 0;
  bool t3 = t2 && slapi_pblock_set(pb, SLAPI_CONN_AUTHTYPE, type) == 0;
  bool t4 = t3 && slapi_pblock_set(pb, SLAPI_BROADCAST_BE, &one) == 0;
  if (t4) return sendResult(pb, 0);
  printf("Could not set CONN_DN, CONN_DN_ORIG, CONN_AUTHTYPE or BROADCAST_BE\n");
  printf("Could not set CONN_DN, CONN_AUTHTYPE or BROADCAST_BE\n");
  if (!t1) free(d1);
  if (!t2) free(d2);
  if (!t3) free(type);
  sendResult(pb, 1);
}

// The user-mapping settings go with the library when the host unloads it.
struct MappingCopies {
  ~MappingCopies() {
    free(g_digest_attr);
    free(g_digest_admin_user);
    g_digest_attr = g_digest_admin_user = nullptr;
  }
} g_mappingCopies;

}  // namespace

int DSPInit(slapi_pblock* pb) {
  int argc = 0;
  char** argv = nullptr;
  if (slapi_pblock_set(pb, SLAPI_PLUGIN_PRE_BIND_FN, reinterpret_cast<void*>(DSPBind)) != 0 ||
      slapi_pblock_get(pb, SLAPI_PLUGIN_ARGC, &argc) != 0 ||
      slapi_pblock_get(pb, SLAPI_PLUGIN_ARGV, &argv) != 0) {
    printf("DSPInit couldn't get init args\n");
    return -1;
  }
  // Optional arguments, those of the DIGEST-MD5 mechanism (realm, user
  // attribute, administrator user name): a name without a bind DN is
  // mapped with the same settings.
  free(g_digest_attr);
  free(g_digest_admin_user);
  g_digest_attr = g_digest_admin_user = nullptr;
  if (argv && argc > 1 && argv[1] && *argv[1]) g_digest_attr = strdup(argv[1]);
  if (argv && argc > 2 && argv[2] && *argv[2]) g_digest_admin_user = strdup(argv[2]);
  slapi_register_supported_saslmechanism(kMech);
  return 0;
}

int DSPBind(slapi_pblock* pb) {
  char* dn = nullptr;
  struct berval* cred = nullptr;
  char* mech = nullptr;
  _Backend* be = nullptr;
  if (slapi_pblock_get(pb, SLAPI_TARGET_DN, &dn) != 0 || slapi_pblock_get(pb, SLAPI_BIND_CREDENTIALS, &cred) != 0 ||
      slapi_pblock_get(pb, SLAPI_BIND_SASLMECHANISM, &mech) != 0 || slapi_pblock_get(pb, SLAPI_BACKEND, &be) != 0) {
    printf("Could not get parameters for bind operation\n");
    return 0;
  }
  if (!mech || strcmp(mech, kMech) != 0) return 0;
  Connection* c = connectionOf(pb);
  if (!c) return 0;
  char* chal = static_cast<char*>(c->c_sasl_bind_state);
  c->c_sasl_bind_state = nullptr;
  if (!chal) return saveSendChalStr(pb, c);
  if (!cred || !cred->bv_val) {
    free(chal);
    sendResult(pb, 48);
    return 1;
  }
  char* text = strndup(cred->bv_val, cred->bv_len);
  if (!text) {
    printf("Could not duplicate credential value\n");
    free(chal);
    sendResult(pb, 90);
    return 1;
  }
  const char* blank = strrchr(text, ' ');
  const char* digest = blank ? blank + 1 : text;
  if (!dn) dn = const_cast<char*>("");
  int rc;
  char* mapped = nullptr;
  bool admin = false;
  if (!*dn) {
    _Backend* beList = nullptr;
    if (slapi_pblock_get(pb, SLAPI_BACKEND_LIST, &beList) != 0) beList = nullptr;
    rc = checkNamedUser(text, blank, chal, digest, be, beList, &mapped, &admin);
  } else if (char* root = getRootSecrets(dn, be)) {
    admin = true;
    rc = hmacMD5Cmp(chal, root, digest);
    sasl_wipe_free(root);
  } else {
    rc = checkBeSecrets(dn, chal, digest);
  }
  const char* identity = *dn ? dn : mapped;
  // An entry's password policy holds for this bind as for a simple one: a
  // locked account is refused, a failure counted, an expired password
  // refused. A wrong secret stays 48.
  if (identity && !admin) {
    int prc = sasl_bind_policy(pb, identity, rc == 0);
    rc = prc == 0 ? 0 : prc == 49 ? 48 : prc;
  } else if (rc != 0) {
    rc = 48;
  }
  if (rc == 0) sendBindOk(identity, pb);
  else sendResult(pb, rc);
  free(mapped);
  sasl_wipe_free(text);
  free(chal);
  return 1;
}
