// The small readers of one entry each: front end (environment settings of
// the store's caches and the database code page, the idle time-out),
// event notification, Kerberos, default referrals, transactions, Digest.
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "offline/hostrt/cfg_common.h"
#include "support/include/strfmt.h"

// The transaction system's limits; the server links it, the offline
// programs (which never read the transaction entry) need not.
extern "C" void tran_api_set_maxop(int) __attribute__((weak));
extern "C" void tran_api_set_maxnum(int) __attribute__((weak));
extern "C" void tran_api_set_tlimit(long) __attribute__((weak));

extern "C" {
int defIdleTimeOut = 300;
int defWriteTimeout = 0;
int defAnonReapingThreshold = 0;
char* g_pKrbRealm_value = nullptr;
char* g_pKrbAdminDn_value = nullptr;
char* g_DigestAdminUserName_value = nullptr;
char** g_pKrbRealm = &g_pKrbRealm_value;
char** g_pKrbAdminDn = &g_pKrbAdminDn_value;
char** g_DigestAdminUserName = &g_DigestAdminUserName_value;
}

namespace {

using hostrt::isAttr;

// Formats one environment assignment and sets it (upper-cased).
int setFormatted(const char* failText, const char* format, const char* text, int number,
                 bool useNumber) {
  char* assignment = nullptr;
  int n = useNumber ? wev_asprintf(&assignment, format, number)
                    : wev_asprintf(&assignment, format, text);
  if (n < 0 || !assignment) {
    HRT_ERROR("%s", failText);
    return 1;
  }
  int rc = setEnvVariable(assignment);
  free(assignment);
  return rc;
}

bool ignored(const char* name) { return isAttr(name, "objectclass") || isAttr(name, "cn"); }

int replaceCopy(char** slot, const char* value) {
  char* copy = strdup(value);
  if (!copy) return 90;
  free(*slot);
  *slot = copy;
  return 0;
}

}  // namespace

int getFrontEndInfo(_CFG* h) {
  const char* dn = "CN=FRONT END,CN=CONFIGURATION";
  return hostrt::readOneEntry(h, dn, "objectclass=*", dn, [dn](const char* name, char** values) {
    if (ignored(name) || !values) return 0;
    const char* first = values[0];
    if (isAttr(name, "orv-slapdSetenv")) {
      int rc = 0;
      for (char** v = values; *v; ++v) rc = setEnvVariable(*v);
      return rc;
    }
    if (isAttr(name, "orv-slapdACLCache")) {
      if (strcasecmp(first, "TRUE") == 0) return setEnvVariable("ACLCACHE=YES");
      if (strcasecmp(first, "FALSE") == 0) return setEnvVariable("ACLCACHE=NO");
      HRT_ERROR("ACLCACHE invalid\n");
      return 1;
    }
    if (isAttr(name, "orv-slapdACLCacheSize"))
      return setFormatted("Failed to set acl cache size.\n", "ACLCACHESIZE=%s", first, 0, false);
    if (isAttr(name, "orv-slapdEntryCacheSize"))
      return setFormatted("Failed to set rdbm cache size.\n", "RDBM_CACHE_SIZE=%s", first, 0,
                          false);
    if (isAttr(name, "orv-slapdFilterCacheSize"))
      return setFormatted("Failed to set filter size.\n", "RDBM_FCACHE_SIZE=%s", first, 0, false);
    if (isAttr(name, "orv-slapdFilterCacheBypassLimit"))
      return setFormatted("Failed to set cache bypass limit.\n", "RDBM_CACHE_BYPASS_LIMIT=%i",
                          nullptr, atoi(first), true);
    if (isAttr(name, "orv-slapdQX7CP")) {
      int cp = atoi(first);
      if (cp > 9999) {
        HRT_ERROR("QX7CP invalid\n");
        return 1;
      }
      return setFormatted("Failed to qx7cp.\n", "QX7CP=%i", nullptr, cp, true);
    }
    if (isAttr(name, "orv-slapdIdleTimeOut")) {
      int t = atoi(first);
      defIdleTimeOut = t < 10 ? 10 : t;
      return 0;
    }
    // The front end's write time-out (also each TLS handshake's deadline)
    // and the open connections past which the idlest anonymous ones are
    // closed; 0 or none: the front end's defaults.
    if (isAttr(name, "orv-slapdWriteTimeout")) {
      int t = atoi(first);
      defWriteTimeout = t < 0 ? 0 : t;
      return 0;
    }
    if (isAttr(name, "orv-slapdAnonReapingThreshold")) {
      int n = atoi(first);
      defAnonReapingThreshold = n < 0 ? 0 : n;
      return 0;
    }
    hostrt::message(0, 4, 103, name, dn);
    return 0;
  });
}

int getEventNotificationInfo(_CFG* h, int* enabled) {
  const char* dn = "CN=EVENT NOTIFICATION,CN=CONFIGURATION";
  return hostrt::readOneEntry(h, dn, "objectclass=*", dn, [&](const char* name, char** values) {
    if (ignored(name) || !values) return 0;
    slapi_pblock* global = getGlobalPBlock();
    if (isAttr(name, "orv-slapdEnableEventNotification")) {
      int on = hostrt::isTrue(values[0]) ? 1 : 0;
      *enabled = on;
      return slapi_pblock_set(global, SLAPI_GLOBAL_EVENTS_ON, &on) == 0 ? 0 : 1;
    }
    if (isAttr(name, "orv-slapdMaxEventsPerConnection") || isAttr(name, "orv-slapdMaxEventsTotal")) {
      int n = atoi(values[0]);
      int slot = isAttr(name, "orv-slapdMaxEventsTotal") ? SLAPI_GLOBAL_MAX_REGISTRATIONS
                                                         : SLAPI_GLOBAL_MAX_PER_CONNECTION;
      return slapi_pblock_set(global, slot, &n) == 0 ? 0 : 1;
    }
    hostrt::message(0, 4, 103, name, dn);
    return 0;
  });
}

