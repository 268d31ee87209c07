// The schema back end's modify flow against back ends that record the
// schema hooks' calls: the phases in their order, who may modify, and that
// a refusal, an unwritable file or a failed commit leave the schema and
// its additions file as they were.
#include <gtest/gtest.h>
#include <glob.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/host/include/host_connection.h"
#include "platform/host/include/ldcf_api.h"
#include "platform/host/include/srv_globals.h"
#include "platform/host/include/srvutil.h"
#include "server/slapd/src/slapd_internal.h"
#include "platform/host/include/host_operation.h"

namespace {

const char kAt[] =
    "attributetypes=( 2.5.4.0 NAME 'objectClass' SYNTAX 1.3.6.1.4.1.1466.115.121.1.38 )\n"
    "attributetypes=( 2.5.4.3 NAME 'cn' EQUALITY caseIgnoreMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.15{256} )\n";
const char kOc[] = "objectclasses=( 2.5.6.0 NAME 'top' ABSTRACT MUST objectClass )\n";
const char kType[] = "( 1.3.6.1.4.1.99.40 NAME 'roomCode' SYNTAX 1.3.6.1.4.1.1466.115.121.1.15{16} )";
const char kClass[] = "( 1.3.6.1.4.1.99.41 NAME 'room' SUP top STRUCTURAL MUST ( cn $ roomCode ) )";

// One hook call as a back end saw it.
struct Call {
  std::string be;
  int change, phase;
  std::string oid;
  bool operator==(const Call& o) const { return be == o.be && change == o.change && phase == o.phase && oid == o.oid; }
};
std::ostream& operator<<(std::ostream& os, const Call& c) {
  return os << c.be << " " << c.change << "/" << c.phase << " " << c.oid;
}

std::vector<Call> g_calls;
// What the next calls answer: a function of the call, 0 by default.
std::function<int(const Call&)> g_answer;

int record(_Backend* be, int change, int phase, const char* oid) {
  Call c{be->be_type, change, phase, oid ? oid : ""};
  g_calls.push_back(c);
  return g_answer ? g_answer(c) : 0;
}
int objclassHook(_Backend* be, int change, int phase, void* e) {
  return record(be, change, phase, e ? static_cast<ldcf_objclass*>(e)->oc_oid : nullptr);
}
int attrtypeHook(_Backend* be, int change, int phase, void* e) {
  return record(be, change, phase, e ? static_cast<ldcf_attrtype*>(e)->at_oid : nullptr);
}

class LdcfModify : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ldcf-modify-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    std::ofstream(dir_ + "/V3.system.at") << kAt;
    std::ofstream(dir_ + "/V3.system.oc") << kOc;
    std::ofstream(dir_ + "/V3.modifiedschema") << "";
    ASSERT_EQ(ldcf_api_schema_init(), 0);
    for (const char* f : {"V3.system.at", "V3.system.oc", "V3.modifiedschema"})
      ASSERT_EQ(ldcf_api_schema_parse((dir_ + "/" + f).c_str()), 0) << f;
    ASSERT_EQ(ldcf_api_schema_complete(), 0);
    saved_ = g_backends;
    for (const char* type : {"rdbm", "other"}) {
      auto* be = static_cast<_Backend*>(calloc(1, sizeof(_Backend)));
      be->be_type = const_cast<char*>(type);
      be->be_schema_modify_objclass = objclassHook;
      be->be_schema_modify_attrtype = attrtypeHook;
      bes_.push_back(be);
    }
    bes_[0]->be_next = bes_[1];
    g_backends = bes_[0];
    suffix_[0] = const_cast<char*>("cn=schema");
    ldcf_.be_suffix = suffix_;
    ldcf_.be_type = const_cast<char*>("ldcf");
    g_calls.clear();
    g_answer = nullptr;
  }
  void TearDown() override {
    g_backends = saved_;
    for (_Backend* be : bes_) free(be);
    g_answer = nullptr;
    ldcf_api_schema_init();
    ASSERT_EQ(system(("rm -rf '" + dir_ + "'").c_str()), 0);
  }
  // ldcf_back_modify of one add of attributetypes and objectclasses each,
  // as a user of that type; its code.
  int modify(int userType = CONN_USER_PRIMARY_ADMIN, const char* target = "CN=SCHEMA") {
    std::string type = kType, cls = kClass;
    struct berval tv = {type.size(), type.data()}, cv = {cls.size(), cls.data()};
    struct berval* tvals[] = {&tv, nullptr};
    struct berval* cvals[] = {&cv, nullptr};
    LDAPMod classes{LDAP_MOD_ADD | LDAP_MOD_BVALUES, const_cast<char*>("objectclasses"), {}, nullptr};
    classes.mod_bvalues = cvals;
    LDAPMod types{LDAP_MOD_ADD | LDAP_MOD_BVALUES, const_cast<char*>("attributeTypes"), {}, &classes};
    types.mod_bvalues = tvals;
    Operation op;
    op.o_user_type = userType;
    slapi_pblock* pb = slapi_pblock_new();
    slapi_pblock_set(pb, SLAPI_BACKEND, &ldcf_);
    slapi_pblock_set(pb, SLAPI_OPERATION, &op);
    slapi_pblock_set(pb, SLAPI_TARGET_DN, const_cast<char*>(target));
    slapi_pblock_set(pb, SLAPI_MODIFY_MODS, &types);
    int rc = ldcf_back_modify(pb);
    slapi_pblock_destroy(pb);
    return rc;
  }
  std::string additions() {
    std::ifstream in(dir_ + "/V3.modifiedschema");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  bool known() { return ldcf_api_get_objclass_from_schema_g("room") != nullptr; }
  // Nothing of a modification left beside the file.
  size_t scratch() {
    glob_t g;
    size_t n = glob((dir_ + "/.schemamod-*").c_str(), 0, nullptr, &g) == 0 ? g.gl_pathc : 0;
    globfree(&g);
    return n;
  }

  std::string dir_;
  _Backend* saved_ = nullptr;
  std::vector<_Backend*> bes_;
  _Backend ldcf_{};
  char* suffix_[2] = {nullptr, nullptr};
};

