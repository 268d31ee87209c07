// The daemon's configuration: the entries of its instance's configuration
// file that it reads into its globals, the socket configuration, the
// administration group, the administrator password policy and the audit
// manager.
#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "admind/include/adm_audit.h"
#include "admind/include/adm_daemon.h"
#include "ossupport/include/osfiles.h"
#include "platform/host/include/plugapi.h"
#include "platform/host/include/srv_globals.h"
#include "platform/host/include/srv_registries.h"
#include "platform/host/include/srvutil.h"
#include "platform/pwtools/include/pwtools.h"
#include "security/include/slapd_mask.h"
#include "support/include/catmsg.h"
#include "support/include/cfghelpers.h"
#include "support/include/debuglog.h"

char *g_srvInstanceName = nullptr;
char *adminDn = nullptr;
char *adminPw = nullptr;
int g_admin_group_enabled = 0;
char *g_webAdminVersion = nullptr;
int g_port = 0;
pthread_mutex_t cfgMutex = PTHREAD_MUTEX_INITIALIZER;

namespace {

const char kAdminGroupFeature[] = "1.3.6.1.4.1.32473.1.32.8";

struct Attr {
  std::string name;
  std::vector<std::string> values;
};
struct Entry {
  std::string dn;
  std::vector<Attr> attrs;
};

bool isPasswordAttr(const std::string &n) {
  return strcasestr(n.c_str(), "PW") != nullptr || strcasestr(n.c_str(), "password") != nullptr;
}

// The entries of a search, attributes in file order: 0, 32 (none) or the
// configuration interface's code.
int readEntries(CFG *h, const char *base, int scope, const char *filter, std::vector<Entry> &out) {
  CFGMessage *chain = nullptr;
  int rc = cfg_search_s(h, base, scope, filter, nullptr, 0, &chain);
  if (rc != 0) {
    cfg_msgfree(chain);
    return rc;
  }
  for (CFGMessage *e = cfg_first_entry(h, chain); e; e = cfg_next_entry(h, e)) {
    Entry en;
    en.dn = e->text ? e->text : "";
    for (CFGMessage *a = e->child; a; a = a->next) {
      Attr at;
      at.name = a->text ? a->text : "";
      PrintDebug(LDAP_DEBUG_TRACE, "Retrieving values for attribute %s ! \n", at.name.c_str());
      for (CFGMessage *v = a->child; v; v = v->next) {
        at.values.push_back(v->text ? v->text : "");
        if (!isPasswordAttr(at.name)) PrintDebug(LDAP_DEBUG_TRACE, "%s: %s\n", at.name.c_str(), v->text);
      }
      if (at.values.empty()) {
        PrintDebug(LDAP_DEBUG_TRACE, "Problems retrieving values for %s ! \n", at.name.c_str());
        cfg_msgfree(chain);
        return 1;
      }
      en.attrs.push_back(std::move(at));
    }
    out.push_back(std::move(en));
  }
  cfg_msgfree(chain);
  return out.empty() ? 32 : 0;
}

bool is(const Attr &a, const char *name) { return strcasecmp(a.name.c_str(), name) == 0; }

// Every object class of a is top, container, orv-slapdConfigEntry or own.
bool onlyClasses(const Attr &a, const char *own) {
  for (const std::string &v : a.values)
    if (strcasecmp(v.c_str(), "top") && strcasecmp(v.c_str(), "container") &&
        strcasecmp(v.c_str(), "orv-slapdConfigEntry") && strcasecmp(v.c_str(), own))
      return false;
  return true;
}

void replaceText(char **slot, const char *text) {
  free(*slot);
  *slot = text ? strdup(text) : nullptr;
}

int decodePW(char **out, const char *encoded) {
  char *clear = nullptr;
  if (_slapd_utils_decode_buffer(encoded, &clear) != 0 || !clear) return 90;
  *out = strdup(clear);
  _slapd_utils_decode_buffer_free(&clear);
  return *out ? 0 : 90;
}

int getConfigFileDN(const char *value, char **out, int kind) {
  if (!value) {
    PrintDebug(LDAP_DEBUG_TRACE, "Invalid NULL pointer passed through.\n");
    return 80;
  }
  if (kind == 0) {
    *out = strdup(value);
    return *out ? 0 : 90;
  }
  if (kind != 1 && kind != 2) return 80;
  ldap_escDN *d = dn_normalize_light_esc(value);
  if (!d) return 90;
  int rc = d->errcode;
  if (rc == 0) {
    *out = strdup(kind == 1 ? d->ndn : d->udn);
    if (!*out) rc = 90;
  }
  free_ldap_escDN(&d);
  return rc;
}

bool fileThereOrCreated(const char *path) {
  struct stat st;
  if (lstat(path, &st) == 0) return true;
  return canAccessFile(path) && adm_create_file(path) == 0;
}

int failed(int rc, int msgClass, const char *dn) {
  PrintMessage(11, msgClass, 46, dn);
  PrintDebug(LDAP_DEBUG_TRACE, "Retrieving configuration attributes FAILED rc = %d\n", rc);
  return rc;
}

const struct {
  const char *name;
  int bit;
  const char *code;
} kCiphers[] = {{"DES-56", 0x200, "09"},       {"RC2-40-MD5", 0x1000, "06"}, {"RC4-128-MD5", 0x800, "04"},
                {"RC4-128-SHA", 0x400, "05"},  {"RC4-40-MD5", 0x2000, "03"}, {"TripleDES-168", 0x100, "0A"},
                {"AES", 0x4000, "35"},         {"AES-128", 0x8000, "2F"}};
// The order of the cipher string.
const struct {
  int bit;
  const char *code;
} kCipherOrder[] = {{0x4000, "35"}, {0x8000, "2F"}, {0x800, "04"}, {0x400, "05"},
                    {0x100, "0A"},  {0x200, "09"},  {0x2000, "03"}, {0x1000, "06"}};

}  // namespace

