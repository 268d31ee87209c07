// random_bytes.cpp - see random_bytes.h.
#include "client/userinfo/random_bytes.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

namespace dirclient {

// Asks getrandom again until the buffer is full, as one call may deliver fewer bytes or be
// interrupted; any other error aborts the process.
void randomBytes(void *out, size_t n) {
  auto *p = static_cast<unsigned char *>(out);
  while (n > 0) {
    ssize_t got = getrandom(p, n, 0);
    if (got < 0) {
      if (errno == EINTR)
        continue;
      std::abort();
    }
    p += got;
    n -= static_cast<size_t>(got);
  }
}

} // namespace dirclient
