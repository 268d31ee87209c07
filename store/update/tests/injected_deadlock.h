// A deadlock the database reports on demand: a trigger on one table raises
// SQLSTATE 40P01 for the first `fails` rows written to it. The count lives
// in a sequence, which a rollback does not undo, so it also tells how many
// writes were tried. The trigger stays once made and a plan row switches it
// on: dropping it would wait for the store's open read transactions.
#ifndef STORE_UPDATE_TESTS_INJECTED_DEADLOCK_H
#define STORE_UPDATE_TESTS_INJECTED_DEADLOCK_H

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <string>

#include "tests/support/store_fixture.h"

namespace updatetest {

class InjectedDeadlock {
 public:
  // table as the store names it; event: "INSERT", "UPDATE" or "DELETE".
  InjectedDeadlock(const wevtest::StoreDatabase& db, const std::string& table, const std::string& event, int fails)
      : db_(db) {
    std::string trigger = "injected_deadlock_" + event;
    for (char& ch : trigger) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    const std::string ddl =
        "CREATE TABLE IF NOT EXISTS injected_deadlock_plan (tbl text, fails int);"
        "CREATE SEQUENCE IF NOT EXISTS injected_deadlock_tries;"
        "CREATE OR REPLACE FUNCTION injected_deadlock() RETURNS trigger LANGUAGE plpgsql AS $f$ "
        "DECLARE f int; BEGIN "
        "SELECT fails INTO f FROM injected_deadlock_plan WHERE tbl = TG_TABLE_NAME; "
        "IF f IS NOT NULL AND nextval('injected_deadlock_tries') <= f THEN "
        "RAISE EXCEPTION 'injected deadlock' USING ERRCODE = '40P01'; END IF; "
        "IF TG_OP = 'DELETE' THEN RETURN OLD; END IF; RETURN NEW; END $f$;"
        "DO $d$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_trigger WHERE tgname = '" +
        trigger + "' AND tgrelid = '" + table + "'::regclass) THEN CREATE TRIGGER " + trigger + " BEFORE " + event +
        " ON " + table +
        " FOR EACH ROW EXECUTE FUNCTION injected_deadlock(); END IF; END $d$;"
        "DELETE FROM injected_deadlock_plan;"
        "ALTER SEQUENCE injected_deadlock_tries RESTART;"
        "INSERT INTO injected_deadlock_plan SELECT relname, " +
        std::to_string(fails) + " FROM pg_class WHERE oid = '" + table + "'::regclass;";
    EXPECT_TRUE(db_.psql(ddl)) << ddl;
  }
  ~InjectedDeadlock() { EXPECT_TRUE(db_.psql("DELETE FROM injected_deadlock_plan")); }
  InjectedDeadlock(const InjectedDeadlock&) = delete;
  InjectedDeadlock& operator=(const InjectedDeadlock&) = delete;

  // How many rows the trigger has counted (refused ones included).
  int tries() const {
    auto r = db_.rows("SELECT CASE WHEN is_called THEN last_value ELSE 0 END FROM injected_deadlock_tries");
    return r.empty() || r[0].empty() ? -1 : std::atoi(r[0][0].c_str());
  }

 private:
  const wevtest::StoreDatabase& db_;
};

}  // namespace updatetest

#endif