int adm_create_file(const char *path) {
  return createFile(path, g_srvInstanceName, nullptr, 0600) ? 0 : 50;
}

void set_ssl_cipher_string(int mask) {
  char *s = gSocketConfig.cipherString;
  s[0] = '\0';
  for (const auto &c : kCipherOrder) {
    if (!(mask & c.bit)) continue;
    const size_t n = strlen(s);
    if (n + 2 > 20) {
      PrintDebug(LDAP_DEBUG_TRACE,
                 "Error - set_ssl_cipher_string: string concatenation failed %d>=%d at line %d\n",
                 static_cast<int>(n + 2), 21, __LINE__);
      return;
    }
    memcpy(s + n, c.code, 3);
  }
}

void adm_safe_cipher_string(const char *in, char *out, size_t outSize) {
  std::string r;
  for (size_t i = 0; in[i] && in[i + 1]; i += 2) {
    const std::string code(in + i, 2);
    // Only the AES suites are sound; export, RC4 and the DES family never.
    if (code == "35" || code == "2F") r += code;
  }
  snprintf(out, outSize, "%s", r.c_str());
}

int processAuditLogPath(const char *path) {
  if (!path) return 90;
  g_auditManager->setAuditFileName(path);
  if (fileThereOrCreated(path)) return 0;
  PrintDebug(LDAP_DEBUG_TRACE, "Access or create file %s\n", path);
  return 50;
}

int processErrorLogPath(const char *path) {
  if (!path) return 90;
  write_g_errorFile(path);
  if (fileThereOrCreated(path)) return 0;
  PrintDebug(LDAP_DEBUG_TRACE, "Access or create file %s\n", path);
  return 50;
}

int dupAndUpperCase(char **out, const char *text) { return cfghelpers::upperCaseCopy(out, text); }

int setEnvVariable(const char *text) { return cfghelpers::putUpperCaseEnv(text); }

int add_to_namecontext_list(nameContext_list **list, char *dn) { return cfghelpers::addNamingContext(list, dn); }

