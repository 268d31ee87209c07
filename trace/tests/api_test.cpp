// The trace API: scope records and exit kinds, formatters, the debug log
// feed, over-long and broken formats, safer_vsprintf, and AutoFree.
#include <stdlib.h>
#include <string.h>

#include <cstring>
#include <string>

#include "support/include/debuglog.h"
#include "trace/include/traceapi.h"
#include "trace/tests/trace_fixture.h"

namespace tracetest {
namespace {

using trctool::Image;

// Owns a copy of one trace record, so it stays valid after the buffer it came from is cleared or
// unmapped.
struct Rec {
  unsigned kind;
  uint32_t id;
  std::string data;  // after the fixed part
};

// Walks the record offsets in buffer order. The length word covers 40 fixed bytes, the data and 4
// trailing bytes, so a length of 54 gives 10 data bytes. The kind is the second byte of the first
// word: 0x03400000 gives 0x40 = 64.
std::vector<Rec> records(TraceTest*, Image& img) {
  std::vector<Rec> out;
  for (unsigned off : img.index) {
    const trcRecord* r = reinterpret_cast<const trcRecord*>(img.area() + off);
    long n = static_cast<long>(r->length) - 44;
    out.push_back({(r->word >> 16) & 0xFF, r->traceId,
                   n > 0 ? std::string(img.area() + off + 40, static_cast<size_t>(n)) : std::string()});
  }
  return out;
}

// Copies with memcpy because the string data need not be aligned for an int. Data shorter than
// four bytes yields 0, which looks the same as a real return code of 0.
int32_t rcOf(const Rec& r) {
  int32_t v = 0;
  if (r.data.size() >= 4) memcpy(&v, r.data.data(), 4);
  return v;
}

long traced(long rc) {
  ldtr_function_local<0x28010100, 33, 0x1000> scope(nullptr);
  return scope.rc = rc;
}

// Same pattern as traced, but with exit kind 43 and event bit 0x10000, so its entry and exit kinds
// differ from those of traced.
long tracedInner(long rc) {
  ldtr_function_local<0x28010200, 43, 0x10000> scope(nullptr);
  return scope.rc = rc;
}

class TraceApi : public TraceTest {
 protected:
  // The tool switches the trace on, then ldtr_init loads the event word into this process. A
  // failed ASSERT here returns from this helper only, not from the test.
  void on() {
    ASSERT_EQ(runTool({"on"}).status, 0);
    ldtr_init();
    ASSERT_NE(trcEvents, 0u);
  }
  // Reads and then clears, so each call returns just the records written since the previous one.
  std::vector<Rec> take() {
    Image img;
    live(img);
    std::vector<Rec> r = records(this, img);
    EXPECT_EQ(trcClear(nullptr), 0);
    return r;
  }
};

TEST_F(TraceApi, ScopesWriteEntryAndExitWithTheRightKind) {
  sandboxed([&] {
    on();
    // The cases overwrite trcEvents, so the loaded value is saved here and put back before the
    // trace is turned off.
    const unsigned all = trcEvents;
    struct Case { unsigned events; long rc; std::vector<unsigned> kinds; };
    const Case cases[] = {
        {0x1000, 5, {32, 33}},            // error bit off: plain exit kind
        {0x1000 | 0x2000, 5, {32, 11}},   // error bit on, rc != 0
        {0x1000 | 0x2000, 0, {32, 33}},   // rc 0 is never an error
        {0x2000, 7, {11}},                // exit records only
        {0, 5, {}},                       // off: the library is never entered
    };
    for (const Case& c : cases) {
      trcEvents = c.events;
      traced(c.rc);
      std::vector<Rec> r = take();
      ASSERT_EQ(r.size(), c.kinds.size()) << std::hex << c.events;
      for (size_t i = 0; i < r.size(); ++i) {
        EXPECT_EQ(r[i].kind, c.kinds[i]);
        EXPECT_EQ(r[i].id, 0x28010100u);
      }
      // With no events there are no records, and back() on an empty vector is undefined.
      if (!r.empty()) {
        EXPECT_EQ(rcOf(r.back()), c.rc);
      }
    }
    // For this scope the entry bit is 0x10000 and the error bit is twice that, as 0x1000 and
    // 0x2000 are for traced. The nonzero code 3 therefore gives kind 12 instead of 43.
    trcEvents = 0x10000 | 0x20000;
    tracedInner(3);
    std::vector<Rec> r = take();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].kind, 42u);
    EXPECT_EQ(r[1].kind, 12u);
    trcEvents = all;
    EXPECT_EQ(trcOff(nullptr), 0);
  });
}

