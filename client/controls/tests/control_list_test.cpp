// Control records and lists: creation with binary values, appending,
// removing, copying, the check a request makes on its client and server
// controls, the bind-response store, and controls on the wire in both
// directions (read back and built by the test's own BER code).
#include "client/include/ldap_controls.h"
#include "client/filter/tests/ber_render.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

// Exercises control lists in memory, then on the wire, then in a session. Lists are built with the
// library's own calls and freed by the test, so ownership is checked along with the contents.
// Output pointers are often preset to a junk value of 1, which shows that a call really wrote
// null. The small helpers turn values and encoded lists into strings, so that a mismatch prints in
// readable form.
LDAPControl *make(const char *oid, const std::string &value, int critical) {
  LDAPControl *c = nullptr;
  EXPECT_EQ(ldap_create_control(&c, oid, static_cast<int>(value.size()), value.data(), critical), 0);
  return c;
}

// The text "(none)" keeps a null value pointer apart from a present value of length zero, which
// gives an empty string.
std::string valueOf(const LDAPControl *c) {
  return c->ldctl_value.bv_val ? std::string(c->ldctl_value.bv_val, c->ldctl_value.bv_len) : "(none)";
}

TEST(Controls, CreateKeepsBinaryValuesWhole) {
  // The length is given because the last byte is NUL; without it the string would stop after four
  // bytes.
  std::string ber("\x30\x03\x02\x01\x00", 5);
  LDAPControl *c = make("1.2.3", ber, 7);
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(c->ldctl_oid, "1.2.3");
  EXPECT_EQ(valueOf(c), ber);
  EXPECT_EQ(c->ldctl_value.bv_val[5], '\0'); // an uncounted NUL after the value
  EXPECT_EQ(c->ldctl_iscritical, 7);         // the word as given
  ldap_control_free(c);

  // The data pointer is not null here, only the length is zero, and still no value is stored.
  c = make("1.2.3", "", 0);
  EXPECT_EQ(c->ldctl_value.bv_val, nullptr);
  EXPECT_EQ(c->ldctl_value.bv_len, 0u);
  ldap_control_free(c);

  // A junk pointer shows that a refused call clears its output.
  LDAPControl *bad = reinterpret_cast<LDAPControl *>(1);
  EXPECT_EQ(ldap_create_control(&bad, "1.2.3", -1, "x", 0), LDAP_PARAM_ERROR);
  EXPECT_EQ(bad, nullptr);
  EXPECT_EQ(ldap_create_control(&bad, nullptr, 0, nullptr, 0), LDAP_PARAM_ERROR);
  EXPECT_EQ(ldap_create_control(nullptr, "1.2.3", 0, nullptr, 0), LDAP_PARAM_ERROR);
  ldap_control_free(nullptr);
  ldap_controls_free(nullptr);
}

TEST(Controls, ListsGrowShrinkAndCount) {
  LDAPControl **list = nullptr;
  EXPECT_EQ(count_controls(list), 0);
  EXPECT_EQ(any_are_critical(list), 0);
  LDAPControl *a = make("1.1", "a", 0);
  // The list takes over the pointer itself, not a copy, so freeing the list later also frees this
  // control.
  ASSERT_EQ(ldap_insert_control(a, &list), 0);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list[0], a);
  EXPECT_EQ(list[1], nullptr);
  EXPECT_EQ(ldap_add_control("1.2", 1, "b", 1, &list), 0);
  EXPECT_EQ(ldap_add_control("1.3", 0, nullptr, 0, &list), 0);
  // A length of 3 without data is refused, and the count of 3 below shows that nothing was
  // appended.
  EXPECT_EQ(ldap_add_control("1.4", 3, nullptr, 0, &list), LDAP_PARAM_ERROR);
  EXPECT_EQ(ldap_count_controls(list), 3);
  EXPECT_EQ(any_are_critical(list), 1);
  EXPECT_STREQ(list[2]->ldctl_oid, "1.3");

  LDAPControl *b = list[1];
  // The last argument asks for the removed control to be freed as well, so b must not be used
  // after this call. The later entries move up to close the gap.
  ASSERT_EQ(ldap_remove_control(b, &list, 1), 0);
  EXPECT_EQ(count_controls(list), 2);
  EXPECT_STREQ(list[0]->ldctl_oid, "1.1");
  EXPECT_STREQ(list[1]->ldctl_oid, "1.3");
  EXPECT_EQ(any_are_critical(list), 0);

  // A control that is not in the list is neither removed nor freed.
  LDAPControl *stranger = make("9.9", "", 0);
  // Kept to show that a failed removal leaves the array where it was, not just its contents.
  LDAPControl **before = list;
  EXPECT_EQ(ldap_remove_control(stranger, &list, 1), LDAP_CONTROL_NOT_FOUND);
  EXPECT_EQ(list, before);
  EXPECT_STREQ(stranger->ldctl_oid, "9.9");
  ldap_control_free(stranger);
  ldap_controls_free(list);

  LDAPControl **empty = nullptr;
  // All four slots start out null, so the list counts as empty although it has room.
  ASSERT_EQ(ldap_alloc_empty_control_list(4, &empty), 0);
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(empty[i], nullptr);
  EXPECT_EQ(count_controls(empty), 0);
  ldap_free_empty_control_list(&empty);
}