void free_name_context_list(nameContext_list *list) { cfghelpers::freeNamingContexts(list); }

void configGPBlock(void) {}

int checkVariableDependencies(int rc) {
  if (rc != 0 || gSocketConfig.securityMode != 3) return rc;
  if (gSocketConfig.port == gSocketConfig.securePort) {
    PrintMessage(11, 8, 20, gSocketConfig.port);
    return 80;
  }
  return rc;
}

int getConfigurationInfo(CFG *h) {
  g_admin_group_enabled = 0;
  slapi_set_supported_feature_enabled(kAdminGroupFeature, 0);
  std::vector<Entry> es;
  int rc = readEntries(h, "CN=CONFIGURATION", CFG_SCOPE_BASE, "objectclass=*", es);
  if (rc != 0) return failed(rc, 1, "CN=CONFIGURATION");
  PrintMessage(11, 4, 48, "CN=CONFIGURATION");
  for (const Attr &a : es[0].attrs) {
    if (is(a, "objectclass") || is(a, "cn") || is(a, "orv-slapdsupportedACIMechanisms")) continue;
    if (is(a, "orv-slapdAdminDN")) {
      free(adminDn);
      adminDn = nullptr;
      if ((rc = getConfigFileDN(a.values[0].c_str(), &adminDn, 2))) break;
      if (a.values.size() > 1) {
        PrintDebug(LDAP_DEBUG_TRACE, "Error: more then one admin DN ");
        rc = 1;
        break;
      }
      if (!findAdminPWDPAttrib(adminDn) && (rc = pwdpolicy_add_admin_group_member(adminDn, 1, 0))) break;
    } else if (is(a, "orv-slapdAdminPW")) {
      free(adminPw);
      adminPw = nullptr;
      if ((rc = decodePW(&adminPw, a.values[0].c_str()))) break;
    } else if (is(a, "orv-slapdAdminGroupEnabled")) {
      g_admin_group_enabled = strcasecmp(a.values[0].c_str(), "false") != 0;
      slapi_set_supported_feature_enabled(kAdminGroupFeature, g_admin_group_enabled);
    } else if (is(a, "orv-slapdSupportedWebAdmVersion")) {
      replaceText(&g_webAdminVersion, a.values[0].c_str());
    } else if (is(a, "orv-slapdIpAddress")) {
      if (g_ipAddressList) continue;
      char **list = static_cast<char **>(calloc(a.values.size() + 1, sizeof(char *)));
      if (!list) {
        rc = 90;
        break;
      }
      for (size_t i = 0; i < a.values.size(); ++i) list[i] = strdup(a.values[i].c_str());
      g_ipAddressList = list;
      g_ipAddressListSize = static_cast<int>(a.values.size());
    } else {
      PrintMessage(11, 4, 47, a.name.c_str(), "CN=CONFIGURATION");
    }
  }
  return rc ? failed(rc, 1, "CN=CONFIGURATION") : 0;
}

int getAdminConfigurationInfo(CFG *h) {
  std::vector<Entry> es;
  int rc = readEntries(h, "CN=ADMIN,CN=CONFIGURATION", CFG_SCOPE_BASE, "objectclass=*", es);
  if (rc == 0) {
    PrintMessage(11, 4, 48, "CN=ADMIN,CN=CONFIGURATION");
    for (const Attr &a : es[0].attrs) {
      if (is(a, "orv-slapdInvalidLine")) {
        PrintMessage(0, 8, 39, es[0].dn.c_str(), a.name.c_str(), a.values[0].c_str());
        rc = 1;
        break;
      }
      if (is(a, "orv-slapdPort")) g_port = atoi(a.values[0].c_str());
      if (is(a, "orv-slapdSecurePort")) gSocketConfig.securePort = atoi(a.values[0].c_str());
    }
  }
  return rc ? failed(rc, 4, "CN=ADMIN,CN=CONFIGURATION") : 0;
}

