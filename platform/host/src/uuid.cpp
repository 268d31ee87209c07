// Random identifiers for new entries.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <unistd.h>

#include <memory>
#include <new>

#include "platform/host/src/srvutil_internal.h"

namespace {

// Random bytes drawn a block at a time: a system call per identifier was a
// twentieth of the bulk loader's parse. A process made by fork draws anew,
// so parent and child never hand out the same bytes.
struct RandomPool {
  unsigned char bytes[4096];
  size_t used = sizeof bytes;
  pid_t pid = 0;
  bool take(unsigned char* out, size_t n) {
    if (used + n > sizeof bytes || pid != getpid()) {
      size_t got = 0;
      while (got < sizeof bytes) {
        const ssize_t r = getrandom(bytes + got, sizeof bytes - got, 0);
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
      }
      used = 0;
      pid = getpid();
    }
    memcpy(out, bytes + used, n);
    // Bytes handed out are not kept.
    memset(bytes + used, 0, n);
    used += n;
    return true;
  }
};

}  // namespace

extern "C" char* createUuidStr(void) {
  // On the heap: a library's thread-local block stays small.
  static thread_local std::unique_ptr<RandomPool> pool;
  if (!pool) pool.reset(new (std::nothrow) RandomPool());
  unsigned char b[16];
  if (!pool || !pool->take(b, sizeof b)) return nullptr;
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // variant 1
  char* out = static_cast<char*>(malloc(37));
  if (!out) return nullptr;
  static const char kHex[] = "0123456789abcdef";
  char* w = out;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) *w++ = '-';
    *w++ = kHex[b[i] >> 4];
    *w++ = kHex[b[i] & 0x0F];
  }
  *w = 0;
  return out;
}
