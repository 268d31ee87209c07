// A stopped database instance is started by the instance's own start
// program when a connection finds it down (08001), and the connection is
// then made: on a real instance of the database stand-in, in the sandbox.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/qx7/admin/include/qx7adm.h"
#include "platform/qx7/admin/tests/admin_env.h"
#include "store/core/include/pool.h"
#include "store/core/tests/core_env.h"

namespace {

TEST(StoppedInstance, StartedByTheInstancesProgram) {
  qx7admtest::sandbox().run([] {
    qx7admtest::makeInstance("ldapdb2", "Secret12");
    qx7admtest::StopAtEnd stop;
    struct sqlca ca;
    qxleave(&ca);
    ASSERT_EQ(qxmgroff(nullptr, &ca), 0) << std::string(ca.sqlerrmc, ca.sqlerrml);

    storetest::Logs logs;
    storetest::Backend be(BE_CALLER_BULKLOAD);
    rdbminfo* ri = be.ri();
    snprintf(ri->dbname, RDBM_NAME_LEN + 1, "DIRDB");
    snprintf(ri->dbuserid, sizeof ri->dbuserid, "ldapdb2");
    snprintf(ri->dbuserpw, sizeof ri->dbuserpw, "Secret12");
    ri->dbinstance = strdup("ldapdb2");
    ASSERT_TRUE(dbx_ok(DBXAllocEnv(&ri->henv)));
    ri->connections = static_cast<connection_entry*>(calloc(1, sizeof(connection_entry)));
    ri->nconnections = 1;
    ri->connected = 1;
    EXPECT_EQ(establish_connection_entry(&ri->connections[0], ri, be.be()), 0);
    EXPECT_NE(logs.debug().find("Run \"qx7start\" and try to reconnect again!"), std::string::npos);
    SQLHSTMT st = 0;
    ASSERT_TRUE(dbx_ok(DBXAllocStmt(ri->connections[0].hdbc, &st)));
    EXPECT_TRUE(dbx_ok(DBXExecDirect(st, (SQLCHAR*)"SELECT 1 FROM SYSORV.SYSTABLES FETCH FIRST 1 ROWS ONLY", SQL_NTS)));
    DBXFreeStmt(st, SQL_DROP);
  });
}

}  // namespace