int getAdminSysLogLevel(CFG *h) {
  std::vector<Entry> es;
  const char *dn = "CN=ORVSLAPD,CN=LOG MANAGEMENT,CN=CONFIGURATION";
  int rc = readEntries(h, dn, CFG_SCOPE_BASE, "objectclass=orv-slapdLogConfig", es);
  if (rc == 0) {
    for (const Attr &a : es[0].attrs) {
      if (!is(a, "orv-slapdLogOptions")) continue;
      const char c = a.values[0].empty() ? '\0' : a.values[0][0];
      const unsigned add = (c == 'L' || c == 'l') ? 9 : (c == 'M' || c == 'm') ? 11 : 15;
      write_ldap_syslog(read_ldap_syslog() | add);
    }
    return 0;
  }
  failed(rc, 1, dn);
  return rc == 32 ? 0 : rc;
}

int getAdminLogPath(CFG *h) {
  std::vector<Entry> es;
  const char *dn = "CN=ADMIN,CN=LOG MANAGEMENT,CN=CONFIGURATION";
  int rc = readEntries(h, dn, CFG_SCOPE_BASE, "objectclass=orv-slapdLogConfig", es);
  if (rc == 0) {
    for (const Attr &a : es[0].attrs) {
      // A log file that can be neither found nor created only gives the
      // debug line.
      if (is(a, "orv-slapdLog")) processErrorLogPath(a.values[0].c_str());
    }
    return 0;
  }
  failed(rc, 1, dn);
  return rc == 32 ? 0 : rc;
}

int getAdministrationGroup(CFG *h) {
  destroy_admin_group_members();
  std::vector<Entry> es;
  const char *dn = "CN=ADMINGROUP,CN=CONFIGURATION";
  int rc = readEntries(h, dn, CFG_SCOPE_SUBTREE, "objectclass=*", es);
  for (size_t i = 0; rc == 0 && i < es.size(); ++i) {
    char *member = nullptr, *pw = nullptr, *krb = nullptr, *digest = nullptr;
    for (const Attr &a : es[i].attrs) {
      if (is(a, "objectclass")) {
        if (!onlyClasses(a, "orv-slapdAdminGroupMember")) {
          PrintDebug(LDAP_DEBUG_TRACE,
                     "Error: Tried to add entry with a objectclass under the CN=ADMINGROUP,CN=CONFIGURATION "
                     "subtree that is not allowed. ");
          rc = 80;
        }
      } else if (is(a, "cn")) {
      } else if (is(a, "orv-slapdAdminDN")) {
        rc = a.values.size() > 1 ? 1 : getConfigFileDN(a.values[0].c_str(), &member, 2);
      } else if (is(a, "orv-slapdAdminPW")) {
        rc = decodePW(&pw, a.values[0].c_str());
      } else if (is(a, "orv-slapdKrbAdminDN")) {
        const char *v = a.values[0].c_str();
        if (strncasecmp(v, "orv-kerberosName=", 17) != 0 && strncasecmp(v, "orv-kn=", 7) != 0) {
          PrintMessage(0, 8, 62, a.name.c_str(), es[i].dn.c_str());
          rc = 80;
        } else {
          rc = getConfigFileDN(v, &krb, 1);
        }
      } else if (is(a, "orv-slapdDigestAdminUser")) {
        rc = getConfigFileDN(a.values[0].c_str(), &digest, 0);
      } else {
        PrintMessage(11, 4, 47, a.name.c_str(), dn);
      }
      if (rc) break;
    }
    if (rc == 0 && member && pw) {
      rc = add_admin_group_member(member, pw, krb, digest, adminDn, 0, 0);
      if (rc == 68) PrintDebug(LDAP_DEBUG_TRACE, "Error: Tried to add a DN to the admin group that already exists. ");
    }
    free(member);
    free(pw);
    free(krb);
    free(digest);
  }
  if (rc == 0) return 0;
  failed(rc, 4, dn);
  return rc == 32 ? 0 : rc;
}

