// hostent.cpp - reentrant host look-ups into one private block, and the deep
// copy of a host record into one block.
//
// A copy block holds, in this order: the record, the official name, the
// alias pointer list, the alias texts, the address pointer list and the
// addresses. Pointer lists are placed on pointer alignment and measured with
// the machine's own pointer and record sizes, so the copy fits the block on
// 64-bit builds as well.
#include "client/include/ldap_hostent.h"

#include "client/common/debug.h"

#include <netdb.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kBlockSize = 1024;
constexpr int kMaxBlockSize = 64 * 1024;
constexpr size_t kPtrAlign = alignof(char *);

size_t alignUp(size_t n) { return (n + kPtrAlign - 1) & ~(kPtrAlign - 1); }

size_t listCount(char *const *list) {
  size_t n = 0;
  if (list)
    while (list[n])
      ++n;
  return n;
}

// Runs one reentrant look-up into a block, growing the scratch area while the
// resolver reports that it is too small.
template <typename Resolve>
int lookup(const char *fn, struct hostent **block, int *size, Resolve resolve) {
  if (!block || !size)
    return 89;
  *block = nullptr;
  *size = 0;
  for (int blockSize = kBlockSize;; blockSize *= 2) {
    void *mem = std::malloc(static_cast<size_t>(blockSize));
    if (!mem) {
      CL_DEBUG(dirclient::kLevelTrace, "Error - %s: malloc failed\n", fn);
      return 90;
    }
    auto *he = static_cast<struct hostent *>(mem);
    char *scratch = static_cast<char *>(mem) + sizeof(struct hostent);
    size_t scratchLen = static_cast<size_t>(blockSize) - sizeof(struct hostent);
    struct hostent *result = nullptr;
    int herr = 0;
    int rc = resolve(he, scratch, scratchLen, &result, &herr);
    if (rc == ERANGE && blockSize < kMaxBlockSize) {
      std::free(mem);
      continue;
    }
    if (rc == 0 && result) {
      *block = he;
      *size = blockSize;
      return 0;
    }
    std::free(mem);
    int err = herr ? herr : (rc ? rc : HOST_NOT_FOUND);
    CL_DEBUG(dirclient::kLevelError, "Error - %s: %s failed, errno=%d\n", fn,
             std::strcmp(fn, "wev_gethostbyname") == 0 ? "gethostbyname_r" : "gethostbyaddr_r",
             err);
    return err;
  }
}

} // namespace

extern "C" int wev_gethostbyname(const char *name, struct hostent **block, int *size) {
  if (!name) {
    if (block)
      *block = nullptr;
    if (size)
      *size = 0;
    return block && size ? HOST_NOT_FOUND : 89;
  }
  return lookup("wev_gethostbyname", block, size,
                [name](struct hostent *he, char *buf, size_t len, struct hostent **res, int *herr) {
                  return gethostbyname_r(name, he, buf, len, res, herr);
                });
}

extern "C" int wev_gethostbyaddr(const char *address, int length, int type, struct hostent **block,
                                 int *size) {
  if (!address || length < 0) {
    if (block)
      *block = nullptr;
    if (size)
      *size = 0;
    return block && size ? HOST_NOT_FOUND : 89;
  }
  return lookup("wev_gethostbyaddr", block, size,
                [=](struct hostent *he, char *buf, size_t len, struct hostent **res, int *herr) {
                  return gethostbyaddr_r(address, static_cast<socklen_t>(length), type, he, buf,
                                         len, res, herr);
                });
}

extern "C" int calcHostentSize(const struct hostent *src) {
  if (!src)
    return 0;
  size_t n = sizeof(struct hostent);
  n += (src->h_name ? std::strlen(src->h_name) : 0) + 1;
  size_t aliases = listCount(src->h_aliases);
  n = alignUp(n) + (aliases + 1) * sizeof(char *);
  for (size_t i = 0; i < aliases; ++i)
    n += std::strlen(src->h_aliases[i]) + 1;
  size_t addrs = listCount(src->h_addr_list);
  size_t addrLen = src->h_length > 0 ? static_cast<size_t>(src->h_length) : 0;
  n = alignUp(n) + (addrs + 1) * sizeof(char *) + addrs * addrLen;
  return n > INT32_MAX ? 0 : static_cast<int>(n);
}

extern "C" int copyHostent(const struct hostent *src, void *destination) {
  if (!src || !destination)
    return 1;
  char *base = static_cast<char *>(destination);
  auto *dst = reinterpret_cast<struct hostent *>(base);
  size_t pos = sizeof(struct hostent);

  size_t nameLen = src->h_name ? std::strlen(src->h_name) : 0;
  char *name = base + pos;
  if (nameLen)
    std::memcpy(name, src->h_name, nameLen);
  name[nameLen] = '\0';
  pos += nameLen + 1;

  size_t aliases = listCount(src->h_aliases);
  pos = alignUp(pos);
  auto **aliasList = reinterpret_cast<char **>(base + pos);
  pos += (aliases + 1) * sizeof(char *);
  for (size_t i = 0; i < aliases; ++i) {
    size_t len = std::strlen(src->h_aliases[i]) + 1;
    std::memcpy(base + pos, src->h_aliases[i], len);
    aliasList[i] = base + pos;
    pos += len;
  }
  aliasList[aliases] = nullptr;

  size_t addrs = listCount(src->h_addr_list);
  size_t addrLen = src->h_length > 0 ? static_cast<size_t>(src->h_length) : 0;
  pos = alignUp(pos);
  auto **addrList = reinterpret_cast<char **>(base + pos);
  pos += (addrs + 1) * sizeof(char *);
  for (size_t i = 0; i < addrs; ++i) {
    std::memcpy(base + pos, src->h_addr_list[i], addrLen);
    addrList[i] = base + pos;
    pos += addrLen;
  }
  addrList[addrs] = nullptr;

  dst->h_name = name;
  dst->h_aliases = aliasList;
  dst->h_addrtype = src->h_addrtype;
  dst->h_length = src->h_length;
  dst->h_addr_list = addrList;
  return 0;
}
