// reference_ldif.h - the reference input of the load-file tests: a
// suffix, two units, two people with passwords, values holding the
// delimiter (plain and base 64), entry texts of exactly 24004 and 24005
// bytes, a DN over 240 bytes of multi-byte characters, a language tag,
// binary, boolean, integer and time values, classic and filter ACLs with
// propagation off, and owners; with its time-stamp file (an entry UUID and
// a time per entry).
#ifndef WEV_OFFLINE_MASSIMPORT_TESTS_REFERENCE_LDIF_H
#define WEV_OFFLINE_MASSIMPORT_TESTS_REFERENCE_LDIF_H

#include <stdio.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/host/include/srvutil.h"

namespace mitest {

inline constexpr int kReferenceEntries = 8;

using Lines = std::vector<std::pair<std::string, std::string>>;

inline std::string uuidOf(int i) {
  char b[40];
  snprintf(b, sizeof b, "00000000-0000-4000-8000-%012d", 1000 + i);
  return b;
}

// The length of the entry text the loader makes of dn and lines (its UUID
// added last).
inline int entryTextLength(const std::string& dn, const Lines& lines, int index) {
  entry* e = slapi_entry_alloc();
  e->e_dn = strdup(dn.c_str());
  for (const auto& [t, v] : lines) {
    berval bv{static_cast<ber_len_t>(v.size()), const_cast<char*>(v.data())};
    berval* vals[] = {&bv, nullptr};
    attr_merge(e, t.c_str(), vals, 1, 1, nullptr);
  }
  std::string u = uuidOf(index);
  berval bv{36, u.data()};
  berval* vals[] = {&bv, nullptr};
  attr_merge(e, "orv-entryuuid", vals, 0, 0, nullptr);
  int len = 0;
  char* text = entry2str_wo_members(e, &len, 0);
  free(text);
  entry_free(e);
  return len;
}

// An entry whose text is exactly `size` bytes: description values of 1000
// characters (the column holds 1024) and two fillers adjusted to the byte.
inline Lines sizedEntry(const std::string& dn, const std::string& cn, int size, int index) {
  Lines base = {{"objectclass", "top"}, {"objectclass", "organizationalUnit"}, {"ou", cn}};
  for (int k = 0; entryTextLength(dn, base, index) < size - 1100; ++k)
    base.push_back({"description", std::string(1000, static_cast<char>('a' + k % 26)) + std::to_string(k)});
  for (int second = 1; second < 8; ++second)
    for (int fill = 1; fill <= 1000; ++fill) {
      Lines l = base;
      l.push_back({"description", std::string(static_cast<size_t>(fill), 'z')});
      l.push_back({"businessCategory", std::string(static_cast<size_t>(second), 'y')});
      if (entryTextLength(dn, l, index) == size) return l;
    }
  return {};
}

inline std::string ldifLines(const std::string& dn, const Lines& lines) {
  std::string out = "dn: " + dn + "\n";
  for (const auto& [t, v] : lines) {
    if (t.size() > 1 && t.back() == ':')
      out += t + ": " + v + "\n";  // "type:" given: a base-64 value
    else
      out += t + ": " + v + "\n";
  }
  return out + "\n";
}

inline std::string longDnValue() {
  std::string v;
  for (int i = 0; i < 125; ++i) v += "\xc3\xa9";  // é
  return v;
}

inline std::string referenceLdif() {
  std::string l = "version: 1\n\n";
  l += "# the suffix, with a classic ACL and an owner\n";
  l += ldifLines("o=example", {{"objectclass", "top"},
                               {"objectclass", "organization"},
                               {"o", "example"},
                               {"aclentry", "group:CN=ANYBODY:normal:rsc"},
                               {"aclpropagate", "TRUE"},
                               {"entryowner", "access-id:CN=ADMIN"}});
  l += ldifLines("ou=people,o=example", {{"objectclass", "top"},
                                         {"objectclass", "organizationalUnit"},
                                         {"ou", "people"},
                                         {"description", "a|b"},
                                         {"description:", "eHx5"},  // "x|y"
                                         {"aclentry", "access-id:CN=ALICE,OU=PEOPLE,O=EXAMPLE:normal:rwsc"},
                                         {"aclentry", "group:CN=ANYBODY:normal:rsc"},
                                         {"aclpropagate", "FALSE"}});
  l += ldifLines("ou=units,o=example", {{"objectclass", "top"},
                                        {"objectclass", "organizationalUnit"},
                                        {"ou", "units"},
                                        {"aclentry", "access-id:CN=BOB,OU=PEOPLE,O=EXAMPLE:normal:rsc"},
                                        {"aclpropagate", "FALSE"},
                                        {"entryowner", "access-id:CN=BOB,OU=PEOPLE,O=EXAMPLE"},
                                        {"ownerpropagate", "FALSE"}});
  l += ldifLines("cn=alice,ou=people,o=example", {{"objectclass", "top"},
                                                  {"objectclass", "person"},
                                                  {"objectclass", "inetOrgPerson"},
                                                  {"cn", "alice"},
                                                  {"cn;lang-de", "Alicia"},
                                                  {"sn", "Liddell"},
                                                  {"userpassword", "secret1"},
                                                  {"uidNumber", "1001"},
                                                  {"pwdMustChange", "true"},
                                                  {"changeTime", "20240229120000.5Z"},
                                                  {"jpegPhoto:", "AAEC/w=="}});
  l += ldifLines("cn=bob,ou=people,o=example", {{"objectclass", "top"},
                                                {"objectclass", "person"},
                                                {"cn", "bob"},
                                                {"sn", "Builder"},
                                                {"userpassword", "secret2"},
                                                {"uidNumber", ""},
                                                {"pwdMustChange", "False"}});
  // ACL values are no part of the entry's text.
  std::string big1 = ldifLines("ou=big1,ou=units,o=example", sizedEntry("ou=big1,ou=units,o=example", "big1", 24004, 5));
  big1.insert(big1.size() - 1, "orv-filteraclentry: access-id:CN=BOB,OU=PEOPLE,O=EXAMPLE:(objectclass=person):normal:rsc\n"
                               "orv-filteraclinherit: FALSE\n");
  l += big1;
  l += ldifLines("ou=big2,ou=units,o=example", sizedEntry("ou=big2,ou=units,o=example", "big2", 24005, 6));
  const std::string longDn = "cn=" + longDnValue() + ",ou=units,o=example";
  l += ldifLines(longDn, {{"objectclass", "top"}, {"objectclass", "person"}, {"cn", longDnValue()}, {"sn", "long"}});
  return l;
}

inline std::string referenceStamps() {
  std::string s;
  for (int i = 0; i < kReferenceEntries; ++i) {
    char t[40];
    snprintf(t, sizeof t, "2024-01-01-00.00.%02d.000000", i);
    s += uuidOf(i) + "\n" + t + "\n";
  }
  return s;
}

}  // namespace mitest

#endif
