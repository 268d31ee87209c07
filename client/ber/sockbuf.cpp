// sockbuf.cpp - one connection's socket buffer: reading one whole element
// (ber_get_next, blocking, through an 8 KB read-ahead), writing encoded
// elements (ber_flush with its write time-out, ber_flush_nb without
// blocking) and the non-blocking read steps shared with the fast codec.
//
// A peer's announced length is never trusted for allocation: the contents
// buffer grows geometrically as bytes arrive (see rxCapacity), so a peer
// that announces 2 GB must send them before it costs us 2 GB. Callers
// serialise the use of a sockbuf (the connection lock).
#include "client/ber/ber_internal.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

using namespace dirclient::ber;

extern "C" {
ber_secure_io_fn pVktSecureSocRead = nullptr;
ber_secure_io_fn pVktSecureSocWrite = nullptr;
ber_secure_error_fn pBerSecureErrorText = nullptr;
}

// Writes to the connection without raising SIGPIPE when the peer has
// gone (the write then fails with EPIPE); other descriptors are written
// as they are.
ssize_t dirclient::ber::sockWrite(int fd, const char *p, size_t n) {
  ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
  if (w < 0 && errno == ENOTSOCK)
    w = ::write(fd, p, n);
  return w;
}

namespace {

constexpr long kReadAhead = 8192;
constexpr long kMaxWrite = 65535;
constexpr int kKitIoError = 406;
constexpr int kKitWouldBlock = 502;

void *secureHandle(const Sockbuf *sb) { return *static_cast<void *const *>(sb->secure); }

const char *kitText(int code) { return pBerSecureErrorText ? pBerSecureErrorText(code) : ""; }

// One secure read through the SSL kit: the kit code (-1 when no kit is
// loaded), the count in *count; failures other than an I/O error or a read
// that would block are logged.
int secureRead(Sockbuf *sb, char *buf, long len, int *count, const char *who) {
  *count = 0;
  if (!pVktSecureSocRead)
    return -1;
  int n = static_cast<int>(len > 0x7FFFFFFF ? 0x7FFFFFFF : len);
  int code = pVktSecureSocRead(secureHandle(sb), buf, n, count);
  if (code != 0 && code != kKitIoError && code != kKitWouldBlock)
    CL_DEBUG(kLevelError, "Error - %s: vkt_secure_soc_read() rc=%d %s\n", who, code, kitText(code));
  return code;
}

// One secure write of at most 65535 bytes; nonzero kit codes are logged.
int secureWrite(Sockbuf *sb, const char *buf, long len, int *count) {
  *count = 0;
  if (!pVktSecureSocWrite)
    return -1;
  int code = pVktSecureSocWrite(secureHandle(sb), const_cast<char *>(buf),
                                static_cast<int>(len > kMaxWrite ? kMaxWrite : len), count);
  if (code != 0)
    CL_DEBUG(kLevelError, "BerWrite() vkt_secure_soc_write() rc=%d %s\n", code, kitText(code));
  return code;
}

int ber_socket_read(Sockbuf *sb, char *buf, long len) {
  if (sb->naddr > 0)
    return -1;
  int n = static_cast<int>(len > 0x7FFFFFFF ? 0x7FFFFFFF : len);
  if (sb->secure) {
    int count;
    return secureRead(sb, buf, len, &count, "ber_socket_read") == 0 && count > 0 ? count : -1;
  }
  for (;;) {
    ssize_t r = ::read(sb->sd, buf, static_cast<size_t>(n));
    if (r > 0)
      return static_cast<int>(r);
    if (r < 0 && errno == EINTR)
      continue;
    return -1;
  }
}

// Refills the read-ahead buffer; the bytes read, or -1.
int ber_filbuf(Sockbuf *sb, long want) {
  BerElement *ra = &sb->readahead;
  if (!ra->buf) {
    ra->buf = static_cast<char *>(std::malloc(kReadAhead + 1));
    if (!ra->buf)
      return -1;
  }
  long n = kReadAhead;
  if ((sb->options & LBER_NO_READ_AHEAD) && sb->naddr <= 0 && want < kReadAhead)
    n = want;
  int got = ber_socket_read(sb, ra->buf, n);
  if (got <= 0) {
    ra->ptr = ra->end = ra->buf;
    return -1;
  }
  ra->ptr = ra->buf;
  ra->end = ra->buf + got;
  return got;
}

// Reads the tag octets of the next element (one to four).
ber_tag_t readTag(Sockbuf *sb) {
  unsigned char c;
  if (BerRead(sb, reinterpret_cast<char *>(&c), 1) != 1)
    return LBER_DEFAULT;
  ber_tag_t tag = c;
  if ((c & 0x1F) != 0x1F)
    return tag;
  for (int n = 1; n < 4; ++n) {
    if (BerRead(sb, reinterpret_cast<char *>(&c), 1) != 1)
      return LBER_DEFAULT;
    tag = (tag << 8) | c;
    if (!(c & 0x80))
      return tag;
  }
  return LBER_DEFAULT;
}

bool readLength(Sockbuf *sb, ber_len_t *len) {
  unsigned char c;
  if (BerRead(sb, reinterpret_cast<char *>(&c), 1) != 1)
    return false;
  if (c < 0x80) {
    *len = c;
    return true;
  }
  unsigned n = c & 0x7F;
  if (n > 4)
    return false;
  unsigned char oct[4];
  if (n && BerRead(sb, reinterpret_cast<char *>(oct), n) != static_cast<int>(n))
    return false;
  ber_len_t v = 0;
  for (unsigned i = 0; i < n; ++i)
    v = (v << 8) | oct[i];
  *len = v;
  return true;
}

void dumpWrite(const char *who, const Sockbuf *sb, const BerElement *ber, long towrite) {
  if (!berDebug())
    return;
  dirclient::debugLine(kLevelBer, "%s: %ld bytes to sd=%d%s\n", who, towrite, sb->sd,
                       ber->rwptr > ber->buf ? " (re-flush)" : "");
  maskedDump(ber->rwptr, towrite);
}

int writeFile(int fd, const char *p, long n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, static_cast<size_t>(n));
    if (w < 0 && errno == EINTR)
      continue;
    if (w <= 0)
      return -1;
    p += w;
    n -= w;
  }
  return 0;
}

} // namespace

