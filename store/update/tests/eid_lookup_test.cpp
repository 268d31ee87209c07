// The parent and the DN of an entry identifier, on the real database.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/host/include/srvutil.h"
#include "store/search/tests/dn_env.h"
#include "store/update/include/eid_lookup.h"

namespace {

class EidLookup : public dntest::StoreEnv {
 protected:
  EidLookup() {
    addEntry(1, -1, "O=X");
    addEntry(2, 1, "CN=A,O=X");
  }
};

TEST_F(EidLookup, ParentOfAnEntry) {
  _RDBMRequest r = request(0);
  const struct {
    long eid;
    int rc;
    long peid;
  } cases[] = {{2, 0, 1}, {1, 0, -1}, {99, 32, 77}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.eid);
    long peid = 77;
    EXPECT_EQ(rdbm_eid_get_peid(&r, c.eid, &peid), c.rc);
    EXPECT_EQ(peid, c.peid);
  }
}

TEST_F(EidLookup, DnOfAnEntry) {
  _RDBMRequest r = request(0);
  char* dn = nullptr;
  ASSERT_EQ(rdbm_eid2dn(&r, 2, &dn), 0);
  char* want = slapi_dn_normalize_v3("cn=a,o=x");
  ASSERT_NE(dn, nullptr);
  EXPECT_STREQ(dn, want);
  free(want);
  free(dn);
  EXPECT_EQ(rdbm_eid2dn(&r, 99, &dn), 32);
  EXPECT_EQ(dn, nullptr);
}

// The default ACL and owner sources are no entry: "default", without a
// request to look anything up with.
TEST(EidLookupDefaults, DefaultSources) {
  for (long eid : {-1L, -2L}) {
    char* dn = reinterpret_cast<char*>(1);
    ASSERT_EQ(rdbm_eid2dn(nullptr, eid, &dn), 0);
    ASSERT_NE(dn, nullptr);
    EXPECT_STREQ(dn, "default");
    free(dn);
  }
}

}  // namespace
