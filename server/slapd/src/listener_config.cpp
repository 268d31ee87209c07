// What the listener serves, from the instance's configuration: the SSL
// entry (security mode, secure port, key database with its password or
// stash, certificate label, client certificates, FIPS mode) into the
// socket configuration, the listen address and the instance's local
// socket into the front end's settings.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>

#include "config/include/cfg_api.h"
#include "offline/hostrt/cfg_common.h"
#include "server/frontend/include/frontend.h"
#include "platform/host/include/srv_globals.h"
#include "server/slapd/src/slapd_internal.h"
#include "security/include/slapd_mask.h"

// The front end is linked into orvslapd only; programs with a listener of
// their own have no such settings.
#pragma weak g_frontendSettings

namespace slapd {
namespace {

const char kSslDn[] = "CN=SSL,CN=CONFIGURATION";

void replace(char** slot, const char* value) {
  free(*slot);
  *slot = value ? strdup(value) : nullptr;
}

void clearSecret(char** slot) {
  if (*slot) {
    volatile char* p = *slot;
    while (*p) *p++ = 0;
    free(*slot);
  }
  *slot = nullptr;
}

// The stash beside a key database (its name with ".sth" for the last
// suffix): the password alone, in a file only its owner (or root) wrote
// and only it may read.
bool readStash(const std::string& keyDb, std::string* password, std::string* why) {
  std::string stash = keyDb;
  size_t dot = stash.rfind('.');
  if (dot != std::string::npos && stash.find('/', dot) == std::string::npos) stash.erase(dot);
  stash += ".sth";
  int fd = open(stash.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    *why = "the key database " + keyDb + " has no password and its stash " + stash + " cannot be read";
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 077) != 0 ||
      (st.st_uid != geteuid() && st.st_uid != 0)) {
    close(fd);
    *why = "the key database stash " + stash + " may be read or written by others";
    return false;
  }
  char buf[1024];
  ssize_t n = read(fd, buf, sizeof buf);
  close(fd);
  if (n <= 0 || n == static_cast<ssize_t>(sizeof buf)) {
    *why = "the key database stash " + stash + " holds no password";
    return false;
  }
  password->assign(buf, static_cast<size_t>(n));
  memset(buf, 0, sizeof buf);
  while (!password->empty() && (password->back() == '\n' || password->back() == '\r')) password->pop_back();
  if (password->empty()) {
    *why = "the key database stash " + stash + " holds no password";
    return false;
  }
  return true;
}

// One attribute of the SSL entry; false with *why on a value that is no
// setting.
bool sslAttribute(const char* name, char** values, std::string* why) {
  const char* v = values && values[0] ? values[0] : nullptr;
  if (!v) return true;
  if (strcasecmp(name, "orv-slapdSecurity") == 0) {
    static const struct {
      const char* word;
      int mode;
    } modes[] = {{"sslonly", SOCKET_SECURITY_SSLONLY},
                 {"ssl", SOCKET_SECURITY_SSL},
                 {"tls", SOCKET_SECURITY_TLS},
                 {"ssltls", SOCKET_SECURITY_SSLTLS},
                 {"none", SOCKET_SECURITY_NONE}};
    for (const auto& m : modes)
      if (strcasecmp(v, m.word) == 0) {
        gSocketConfig.securityMode = m.mode;
        return true;
      }
    *why = std::string("orv-slapdSecurity ") + v + " is none of none, SSL, SSLOnly, TLS, SSLTLS";
    return false;
  }
  if (strcasecmp(name, "orv-slapdSecurePort") == 0) {
    char* end = nullptr;
    long port = strtol(v, &end, 10);
    if (!*v || *end || port < 1 || port > 65535) {
      *why = std::string("orv-slapdSecurePort ") + v + " is no port";
      return false;
    }
    gSocketConfig.securePort = static_cast<int>(port);
    return true;
  }
  if (strcasecmp(name, "orv-slapdSslAuth") == 0) {
    if (strcasecmp(v, "serverclientauth") == 0) {
      gSocketConfig.clientAuth = 1;
    } else if (strcasecmp(v, "serverauth") != 0) {
      *why = std::string("orv-slapdSslAuth ") + v + " is neither ServerAuth nor ServerClientAuth";
      return false;
    }
    return true;
  }
  if (strcasecmp(name, "orv-slapdSslFIPSModeEnabled") == 0) {
    if (strcasecmp(v, "false") == 0) {
      gSocketConfig.fipsMode = 0;
    } else if (strcasecmp(v, "true") != 0) {
      *why = std::string("orv-slapdSslFIPSModeEnabled ") + v + " is neither TRUE nor FALSE";
      return false;
    }
    return true;
  }
  if (strcasecmp(name, "orv-slapdSslCertificate") == 0) {
    if (strcasecmp(v, "none") != 0) replace(&gSocketConfig.certLabel, v);
    return true;
  }
  if (strcasecmp(name, "orv-slapdSslKeyDatabase") == 0) {
    if (strcasecmp(v, "none") != 0) replace(&gSocketConfig.keyRingFile, v);
    return true;
  }
  if (strcasecmp(name, "orv-slapdSslKeyDatabasePW") == 0) {
    if (strcasecmp(v, "none") == 0) return true;
    char* clear = nullptr;
    if (_slapd_utils_decode_buffer(v, &clear) != 0 || !clear) {
      *why = "orv-slapdSslKeyDatabasePW cannot be decoded";
      return false;
    }
    clearSecret(&gSocketConfig.keyRingPassword);
    gSocketConfig.keyRingPassword = strdup(clear);
    _slapd_utils_decode_buffer_free(&clear);
    return true;
  }
  return true;  // ciphers and the revocation server: the SSL kit's own choices stand
}

}  // namespace

