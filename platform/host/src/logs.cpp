// The server's log files by kind, and clearing one of them.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include "platform/host/include/srv_misc.h"

namespace {

// Kinds 1, 2, 4, ... 256: bit number 0 to 8.
constexpr int kKinds = 9;
// Guards both the current paths and the replaced ones.
std::mutex g_mutex;
char* g_files[kKinds] = {};
std::vector<char*> g_replaced;  // texts given out before: callers may hold them

// Accepts a single set bit only: 8 gives slot 3, while 6 (two bits) and 512 (bit 9) give -1.
int slotOf(int kind) {
  if (kind <= 0 || (kind & (kind - 1)) != 0) return -1;
  int bit = __builtin_ctz(static_cast<unsigned>(kind));
  return bit < kKinds ? bit : -1;
}

}  // namespace

extern "C" {

int slapi_setLogFile(int kind, const char* path) {
  int slot = slotOf(kind);
  if (slot < 0) return 89;
  char* copy = nullptr;
  // Copied before the lock is taken, so running out of memory leaves the old path in place. A null
  // path clears the slot.
  if (path && !(copy = strdup(path))) return 90;
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_files[slot]) g_replaced.push_back(g_files[slot]);
  g_files[slot] = copy;
  return 0;
}

const char* slapi_getLogFile(int kind) {
  int slot = slotOf(kind);
  if (slot < 0) return nullptr;
  std::lock_guard<std::mutex> lock(g_mutex);
  // Still valid after the lock is released, because a replaced path is kept in g_replaced and not
  // freed.
  return g_files[slot];
}

int slapi_clear_file(const char* path) {
  if (!path || !*path) return 2;
  // Without O_CREAT a missing file is reported as 2 and not created.
  int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? 2 : (errno == EACCES || errno == EPERM) ? 13 : 80;
  int rc = ftruncate(fd, 0) == 0 ? 0 : (errno == EACCES || errno == EPERM) ? 13 : 80;
  close(fd);
  return rc;
}

}  // extern "C"