TEST(Controls, CopyIsDeepAndDropsEmptyValues) {
  LDAPControl **list = nullptr;
  // The explicit length of 2 takes the NUL into the value, and the criticality of -1 must survive
  // the copy unchanged.
  ldap_add_control("1.1", 2, "v\0", -1, &list);
  ldap_add_control("1.2", 0, nullptr, 0, &list);
  // A present but empty value.
  list[1]->ldctl_value.bv_val = static_cast<char *>(std::malloc(1));
  LDAPControl **copy = nullptr;
  ASSERT_EQ(ldap_copy_controls(&copy, list), 0);
  ASSERT_EQ(count_controls(copy), 2);
  EXPECT_NE(copy[0], list[0]);
  // Different addresses with equal contents show a deep copy; sharing would make the two frees at
  // the end release the same memory twice.
  EXPECT_NE(copy[0]->ldctl_value.bv_val, list[0]->ldctl_value.bv_val);
  EXPECT_EQ(valueOf(copy[0]), std::string("v\0", 2));
  EXPECT_EQ(copy[0]->ldctl_iscritical, -1);
  EXPECT_EQ(copy[1]->ldctl_value.bv_val, nullptr);

  // Failures leave the destination as it was.
  LDAPControl **keep = copy;
  // The OID is set aside and put back, so that the list can be freed normally at the end.
  char *oid = list[1]->ldctl_oid;
  list[1]->ldctl_oid = nullptr;
  EXPECT_EQ(ldap_copy_controls(&copy, list), LDAP_PARAM_ERROR);
  list[1]->ldctl_oid = oid;
  // One more than the largest signed 32-bit length. The buffer behind it has a single byte, so the
  // length must be refused before anything is copied.
  list[1]->ldctl_value.bv_len = 0x80000000u;
  EXPECT_EQ(ldap_copy_controls(&copy, list), LDAP_PARAM_ERROR);
  list[1]->ldctl_value.bv_len = 0;
  EXPECT_EQ(copy, keep);
  EXPECT_EQ(ldap_copy_controls(nullptr, list), LDAP_PARAM_ERROR);
  // Copying an empty list succeeds and sets the destination to null without freeing what it
  // pointed to, which is why keep still has to be freed below.
  LDAPControl *none[] = {nullptr};
  EXPECT_EQ(ldap_copy_controls(&copy, none), 0);
  EXPECT_EQ(copy, nullptr);
  ldap_controls_free(keep);
  ldap_controls_free(list);
}

// Encodes the list into a fresh element and renders the bytes as text, with the tag in hex before
// each colon or brace.
std::string written(LDAPControl **list) {
  BerElement *ber = fber_alloc();
  EXPECT_EQ(put_ctrls_into_ber(ber, list), 0);
  struct berval *flat = nullptr;
  EXPECT_EQ(fber_flatten(ber, &flat), 0);
  std::string out = bertest::render(flat->bv_val, flat->bv_len);
  ber_bvfree(flat);
  fber_free(ber);
  return out;
}

TEST(Controls, WrittenAsTheRequestCarriesThem) {
  // A null list and an empty one both write nothing, not even an empty A0 wrapper.
  EXPECT_EQ(written(nullptr), "");
  LDAPControl *none[] = {nullptr};
  EXPECT_EQ(written(none), "");
  LDAPControl **list = nullptr;
  ldap_add_control("1.2.840.113556.1.4.319", 5, "\x30\x03\x02\x01\x05", 1, &list);
  ldap_add_control("2.16.840.1.113730.3.4.2", 0, nullptr, 0, &list);
  ldap_add_control("1.3", 0, nullptr, 42, &list);
  list[2]->ldctl_value.bv_val = static_cast<char *>(std::malloc(1)); // present, empty
  // Any nonzero criticality is written as FF, here from 1 and 42, and zero is written out as 00
  // and not omitted. A null value leaves out the 04 element, while a present but empty value gives
  // an empty one. The 0 after the first 04: is the byte 30 shown as a character.
  EXPECT_EQ(written(list), "A0{30{04:1.2.840.113556.1.4.319 01:\\ff 04:0\\03\\02\\01\\05} "
                           "30{04:2.16.840.1.113730.3.4.2 01:\\00} 30{04:1.3 01:\\ff 04:}}");
  ldap_controls_free(list);
}

