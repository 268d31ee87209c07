// resolv_conf.cpp - which name servers to ask and which DNS domains to
// search when the request does not say: "LOCALDOMAIN", the resolver
// configuration file, and the domain part of the machine's host name.
#include "client/common/debug.h"
#include "client/locate/locate_internal.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace dirclient::locate {

const char kResolvConf[] = "/etc/resolv.conf";

namespace {

std::string restAfterKeyword(const char *line, size_t keyword) {
  std::string rest(line + keyword);
  size_t b = rest.find_first_not_of(" \t");
  if (b == std::string::npos)
    return std::string();
  size_t e = rest.find_last_not_of(" \t\r\n");
  return rest.substr(b, e - b + 1);
}

// Reads name servers (when wanted) and the last domain or search line
// (when wanted): 0, or -1 when the file cannot be opened.
int getFromResolvConf(bool wantServers, bool wantDomains, Discovered *out, bool *gotDomains) {
  FILE *f = std::fopen(kResolvConf, "re");
  if (!f)
    return -1;
  char line[256];
  while (std::fgets(line, sizeof line, f)) {
    if (wantServers && std::strncmp(line, "nameserver", 10) == 0) {
      std::string ns = restAfterKeyword(line, 10);
      if (!ns.empty())
        out->nameservers.push_back(ns);
    } else if (wantDomains && std::strncmp(line, "domain", 6) == 0) {
      out->domains.assign(1, restAfterKeyword(line, 6));
      *gotDomains = true;
    } else if (wantDomains && std::strncmp(line, "search", 6) == 0) {
      std::string rest = restAfterKeyword(line, 6);
      out->domains.clear();
      size_t p = 0;
      while ((p = rest.find_first_not_of(" \t", p)) != std::string::npos) {
        size_t q = rest.find_first_of(" \t", p);
        out->domains.push_back(rest.substr(p, q == std::string::npos ? std::string::npos : q - p));
        p = q;
      }
      *gotDomains = !out->domains.empty();
    }
  }
  std::fclose(f);
  return 0;
}

int getDomainByHostName(Discovered *out) {
  char name[257] = {0};
  if (gethostname(name, 256) != 0)
    return kResolvError;
  const char *dot = std::strchr(name, '.');
  if (!dot || !dot[1])
    return kResolvError;
  out->domains.assign(1, dot + 1);
  return 0;
}

} // namespace

int read_resolv_conf(bool needServers, bool needDomains, Discovered *out) {
  bool gotDomains = false;
  if (needDomains) {
    if (char *local = envCopy("LOCALDOMAIN")) {
      out->domains.assign(1, local); // the whole value, not split into words
      std::free(local);
      gotDomains = true;
    }
  }
  bool wantDomains = needDomains && !gotDomains;
  if (needServers || wantDomains) {
    int rc = getFromResolvConf(needServers, wantDomains, out, &gotDomains);
    if (needServers && rc != 0) {
      CL_DEBUG(kLevelError, "ldapdns: Can't open %s: rc = %d\n", kResolvConf, errno);
      return kResolvError;
    }
    if (needServers && out->nameservers.empty())
      return kResolvError;
  }
  if (needDomains && !gotDomains)
    return getDomainByHostName(out);
  return 0;
}

} // namespace dirclient::locate
