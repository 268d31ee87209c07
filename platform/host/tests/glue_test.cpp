// Code-page conversion, MD5, catalog messages, and modification lists
// compared with their entries and encoded.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "client/include/ldap_xlate.h"
#include "platform/host/include/srv_misc.h"
#include "platform/host/include/srv_mods.h"
#include "support/include/catmsg.h"

namespace {

std::string hexOf(const unsigned char* d, size_t n) {
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    // The high half of the byte comes first, so 0xd4 gives "d4". The unsigned type keeps the
    // shifted index within 0 to 15.
    out.push_back(hex[d[i] >> 4]);
    out.push_back(hex[d[i] & 15]);
  }
  return out;
}

TEST(HostMd5, KnownDigestsInAnyPieces) {
  std::string ten = "1234567890", eighty;
  for (int i = 0; i < 8; ++i) eighty += ten;
  // These 768 bytes hold each byte value three times, zero included, so a digest that stopped at a
  // terminator would differ.
  std::string bytes;
  for (int r = 0; r < 3; ++r)
    for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  // MD5 works on blocks of 64 bytes. The messages of 64 and 128 bytes end exactly on a block, so
  // their padding needs a further block of its own.
  struct Case {
    std::string message;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {eighty, "57edf4a22be3c955ac49da2e2107b67a"},
      {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
      {std::string(128, 'b'), "73045f89f89b1604b62a6ae1ab4d4133"},
      {bytes, "e6899eaaf06fd702f3ed3f988eb19362"},
  };
  for (const Case& c : cases) {
    // The sizes lie around the block length: 63 leaves a block one byte short, 64 fills it, 65
    // runs over, and 1000 passes each message in one call.
    for (size_t piece : {size_t(1), size_t(63), size_t(64), size_t(65), size_t(1000)}) {
      lutil_MD5_CTX ctx;
      lutil_MD5Init(&ctx);
      // The empty message never enters the loop, so its digest comes from the first and last calls
      // alone.
      for (size_t at = 0; at < c.message.size(); at += piece) {
        // The last piece may be short: 80 bytes in pieces of 63 go in as 63 and 17.
        size_t n = std::min(piece, c.message.size() - at);
        lutil_MD5Update(&ctx, reinterpret_cast<const unsigned char*>(c.message.data() + at),
                        static_cast<unsigned>(n));
      }
      unsigned char d[16];
      lutil_MD5Final(d, &ctx);
      EXPECT_EQ(hexOf(d, 16), c.digest) << c.message.size() << " in pieces of " << piece;
    }
  }
}

TEST(HostXlate, OffUntilSwitchedOnThenConverts) {
  setenv("TISDIR", WEV_TEST_TISDIR, 1);
  ASSERT_EQ(0, ldap_set_iconv_local_charset("ISO-8859-1"));
  std::string local = "caf\xe9";
  // A pointer that is not null shows that the call itself clears the output when it converts
  // nothing.
  char* out = reinterpret_cast<char*>(1);
  int len = -1;
  // Not switched on: the text stays as given.
  EXPECT_EQ(xlate_localcp_to_utf8(local.data(), &out, &len), 0);
  EXPECT_EQ(out, nullptr);
  // The switch is not turned off again here, so the unconverted case has to come first.
  set_cfg_xlate_on();
  ASSERT_EQ(xlate_localcp_to_utf8(local.data(), &out, &len), 0);
  ASSERT_NE(out, nullptr);
  // The one byte e9 becomes the two bytes c3 a9, so the length is 3 + 2 + 1 = 6; on the way back
  // it is 3 + 1 + 1 = 5.
  EXPECT_STREQ(out, "caf\xc3\xa9");
  EXPECT_EQ(len, 6);  // with the terminator
  char* back = nullptr;
  ASSERT_EQ(xlate_utf8_to_localcp(out, &back, &len), 0);
  EXPECT_STREQ(back, "caf\xe9");
  EXPECT_EQ(len, 5);
  free(out);
  free(back);
  EXPECT_EQ(xlate_localcp_to_utf8(nullptr, &out, &len), 89);
  EXPECT_EQ(xlate_localcp_to_utf8(local.data(), nullptr, &len), 89);
}

TEST(HostMessage, PrintsTheCatalogText) {
  char expected[1024];
  // Catalog 1, message 2 takes one text insert.
  getPrintedMessage(expected, sizeof expected, 1, 1, 2, "inserted.cat");
  // The expected text comes from the same catalog, so this check first makes sure that the insert
  // really reached it.
  ASSERT_NE(strstr(expected, "inserted.cat"), nullptr) << expected;
  testing::internal::CaptureStderr();
  EXPECT_EQ(slapi_printmessage(1, 1, 2, "inserted.cat"), 0);
  std::string printed = testing::internal::GetCapturedStderr();
  // The message is searched for within the output, which leaves room for other text around it.
  EXPECT_NE(printed.find(expected), std::string::npos) << printed;
}

// Finds the first modification of a type, ignoring case; a null list gives null.
LDAPMod* findMod(LDAPMod** mods, const char* type) {
  for (LDAPMod** m = mods; m && *m; ++m)
    if (strcasecmp((*m)->mod_type, type) == 0) return *m;
  return nullptr;
}

TEST(ModsDiff, ReplaceWhatTheEntryHasDeleteWhatItLacks) {
  entry* e = str2entry("dn: cn=a,o=x\ncn: a\nsn: one\nsn: two\n", 0, 0);
  ASSERT_NE(e, nullptr);
  // The target names what the other side has. Its "CN" matches the entry's "cn", and "sn" is only
  // in the entry, so both are replaced; the other two are only in the target and are deleted. That
  // makes four modifications, where a comparison by case would make five.
  char* target[] = {const_cast<char*>("CN"), const_cast<char*>("description"),
                    const_cast<char*>("telephoneNumber"), nullptr};
  LDAPMod** mods = nullptr;
  ASSERT_EQ(diffEntriesToMods(e, target, &mods), 0);
  ASSERT_NE(mods, nullptr);
  LDAPMod* sn = findMod(mods, "sn");
  ASSERT_NE(sn, nullptr);
  EXPECT_EQ(sn->mod_op, LDAP_MOD_REPLACE | LDAP_MOD_BVALUES);
  ASSERT_NE(sn->mod_bvalues, nullptr);
  EXPECT_STREQ(sn->mod_bvalues[1]->bv_val, "two");
  EXPECT_EQ(sn->mod_bvalues[2], nullptr);
  EXPECT_EQ(findMod(mods, "cn")->mod_op, LDAP_MOD_REPLACE | LDAP_MOD_BVALUES);
  for (const char* gone : {"description", "telephoneNumber"}) {
    LDAPMod* d = findMod(mods, gone);
    ASSERT_NE(d, nullptr) << gone;
    EXPECT_EQ(d->mod_op & ~LDAP_MOD_BVALUES, LDAP_MOD_DELETE);
    // A deletion without values removes the whole attribute.
    EXPECT_EQ(d->mod_bvalues, nullptr);
  }
  size_t n = 0;
  while (mods[n]) ++n;
  EXPECT_EQ(n, 4u);
  FreeMods(mods);
  entry_free(e);
  EXPECT_EQ(diffEntriesToMods(nullptr, target, &mods), 89);
}

// Returns the encoded bytes, or none when the encoding fails, so callers must look at rc to tell
// why.
std::vector<unsigned char> encoded(LDAPMod** mods, int* rc) {
  BerElement* ber = nullptr;
  *rc = createBerFromMods(mods, &ber);
  std::vector<unsigned char> out;
  if (*rc != 0) return out;
  struct berval* flat = nullptr;
  // Flattening makes a separate copy, so both it and the BerElement have to be freed.
  EXPECT_EQ(ber_flatten(ber, &flat), 0);
  out.assign(flat->bv_val, flat->bv_val + flat->bv_len);
  ber_bvfree(flat);
  ber_free(ber, 1);
  return out;
}

TEST(ModsEncoding, DerOfModificationLists) {
  struct berval a = {1, const_cast<char*>("a")}, b = {1, const_cast<char*>("b")};
  struct berval* cnVals[] = {&a, &b, nullptr};
  char* snVals[] = {const_cast<char*>("x"), nullptr};
  LDAPMod cn{}, sn{};
  // The flag says which member of the value union is set: cn uses length-counted values, sn plain
  // strings without the flag. The flag itself must not show in the encoded operation.
  cn.mod_op = LDAP_MOD_REPLACE | LDAP_MOD_BVALUES;
  cn.mod_type = const_cast<char*>("cn");
  cn.mod_bvalues = cnVals;
  sn.mod_op = LDAP_MOD_ADD;
  sn.mod_type = const_cast<char*>("sn");
  sn.mod_values = snVals;
  LDAPMod* both[] = {&cn, &sn, nullptr};
  int rc = -1;
  // The lengths add up from the inside. For cn, the type takes 4 bytes and the set 8, giving 0x0c;
  // with its 2-byte header and the 3-byte operation that is 0x11. The outer length is 19 + 16 =
  // 0x23.
  std::vector<unsigned char> want = {
      0x30, 0x23,                                                    //
      0x30, 0x11, 0x0a, 0x01, 0x02,                                  // replace
      0x30, 0x0c, 0x04, 0x02, 'c', 'n',                              //
      0x31, 0x06, 0x04, 0x01, 'a', 0x04, 0x01, 'b',                  //
      0x30, 0x0e, 0x0a, 0x01, 0x00,                                  // add
      0x30, 0x09, 0x04, 0x02, 's', 'n', 0x31, 0x03, 0x04, 0x01, 'x'};
  EXPECT_EQ(encoded(both, &rc), want);
  EXPECT_EQ(rc, 0);
  // An empty list and a null list both encode as an empty sequence, not as an error.
  LDAPMod* none[] = {nullptr};
  EXPECT_EQ(encoded(none, &rc), (std::vector<unsigned char>{0x30, 0x00}));
  EXPECT_EQ(encoded(nullptr, &rc), (std::vector<unsigned char>{0x30, 0x00}));
  // A deletion of the whole attribute carries an empty value set.
  LDAPMod del{};
  del.mod_op = LDAP_MOD_DELETE | LDAP_MOD_BVALUES;
  del.mod_type = const_cast<char*>("o");
  LDAPMod* one[] = {&del, nullptr};
  EXPECT_EQ(encoded(one, &rc), (std::vector<unsigned char>{0x30, 0x0c, 0x30, 0x0a, 0x0a, 0x01, 0x01, 0x30,
                                                            0x05, 0x04, 0x01, 'o', 0x31, 0x00}));
  // A modification without a type is refused with 89 and yields no bytes.
  del.mod_type = nullptr;
  encoded(one, &rc);
  EXPECT_EQ(rc, 89);
}

}  // namespace
