// The socket buffer's secure branch: reads and writes go through the SSL
// kit's entry points, whose "would block" code (502) makes the
// non-blocking calls come back later and whose I/O error fails quietly.
// A scripted kit stands in for the SSL layer here, so that each kit code
// can be produced on demand.
#include "client/ber/ber_internal.h"
#include "client/tests/ber_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>

using namespace bertest;

namespace {

struct ScriptedKit {
  std::deque<std::string> reads; // "" = would block; "!" = I/O error
  std::string written;
  int writeBudget = 0; // bytes accepted before "would block"
};
ScriptedKit *gKit = nullptr;

int kitRead(void *, char *buf, int len, int *count) {
  *count = 0;
  if (gKit->reads.empty())
    return 406;
  std::string step = gKit->reads.front();
  gKit->reads.pop_front();
  if (step.empty())
    return 502;
  if (step == "!")
    return 406;
  int n = std::min<int>(len, static_cast<int>(step.size()));
  std::memcpy(buf, step.data(), static_cast<size_t>(n));
  if (n < static_cast<int>(step.size()))
    gKit->reads.push_front(step.substr(static_cast<size_t>(n)));
  *count = n;
  return 0;
}

int kitWrite(void *, char *buf, int len, int *count) {
  int n = std::min(len, gKit->writeBudget);
  gKit->written.append(buf, static_cast<size_t>(n));
  gKit->writeBudget -= n;
  *count = n;
  return n < len ? 502 : 0;
}

class SecureIo : public ::testing::Test {
protected:
  void SetUp() override {
    gKit = &kit_;
    pVktSecureSocRead = kitRead;
    pVktSecureSocWrite = kitWrite;
    sb_ = ber_sockbuf_alloc();
    sb_->secure = &sslRecord_;
  }
  void TearDown() override {
    ber_sockbuf_free(sb_);
    pVktSecureSocRead = nullptr;
    pVktSecureSocWrite = nullptr;
    gKit = nullptr;
  }
  ScriptedKit kit_;
  void *sslHandle_ = reinterpret_cast<void *>(0x1);
  void *sslRecord_ = sslHandle_;
  Sockbuf *sb_ = nullptr;
};

TEST_F(SecureIo, FastReaderWaitsOnWouldBlockAndCompletes) {
  std::string msg = hexBytes("30 84 00 00 00 03 02 01 07");
  kit_.reads = {msg.substr(0, 1), "", msg.substr(1, 3), "", msg.substr(4)};
  BerElement *ber = fber_alloc();
  ber_len_t state = 0;
  int waits = 0;
  ber_tag_t tag;
  while ((tag = fber_get_next_nb(sb_, ber, &state)) == LBER_WOULD_BLOCK_READ)
    ++waits;
  EXPECT_EQ(LBER_SEQUENCE, tag);
  EXPECT_EQ(2, waits);
  long v = 0;
  EXPECT_EQ(LBER_INTEGER, fber_scanf(ber, "i", &v));
  EXPECT_EQ(7, v);
  fber_free(ber);

  kit_.reads = {msg.substr(0, 4), "!"};
  BerElement *broken = fber_alloc();
  state = 0;
  EXPECT_EQ(LBER_DEFAULT, fber_get_next_nb(sb_, broken, &state));
  fber_free(broken);
}

TEST_F(SecureIo, BlockingReaderThroughTheKit) {
  kit_.reads = {hexBytes("04 03 61"), hexBytes("62 63")};
  BerElement *ber = ber_alloc();
  ber_len_t len = 0;
  EXPECT_EQ(LBER_OCTETSTRING, ber_get_next(sb_, &len, ber));
  EXPECT_EQ("abc", std::string(ber->buf, len));
  ber_free(ber, 1);
}

TEST_F(SecureIo, NonBlockingFlushResumesAfterWouldBlock) {
  BerElement *w = fber_alloc();
  std::string value(100000, 'q');
  ASSERT_EQ(0, fber_printf(w, "o", value.data(), static_cast<ber_len_t>(value.size())));
  std::string expect = written(w);
  kit_.writeBudget = 1000;
  EXPECT_EQ(LBER_WOULD_BLOCK_WRITE, fber_flush_nb(sb_, w));
  EXPECT_EQ(1000u, kit_.written.size()); // a partial write that then blocks keeps its bytes
  kit_.writeBudget = 1 << 30;
  EXPECT_EQ(0, fber_flush_nb(sb_, w));
  EXPECT_EQ(expect.size(), kit_.written.size());
  EXPECT_TRUE(expect == kit_.written);
  fber_free(w);
}

} // namespace
