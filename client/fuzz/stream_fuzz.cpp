// Fuzz target: the socket readers. The bytes arrive on a local socket, in
// pieces whose sizes the input chooses, and both the blocking reader and the
// non-blocking one take elements from them until the stream fails or ends.
#include "client/fuzz/fuzz_decode.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace {

void readAll(const uint8_t *data, size_t size, bool fast) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
    return;
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  Sockbuf *sb = ber_sockbuf_alloc();
  sb->sd = fds[0];
  size_t step = data[0] % 16 + 1, off = 1;
  BerElement *ber = fast ? fber_alloc() : ber_alloc();
  ber_len_t state = 0;
  for (int rounds = 0; rounds < 10000; ++rounds) {
    if (off < size) {
      size_t n = size - off < step ? size - off : step;
      if (write(fds[1], data + off, n) <= 0)
        break;
      off += n;
      if (off >= size)
        shutdown(fds[1], SHUT_WR);
    }
    ber_len_t len = 0;
    ber_tag_t t = fast ? fber_get_next_nb(sb, ber, &state) : ber_get_next(sb, &len, ber);
    if (t == static_cast<ber_tag_t>(LBER_WOULD_BLOCK_READ) && fast)
      continue;
    if (t == LBER_DEFAULT) {
      if (off >= size || fast)
        break;
      continue; // the blocking reader resumes its contents
    }
    fuzzdecode::scanMessage(ber, fast ? fber_scanf : ber_scanf, data[0] >> 4);
    if (fast) {
      fber_free(ber);
      ber = fber_alloc();
    }
  }
  if (fast)
    fber_free(ber);
  else
    ber_free(ber, 1);
  ber_sockbuf_free(sb);
  close(fds[0]);
  close(fds[1]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 60000)
    return 0;
  readAll(data, size, true);
  readAll(data, size, false);
  return 0;
}