namespace dirclient::ber {

size_t rxCapacity(size_t filled, size_t length) {
  size_t cap = kRxInitial;
  while (cap < filled + 1)
    cap *= 2;
  return cap < length + 1 ? cap : length + 1;
}

int rxGrow(BerElement *ber, size_t filled, size_t length) {
  size_t cap = rxCapacity(filled, length);
  if (ber->buf && filled > 0 && rxCapacity(filled - 1, length) == cap)
    return 0;
  if (ber->buf && filled == 0)
    return 0;
  char *nb = static_cast<char *>(std::realloc(ber->buf, cap));
  if (!nb)
    return -1;
  ber->buf = ber->ptr = nb;
  ber->end = nb + length;
  ber->rwptr = nb + filled;
  return 0;
}

int socketReadNb(Sockbuf *sb, char *buf, long len, int *wouldBlock, const char *who) {
  *wouldBlock = 0;
  if (sb->naddr > 0)
    return -1;
  int n = static_cast<int>(len > 0x7FFFFFFF ? 0x7FFFFFFF : len);
  if (sb->secure) {
    int count;
    int code = secureRead(sb, buf, len, &count, who);
    if (code == kKitWouldBlock) {
      *wouldBlock = LBER_WOULD_BLOCK_READ;
      return 0;
    }
    return code == 0 ? count : -1;
  }
  for (;;) {
    ssize_t r = ::read(sb->sd, buf, static_cast<size_t>(n));
    if (r >= 0)
      return static_cast<int>(r);
    int e = errno;
    if (e == EINTR)
      continue;
    CL_DEBUG(kLevelBer, "%s: sd=%d errno=%d EWOULDBLOCK=%d EAGAIN=%d\n", who, sb->sd, e,
             EWOULDBLOCK, EAGAIN);
    if (e == EAGAIN || e == EWOULDBLOCK || e == 0) {
      *wouldBlock = LBER_WOULD_BLOCK_READ;
      return 0;
    }
    return -1;
  }
}

int readDirectNb(Sockbuf *sb, char *buf, long len, long *remaining, const char *who) {
  if (len < 1)
    return -1;
  long done = 0;
  while (done < len) {
    int flag = 0;
    int n = socketReadNb(sb, buf + done, len - done, &flag, who);
    if (n < 0)
      return -1;
    done += n;
    if (flag == LBER_WOULD_BLOCK_READ && done < len) {
      *remaining = len - done;
      return LBER_WOULD_BLOCK_READ;
    }
    if (n == 0 && !flag)
      return -1; // end of stream
  }
  *remaining = 0;
  return 0;
}

// Moves up to `want` bytes already held in the read-ahead buffer to `dst`;
// returns how many (0 when it is empty).
long takeReadAhead(BerElement *ra, char *dst, long want) {
  long buffered = ra->buf ? static_cast<long>(ra->end - ra->ptr) : 0;
  long n = buffered < want ? buffered : want;
  if (n > 0) {
    std::memcpy(dst, ra->ptr, static_cast<size_t>(n));
    ra->ptr += n;
  }
  return n > 0 ? n : 0;
}

// As readDirectNb, but through the socket buffer's read-ahead: one
// non-blocking read takes whatever the socket holds (up to the buffer's
// size), so that the small elements of a response cost one system call
// between them rather than several each. Large reads go straight into the
// caller's buffer.
int readAheadNb(Sockbuf *sb, char *buf, long len, long *remaining, const char *who) {
  if (len < 1)
    return -1;
  BerElement *ra = &sb->readahead;
  long done = 0;
  while (done < len) {
    if (long n = takeReadAhead(ra, buf + done, len - done)) {
      done += n;
      continue;
    }
    long want = len - done;
    char *into = buf + done;
    bool direct = want >= kReadAhead;
    if (!direct) {
      if (!ra->buf && !(ra->buf = static_cast<char *>(std::malloc(kReadAhead + 1))))
        return -1;
      ra->ptr = ra->end = ra->buf;
      into = ra->buf;
      want = kReadAhead;
    }
    int flag = 0;
    int n = socketReadNb(sb, into, want, &flag, who);
    if (n < 0)
      return -1;
    if (n == 0 && !flag)
      return -1; // end of stream
    if (flag == LBER_WOULD_BLOCK_READ && n == 0) {
      *remaining = len - done;
      return LBER_WOULD_BLOCK_READ;
    }
    if (direct)
      done += n;
    else
      ra->end = ra->buf + n;
  }
  *remaining = 0;
  return 0;
}

int flushNb(Sockbuf *sb, BerElement *ber, const char *who) {
  if (!sb || !ber)
    return -1;
  if (!ber->rwptr)
    ber->rwptr = ber->buf;
  long towrite = static_cast<long>(ber->ptr - ber->rwptr);
  dumpWrite(who, sb, ber, towrite);
  if (sb->naddr > 0)
    return -1;
  while (towrite > 0) {
    int n = BerWrite_nb(sb, ber->rwptr, towrite);
    if (n <= 0)
      return n == 0 ? LBER_WOULD_BLOCK_WRITE : n;
    ber->rwptr += n;
    towrite -= n;
  }
  ber->rwptr = nullptr;
  return 0;
}

} // namespace dirclient::ber

