// hostent.cpp - host look-ups whose answer lives in one heap block.
//
// The block starts with the host entry; the C library fills the rest with
// what the entry points to. A block that turns out too small is doubled and
// the look-up asked again, so a host with many names or addresses is found
// as well as any other. Not traced; debug lines go to the debug log only.
#include "ossupport/include/oshostent.h"
#include "ossupport/os_trace.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kFirstBlock = 1024;
constexpr size_t kLargestBlock = 1u << 20;

// Runs `lookup(entry, buffer, length, result, herr)` in a growing block.
template <typename Lookup>
int lookUp(const char *who, const char *call, unsigned allocLevel, Lookup lookup, hostent **entry,
           int *size) {
  if (entry == nullptr || size == nullptr)
    return 89;
  *entry = nullptr;
  *size = 0;
  for (size_t len = kFirstBlock;; len *= 2) {
    char *block = static_cast<char *>(malloc(len));
    if (block == nullptr) {
      OS_PRINT_DEBUG(allocLevel, "Error - %s: malloc failed\n", who);
      return 90;
    }
    hostent *he = reinterpret_cast<hostent *>(block);
    hostent *result = nullptr;
    int herr = 0;
    errno = 0;
    int rc = lookup(he, block + sizeof(hostent), len - sizeof(hostent), &result, &herr);
    if (rc == 0 && result != nullptr) {
      *entry = he;
      *size = static_cast<int>(len);
      return 0;
    }
    free(block);
    bool tooSmall = rc == ERANGE || (herr == NETDB_INTERNAL && errno == ERANGE);
    if (tooSmall && len < kLargestBlock)
      continue;
    // Callers read 0 as "found", so a failure without a resolver error
    // still gives one.
    int reason = herr > 0 ? herr : NO_RECOVERY;
    OS_PRINT_DEBUG(0xC8110000u, "Error - %s: %s failed, errno=%d\n ", who, call, reason);
    return reason;
  }
}

// The layout of a one-block copy: record, name, alias slots, alias texts,
// address slots, addresses. Slot lists start on pointer alignment.
struct Layout {
  size_t name, aliasSlots, aliasTexts, addrSlots, addrs, total;
};

size_t alignUp(size_t n) {
  constexpr size_t a = alignof(char *);
  return (n + a - 1) / a * a;
}

Layout layoutOf(const hostent *e) {
  Layout l{};
  size_t aliases = 0, addrs = 0, aliasBytes = 0;
  for (char **a = e->h_aliases; a && *a; ++a, ++aliases)
    aliasBytes += strlen(*a) + 1;
  for (char **a = e->h_addr_list; a && *a; ++a)
    ++addrs;
  l.name = sizeof(hostent);
  l.aliasSlots = alignUp(l.name + (e->h_name ? strlen(e->h_name) : 0) + 1);
  l.aliasTexts = l.aliasSlots + (aliases + 1) * sizeof(char *);
  l.addrSlots = alignUp(l.aliasTexts + aliasBytes);
  l.addrs = l.addrSlots + (addrs + 1) * sizeof(char *);
  l.total = l.addrs + addrs * static_cast<size_t>(e->h_length > 0 ? e->h_length : 0);
  return l;
}

} // namespace

extern "C" int wev_gethostbyname(const char *name, struct hostent **entry, int *size) {
  return lookUp(
      "wev_gethostbyname", "gethostbyname_r", 0xC8010000u,
      [name](hostent *he, char *buf, size_t len, hostent **result, int *herr) {
        return gethostbyname_r(name, he, buf, len, result, herr);
      },
      entry, size);
}

extern "C" int wev_gethostbyaddr(const void *address, int length, int family,
                                 struct hostent **entry, int *size) {
  return lookUp(
      "wev_gethostbyaddr", "gethostbyaddr_r", 0xC8110000u,
      [=](hostent *he, char *buf, size_t len, hostent **result, int *herr) {
        return gethostbyaddr_r(address, static_cast<socklen_t>(length), family, he, buf, len,
                               result, herr);
      },
      entry, size);
}

int calcHostentSize(const struct hostent *entry) {
  return entry ? static_cast<int>(layoutOf(entry).total) : 0;
}

int copyHostent(const struct hostent *source, struct hostent *destination) {
  if (source == nullptr || destination == nullptr)
    return 1;
  const Layout l = layoutOf(source);
  char *base = reinterpret_cast<char *>(destination);
  hostent *d = destination;
  *d = *source;

  d->h_name = base + l.name;
  strcpy(d->h_name, source->h_name ? source->h_name : "");

  char **slot = reinterpret_cast<char **>(base + l.aliasSlots);
  char *text = base + l.aliasTexts;
  d->h_aliases = slot;
  for (char **a = source->h_aliases; a && *a; ++a) {
    size_t n = strlen(*a) + 1;
    memcpy(text, *a, n);
    *slot++ = text;
    text += n;
  }
  *slot = nullptr;

  d->h_addrtype = source->h_addrtype;
  d->h_length = source->h_length;
  slot = reinterpret_cast<char **>(base + l.addrSlots);
  char *addr = base + l.addrs;
  d->h_addr_list = slot;
  for (char **a = source->h_addr_list; a && *a; ++a) {
    memcpy(addr, *a, static_cast<size_t>(source->h_length));
    *slot++ = addr;
    addr += source->h_length;
  }
  *slot = nullptr;
  return 0;
}
