// ipaddr.cpp - which IP addresses belong to the machine.
//
// They are read from the network interfaces, not from what the host name
// resolves to: a name can resolve to addresses the machine does not have
// (or miss some it has), and a listen address must be one of the
// interfaces'.
#include "ossupport/include/osipaddr.h"
#include "ossupport/os_trace.h"

#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using wevos::kDebugLevel;
using wevos::kErrorLevel;

namespace {

constexpr int kTextSize = 47;  // INET6_ADDRSTRLEN and room for a zone

// Hands the texts to the caller as a null-terminated heap array; nothing is
// written when there are none.
int handOver(const std::vector<std::string> &texts, char ***list, int *count) {
  if (texts.empty())
    return 0;
  auto **array = static_cast<char **>(calloc(texts.size() + 1, sizeof(char *)));
  if (array == nullptr)
    return ENOMEM;
  for (size_t i = 0; i < texts.size(); ++i) {
    array[i] = strdup(texts[i].c_str());
    if (array[i] == nullptr) {
      for (size_t j = 0; j < i; ++j)
        free(array[j]);
      free(array);
      return ENOMEM;
    }
  }
  *list = array;
  *count = static_cast<int>(texts.size());
  return 0;
}

bool sameAddress(const char *a, const char *b) {
  return strlen(a) == strlen(b) && strcasecmp(a, b) == 0;
}

} // namespace

extern "C" int getAllIPAddresses(char ***list, int *count) {
  OS_TRACE(0x3E0B0100);
  if (list == nullptr || count == nullptr)
    return OS_EXIT_RC(EINVAL);
  *count = 0;
  struct ifaddrs *all = nullptr;
  if (getifaddrs(&all) != 0) {
    int err = errno;
    OS_DEBUG(kDebugLevel, "getAllIPAddresses: getifaddrs failed with error %d: %s\n", err,
             strerror(err));
    return OS_EXIT_RC(err);
  }
  std::vector<std::string> texts;
  int rc = 0;
  for (struct ifaddrs *i = all; i != nullptr && rc == 0; i = i->ifa_next) {
    if (i->ifa_addr == nullptr)
      continue;
    int family = i->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6)
      continue;
    socklen_t len = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    char text[kTextSize];
    int err = getnameinfo(i->ifa_addr, len, text, sizeof text, nullptr, 0, NI_NUMERICHOST);
    if (err != 0) {
      OS_DEBUG(kDebugLevel, "getAllIPAddresses: getnameinfo failed with error %d: %s\n", err,
               gai_strerror(err));
      rc = err;
      break;
    }
    texts.emplace_back(text);
  }
  freeifaddrs(all);
  if (rc == 0)
    rc = handOver(texts, list, count);
  return OS_EXIT_RC(rc);
}

extern "C" int getLocalHostIPAddress(char ***list, int *count) {
  OS_TRACE(0x3E0B0100);
  if (list == nullptr || count == nullptr)
    return OS_EXIT_RC(EINVAL);
  *count = 0;
  struct addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;  // one answer per address
  struct addrinfo *res = nullptr;
  int err = getaddrinfo("localhost", nullptr, &hints, &res);
  if (err != 0) {
    OS_DEBUG(kDebugLevel, "getAllIPAddresses: getaddrinfo failed with error %d: %s\n", err,
             gai_strerror(err));
#ifdef EAI_NODATA
    if (err == EAI_NODATA)
      return OS_EXIT_RC(0);
#endif
    return OS_EXIT_RC(err);
  }
  std::vector<std::string> texts;
  int rc = 0;
  for (struct addrinfo *a = res; a != nullptr; a = a->ai_next) {
    char text[kTextSize];
    rc = getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST);
    if (rc != 0) {
      OS_DEBUG(kDebugLevel, "getAllIPAddresses: getaddrinfo failed with error %d: %s\n", rc,
               gai_strerror(rc));
      break;
    }
    texts.emplace_back(text);
  }
  freeaddrinfo(res);
  if (rc == 0)
    rc = handOver(texts, list, count);
  return OS_EXIT_RC(rc);
}

extern "C" bool isValidIPAddressOnSystem(const char *address) {
  OS_TRACE(0x3E0B0200);
  if (address == nullptr || *address == '\0') {
    OS_DEBUG(kDebugLevel, "isValidIPAddressOnSystem: passed an NULL or blank IP address\n");
    return false;
  }
  char **list = nullptr;
  int count = 0;
  if (getAllIPAddresses(&list, &count) != 0) {
    OS_DEBUG(kDebugLevel, "isValidIPAddressOnSystem: Cannot get the list of IPs on the machine\n");
    return false;
  }
  bool found = false;
  for (int i = 0; i < count; ++i) {
    found = found || sameAddress(list[i], address);
    free(list[i]);
  }
  free(list);
  return found;
}

extern "C" bool isValidIPAddressInList(const char *address, char **list, int count) {
  OS_TRACE(0x3E0B0300);
  if (address == nullptr || *address == '\0' || list == nullptr) {
    OS_DEBUG(kDebugLevel, "isValidIPAddressOnSystem: passed an NULL or blank IP address\n");
    return false;
  }
  for (int i = 0; i < count; ++i)
    if (list[i] != nullptr && sameAddress(list[i], address))
      return true;
  return false;
}

namespace {

int noAddresses(const char *who, char ***ipAddresses, int *numIPs) {
  if (ipAddresses == nullptr) {
    OS_DEBUG_GLOBAL(kErrorLevel, "%s: EINVAL: ipAddresses == NULL\n", who);
    return EINVAL;
  }
  *ipAddresses = nullptr;
  if (numIPs == nullptr) {
    OS_DEBUG_GLOBAL(kErrorLevel, "%s: EINVAL: numIPs == NULL\n", who);
    return EINVAL;
  }
  *numIPs = 0;
  return 0;
}

} // namespace

extern "C" int getAllIPAddresses_QNV(char ***ipAddresses, int *numIPs) {
  return noAddresses("getAllIPAddresses_QNV", ipAddresses, numIPs);
}

extern "C" int getAllIPAddresses_Linux(char ***ipAddresses, int *numIPs) {
  return noAddresses("getAllIPAddresses_Linux", ipAddresses, numIPs);
}