TEST_F(TraceApi, FormattersAndTheDebugLog) {
  sandboxed([&] {
    std::string log = path("debug.log");
    setenv("LDAP_DEBUG", "65535", 1);
    setenv("LDAP_DEBUG_FILE", log.c_str(), 1);
    InitDebug();
    on();
    ldtr_formater_local f(0x28010100, 0x03400000, nullptr);
    // The point is merged into the identifier as by OR: 0x28010100 with 0x12D gives 0x2801012D,
    // where a sum would give 0x2801022D.
    f(0x12D, "point %d", 1);
    f.debug(0xC8010000, "plain debug %s\n", "text");
    // The level 0xC8110000 turns the kind to 7 for this record, and the next call, which names no
    // level, still gets 7.
    f.debug(0xC8110000, "an error %d\n", 53);
    f("after the error");
    ldtr_formater_global g(0x03400000);
    g(0x15, "global %d", 2);
    g.debug(0xC8010005, "global debug\n");
    ldtr_formater_local(0x28010100, 0x032C0000, nullptr).new_delete(reinterpret_cast<const void*>(0x99), "new %p",
                                                                     reinterpret_cast<void*>(0x99));
    std::vector<Rec> r = take();
    ASSERT_EQ(r.size(), 7u);
    EXPECT_EQ(r[0].id, 0x2801012Du);
    EXPECT_EQ(r[0].data, "point 1");
    EXPECT_EQ(r[1].kind, 64u);
    EXPECT_EQ(r[1].id, 0x28010100u);
    EXPECT_EQ(r[1].data, "plain debug text\n");
    EXPECT_EQ(r[2].kind, 7u);  // the error level
    EXPECT_EQ(r[3].kind, 7u);  // and the formatter keeps it
    EXPECT_EQ(r[4].id, 0x15u);
    EXPECT_EQ(r[5].id, 0xC8010005u);  // the level travels as the identifier
    EXPECT_EQ(r[6].kind, 44u);
    EXPECT_EQ(r[6].data, "new 0x99");
    std::string text = readFile(log);
    EXPECT_NE(text.find("plain debug text"), std::string::npos) << text;
    EXPECT_NE(text.find("an error 53"), std::string::npos) << text;
    EXPECT_NE(text.find("global debug"), std::string::npos) << text;
    // The plain call operator writes to the trace only; debug() writes to both the trace and the
    // log.
    EXPECT_EQ(text.find("point 1"), std::string::npos);
    EXPECT_EQ(trcOff(nullptr), 0);
  });
}

TEST_F(TraceApi, LongAndBrokenFormats) {
  sandboxed([&] {
    on();
    ldtr_formater_global g(0x03400000);
    // The buffer takes 8192 bytes with the terminator. The 9000 characters are replaced by an
    // error text, while exactly 8192 are kept with the last one cut, leaving 8191.
    std::string big(9000, 'x'), exact(8192, 'y');
    g(1, "%s", big.c_str());
    g(2, "%s", exact.c_str());
    int sink = 0;
    g(3, "%n", &sink);  // refused by the formatter
    EXPECT_EQ(sink, 0);
    std::vector<Rec> r = take();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].data, "Error - ldtr_write: Debug format error - buffer is 8192 bytes rc=9000\n");
    EXPECT_EQ(r[1].data, exact.substr(0, 8191));
    EXPECT_EQ(r[2].data, "Error - ldtr_write: Debug format error - buffer is 8192 bytes rc=-1\n");
    EXPECT_EQ(trcOff(nullptr), 0);
  });
}

// Turns variable arguments into the va_list that safer_vsprintf takes.
int safer(int size, char* dst, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int rc = safer_vsprintf(size, dst, fmt, ap);
  va_end(ap);
  return rc;
}

TEST(TraceSafer, ResultCodes) {
  char buf[2048];
  std::string twenty(20, 's'), long1500(1500, 'L'), fmt600(600, 'f');
  // The filler holds no zero byte, so a terminator found in the first 10 bytes must have been
  // written by the call.
  memset(buf, '#', sizeof buf);
  EXPECT_EQ(safer(10, buf, "ab%sc", twenty.c_str()), 9);
  EXPECT_NE(memchr(buf, 0, 10), nullptr);
  EXPECT_EQ(safer(10, nullptr, "x"), 1);
  EXPECT_EQ(safer(0, buf, "x"), 2);
  EXPECT_EQ(safer(10, buf, nullptr), 3);
  // Four characters leave no room for the terminator in a size of 4.
  EXPECT_EQ(safer(4, buf, "abcd"), 5);
  EXPECT_EQ(safer(2000, buf, fmt600.c_str()), 6);
  std::string many;
  // No string arguments are passed for the 70 conversions, so the refusal has to come before any
  // argument is read.
  for (int i = 0; i < 70; ++i) many += "%s";
  EXPECT_EQ(safer(2000, buf, many.c_str()), 7);
  // A string argument is cut to 1000 characters, and %%s prints as a literal %s without using up
  // an argument.
  EXPECT_EQ(safer(2000, buf, "[%s] 100%%s", long1500.c_str()), 0);
  EXPECT_EQ(std::string(buf), "[" + long1500.substr(0, 1000) + "] 100%s");
}

// Counts the releases AutoFree makes.
int g_released = 0;
// The test strings come from strdup, so they have to go back through free.
void countingFree(void* p) {
  ++g_released;
  free(p);
}

TEST(TraceAutoFree, ReplacingReleasesTheOldPointerUnlessItIsTheSame) {
  g_released = 0;
  {
    AutoFree<char> text(strdup("first"), countingFree);
    text.reset(text.get());  // the same pointer stays, unreleased
    EXPECT_EQ(g_released, 0);
    EXPECT_STREQ(text.get(), "first");
    text.reset(strdup("second"));
    EXPECT_EQ(g_released, 1);
    EXPECT_STREQ(text.get(), "second");
    text.reset(nullptr);
    EXPECT_EQ(g_released, 2);
    EXPECT_EQ(text.get(), nullptr);
    // Left in place for the destructor at the end of the block, which makes the third release.
    text.reset(strdup("third"));
  }
  EXPECT_EQ(g_released, 3);  // the destructor releases what it holds
}

}  // namespace
}  // namespace tracetest