int getKerberosInfo(_CFG* h, int* enabled, int* identityMap) {
  const char* dn = "CN=KERBEROS,CN=CONFIGURATION";
  return hostrt::readOneEntry(h, dn, "objectclass=*", dn, [&](const char* name, char** values) {
    if (ignored(name) || !values) return 0;
    const char* first = values[0];
    if (isAttr(name, "orv-slapdKrbEnable") || isAttr(name, "orv-slapdKrbIdentityMap")) {
      int* sw = isAttr(name, "orv-slapdKrbEnable") ? enabled : identityMap;
      if (strcasecmp(first, "TRUE") == 0) *sw = 1;
      if (strcasecmp(first, "FALSE") == 0) *sw = 0;
      return 0;
    }
    if (isAttr(name, "orv-slapdKrbRealm")) {
      char* up = nullptr;
      int rc = dupAndUpperCase(&up, first);
      if (rc == 0) {
        free(*g_pKrbRealm);
        *g_pKrbRealm = up;
      }
      return rc;
    }
    if (isAttr(name, "orv-slapdKrbKeyTab")) {
      char* assignment = nullptr;
      if (wev_asprintf(&assignment, "%s=%s", "KRB5_KTNAME", first) < 0 || !assignment) return 90;
      // A path: set as written, not upper-cased; the environment keeps it.
      return ldap_putenv(assignment) == 0 ? 0 : (free(assignment), 1);
    }
    if (isAttr(name, "orv-slapdKrbAdminDN")) {
      if (strncasecmp(first, "orv-kerberosName=", 17) != 0 && strncasecmp(first, "orv-kn=", 7) != 0) {
        hostrt::message(0, 8, 74, name, dn);
        return 80;
      }
      char* krb = nullptr;
      int rc = getConfigFileDN(first, &krb, NORMALIZE_LIGHT_RDN);
      if (rc == 0) {
        free(*g_pKrbAdminDn);
        *g_pKrbAdminDn = krb;
      }
      return rc;
    }
    hostrt::message(0, 4, 103, name, dn);
    return 0;
  });
}

int getReferralInfo(_CFG* h) {
  const char* dn = "CN=REFERRAL,CN=CONFIGURATION";
  return hostrt::readOneEntry(h, dn, "objectclass=*", dn, [dn](const char* name, char** values) {
    if (ignored(name) || !values) return 0;
    if (isAttr(name, "orv-slapdReferral")) {
      int count = 0, rc = 0;
      for (char** v = values; *v; ++v) rc = addReferral(g_default_referrals, *v, &count, false);
      return rc;
    }
    hostrt::message(0, 4, 103, name, dn);
    return 0;
  });
}

int getTransactionInfo(_CFG* h, int* enabled) {
  const char* dn = "CN=TRANSACTION,CN=CONFIGURATION";
  return hostrt::readOneEntry(h, dn, "objectclass=*", dn, [&](const char* name, char** values) {
    if (ignored(name) || !values) return 0;
    int n = atoi(values[0]);
    if (isAttr(name, "orv-slapdMaxOpPerTransaction")) {
      if (tran_api_set_maxop) tran_api_set_maxop(n);
    } else if (isAttr(name, "orv-slapdMaxNumOfTransactions")) {
      if (tran_api_set_maxnum) tran_api_set_maxnum(n);
    } else if (isAttr(name, "orv-slapdMaxTimeLimitOfTransactions")) {
      if (tran_api_set_tlimit) tran_api_set_tlimit(n);
    } else if (isAttr(name, "orv-slapdTransactionEnable")) {
      *enabled = hostrt::isTrue(values[0]) ? 1 : 0;
    } else {
      hostrt::message(0, 4, 103, name, dn);
    }
    return 0;
  });
}

int getDigestInfo(_CFG* h, char** realm, char** attr, char** adminUser) {
  const char* dn = "CN=DIGEST,CN=CONFIGURATION";
  *realm = *attr = *adminUser = nullptr;
  char *r = nullptr, *a = nullptr, *u = nullptr;
  int rc = hostrt::readOneEntry(h, dn, "(objectclass=orv-slapdDigest)", dn,
                                [&](const char* name, char** values) {
                                  if (ignored(name) || !values) return 0;
                                  if (isAttr(name, "orv-slapdDigestRealm")) return replaceCopy(&r, values[0]);
                                  if (isAttr(name, "orv-slapdDigestAttr")) return replaceCopy(&a, values[0]);
                                  if (isAttr(name, "orv-slapdDigestAdminUser"))
                                    return replaceCopy(&u, values[0]);
                                  hostrt::message(0, 4, 103, name, dn);
                                  return 0;
                                });
  if (rc == 0) {
    *realm = r;
    *attr = a;
    *adminUser = u;
  } else {
    free(r);
    free(a);
    free(u);
  }
  return rc;
}
