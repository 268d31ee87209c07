// orv-allMembers and orv-allGroups on the wire: ldapsearch against our
// server, as the administrator and as ordinary users, one of whom an ACL
// keeps from reading a group.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/instance_run.h"
#include "tests/support/test_util.h"

namespace {

using Values = std::vector<std::string>;

// Dot is a member of Hidden (which only Cid may read; Above holds it),
// a uniquemember of Open and selected by Rota's member URL (Staff holds
// Rota, and Hidden as well).
const char kDirectory[] =
    "dn: o=grp\nobjectclass: organization\no: grp\n\n"
    "dn: ou=crew,o=grp\nobjectclass: organizationalUnit\nou: crew\n\n"
    "dn: cn=ann,ou=crew,o=grp\nobjectclass: person\ncn: ann\nsn: lone\nuserPassword: ann-pw\n\n"
    "dn: cn=cid,ou=crew,o=grp\nobjectclass: person\ncn: cid\nsn: crew\nuserPassword: cid-pw\n\n"
    "dn: cn=dot,ou=crew,o=grp\nobjectclass: person\ncn: dot\nsn: crew\nuserPassword: dot-pw\n\n"
    "dn: cn=hidden,o=grp\nobjectclass: groupOfNames\nobjectclass: orv-nestedGroup\ncn: hidden\n"
    "member: cn=dot,ou=crew,o=grp\nmember: cn=ann,ou=crew,o=grp\n"
    "aclEntry: access-id:CN=CID,OU=CREW,O=GRP:normal:rsc\n\n"
    "dn: cn=above,o=grp\nobjectclass: groupOfNames\nobjectclass: orv-nestedGroup\ncn: above\n"
    "member: cn=cid,ou=crew,o=grp\norv-memberGroup: cn=hidden,o=grp\n\n"
    "dn: cn=open,o=grp\nobjectclass: groupOfUniqueNames\ncn: open\nuniquemember: cn=dot,ou=crew,o=grp\n\n"
    "dn: cn=rota,o=grp\nobjectclass: groupOfUrls\nobjectclass: orv-nestedGroup\ncn: rota\n"
    "memberURL: ldap:///ou=crew,o=grp??one?(sn=crew)\n\n"
    "dn: cn=staff,o=grp\nobjectclass: groupOfNames\nobjectclass: orv-nestedGroup\ncn: staff\n"
    "member: cn=cid,ou=crew,o=grp\norv-memberGroup: cn=hidden,o=grp\norv-memberGroup: cn=rota,o=grp\n";

// The values of type in ldapsearch -LLL output, lower-cased and sorted.
Values valuesOf(const std::string& out, const std::string& type) {
  Values v;
  std::istringstream in(out);
  const std::string prefix = type + ": ";
  for (std::string line; std::getline(in, line);) {
    if (line.size() < prefix.size() || strncasecmp(line.c_str(), prefix.c_str(), prefix.size()) != 0) continue;
    std::string value = line.substr(prefix.size());
    std::transform(value.begin(), value.end(), value.begin(), [](unsigned char c) { return std::tolower(c); });
    value.erase(std::remove(value.begin(), value.end(), ' '), value.end());
    v.push_back(value);
  }
  std::sort(v.begin(), v.end());
  return v;
}

TEST(GroupReadWire, ComputedGroupAttributesAsEachRequesterMayReadThem) {
  e2e::sandboxed("groupread", [&](const std::string& dir, int port) {
    e2e::Instance ours(dir + "/inst", port, "o=grp");
    ASSERT_TRUE(ours.start()) << ours.output();
    std::string out;
    if (!e2e::addEntries(ours, kDirectory, &out)) return;
    const std::string ann = "cn=ann,ou=crew,o=grp", cid = "cn=cid,ou=crew,o=grp", dot = "cn=dot,ou=crew,o=grp";
    const struct {
      const char* name;
      std::string bindDn, password, base, type;
      Values values;
    } cases[] = {
        {"every member", "cn=admin", "secret", "cn=staff,o=grp", "orv-allMembers", {ann, cid, dot}},
        {"members as a requester who may read every group", cid, "cid-pw", "cn=staff,o=grp", "orv-allMembers",
         {ann, cid, dot}},
        // Ann is a member only through Hidden; Dot comes through Rota too.
        {"members without the hidden group's", dot, "dot-pw", "cn=staff,o=grp", "orv-allMembers", {cid, dot}},
        {"every group", "cn=admin", "secret", dot, "orv-allGroups",
         {"cn=above,o=grp", "cn=hidden,o=grp", "cn=open,o=grp", "cn=rota,o=grp", "cn=staff,o=grp"}},
        {"groups without the hidden one and what only it reaches", dot, "dot-pw", dot, "orv-allGroups",
         {"cn=open,o=grp", "cn=rota,o=grp", "cn=staff,o=grp"}},
    };
    for (const auto& k : cases) {
      SCOPED_TRACE(k.name);
      out.clear();
      ASSERT_EQ(wevtest::runCommand("ldapsearch -LLL -o ldif-wrap=no -x -H " + ours.url() + " -D '" + k.bindDn +
                                        "' -w '" + k.password + "' -s base -b '" + k.base + "' '(objectclass=*)' " +
                                        k.type + " 2>&1",
                                    &out),
                0)
          << out;
      EXPECT_EQ(valuesOf(out, k.type), k.values) << out;
      EXPECT_TRUE(valuesOf(out, "member").empty()) << out;
    }
    // Named only: "+" brings neither type.
    out.clear();
    ASSERT_EQ(wevtest::runCommand("ldapsearch -LLL -o ldif-wrap=no -x -H " + ours.url() +
                                      " -D cn=admin -w secret -s base -b cn=staff,o=grp '(objectclass=*)' '*' '+' 2>&1",
                                  &out),
              0)
        << out;
    EXPECT_TRUE(valuesOf(out, "orv-allMembers").empty()) << out;
    EXPECT_FALSE(valuesOf(out, "member").empty()) << out;
    EXPECT_EQ(ours.stop(), 0) << ours.output();
  });
}

}  // namespace