extern "C" {

Sockbuf *ber_sockbuf_alloc(void) {
  auto *sb = static_cast<Sockbuf *>(std::calloc(1, sizeof(Sockbuf)));
  if (sb) {
    sb->sd = -1;
    sb->fd = -1;
    ber_init(&sb->readahead, 0);
  }
  return sb;
}

void ber_sockbuf_free(Sockbuf *sb) {
  if (!sb)
    return;
  std::free(sb->readahead.buf);
  std::free(sb);
}

int BerRead(Sockbuf *sb, char *buf, long len) {
  BerElement *ra = &sb->readahead;
  long done = 0;
  while (done < len) {
    if (long n = takeReadAhead(ra, buf + done, len - done)) {
      done += n;
      continue;
    }
    // Large reads go straight into the caller's buffer.
    if (len - done >= kReadAhead) {
      int got = ber_socket_read(sb, buf + done, len - done);
      if (got <= 0)
        break;
      done += got;
      continue;
    }
    if (ber_filbuf(sb, len - done) <= 0)
      break;
  }
  return done > 0 ? static_cast<int>(done) : -1;
}

ber_tag_t ber_get_next(Sockbuf *sb, ber_len_t *len, BerElement *ber) {
  CL_DEBUG(kLevelBer, "ber_get_next\n");
  if (!sb || !len || !ber)
    return LBER_DEFAULT;
  if (!ber->rwptr) {
    ber_tag_t tag = readTag(sb);
    if (tag == LBER_DEFAULT)
      return LBER_DEFAULT;
    ber->tag = tag;
    ber_len_t l = 0;
    if (!readLength(sb, &l))
      return LBER_DEFAULT;
    ber->len = l;
    *len = l;
    if ((sb->options & LBER_MAX_INCOMING_SIZE) && l > sb->maxincoming)
      return LBER_DEFAULT;
    if (l == 0xFFFFFFFFu)
      return LBER_DEFAULT;
    if (!isFast(ber)) {
      std::free(ber->buf);
      ber->buf = nullptr;
    } else if (ber->buf != inlineArea(ber)) {
      std::free(ber->buf); // a fast element's own buffer; the inline area stays
      ber->buf = nullptr;
    } else {
      ber->buf = nullptr;
    }
    if (rxGrow(ber, 0, l) != 0)
      return LBER_DEFAULT;
  }
  size_t length = ber->len;
  while (ber->rwptr < ber->end) {
    size_t filled = static_cast<size_t>(ber->rwptr - ber->buf);
    if (rxGrow(ber, filled, length) != 0)
      return LBER_DEFAULT;
    size_t cap = rxCapacity(filled, length);
    size_t room = (cap < length ? cap : length) - filled;
    int got = BerRead(sb, ber->rwptr, static_cast<long>(room));
    if (got <= 0)
      return LBER_DEFAULT; // rwptr stays: the next call resumes here
    ber->rwptr += got;
  }
  ber->buf[length] = '\0';
  ber->ptr = ber->buf;
  if (berDebug()) {
    dirclient::debugLine(kLevelBer, "ber_get_next: tag 0x%lx len=%ld contents:\n",
                         static_cast<unsigned long>(ber->tag), static_cast<long>(length));
    ber_dump(ber, 1);
  }
  *len = static_cast<ber_len_t>(length);
  ber->rwptr = nullptr;
  return ber->tag;
}

int BerWrite(Sockbuf *sb, const char *buf, long len) {
  if (sb->secure) {
    int count;
    int code = secureWrite(sb, buf, len, &count);
    return (code == 0 || code == kKitWouldBlock) ? count : -1;
  }
  long n = len > kMaxWrite ? kMaxWrite : len;
  ssize_t w = sockWrite(sb->sd, buf, static_cast<size_t>(n));
  // A socket that cannot take data now counts as an empty write, so the
  // flush waits and retries within its time-out rather than failing.
  if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
    return 0;
  return static_cast<int>(w);
}

int ber_flush(Sockbuf *sb, BerElement *ber, int freeit) {
  if (!ber->rwptr)
    ber->rwptr = ber->buf;
  long towrite = static_cast<long>(ber->ptr - ber->rwptr);
  dumpWrite("ber_flush", sb, ber, towrite);
  if (sb->options & (LBER_TO_FILE | LBER_TO_FILE_ONLY)) {
    int rc = writeFile(sb->fd, ber->buf, towrite);
    if (sb->options & LBER_TO_FILE_ONLY) {
      if (rc == 0 && freeit)
        ber_free(ber, 1);
      return rc;
    }
  }
  int retries = 0;
  while (towrite > 0) {
    if (sb->naddr > 0)
      return -1;
    int n = BerWrite(sb, ber->rwptr, towrite);
    if (n < 0)
      return -1;
    if (n > 0) {
      ber->rwptr += n;
      towrite -= n;
      retries = 0;
      continue;
    }
    if (++retries > 100) {
      CL_DEBUG(kLevelConn, "ERROR: write to sd=%d TIMED OUT!\n", sb->sd);
      return -1;
    }
    if (retries % 10 == 1)
      CL_DEBUG(kLevelConn, "Warning: write to sd=%d retried %d times...\n", sb->sd, retries);
    if (sb->secure) {
      usleep(10000);
    } else {
      pollfd p{sb->sd, POLLOUT, 0};
      if (poll(&p, 1, 10) < 0 && errno != EINTR)
        usleep(10000);
    }
  }
  ber->rwptr = nullptr;
  if (freeit)
    ber_free(ber, 1);
  return 0;
}

int ber_flush_nb(Sockbuf *sb, BerElement *ber) { return flushNb(sb, ber, "ber_flush_nb"); }

int BerWrite_nb(Sockbuf *sb, const char *buf, long len) {
  if (sb->secure) {
    int count;
    int code = secureWrite(sb, buf, len, &count);
    if (code == kKitWouldBlock && count > 0)
      return count; // keep the progress a blocked kit still reports
    if (code != 0)
      return code == kKitWouldBlock ? LBER_WOULD_BLOCK_WRITE : -1;
    return count;
  }
  long n = len > kMaxWrite ? kMaxWrite : len;
  if (n <= 0)
    return 0;
  ssize_t w = sockWrite(sb->sd, buf, static_cast<size_t>(n));
  if (w < 0) {
    int e = errno;
    CL_DEBUG(kLevelError, "BerWrite_nb() errno=%d\n", e);
    return (e == EAGAIN || e == EWOULDBLOCK || e == EINTR || e == 0) ? LBER_WOULD_BLOCK_WRITE : -1;
  }
  return static_cast<int>(w);
}

int ber_socket_read_nb(Sockbuf *sb, char *buf, long len, int *would_block) {
  return socketReadNb(sb, buf, len, would_block, "ber_socket_read");
}

int BerReadDirect_nb(Sockbuf *sb, char *buf, long len, long *remaining) {
  return readDirectNb(sb, buf, len, remaining, "ber_socket_read");
}

} // extern "C"
