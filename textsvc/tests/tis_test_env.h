/*
 * tis_test_env.h - what the text-services tests share: a fixture that points
 * TISDIR at the tables of this build and starts every test from an
 * uninitialised library, scratch directories for hand-made tables, and
 * small helpers to run a converter over a byte string.
 */
#ifndef TEXTSVC_TESTS_TIS_TEST_ENV_H
#define TEXTSVC_TESTS_TIS_TEST_ENV_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "textsvc/include/tis_codeset.h"
#include "textsvc/include/tis_converters.h"

namespace tistest {

using Bytes = std::string;
using Units = std::u16string;

// Directory holding codeset/<table> and codeset/aliases of this build.
const char *table_root();

class TisTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;
  // Opens a table of this build by name; fails the test when it is absent.
  tis_cs_t open(const char *name);
  std::vector<tis_cs_t> opened_;
};

// A fresh directory under the test's temporary folder, removed at the end.
class ScratchDir {
public:
  ScratchDir();
  ~ScratchDir();
  const std::string &path() const { return path_; }
  void write(const std::string &name, const Bytes &content) const;
  Bytes read_table(const char *name) const; // a table of this build

private:
  std::string path_;
};

struct Result {
  int rc;
  std::string out; // bytes, or UCS-2 units as char16_t packed in a u16string
  Units units;
  size_t consumed;
};

// Runs one _r converter call with the given output room.
Result to_utf8(tis_cs_t cs, const Bytes &in, size_t room = 256);
Result from_utf8(tis_cs_t cs, const Bytes &in, size_t room = 256);
Result to_ucs2(tis_cs_t cs, const Bytes &in, size_t room = 256);
Result from_ucs2(tis_cs_t cs, const Units &in, size_t room = 256);

} // namespace tistest

#endif
