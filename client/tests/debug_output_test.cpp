// The library's debug lines reach the process debug log under the BER
// category, and the dumps in them never show a password.
#include "client/include/ber.h"
#include "client/tests/debug_log_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <string>

namespace {

TEST(DebugOutput, BerCategoryShowsMaskedDumps) {
  char path[] = "/tmp/dirclient-debug-XXXXXX";
  ASSERT_NO_FATAL_FAILURE(dirclienttest::startDebugLog(path, LDAP_DEBUG_BER));

  BerElement *ber = fber_alloc();
  ASSERT_EQ(0, fber_printf(ber, "{it{ists}}", 1, 0x60u, 3, "cn=admin", 0x80u, "Sup3rS3cret"));
  fber_bprint(ber->buf, static_cast<long>(ber->ptr - ber->buf));
  BerElement *mod = fber_alloc();
  ASSERT_EQ(0, fber_printf(mod, "{it{s{{e{s[s]}}}}}", 2, 0x66u, "cn=a", 2, "userPassword",
                           "pa55word"));
  fber_reset(mod, 1);
  long id = 0;
  fber_scanf(mod, "i", &id); // at the start: the scan logs a dump
  fber_free(ber);
  fber_free(mod);

  std::string log = dirclienttest::stopDebugLog(path);
  if (getenv("DIRCLIENT_KEEP_LOG")) std::cerr << log;
  EXPECT_NE(std::string::npos, log.find("fber_scanf fmt (i) ber:")) << log;
  EXPECT_NE(std::string::npos, log.find("cn=admin")) << log;
  EXPECT_EQ(std::string::npos, log.find("Sup3rS3cret")) << log;
  EXPECT_EQ(std::string::npos, log.find("pa55word")) << log;
  EXPECT_NE(std::string::npos, log.find("78787878")) << log; // the masked bytes
  EXPECT_EQ(std::string::npos, log.find("70613535")) << log; // "pa55" in hex

  // With the category off, nothing is written.
  EXPECT_EQ(0u, read_ldap_debug());
}

} // namespace