// Reads the controls of `bytes` (what follows an operation).
int readBack(const std::string &bytes, LDAPControl ***out) {
  // The element is read straight from the caller's bytes, which therefore have to outlive this
  // call.
  struct berval bv = {static_cast<ber_len_t>(bytes.size()), const_cast<char *>(bytes.data())};
  BerElement *ber = fber_init2(&bv);
  int rc = get_ctrls_from_ber(ber, out);
  fber_free(ber);
  return rc;
}

TEST(Controls, ReadFromBehindAResponse) {
  LDAPControl **list = reinterpret_cast<LDAPControl **>(1);
  // The list holds 22 bytes (0x16): 2 + 11 for the first control and 2 + 7 for the second. The
  // literals are split because a hex escape would otherwise swallow the digits after it, and the
  // total of 24 is given because of the NUL at the end.
  const std::string two("\xA0\x16"
                        "\x30\x0B\x04\x03" "1.2" "\x01\x01\xFF\x04\x01" "v"
                        "\x30\x07\x04\x03" "1.3" "\x04\x00",
                        24);
  ASSERT_EQ(readBack(two, &list), 0);
  ASSERT_EQ(count_controls(list), 2);
  EXPECT_STREQ(list[0]->ldctl_oid, "1.2");
  EXPECT_EQ(list[0]->ldctl_iscritical, -1); // TRUE read as a signed octet
  EXPECT_EQ(valueOf(list[0]), "v");
  EXPECT_STREQ(list[1]->ldctl_oid, "1.3");
  // The second control carries no criticality element, which reads as 0.
  EXPECT_EQ(list[1]->ldctl_iscritical, 0);
  EXPECT_EQ(list[1]->ldctl_value.bv_len, 0u);
  ldap_controls_free(list);

  // No controls: 0 and no list.
  for (const std::string &s : {std::string(), std::string("\x04\x01x", 3), std::string("\xA0\x00", 2)}) {
    // The three inputs are no bytes at all, an element with a tag other than A0, and an A0 of
    // length zero.
    list = reinterpret_cast<LDAPControl **>(1);
    EXPECT_EQ(readBack(s, &list), 0);
    EXPECT_EQ(list, nullptr);
  }
  EXPECT_EQ(get_ctrls_from_ber(nullptr, nullptr), 0);

  // Malformed lists give 84 and no list.
  const std::string bad[] = {
      std::string("\xA0\x0A\x30\x08\x04\x01" "1" "\x04\x00\x01\x01\xFF", 12), // critical after value
      std::string("\xA0\x0B\x30\x09\x04\x01" "1" "\x01\x01\x00\x01\x01\xFF", 13), // two criticals
      std::string("\xA0\x09\x30\x07\x04\x01" "1" "\x04\x00\x04\x00", 11),     // two values
      std::string("\xA0\x08\x30\x06\x04\x01" "1" "\x02\x01\x00", 10),         // another tag
      std::string("\xA0\x07\x30\x09\x04\x01" "1" "\x04\x00", 9),              // control longer than list
      std::string("\xA0\x05\x30\x03\x04\x05" "1", 7),                         // OID past its control
      std::string("\xA0\x02\x30\x00", 4),                                     // no OID
  };
  for (const std::string &s : bad) {
    list = reinterpret_cast<LDAPControl **>(1);
    // The rendered input is added to the message, since the loop does not otherwise tell which
    // case failed.
    EXPECT_EQ(readBack(s, &list), LDAP_DECODING_ERROR) << bertest::render(s.data(), s.size());
    EXPECT_EQ(list, nullptr);
  }
}

