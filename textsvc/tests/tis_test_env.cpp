/*
 * tis_test_env.cpp - the shared fixture and helpers of tis_test_env.h.
 */
#include "textsvc/tests/tis_test_env.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace tistest {

const char *table_root() { return TEXTSVC_TEST_TISDIR; }

// The environment belongs to the whole process, so every variable is set or cleared again for each
// test rather than trusted from the one before.
void TisTest::SetUp() {
  tis_uninit();
  setenv("TISDIR", table_root(), 1);
  unsetenv("BINDIR");
  unsetenv("TIS_CODESET");
  // The default code set follows the locale: pin it.
  setenv("LC_ALL", "C", 1);
  tis_check_subs(utf8_cs);
  tis_check_subs(os_cs);
}

// Handles are freed while the library is still initialised, and only then is it shut down.
void TisTest::TearDown() {
  for (tis_cs_t cs : opened_) tis_cs_free(cs);
  tis_uninit();
}

// A missing table is a non-fatal failure and null still reaches the caller, so tests assert on the
// handle before using it. The name may also be a path to a table file.
tis_cs_t TisTest::open(const char *name) {
  tis_cs_t cs = tis_cs_new(name);
  EXPECT_NE(cs, nullptr) << "no table for " << name;
  // utf8_cs is shared, so it is kept off the list that TearDown frees.
  if (cs && cs != utf8_cs) opened_.push_back(cs);
  return cs;
}

ScratchDir::ScratchDir() {
  const char *base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/tistest.XXXXXX";
  // mkdtemp replaces the X's in place and so needs a writable, terminated buffer. If it fails,
  // path_ stays empty and the destructor removes nothing.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data())) path_ = buf.data();
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

void ScratchDir::write(const std::string &name, const Bytes &content) const {
  std::filesystem::create_directories(std::filesystem::path(path_ + "/" + name).parent_path());
  // The temporary stream closes at the end of this statement, so the file is complete before a
  // test opens it.
  std::ofstream(path_ + "/" + name, std::ios::binary | std::ios::trunc) << content;
}

// A table that cannot be opened gives an empty string, so callers check the size before indexing.
Bytes ScratchDir::read_table(const char *name) const {
  std::ifstream in(std::string(table_root()) + "/codeset/" + name, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

namespace {
template <class In, class Out, class R>
Result run(R r, tis_cs_t cs, const std::basic_string<In> &in, size_t room, bool units_out) {
  // The spare element keeps data() valid when room is 0; the converter is told only of room.
  std::vector<Out> buf(room + 1);
  const In *p = in.data();
  int left = static_cast<int>(in.size());
  Out *o = buf.data();
  int orem = static_cast<int>(room);
  Result res;
  res.rc = r(cs, &p, &left, &o, &orem);
  // The converter counts left and orem down. For SJIS "a\x82", left goes from 2 to 1, so one byte
  // was consumed, and orem from 256 to 255, so one unit was written.
  res.consumed = in.size() - static_cast<size_t>(left);
  if (units_out)
    res.units.assign(reinterpret_cast<const char16_t *>(buf.data()), room - orem);
  else
    res.out.assign(reinterpret_cast<const char *>(buf.data()), room - orem);
  return res;
}
} // namespace

Result to_utf8(tis_cs_t cs, const Bytes &in, size_t room) {
  return run<char, char>(tis_to_utf8_r, cs, in, room, false);
}
Result from_utf8(tis_cs_t cs, const Bytes &in, size_t room) {
  return run<char, char>(tis_from_utf8_r, cs, in, room, false);
}
Result to_ucs2(tis_cs_t cs, const Bytes &in, size_t room) {
  return run<char, tis_wchar_t>(tis_to_ucs2_r, cs, in, room, true);
}
Result from_ucs2(tis_cs_t cs, const Units &in, size_t room) {
  // Units are copied one for one into the library's type, and w must outlive the call because run
  // passes a pointer into it.
  std::basic_string<tis_wchar_t> w(in.begin(), in.end());
  return run<tis_wchar_t, char>(tis_from_ucs2_r, cs, w, room, false);
}

} // namespace tistest
