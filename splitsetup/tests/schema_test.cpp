// schema_test.cpp - splitsetup -I: with an instance's schema loaded, DNs
// are normalised with it, so case-ignore values compare without regard to
// case (the instance sandboxed as the tool library's tests make it).
#include <gtest/gtest.h>

#include <fstream>

#include <string>
#include <vector>

#include "admin/cmdtools/tests/instance_env.h"
#include "admin/instance/include/cfginst.h"
#include "tests/support/read_file.h"
#include "tests/support/test_util.h"

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(SchemaOption, NormalisesCaseIgnoreValuesWithTheInstanceSchema) {
  insttest::inSandbox([] {
    ASSERT_NO_FATAL_FAILURE(insttest::makeInstance(insttest::named("inst1")));
    {
      // The instance reads the schema files of this source tree.
      WEVInstanceUtils::CfgInst cfg("inst1", nullptr, true);
      for (std::string f : {"/schema/V3.system.at", "/schema/V3.system.oc"}) cfg.removeSchemaFile(0, f.data());
      std::string additions = "/schema/V3.modifiedschema";
      cfg.removeSchemaFile(1, additions.data());
      for (const char* f : {"V3.config.at", "V3.config.oc", "V3.system.at", "V3.system.oc", "V3.user.at",
                            "V3.user.oc", "V3.orv.at", "V3.orv.oc", "V3.ldapsyntaxes", "V3.matchingrules"}) {
        std::string path = std::string(WEV_SCHEMA_SOURCE_DIR) + "/" + f;
        ASSERT_EQ(cfg.addSchemaFile(0, path.data()), 0) << path;
      }
      additions = std::string(WEV_SCHEMA_SOURCE_DIR) + "/V3.modifiedschema";
      ASSERT_EQ(cfg.addSchemaFile(1, additions.data()), 0);
    }
    const std::string dir = wevtest::makeTempDir("splitsetup-schema");
    std::ofstream(dir + "/in.ldif") << "dn: ou=three,o=corp\nou: three\n\ndn: cn=Abc,ou=three,o=corp\ncn: Abc\n";
    const std::string config = "actiontype: splitonly\ninputfile: in.ldif\nsplitby: rdnhash\nbasedn: OU=Three,O=Corp\n"
                               "url: ldap://a\nfile: a.ldif\nurl: ldap://b\nfile: b.ldif\nurl: ldap://c\nfile: c.ldif\n"
                               "url: ldap://d\nfile: d.ldif\n";
    std::ofstream(dir + "/ddConfig") << config;
    std::string out;
    ASSERT_EQ(wevtest::runCommand("cd " + dir + " && " + WEV_SPLITSETUP_PROGRAM + " -I inst1 2>&1", &out), 0) << out;
    // CN=ABC, the schema's form of cn=Abc, hashes to the first of four;
    // the base matches although its case differs from the entries'.
    EXPECT_TRUE(has(wevtest::readFile(dir + "/a.ldif"), "dn: cn=Abc,ou=three,o=corp\n"))
        << wevtest::readFile(dir + "/a.ldif");
    EXPECT_FALSE(has(wevtest::readFile(dir + "/parent.ldif"), "dn:")) << wevtest::readFile(dir + "/parent.ldif");
    for (const char* f : {"b.ldif", "c.ldif", "d.ldif"})
      EXPECT_EQ(wevtest::readFile(dir + "/" + f), "version: 1\n\n\ndn: ou=three,o=corp\nou: three\n\n") << f;

    // Without the schema the values keep their case: the entries lie under
    // no base DN.
    for (const char* f : {"a.ldif", "b.ldif", "c.ldif", "d.ldif", "parent.ldif"}) unlink((dir + "/" + f).c_str());
    ASSERT_EQ(wevtest::runCommand("cd " + dir + " && " + WEV_SPLITSETUP_PROGRAM + " 2>&1", &out), 0) << out;
    EXPECT_TRUE(has(wevtest::readFile(dir + "/parent.ldif"), "dn: cn=Abc,ou=three,o=corp\n"));

    // An instance the repository does not know ends the run with 1.
    EXPECT_EQ(wevtest::runCommand("cd " + dir + " && " + WEV_SPLITSETUP_PROGRAM + " -I nosuch 2>&1", &out), 1) << out;
    wevtest::removeTree(dir);
  });
}

}  // namespace
