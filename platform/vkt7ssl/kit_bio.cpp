// kit_bio.cpp - the transport under a secure socket: an OpenSSL BIO whose
// reads and writes go through the socket callbacks installed by the
// caller, or straight to the descriptor when there are none. A callback
// that answers -1 with EAGAIN makes OpenSSL try again later.
#include "platform/vkt7ssl/kit_internal.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace vkt {

namespace {

// Plain writes never raise SIGPIPE for a peer that has gone.
ssize_t plainWrite(int fd, const char *p, size_t n) {
  ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
  return w < 0 && errno == ENOTSOCK ? ::write(fd, p, n) : w;
}

bool retryable(int e) { return e == EAGAIN || e == EWOULDBLOCK || e == EINTR; }

int bioRead(BIO *b, char *buf, int len) {
  auto *s = static_cast<Socket *>(BIO_get_data(b));
  BIO_clear_retry_flags(b);
  const vkt_iocallback *cb = effectiveCallbacks(*s);
  errno = 0;
  int n = cb ? cb->io_read(s->fd, buf, len, s->userData)
             : static_cast<int>(::read(s->fd, buf, static_cast<size_t>(len)));
  if (n > 0)
    return n;
  if (n == 0) {
    s->sawEof = true;
    return 0;
  }
  if (retryable(errno)) {
    BIO_set_retry_read(b);
    return -1;
  }
  s->ioErrno = errno ? errno : EIO;
  return -1;
}

int bioWrite(BIO *b, const char *buf, int len) {
  auto *s = static_cast<Socket *>(BIO_get_data(b));
  BIO_clear_retry_flags(b);
  const vkt_iocallback *cb = effectiveCallbacks(*s);
  errno = 0;
  int n = cb ? cb->io_write(s->fd, buf, len, s->userData)
             : static_cast<int>(plainWrite(s->fd, buf, static_cast<size_t>(len)));
  if (n > 0)
    return n;
  if (n == 0 || retryable(errno)) {
    BIO_set_retry_write(b);
    return -1;
  }
  s->ioErrno = errno ? errno : EIO;
  return -1;
}

long bioCtrl(BIO *b, int cmd, long, void *) {
  switch (cmd) {
  case BIO_CTRL_FLUSH:
    return 1;
  case BIO_CTRL_EOF:
    return static_cast<Socket *>(BIO_get_data(b))->sawEof ? 1 : 0;
  default:
    return 0;
  }
}

int bioCreate(BIO *b) {
  BIO_set_init(b, 1);
  return 1;
}

BIO_METHOD *method() {
  static BIO_METHOD *m = [] {
    BIO_METHOD *bm = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "vkt socket");
    if (bm) {
      BIO_meth_set_read(bm, bioRead);
      BIO_meth_set_write(bm, bioWrite);
      BIO_meth_set_ctrl(bm, bioCtrl);
      BIO_meth_set_create(bm, bioCreate);
    }
    return bm;
  }();
  return m;
}

} // namespace

BIO *newSocketBio(Socket *s) {
  BIO_METHOD *m = method();
  BIO *b = m ? BIO_new(m) : nullptr;
  if (b)
    BIO_set_data(b, s);
  return b;
}

} // namespace vkt
