// Socket buffers over a local socket pair: the blocking and non-blocking
// readers assemble elements fed one byte at a time, resume where they
// stopped, refuse malformed and oversized input, and never allocate what a
// peer merely announces; the writers resume partial writes and time out.
#include "client/include/ber.h"
#include "client/tests/ber_test_util.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

using namespace bertest;

namespace {

// Each test gets a connected pair: the Sockbuf under test owns end 0, which is non-blocking, while
// the test plays the peer on end 1, which stays blocking. A reader that runs out of input
// therefore returns at once instead of hanging the test.
class SocketPair : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds_));
    fcntl(fds_[0], F_SETFL, O_NONBLOCK);
    sb_ = ber_sockbuf_alloc();
    sb_->sd = fds_[0];
  }
  void TearDown() override {
    ber_sockbuf_free(sb_);
    if (fds_[0] >= 0)
      close(fds_[0]);
    if (fds_[1] >= 0)
      close(fds_[1]);
  }
  void feed(const std::string &bytes) {
    ASSERT_EQ(static_cast<ssize_t>(bytes.size()), write(fds_[1], bytes.data(), bytes.size()));
  }
  // Marks the slot as -1 so that TearDown does not close the same descriptor number a second time.
  void closePeer() {
    close(fds_[1]);
    fds_[1] = -1;
  }
  int fds_[2] = {-1, -1};
  Sockbuf *sb_ = nullptr;
};

// Both constants carry the same 12 content octets. The first has a 2-octet header (14 bytes in
// all); the second spells the length in four octets after 84, giving a 6-octet header and 18
// bytes.
const char kBindResponse[] = "30 0C 02 01 01 61 07 0A 01 00 04 00 04 00";
const char kLongForm[] = "30 84 00 00 00 0C 02 01 01 61 07 0A 01 00 04 00 04 00";

TEST_F(SocketPair, FastReaderFedOneBytePerCall) {
  for (const char *hex : {kBindResponse, kLongForm}) {
    std::string msg = hexBytes(hex);
    BerElement *ber = fber_alloc();
    // The caller keeps state between calls and passes it back with the same ber; a new element
    // starts from zero.
    ber_len_t state = 0;
    std::vector<ber_len_t> states;
    ber_tag_t tag = 0;
    for (size_t i = 0; i < msg.size(); ++i) {
      feed(msg.substr(i, 1));
      tag = fber_get_next_nb(sb_, ber, &state);
      // Only the last byte may complete the element, so each earlier call has to report that it
      // would block.
      if (i + 1 < msg.size()) {
        ASSERT_EQ(static_cast<ber_tag_t>(LBER_WOULD_BLOCK_READ), tag) << hex << " byte " << i;
        states.push_back(state);
      }
    }
    EXPECT_EQ(LBER_SEQUENCE, tag);
    EXPECT_EQ(0u, state);
    // For the short form header is 2 and the middle loop below runs zero times. For the long form
    // it is 6, so states 1 to 4 are 2. In both, the call that completes the header reports 12, and
    // the count falls to 1 before the last byte.
    size_t header = msg.size() - 12;
    // 0 until tag and first length octet, 2 while length octets are
    // missing, then the content bytes still missing.
    EXPECT_EQ(0u, states[0]);
    for (size_t i = 1; i + 1 < header; ++i)
      EXPECT_EQ(2u, states[i]) << i;
    for (size_t i = header - 1; i < states.size(); ++i)
      EXPECT_EQ(msg.size() - 1 - i, states[i]) << i;
    // rc starts at 9 so that the decoded 0 shows it was really stored. The format begins with the
    // message id because the reader has already taken the outer tag and length.
    long id = 0, rc = 9;
    char *m = nullptr, *e = nullptr;
    EXPECT_EQ(LBER_OCTETSTRING, fber_scanf(ber, "i{eaa}", &id, &rc, &m, &e));
    EXPECT_EQ(1, id);
    EXPECT_EQ(0, rc);
    std::free(m);
    std::free(e);
    fber_free(ber);
  }
}