int getAdminAuditConfigurationInfo(CFG *h) {
  std::vector<Entry> es;
  const char *dn = "CN=ADMIN AUDIT,CN=LOG MANAGEMENT,CN=CONFIGURATION";
  int rc = readEntries(h, dn, CFG_SCOPE_BASE, "objectclass=*", es);
  if (rc == 32) PrintMessage(11, 1, 42);
  if (rc == 0) {
    for (const Attr &a : es[0].attrs) {
      if (is(a, "objectclass") || is(a, "cn")) continue;
      if (is(a, "orv-audit")) {
        if (strcasecmp(a.values[0].c_str(), "true") == 0) g_auditManager->enableAudit();
      } else if (is(a, "orv-slapdLog")) {
        if ((rc = processAuditLogPath(a.values[0].c_str())) != 0) break;
      } else {
        PrintMessage(11, 2, 50, a.name.c_str(), es[0].dn.c_str());
      }
    }
  }
  if (rc) return failed(rc, 4, es.empty() ? dn : es[0].dn.c_str());
  g_auditManager->initAuditControlSettings();
  return 0;
}

int getPwdPolicyAdminInfo(CFG *h) {
  std::vector<Entry> es;
  const char *dn = "CN=PWDPOLICY ADMIN,CN=CONFIGURATION";
  int rc = readEntries(h, dn, CFG_SCOPE_BASE, "objectclass=*", es);
  if (rc == 32) return 0;
  if (rc == 0) {
    for (const Attr &a : es[0].attrs)
      if (is(a, "objectclass") && !onlyClasses(a, "orv-slapdPwdPolicyAdmin")) rc = 80;
  }
  if (rc) {
    PrintMessage(11, 4, 46, dn);
    PrintDebug(LDAP_DEBUG_TRACE, "Retrieving Admin Password Policy attributes FAILED rc = %d\n", rc);
  }
  // The policy itself is read by the password library from the same file.
  return rc;
}