int readSslSettings(const std::string& config, std::string* why) {
  clearSecret(&gSocketConfig.keyRingPassword);
  replace(&gSocketConfig.keyRingFile, nullptr);
  replace(&gSocketConfig.certLabel, nullptr);
  gSocketConfig.securityMode = SOCKET_SECURITY_NONE;
  gSocketConfig.clientAuth = 0;
  gSocketConfig.securePort = 636;
  CFG* h = cfg_init();
  if (!h) return 90;
  int rc = cfg_set_option(h, CFG_OPT_CONFIG_FILE, config.c_str());
  if (rc == 0) rc = cfg_bind_s(h, nullptr, nullptr, 128);
  CFGMessage* res = nullptr;
  if (rc == 0) rc = cfg_search_s(h, kSslDn, CFG_SCOPE_BASE, "objectclass=*", nullptr, 0, &res);
  if (rc == 32) {  // no SSL entry: the plain port only
    cfg_msgfree(res);
    cfg_unbind(h);
    return 0;
  }
  CFGMessage* e = rc == 0 ? cfg_first_entry(h, res) : nullptr;
  if (rc != 0 || !e) {
    *why = "the SSL entry of " + config + " cannot be read (" + std::to_string(rc) + ")";
    cfg_msgfree(res);
    cfg_unbind(h);
    return rc ? rc : 1;
  }
  rc = 0;
  void* cursor = nullptr;
  for (char* a = cfg_first_attribute(h, e, &cursor); a && rc == 0; a = cfg_next_attribute(h, e, cursor)) {
    char** values = cfg_get_values(h, e, a);
    if (!sslAttribute(a, values, why)) rc = 1;
    cfg_value_free(values);
    cfg_memfree(a);
  }
  if (cursor) cfg_ber_free(cursor);
  cfg_msgfree(res);
  cfg_unbind(h);
  if (rc != 0) return rc;
  if (gSocketConfig.securityMode == SOCKET_SECURITY_NONE) return 0;
  if (!gSocketConfig.keyRingFile) {
    *why = "the SSL entry of " + config + " turns on secure connections but names no key database";
    return 1;
  }
  if (!gSocketConfig.keyRingPassword) {
    std::string password;
    if (!readStash(gSocketConfig.keyRingFile, &password, why)) return 1;
    gSocketConfig.keyRingPassword = strdup(password.c_str());
    std::fill(password.begin(), password.end(), '\0');
  }
  return 0;
}

int applyListenerSettings(const std::string& home, int plainPort, std::string* why) {
  bool secure = gSocketConfig.securityMode == SOCKET_SECURITY_SSL ||
                gSocketConfig.securityMode == SOCKET_SECURITY_SSLONLY ||
                gSocketConfig.securityMode == SOCKET_SECURITY_SSLTLS;
  // Secure connections only: no plain listener, and no port of the
  // reader's brings one back.
  if (gSocketConfig.securityMode == SOCKET_SECURITY_SSLONLY)
    gSocketConfig.port = -1;
  else if (plainPort > 0)
    gSocketConfig.port = plainPort;
  if (!secure) gSocketConfig.securePort = -1;
  if (secure && gSocketConfig.port > 0 && gSocketConfig.port == gSocketConfig.securePort) {
    *why = "the port " + std::to_string(gSocketConfig.port) + " is both the plain and the secure port";
    return 1;
  }
  // Without a key database the front end serves neither ldaps nor StartTLS.
  if (gSocketConfig.securityMode == SOCKET_SECURITY_NONE) {
    clearSecret(&gSocketConfig.keyRingPassword);
    replace(&gSocketConfig.keyRingFile, nullptr);
  }
  if (&g_frontendSettings == nullptr) return 0;
  // The first configured address; none: every address.
  static std::string address;
  address = g_ipAddressList && g_ipAddressList[0] ? g_ipAddressList[0] : "0.0.0.0";
  if (g_ipAddressList && g_ipAddressListSize > 1)
    fprintf(stderr, "orvslapd: only the first orv-slapdIpAddress, %s, is served\n", address.c_str());
  g_frontendSettings.bindAddress = address.c_str();
  // The local socket in the instance's tmp folder, when its path fits a
  // socket address.
  static std::string socketPath;
  socketPath = home + "/tmp/ldapi";
  if (socketPath.size() < sizeof(((struct sockaddr_un*)nullptr)->sun_path)) {
    g_frontendSettings.localSocket = socketPath.c_str();
  } else {
    fprintf(stderr, "orvslapd: no local socket: the path %s is too long for one\n", socketPath.c_str());
  }
  return 0;
}

}  // namespace slapd
