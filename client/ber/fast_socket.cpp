// fast_socket.cpp - receiving one element without blocking, across any
// number of calls, and sending without blocking.
//
// The caller keeps a state word per connection: 0 before an element
// starts; 2 while the tag and first length octet are in but the length is
// not complete (the element has no buffer yet); otherwise the number of
// content bytes still missing. Long-form length octets gathered so far wait
// in lenbytes/lencount, a tag octet that came without its length octet in
// the tag field. Contents land in a buffer that grows as they arrive, so the
// announced length is never allocated up front.
#include "client/ber/ber_internal.h"

#include <cstdlib>
#include <cstring>

using namespace dirclient::ber;

namespace {

constexpr ber_len_t kStateLength = 2;
constexpr ber_len_t kMaxLength = 0x7FFFFFFFu;

} // namespace

extern "C" {

int fber_socket_read_nb(Sockbuf *sb, char *buf, long len, int *would_block) {
  return socketReadNb(sb, buf, len, would_block, "fber_socket_read_nb");
}

int FBerReadDirect_nb(Sockbuf *sb, char *buf, long len, long *remaining) {
  // Secure sockets keep their own buffering in the kit.
  if (sb->secure || (sb->options & LBER_NO_READ_AHEAD))
    return readDirectNb(sb, buf, len, remaining, "fber_socket_read_nb");
  return readAheadNb(sb, buf, len, remaining, "fber_socket_read_nb");
}

int fber_flush_nb(Sockbuf *sb, BerElement *ber) { return flushNb(sb, ber, "fber_flush_nb"); }

ber_tag_t fber_get_next_nb(Sockbuf *sb, BerElement *ber, ber_len_t *state) {
  if (!sb || !ber || !state)
    return LBER_DEFAULT;
  CL_DEBUG(kLevelBer, "fber_get_next_nb: length=%d\n", static_cast<int>(*state));
  long remaining = 0;

  if (*state == 0) {
    unsigned char two[2];
    bool haveTag = ber->tag != LBER_DEFAULT;
    if (haveTag)
      two[0] = static_cast<unsigned char>(ber->tag);
    long want = haveTag ? 1 : 2;
    int rc = FBerReadDirect_nb(sb, reinterpret_cast<char *>(two + (haveTag ? 1 : 0)), want,
                               &remaining);
    if (rc != 0) {
      CL_DEBUG(kLevelBer, "fber_get_next_nb->BFerReadDirect_nb:1 rc=%d\n", rc);
      if (rc == LBER_WOULD_BLOCK_READ) {
        if (!haveTag && remaining == 1)
          ber->tag = two[0];
        return LBER_WOULD_BLOCK_READ;
      }
      return LBER_DEFAULT;
    }
    if ((two[0] & 0x1F) == 0x1F)
      return LBER_DEFAULT;
    if (ber->buf && (!isFast(ber) || ber->buf != inlineArea(ber)))
      std::free(ber->buf);
    ber->rwptr = ber->buf = ber->ptr = ber->end = nullptr;
    ber->tag = two[0];
    ber->len = two[1];
    std::memset(ber->lenbytes, 0, sizeof ber->lenbytes);
    ber->lencount = 0;
    *state = kStateLength;
  }

  if (*state == kStateLength && !ber->buf) {
    ber_len_t first = ber->len;
    ber_len_t length = first;
    if (first & 0x80) {
      int n = static_cast<int>(first & 0x7F);
      if (n > 4)
        return LBER_DEFAULT;
      int missing = n - ber->lencount;
      if (missing > 0) {
        int rc = FBerReadDirect_nb(
            sb, reinterpret_cast<char *>(ber->lenbytes + 4 - missing), missing, &remaining);
        if (rc == LBER_WOULD_BLOCK_READ) {
          ber->lencount = n - static_cast<int>(remaining);
          return LBER_WOULD_BLOCK_READ;
        }
        if (rc != 0) {
          CL_DEBUG(kLevelBer, "fber_get_next_nb->FBerReadDirect_nb:2 rc=%d, %d bytes to read\n",
                   rc, missing);
          return LBER_DEFAULT;
        }
      }
      length = 0;
      for (int i = 0; i < 4; ++i)
        length = (length << 8) | ber->lenbytes[i];
      std::memset(ber->lenbytes, 0, sizeof ber->lenbytes);
      ber->lencount = 0;
    }
    if (length >= kMaxLength || length == 0)
      return LBER_DEFAULT; // an empty element is never a message
    ber->len = length;
    if (rxGrow(ber, 0, length) != 0) {
      CL_DEBUG(kLevelError, "fber_get_next_nb: calloc failed, ber->ber_len=%d\n",
               static_cast<int>(length));
      return LBER_DEFAULT;
    }
    *state = length;
  }

  size_t length = ber->len;
  size_t filled = length - *state;
  while (filled < length) {
    if (rxGrow(ber, filled, length) != 0)
      return LBER_DEFAULT;
    size_t cap = rxCapacity(filled, length);
    long room = static_cast<long>((cap < length ? cap : length) - filled);
    int rc = FBerReadDirect_nb(sb, ber->buf + filled, room, &remaining);
    if (rc == LBER_WOULD_BLOCK_READ) {
      filled += static_cast<size_t>(room - remaining);
      *state = static_cast<ber_len_t>(length - filled);
      ber->rwptr = ber->buf + filled;
      CL_DEBUG(kLevelBer, "fber_get_next_nb->FBerReadDirect_nb rc=%d: %d bytes left to read\n", rc,
               static_cast<int>(*state));
      return LBER_WOULD_BLOCK_READ;
    }
    if (rc != 0) {
      CL_DEBUG(kLevelBer, "fber_get_next_nb->FBerReadDirect_nb:3 rc=%d\n", rc);
      return LBER_DEFAULT;
    }
    filled += static_cast<size_t>(room);
  }
  *state = 0;
  ber->buf[length] = '\0';
  ber->ptr = ber->buf;
  ber->rwptr = nullptr;
  if (berDebug()) {
    dirclient::debugLine(kLevelBer, "fber_get_next_nb: tag 0x%lx len=%ld contents:\n",
                         static_cast<unsigned long>(ber->tag), static_cast<long>(length));
    fber_dump_with_fd(ber, 1, sb->sd);
  }
  return ber->tag;
}

} // extern "C"