int getAdminSSLConfigurationInfo(CFG *h) {
  SocketConfig &sc = gSocketConfig;
  free(sc.keyRingFile);
  free(sc.certLabel);
  free(sc.keyRingPassword);
  sc.keyRingFile = sc.certLabel = sc.keyRingPassword = nullptr;
  sc.clientAuth = 0;
  sc.securityMode = 1;
  sc.port = g_port;
  sc.cipherString[0] = '\0';
  sc.fipsMode = 1;
  std::vector<Entry> es;
  int rc = readEntries(h, "CN=SSL,CN=CONFIGURATION", CFG_SCOPE_BASE, "objectclass=*", es);
  if (rc == 32) return 0;
  int count = 0, named = 0;
  if (rc == 0) {
    for (const Attr &a : es[0].attrs) {
      const char *v = a.values[0].c_str();
      if (is(a, "orv-slapdSecurity")) {
        if (!strcasecmp(v, "sslonly")) {
          sc.securityMode = 2;
          PrintMessage(11, 2, 11);
        } else if (!strcasecmp(v, "ssl")) {
          sc.securityMode = 3;
          PrintMessage(11, 4, 10);
        } else if (!strcasecmp(v, "tls")) {
          sc.securityMode = 4;
          PrintMessage(11, 4, 12);
        } else if (!strcasecmp(v, "ssltls")) {
          sc.securityMode = 7;
          PrintMessage(11, 4, 13);
        }
      } else if (is(a, "orv-slapdSslFIPSModeEnabled")) {
        if (!strcmp(v, "FALSE"))
          sc.fipsMode = 0;
        else if (strcmp(v, "TRUE")) {
          PrintDebug(LDAP_DEBUG_TRACE, "Error - getSSConfigurationInfo: invalid value %s for %s in %s\n", v,
                     a.name.c_str(), "CN=SSL,CN=CONFIGURATION");
          rc = 1;
        }
      } else if (is(a, "orv-slapdSslAuth")) {
        if (!strcasecmp(v, "serverclientauth"))
          sc.clientAuth = 1;
        else if (strcasecmp(v, "serverauth")) {
          PrintDebug(LDAP_DEBUG_TRACE, "Error: invalid value %s for %s in %s\n", v, a.name.c_str(),
                     "CN=SSL,CN=CONFIGURATION");
          rc = 1;
        }
      } else if (is(a, "orv-slapdSslCertificate")) {
        if (strcasecmp(v, "none")) replaceText(&sc.certLabel, v);
      } else if (is(a, "orv-slapdSslCipherSpec")) {
        PrintDebug(LDAP_DEBUG_TRACE,
                   "Values for %s: DES-56|RC2-40-MD5|RC4-128-MD5|RC4-128-SHA|RC4-40-MD5|TripleDES-168|AES|AES-128\n",
                   a.name.c_str());
        for (const std::string &val : a.values) {
          bool known = false;
          for (const auto &c : kCiphers)
            if (!strcasecmp(val.c_str(), c.name)) {
              named |= c.bit;
              known = true;
            }
          if (!known) {
            PrintDebug(LDAP_DEBUG_TRACE, "Error: Invalid value %s for %s in %s\n", val.c_str(), a.name.c_str(),
                       "CN=SSL,CN=CONFIGURATION");
            rc = 1;
            break;
          }
          ++count;
        }
      } else if (is(a, "orv-slapdSslCipherSpecs")) {
        if (count == 0) {
          sc.cipherSpecMask = atoi(v);
          if (sc.cipherSpecMask == 0) sc.cipherSpecMask = 0xFF00;
          PrintMessage(11, 4, 14, sc.cipherSpecMask);
          ++count;
        } else {
          PrintDebug(LDAP_DEBUG_TRACE, "Ciphers already set - ignoring setting for %s\n", a.name.c_str());
        }
      } else if (is(a, "orv-slapdSslKeyDatabase")) {
        if (strcasecmp(v, "none")) replaceText(&sc.keyRingFile, v);
      } else if (is(a, "orv-slapdSslKeyDatabasePW")) {
        if (strcasecmp(v, "none")) rc = decodePW(&sc.keyRingPassword, v);
      }
      if (rc) break;
    }
  }
  if (sc.securityMode & 2) PrintMessage(11, 2, 9, sc.securePort);
  if (rc) {
    PrintMessage(11, 4, 46, "cn=SSL");
    PrintDebug(LDAP_DEBUG_TRACE, "Retrieving ssl attributes FAILED rc = %d\n", rc);
  }
  set_ssl_cipher_string(named ? named : sc.cipherSpecMask);
  if (count)
    PrintDebug(LDAP_DEBUG_TRACE, "Use cipher string=[%s] #vals=%d new=%d old=%d\n", sc.cipherString, count,
               named, sc.cipherSpecMask);
  return rc;
}

int getSSLCRLConfigurationInfo(CFG *h) {
  SocketConfig &sc = gSocketConfig;
  free(sc.crlPassword);
  sc.crlPassword = nullptr;
  std::vector<Entry> es;
  int rc = readEntries(h, "CN=CRL,CN=SSL,CN=CONFIGURATION", CFG_SCOPE_BASE, "objectclass=*", es);
  if (rc == 32) return 0;
  if (rc == 0) {
    for (const Attr &a : es[0].attrs) {
      const char *v = a.values[0].c_str();
      if (is(a, "objectclass") || is(a, "cn")) continue;
      if (is(a, "orv-slapdLdapCrlHost")) {
        replaceText(&sc.crlHost, v);
      } else if (is(a, "orv-slapdLdapCrlPort")) {
        sc.crlPort = atoi(v);
      } else if (is(a, "orv-slapdLdapCrlUser")) {
        free(sc.crlUserDn);
        sc.crlUserDn = nullptr;
        rc = getConfigFileDN(v, &sc.crlUserDn, 2);
      } else if (is(a, "orv-slapdLdapCrlPassword")) {
        if (strcasecmp(v, "none")) rc = decodePW(&sc.crlPassword, v);
      } else {
        PrintMessage(11, 4, 47, a.name.c_str(), "CN=CRL,CN=SSL,CN=CONFIGURATION");
      }
      if (rc) break;
    }
  }
  if (rc) {
    PrintMessage(11, 4, 46, "cn=CRL, cn=SSL, cn=Configuration");
    PrintDebug(LDAP_DEBUG_TRACE, "Error: unable to retrieve SSL attributes, rc = %d\n", rc);
  }
  return rc;
}