const std::string kT = "1.3.6.1.4.1.99.40", kC = "1.3.6.1.4.1.99.41";

TEST_F(LdcfModify, PhasesInOrderAndTheOutcomeEverywhere) {
  const struct {
    const char* what;
    std::function<int(const Call&)> answer;
    int rc;
    std::vector<Call> calls;
  } cases[] = {
      {"every back end agrees", nullptr, 0,
       {{"rdbm", 1, 0, kT}, {"other", 1, 0, kT}, {"rdbm", 1, 0, kC}, {"other", 1, 0, kC},
        {"rdbm", 0, 1, ""}, {"other", 0, 1, ""}, {"rdbm", 0, 3, ""}, {"other", 0, 3, ""}}},
      {"the second refuses the class",
       [](const Call& c) { return c.be == "other" && c.oid == kC ? 65 : 0; }, 65,
       {{"rdbm", 1, 0, kT}, {"other", 1, 0, kT}, {"rdbm", 1, 0, kC}, {"other", 1, 0, kC},
        {"rdbm", 0, 2, ""}, {"other", 0, 2, ""}, {"rdbm", 0, 3, ""}, {"other", 0, 3, ""}}},
      {"the first refuses the type", [](const Call& c) { return c.phase == 0 && c.be == "rdbm" ? 80 : 0; }, 80,
       {{"rdbm", 1, 0, kT}, {"rdbm", 0, 2, ""}, {"other", 0, 2, ""}, {"rdbm", 0, 3, ""}, {"other", 0, 3, ""}}},
      {"a commit fails", [](const Call& c) { return c.phase == 1 && c.be == "rdbm" ? 1 : 0; }, 1,
       {{"rdbm", 1, 0, kT}, {"other", 1, 0, kT}, {"rdbm", 1, 0, kC}, {"other", 1, 0, kC},
        {"rdbm", 0, 1, ""}, {"other", 0, 1, ""}, {"rdbm", 0, 3, ""}, {"other", 0, 3, ""}}},
      // The file cannot be written (its scratch directory is gone): the
      // back ends roll back, none commits.
      {"the schema file cannot be written",
       [this](const Call& c) {
         if (c.phase == 0 && c.oid == kC && c.be == "other")
           EXPECT_EQ(system(("rm -rf '" + dir_ + "'/.schemamod-*").c_str()), 0);
         return 0;
       },
       80,
       {{"rdbm", 1, 0, kT}, {"other", 1, 0, kT}, {"rdbm", 1, 0, kC}, {"other", 1, 0, kC},
        {"rdbm", 0, 2, ""}, {"other", 0, 2, ""}, {"rdbm", 0, 3, ""}, {"other", 0, 3, ""}}},
  };
  const std::string before = additions();
  for (const auto& c : cases) {
    g_calls.clear();
    g_answer = c.answer;
    EXPECT_EQ(modify(), c.rc) << c.what;
    EXPECT_EQ(g_calls, c.calls) << c.what;
    EXPECT_EQ(scratch(), 0u) << c.what;
    EXPECT_EQ(ldcf_api_proposed_schema_open(), 0) << c.what;
    if (c.rc == 0) {
      EXPECT_TRUE(known()) << c.what;
      EXPECT_NE(additions().find("'roomCode'"), std::string::npos) << c.what;
      // The rest run against the schema without the change again.
      ASSERT_EQ(ldcf_api_schema_init(), 0);
      std::ofstream(dir_ + "/V3.modifiedschema") << before;
      for (const char* f : {"V3.system.at", "V3.system.oc", "V3.modifiedschema"})
        ASSERT_EQ(ldcf_api_schema_parse((dir_ + "/" + f).c_str()), 0) << f;
    } else {
      EXPECT_FALSE(known()) << c.what;
      EXPECT_EQ(additions(), before) << c.what;
    }
  }
}

TEST_F(LdcfModify, OnlyTheAdministratorAtTheSchemaEntry) {
  const struct {
    const char* what;
    int userType;
    const char* target;
    int safeMode;
    int rc;
  } cases[] = {
      {"anonymous", CONN_USER_NEW, "CN=SCHEMA", 0, 50},
      {"an administration group member", CONN_USER_ADMIN_GROUP, "CN=SCHEMA", 0, 50},
      {"another entry", CONN_USER_PRIMARY_ADMIN, "CN=OTHER,CN=SCHEMA", 0, 32},
      {"configuration-only mode", CONN_USER_PRIMARY_ADMIN, "CN=SCHEMA", 1, 53},
  };
  const int safe = g_safe_mode;
  for (const auto& c : cases) {
    g_safe_mode = c.safeMode;
    EXPECT_EQ(modify(c.userType, c.target), c.rc) << c.what;
    EXPECT_TRUE(g_calls.empty()) << c.what;
    EXPECT_FALSE(known()) << c.what;
  }
  g_safe_mode = safe;
  EXPECT_EQ(modify(), 0);
  EXPECT_TRUE(known());
}

}  // namespace