TEST(Controls, RoundTripThroughTheWire) {
  LDAPControl **list = nullptr;
  // 300 bytes do not fit the short length form, which ends at 127, nor a single length octet, so
  // the enclosing lengths need several octets too.
  std::string big(300, 'x');
  ldap_add_control("1.2.3.4", static_cast<int>(big.size()), big.data(), 1, &list);
  ldap_add_control("1.5", 3, "\x00\x01\x02", 0, &list);
  BerElement *ber = fber_alloc();
  ASSERT_EQ(put_ctrls_into_ber(ber, list), 0);
  struct berval *flat = nullptr;
  ASSERT_EQ(fber_flatten(ber, &flat), 0);
  LDAPControl **back = nullptr;
  // The string passed in is a temporary that is gone after this statement, so the controls read
  // back must own their bytes.
  ASSERT_EQ(readBack(std::string(flat->bv_val, flat->bv_len), &back), 0);
  ASSERT_EQ(count_controls(back), 2);
  EXPECT_EQ(valueOf(back[0]), big);
  // Criticality went in as 1 and comes back as -1: only its truth survives the wire, not the
  // number.
  EXPECT_EQ(back[0]->ldctl_iscritical, -1);
  EXPECT_EQ(valueOf(back[1]), std::string("\x00\x01\x02", 3));
  ldap_controls_free(back);
  ber_bvfree(flat);
  fber_free(ber);
  ldap_controls_free(list);
}

TEST(Controls, RequestCheckUsesTheSessionDefaults) {
  LDAP *ld = ldap_init("127.0.0.1", 389);
  ASSERT_NE(ld, nullptr);
  LDAPControl **client = nullptr;
  // A client control that is not critical does not make the check fail; the same control is made
  // critical further down.
  ldap_add_control("1.9", 0, nullptr, 0, &client);
  LDAPControl **server = nullptr;
  int freeit = 5;
  // No defaults: nothing to send, nothing to free.
  EXPECT_EQ(verify_and_set_controls(ld, &server, &client, &freeit), 0);
  EXPECT_EQ(server, nullptr);

  LDAPControl **defaults = nullptr;
  ldap_add_control("1.2.3", 1, "d", 0, &defaults);
  // The test frees defaults itself before it unbinds the session, so it relies on the session not
  // taking ownership of this list.
  ASSERT_EQ(ldap_set_option(ld, LDAP_OPT_SERVER_CONTROLS, defaults), 0);
  // With no server list given, the caller gets a copy of the defaults, and freeit set to 1 says
  // that the caller must free it.
  EXPECT_EQ(verify_and_set_controls(ld, &server, &client, &freeit), 0);
  ASSERT_EQ(freeit, 1);
  ASSERT_EQ(count_controls(server), 1);
  EXPECT_NE(server, defaults);
  EXPECT_EQ(valueOf(server[0]), "d");
  ldap_controls_free(server);

  // The caller's own list is used as it is.
  server = defaults;
  // With freeit at 0 the returned pointer is the caller's own list; freeing it on the check's
  // behalf would release defaults too early.
  EXPECT_EQ(verify_and_set_controls(ld, &server, nullptr, &freeit), 0);
  EXPECT_EQ(freeit, 0);
  EXPECT_EQ(server, defaults);

  client[0]->ldctl_iscritical = 1;
  // One critical client control is enough to refuse the request, and the error is also recorded in
  // the session.
  EXPECT_EQ(verify_and_set_controls(ld, &server, &client, &freeit), LDAP_UNAVAILABLE_CRITICAL_EXTENSION);
  EXPECT_EQ(ldap_get_errno(ld), LDAP_UNAVAILABLE_CRITICAL_EXTENSION);

  // Nothing stored for binds yet; a stored list comes back as a copy.
  LDAPControl **got = reinterpret_cast<LDAPControl **>(1);
  EXPECT_EQ(ldap_get_bind_controls(ld, &got), 0);
  EXPECT_EQ(got, nullptr);
  EXPECT_EQ(ldap_get_bind_controls(ld, nullptr), LDAP_PARAM_ERROR);
  EXPECT_EQ(ldap_set_bind_controls_direct(ld, defaults), 0);
  EXPECT_EQ(ldap_get_bind_controls(ld, &got), 0);
  ASSERT_EQ(count_controls(got), 1);
  EXPECT_NE(got[0], defaults[0]);
  ldap_controls_free(got);
  // Storing null clears the earlier list, so the next read gives 0 and a null list again.
  EXPECT_EQ(ldap_set_bind_controls_direct(ld, nullptr), 0);
  EXPECT_EQ(ldap_get_bind_controls(ld, &got), 0);
  EXPECT_EQ(got, nullptr);

  EXPECT_EQ(ldap_get_entry_controls(ld, nullptr, &got), LDAP_PARAM_ERROR);
  ldap_controls_free(defaults);
  ldap_controls_free(client);
  ldap_unbind(ld);
}

} // namespace