std::string getCfgValue(const char *attribute, const char *dn) {
  PrintDebug(LDAP_DEBUG_TRACE, "Binding to cfg32 to see if slapd is SSLOnly\n");
  std::string value;
  pthread_mutex_lock(&cfgMutex);
  CFG *h = cfg_init();
  if (h) {
    if (g_configFile) cfg_set_option(h, CFG_OPT_CONFIG_FILE, g_configFile);
    if (g_cfgKeyData) cfg_set_option(h, CFG_OPT_KEY_DATA, g_cfgKeyData);
    if (cfg_bind_s(h, nullptr, nullptr, 128) == 0) {
      std::vector<Entry> es;
      if (readEntries(h, dn, CFG_SCOPE_BASE, "objectclass=*", es) == 0)
        for (const Attr &a : es[0].attrs)
          if (is(a, attribute)) {
            value = a.values[0];
            break;
          }
    } else {
      PrintDebug(LDAP_DEBUG_TRACE, "Binding to config failed! rc = %d \n", cfg_get_errno(h));
      PrintDebug(LDAP_DEBUG_TRACE, "unable to bind! \n");
      PrintDebug(LDAP_DEBUG_TRACE, "%s", cfg_dump_exception(h));
    }
    cfg_unbind(h);
  }
  pthread_mutex_unlock(&cfgMutex);
  return value;
}

int read_admin_config(void) {
  CFG *h = cfg_init();
  if (!h) {
    PrintDebug(LDAP_DEBUG_TRACE, "unable to init ! \n");
    return 90;
  }
  int rc = 0;
  if (g_configFile) cfg_set_option(h, CFG_OPT_CONFIG_FILE, g_configFile);
  if (g_cfgKeyData) cfg_set_option(h, CFG_OPT_KEY_DATA, g_cfgKeyData);
  if (cfg_bind_s(h, nullptr, nullptr, 128) != 0) {
    fprintf(stderr, "Binding to config failed! rc = %d \n", cfg_get_errno(h));
    fprintf(stderr, "Turn on tracectl for detail errors\n");
    PrintDebug(LDAP_DEBUG_TRACE, "Error using filename : %s\n", g_configFile ? g_configFile : "");
    PrintDebug(LDAP_DEBUG_TRACE, "%s", cfg_dump_exception(h));
    rc = 1;
  }
  if (rc == 0) rc = getConfigurationInfo(h);
  if (rc == 0 && (!adminDn || !adminPw)) PrintMessage(11, 8, 21);
  if (rc == 0) rc = getAdminSysLogLevel(h);
  if (rc == 0) rc = getAdminLogPath(h);
  if (rc == 0) rc = getAdministrationGroup(h);
  if (rc == 0) rc = getAdminConfigurationInfo(h);
  if (rc == 0) rc = getAdminSSLConfigurationInfo(h);
  if (rc == 0) rc = getSSLCRLConfigurationInfo(h);
  if (rc == 0) getAdminAuditConfigurationInfo(h);
  if (rc == 0) rc = getPwdPolicyAdminInfo(h);
  if (rc == 0)
    for (_Admin_group_member *m = g_AdminGroupMembers; m && rc == 0; m = m->next)
      rc = pwdpolicy_add_admin_group_member(m->dn, 0, 0);
  rc = checkVariableDependencies(rc);
  if (rc) PrintDebug(LDAP_DEBUG_TRACE, "An error occured during Cfg parsing. Server will not start rc = %d \n", rc);
  cfg_unbind(h);
  return rc;
}