TEST(SockbufFast, ReaderRefusesBadStarts) {
  // In order: a tag whose low five bits are all ones, which announces a multi-octet tag; a length
  // spelled in five octets; an empty element; and a length of 2147483647. Each case uses its own
  // socket pair, so bytes left unread by one cannot be taken for the start of the next.
  const char *cases[] = {"1F 01 00", "30 85 00 00 00 00 01", "30 00", "30 84 7F FF FF FF"};
  for (const char *hex : cases) {
    int fds[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    std::string bytes = hexBytes(hex);
    ASSERT_EQ(static_cast<ssize_t>(bytes.size()), write(fds[1], bytes.data(), bytes.size()));
    Sockbuf *sb = ber_sockbuf_alloc();
    sb->sd = fds[0];
    BerElement *ber = fber_alloc();
    ber_len_t state = 0;
    EXPECT_EQ(LBER_DEFAULT, fber_get_next_nb(sb, ber, &state)) << hex;
    fber_free(ber);
    ber_sockbuf_free(sb);
    close(fds[0]);
    close(fds[1]);
  }
}

TEST_F(SocketPair, PeerClosingMidElementFails) {
  // Two of the 12 announced content octets arrive before end of file, which must give an error and
  // not another would-block result.
  feed(hexBytes("30 0C 02 01"));
  closePeer();
  BerElement *ber = fber_alloc();
  ber_len_t state = 0;
  EXPECT_EQ(LBER_DEFAULT, fber_get_next_nb(sb_, ber, &state));
  fber_free(ber);
}

TEST_F(SocketPair, AnnouncedLengthIsNotAllocatedUpFront) {
  feed(hexBytes("30 84 70 00 00 00 02 01 01"));
  BerElement *ber = fber_alloc();
  ber_len_t state = 0;
  EXPECT_EQ(static_cast<ber_tag_t>(LBER_WOULD_BLOCK_READ), fber_get_next_nb(sb_, ber, &state));
  // Three content octets were taken, so the state is the announced length less 3. This also shows
  // the socket is empty before the second half of the test feeds it.
  EXPECT_EQ(0x70000000u - 3, state);
  EXPECT_LE(malloc_usable_size(ber->buf), 256u * 1024);
  fber_free(ber);

  // The blocking reader: the peer stops after a few bytes of a 1 GB claim.
  feed(hexBytes("04 84 40 00 00 00 61 62"));
  BerElement *g = ber_alloc();
  ber_len_t len = 0;
  EXPECT_EQ(LBER_DEFAULT, ber_get_next(sb_, &len, g));
  // The length is reported even though the element is incomplete; only the return value tells the
  // caller it is not ready.
  EXPECT_EQ(0x40000000u, len);
  EXPECT_LE(malloc_usable_size(g->buf), 256u * 1024);
  ber_free(g, 1);
}

TEST_F(SocketPair, BlockingReaderResumesContentsAndReadsAhead) {
  std::string msg = hexBytes(kBindResponse);
  // The first five bytes hold the whole header and three content octets, so each later call
  // resumes inside the contents.
  feed(msg.substr(0, 5));
  BerElement *ber = ber_alloc();
  ber_len_t len = 0;
  EXPECT_EQ(LBER_DEFAULT, ber_get_next(sb_, &len, ber));
  for (size_t i = 5; i + 1 < msg.size(); ++i) {
    feed(msg.substr(i, 1));
    EXPECT_EQ(LBER_DEFAULT, ber_get_next(sb_, &len, ber)) << i;
  }
  feed(msg.substr(msg.size() - 1) + msg + msg); // the rest, then two more
  // The same ber serves three elements in a row. Each scan reads just the first integer, so the
  // next call has to discard the unread remainder and begin at the new element's contents.
  for (int n = 0; n < 3; ++n) {
    EXPECT_EQ(LBER_SEQUENCE, ber_get_next(sb_, &len, ber)) << n;
    EXPECT_EQ(12u, len);
    long id = 0;
    EXPECT_EQ(LBER_INTEGER, ber_scanf(ber, "i", &id));
    EXPECT_EQ(1, id);
  }
  ber_free(ber, 1);
}

TEST_F(SocketPair, LargeElementThroughTheBlockingReader) {
  std::string value(3 * 1024 * 1024 + 17, 'z');
  BerElement *w = ber_alloc();
  ASSERT_NE(-1, ber_printf(w, "o", value.data(), static_cast<ber_len_t>(value.size())));
  std::string bytes = written(w);
  ber_free(w, 1);
  fcntl(fds_[0], F_SETFL, 0); // blocking
  // The writer needs its own thread because the element is far larger than the socket's buffering:
  // a write from this thread would block before the reader started. It borrows bytes and fds_ by
  // reference, so it is joined before they go away.
  std::thread writer([&] {
    size_t off = 0;
    while (off < bytes.size()) {
      ssize_t n = write(fds_[1], bytes.data() + off, std::min<size_t>(100000, bytes.size() - off));
      if (n <= 0)
        break;
      off += static_cast<size_t>(n);
    }
  });
  BerElement *r = ber_alloc();
  ber_len_t len = 0;
  EXPECT_EQ(LBER_OCTETSTRING, ber_get_next(sb_, &len, r));
  writer.join();
  ASSERT_EQ(value.size(), len);
  EXPECT_EQ(0, std::memcmp(value.data(), r->buf, len));
  // The reader puts a NUL just past the contents, so the buffer holds at least len + 1 bytes.
  EXPECT_EQ('\0', r->buf[len]);
  ber_free(r, 1);
}

TEST_F(SocketPair, MaxIncomingRejectsLargerElements) {
  sb_->options |= LBER_MAX_INCOMING_SIZE;
  // The element announces 12 content octets, above this limit of 10. The limit is set together
  // with its option bit.
  sb_->maxincoming = 10;
  feed(hexBytes(kBindResponse));
  BerElement *ber = ber_alloc();
  ber_len_t len;
  EXPECT_EQ(LBER_DEFAULT, ber_get_next(sb_, &len, ber));
  ber_free(ber, 1);
}

TEST_F(SocketPair, NonBlockingFlushResumesAcrossWouldBlock) {
  // A small send buffer makes sure the 1 MB element cannot leave in one call.
  int small = 4096;
  setsockopt(fds_[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  BerElement *w = fber_alloc();
  std::string value(1 << 20, 'w');
  ASSERT_EQ(0, fber_printf(w, "{o}", value.data(), static_cast<ber_len_t>(value.size())));
  // The expected bytes are taken before the first flush, while nothing has been sent yet.
  std::string expect = written(w);
  int rc = fber_flush_nb(sb_, w);
  EXPECT_EQ(LBER_WOULD_BLOCK_WRITE, rc);
  std::string got;
  char buf[65536];
  while (rc != 0) {
    // This read cannot hang: the flush has just reported a full socket, so there is data waiting.
    ssize_t n = read(fds_[1], buf, sizeof buf);
    ASSERT_GT(n, 0);
    got.append(buf, static_cast<size_t>(n));
    rc = fber_flush_nb(sb_, w);
    ASSERT_TRUE(rc == 0 || rc == LBER_WOULD_BLOCK_WRITE) << rc;
  }
  // A flush result of 0 means the last bytes were handed to the socket, not that they were read
  // here. The rest is drained without blocking, so the loop ends when the socket is empty.
  fcntl(fds_[1], F_SETFL, O_NONBLOCK);
  for (ssize_t n; (n = read(fds_[1], buf, sizeof buf)) > 0;)
    got.append(buf, static_cast<size_t>(n));
  EXPECT_EQ(expect, got);
  fber_free(w);
}

TEST_F(SocketPair, BlockingFlushWritesAllAndTimesOutOnAStuckPeer) {
  BerElement *w = ber_alloc();
  ber_printf(w, "{s}", "hello");
  ASSERT_EQ(0, ber_flush(sb_, w, 1)); // frees w
  char buf[64];
  ssize_t n = read(fds_[1], buf, sizeof buf);
  // The string takes 7 bytes (tag, length, five characters), which leaves 6 for the sequence
  // header: a tag and a length in long form with four octets.
  EXPECT_EQ(13, n);

  // Fill the socket, then a flush can write nothing: it gives up after 100
  // pauses of about 10 ms.
  int small = 4096;
  setsockopt(fds_[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  std::string junk(1 << 16, 'j');
  // End 0 is non-blocking, so this loop stops with an error once the buffers are full; nobody
  // reads the other end.
  while (write(fds_[0], junk.data(), junk.size()) > 0) {
  }
  BerElement *stuck = ber_alloc();
  ber_printf(stuck, "s", "x");
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(-1, ber_flush(sb_, stuck, 0));
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // The pauses add up to about one second. The lower bound allows for some timer slack, the upper
  // one for a busy machine.
  EXPECT_GT(secs, 0.9);
  EXPECT_LT(secs, 5.0);
  // Passing 0 to the flush leaves the element with the caller, who must free it.
  ber_free(stuck, 1);
}

TEST_F(SocketPair, FlushCopiesToTheFileDescriptorWhenAsked) {
  int pipefd[2];
  ASSERT_EQ(0, pipe(pipefd));
  sb_->fd = pipefd[1];
  sb_->options = LBER_TO_FILE;
  BerElement *w = ber_alloc();
  ber_printf(w, "s", "ab");
  ASSERT_EQ(0, ber_flush(sb_, w, 1));
  char buf[16];
  EXPECT_EQ(4, read(pipefd[0], buf, sizeof buf)); // the copy
  EXPECT_EQ(4, read(fds_[1], buf, sizeof buf));   // and the socket
  // Assigning replaces the earlier option, so from here the 5 encoded bytes must reach the pipe
  // alone.
  sb_->options = LBER_TO_FILE_ONLY;
  w = ber_alloc();
  ber_printf(w, "s", "cde");
  ASSERT_EQ(0, ber_flush(sb_, w, 1));
  EXPECT_EQ(5, read(pipefd[0], buf, sizeof buf));
  // Without this the read of an empty socket would wait forever instead of returning -1.
  fcntl(fds_[1], F_SETFL, O_NONBLOCK);
  EXPECT_EQ(-1, read(fds_[1], buf, sizeof buf)); // nothing on the socket
  close(pipefd[0]);
  close(pipefd[1]);
}

TEST_F(SocketPair, ConnectionlessSockbufRefusesTransfers) {
  sb_->naddr = 1;
  BerElement *w = fber_alloc();
  fber_printf(w, "i", 1);
  EXPECT_EQ(-1, fber_flush_nb(sb_, w));
  // A complete message is waiting, so the error below comes from naddr and not from a lack of
  // input, which would give the would-block result.
  feed(hexBytes(kBindResponse));
  ber_len_t state = 0;
  BerElement *r = fber_alloc();
  EXPECT_EQ(LBER_DEFAULT, fber_get_next_nb(sb_, r, &state));
  fber_free(r);
  fber_free(w);
}

} // namespace
