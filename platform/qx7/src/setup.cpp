/*
 * setup.cpp - what every database gets once: the schema qx7sys with the
 * records of buffer pools and table spaces, SOUNDEX, and the catalog views
 * the callers query (SYSORV.*, SYSCAT.*, SYSSTAT.*) over PostgreSQL's own
 * catalog, answering names upper case as the vendor's catalog does.
 *
 * The set-up runs on first connection, in one transaction under an
 * advisory lock, so concurrent first connections make it once. Index names
 * lose the suffix the translator gives them (see indexName()).
 */
#include <cstdlib>

#include "platform/qx7/src/internal.h"

namespace qx7 {

namespace {

// Finds the marker table by its name in the catalog instead of reading from it. A database without
// the marker then gives zero rows rather than an error, and that matters for the second check,
// which runs inside a transaction that an error would abort. The names are qualified with
// pg_catalog, so the search_path does not affect the lookup. The name here must match the table
// made by the last statement of kSetup. A database that already has the marker skips the script,
// so later changes to the script do not reach it while the name stays the same.
const char kCheck[] =
    "SELECT 1 FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
    "WHERE n.nspname = 'qx7sys' AND c.relname = 'setup_v1'";

// The order matters: functions come before the views that call them, views before the views built
// on them, and GRANT ON ALL TABLES after both because it covers just what exists by then. Table
// space ids start at 3, from coalesce(max, 2) + 1, and the table lock keeps two callers from
// taking the same number. Worked values: varchar(20) has type modifier 24, so typelength gives 20;
// numeric(10,2) has 655366, so (655362 >> 16) gives 10; an index stored as abc$i is listed as ABC.
// The raw string lets the $$ bodies and the backslash in '\$i$' reach the server unchanged.
const char kSetup[] = R"SQL(
CREATE SCHEMA IF NOT EXISTS qx7sys;
CREATE SCHEMA IF NOT EXISTS sysorv;
CREATE SCHEMA IF NOT EXISTS syscat;
CREATE SCHEMA IF NOT EXISTS sysstat;
CREATE EXTENSION IF NOT EXISTS fuzzystrmatch SCHEMA qx7sys;
CREATE DOMAIN qx7sys.blob AS bytea;
CREATE DOMAIN qx7sys.clob AS text;

CREATE TABLE IF NOT EXISTS qx7sys.bufferpools (
  bpname text PRIMARY KEY, bufferpoolid serial, npages integer NOT NULL, pagesize integer NOT NULL);
INSERT INTO qx7sys.bufferpools (bpname, npages, pagesize) VALUES ('ORVDEFAULTBP', 1000, 4096)
  ON CONFLICT DO NOTHING;
CREATE TABLE IF NOT EXISTS qx7sys.tablespaces (
  tbspace text PRIMARY KEY, tbspaceid integer NOT NULL UNIQUE, pagesize integer NOT NULL,
  managed text NOT NULL, containers text NOT NULL, bpname text NOT NULL);

CREATE OR REPLACE FUNCTION qx7sys.create_bufferpool(p_name text, p_npages integer, p_pagesize integer)
RETURNS integer LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog AS $$
BEGIN
  INSERT INTO qx7sys.bufferpools (bpname, npages, pagesize) VALUES (p_name, p_npages, p_pagesize);
  RETURN 0;
EXCEPTION WHEN unique_violation THEN
  RAISE EXCEPTION 'buffer pool % already exists', p_name USING ERRCODE = '42710';
END $$;

CREATE OR REPLACE FUNCTION qx7sys.alter_bufferpool(p_name text, p_npages integer)
RETURNS integer LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog AS $$
BEGIN
  UPDATE qx7sys.bufferpools SET npages = CASE WHEN p_npages < 0 THEN npages ELSE p_npages END
   WHERE bpname = p_name;
  IF NOT FOUND THEN
    RAISE EXCEPTION 'buffer pool % does not exist', p_name USING ERRCODE = '42704';
  END IF;
  RETURN 0;
END $$;

CREATE OR REPLACE FUNCTION qx7sys.drop_bufferpool(p_name text)
RETURNS integer LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog AS $$
BEGIN
  DELETE FROM qx7sys.bufferpools WHERE bpname = p_name;
  IF NOT FOUND THEN
    RAISE EXCEPTION 'buffer pool % does not exist', p_name USING ERRCODE = '42704';
  END IF;
  RETURN 0;
END $$;

CREATE OR REPLACE FUNCTION qx7sys.create_tablespace(p_name text, p_pagesize integer, p_managed text,
                                                    p_containers text, p_bpname text)
RETURNS integer LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog AS $$
BEGIN
  PERFORM 1 FROM qx7sys.bufferpools WHERE bpname = p_bpname;
  IF NOT FOUND THEN
    RAISE EXCEPTION 'buffer pool % does not exist', p_bpname USING ERRCODE = '42704';
  END IF;
  LOCK TABLE qx7sys.tablespaces IN EXCLUSIVE MODE;
  INSERT INTO qx7sys.tablespaces (tbspace, tbspaceid, pagesize, managed, containers, bpname)
  VALUES (p_name, (SELECT coalesce(max(tbspaceid), 2) + 1 FROM qx7sys.tablespaces), p_pagesize, p_managed,
          p_containers, p_bpname);
  RETURN 0;
EXCEPTION WHEN unique_violation THEN
  RAISE EXCEPTION 'table space % already exists', p_name USING ERRCODE = '42710';
END $$;

CREATE OR REPLACE FUNCTION qx7sys.drop_tablespace(p_name text)
RETURNS integer LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog AS $$
BEGIN
  DELETE FROM qx7sys.tablespaces WHERE tbspace = p_name;
  IF NOT FOUND THEN
    RAISE EXCEPTION 'table space % does not exist', p_name USING ERRCODE = '42704';
  END IF;
  RETURN 0;
END $$;

-- "+COL1+COL2" ('-' for a descending key), as the vendor lists index keys.
CREATE OR REPLACE FUNCTION qx7sys.colnames(ix oid) RETURNS text LANGUAGE sql STABLE AS $$
  SELECT string_agg(CASE WHEN (i.indoption[k.n] & 1) = 1 THEN '-' ELSE '+' END || upper(a.attname), ''
                    ORDER BY k.n)
    FROM pg_catalog.pg_index i
    CROSS JOIN LATERAL generate_series(0, i.indnkeyatts - 1) AS k(n)
    JOIN pg_catalog.pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = i.indkey[k.n]
   WHERE i.indexrelid = ix
$$;

CREATE OR REPLACE FUNCTION qx7sys.typename(t oid) RETURNS text LANGUAGE sql STABLE AS $$
  SELECT CASE WHEN t = 'qx7sys.blob'::regtype THEN 'BLOB' WHEN t = 'qx7sys.clob'::regtype THEN 'CLOB'
              ELSE CASE t WHEN 23 THEN 'INTEGER' WHEN 21 THEN 'SMALLINT' WHEN 20 THEN 'BIGINT'
                WHEN 1043 THEN 'VARCHAR' WHEN 1042 THEN 'CHARACTER' WHEN 25 THEN 'LONG VARCHAR'
                WHEN 17 THEN 'BLOB' WHEN 1114 THEN 'TIMESTAMP' WHEN 1082 THEN 'DATE' WHEN 1083 THEN 'TIME'
                WHEN 701 THEN 'DOUBLE' WHEN 700 THEN 'REAL' WHEN 1700 THEN 'DECIMAL'
                ELSE upper(pg_catalog.format_type(t, NULL)) END END
$$;

CREATE OR REPLACE FUNCTION qx7sys.typelength(t oid, m integer) RETURNS integer LANGUAGE sql STABLE AS $$
  SELECT CASE WHEN t = 'qx7sys.blob'::regtype OR t = 'qx7sys.clob'::regtype THEN 1073741824
              WHEN t IN (1043, 1042) AND m >= 4 THEN m - 4
              WHEN t = 23 THEN 4 WHEN t = 21 THEN 2 WHEN t = 20 THEN 8 WHEN t = 25 THEN 32700
              WHEN t = 17 THEN 1073741824 WHEN t = 1114 THEN 10 WHEN t = 701 THEN 8
              WHEN t = 1700 AND m >= 4 THEN ((m - 4) >> 16) & 65535
              ELSE 0 END
$$;

CREATE OR REPLACE FUNCTION qx7sys.tbspaceid() RETURNS integer LANGUAGE sql STABLE SECURITY DEFINER
SET search_path = pg_catalog AS $$
  SELECT coalesce(max(tbspaceid), 2) FROM qx7sys.tablespaces
$$;

CREATE OR REPLACE VIEW qx7sys.user_relations AS
  SELECT c.oid, c.relname, c.relkind, c.relowner, c.reltuples, c.relpages, n.nspname
    FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace
   WHERE n.nspname NOT IN ('pg_catalog', 'information_schema', 'pg_toast')
     AND n.nspname NOT LIKE 'pg_temp%' AND n.nspname NOT LIKE 'pg_toast_temp%';

CREATE OR REPLACE VIEW sysorv.systables AS
  SELECT upper(r.relname)::varchar(128) AS name, upper(r.nspname)::varchar(128) AS creator,
         (CASE WHEN r.relkind IN ('v', 'm') THEN 'V' ELSE 'T' END)::char(1) AS type,
         (SELECT count(*) FROM pg_catalog.pg_attribute a
           WHERE a.attrelid = r.oid AND a.attnum > 0 AND NOT a.attisdropped)::smallint AS colcount,
         r.reltuples::bigint AS card
    FROM qx7sys.user_relations r WHERE r.relkind IN ('r', 'p', 'v', 'm', 'f');

CREATE OR REPLACE VIEW sysorv.syscolumns AS
  SELECT upper(a.attname)::varchar(128) AS name, upper(r.relname)::varchar(128) AS tbname,
         upper(r.nspname)::varchar(128) AS tbcreator, (a.attnum - 1)::smallint AS colno,
         qx7sys.typename(a.atttypid)::varchar(18) AS coltype,
         qx7sys.typelength(a.atttypid, a.atttypmod) AS length,
         (CASE WHEN a.attnotnull THEN 'N' ELSE 'Y' END)::char(1) AS nulls
    FROM pg_catalog.pg_attribute a JOIN qx7sys.user_relations r ON r.oid = a.attrelid
   WHERE a.attnum > 0 AND NOT a.attisdropped AND r.relkind IN ('r', 'p', 'v', 'm', 'f');

CREATE OR REPLACE VIEW sysorv.sysindexes AS
  SELECT upper(regexp_replace(ic.relname, '\$i$', ''))::varchar(128) AS name,
         upper(r.nspname)::varchar(128) AS creator, upper(r.relname)::varchar(128) AS tbname,
         upper(r.nspname)::varchar(128) AS tbcreator, qx7sys.colnames(i.indexrelid)::varchar(640) AS colnames,
         i.indnkeyatts::smallint AS colcount,
         (CASE WHEN i.indisprimary THEN 'P' WHEN i.indisunique THEN 'U' ELSE 'D' END)::char(1) AS uniquerule
    FROM pg_catalog.pg_index i JOIN pg_catalog.pg_class ic ON ic.oid = i.indexrelid
    JOIN qx7sys.user_relations r ON r.oid = i.indrelid;

CREATE OR REPLACE VIEW sysorv.sysconstdep AS
  SELECT upper(co.conname)::varchar(128) AS dconstname, upper(r.relname)::varchar(128) AS dtbname,
         upper(r.nspname)::varchar(128) AS dtbcreator, 'I'::char(1) AS btype,
         upper(regexp_replace(ic.relname, '\$i$', ''))::varchar(128) AS bname,
         upper(r.nspname)::varchar(128) AS bcreator
    FROM pg_catalog.pg_constraint co JOIN qx7sys.user_relations r ON r.oid = co.conrelid
    JOIN pg_catalog.pg_class ic ON ic.oid = co.conindid
   WHERE co.contype IN ('u', 'p');

CREATE OR REPLACE VIEW syscat.tables AS
  SELECT upper(r.nspname)::varchar(128) AS tabschema, upper(r.relname)::varchar(128) AS tabname,
         upper(pg_catalog.pg_get_userbyid(r.relowner))::varchar(128) AS definer,
         upper(pg_catalog.pg_get_userbyid(r.relowner))::varchar(128) AS owner,
         (CASE WHEN r.relkind IN ('v', 'm') THEN 'V' ELSE 'T' END)::char(1) AS type,
         (CASE WHEN r.relkind IN ('v', 'm') THEN -1 ELSE qx7sys.tbspaceid() END)::smallint AS tbspaceid,
         r.reltuples::bigint AS card, r.relpages::bigint AS npages,
         (SELECT count(*) FROM pg_catalog.pg_attribute a
           WHERE a.attrelid = r.oid AND a.attnum > 0 AND NOT a.attisdropped)::smallint AS colcount
    FROM qx7sys.user_relations r WHERE r.relkind IN ('r', 'p', 'v', 'm', 'f');

CREATE OR REPLACE VIEW syscat.columns AS
  SELECT tbcreator AS tabschema, tbname AS tabname, name AS colname, colno, coltype AS typename, length, nulls
    FROM sysorv.syscolumns;

CREATE OR REPLACE VIEW syscat.indexes AS
  SELECT upper(r.nspname)::varchar(128) AS indschema,
         upper(regexp_replace(ic.relname, '\$i$', ''))::varchar(128) AS indname,
         upper(pg_catalog.pg_get_userbyid(ic.relowner))::varchar(128) AS definer,
         upper(r.nspname)::varchar(128) AS tabschema, upper(r.relname)::varchar(128) AS tabname,
         qx7sys.colnames(i.indexrelid)::varchar(640) AS colnames,
         (CASE WHEN i.indisprimary THEN 'P' WHEN i.indisunique THEN 'U' ELSE 'D' END)::char(1) AS uniquerule,
         i.indnkeyatts::smallint AS colcount
    FROM pg_catalog.pg_index i JOIN pg_catalog.pg_class ic ON ic.oid = i.indexrelid
    JOIN qx7sys.user_relations r ON r.oid = i.indrelid;

-- Statistics the vendor lets callers write; PostgreSQL keeps its own, so
-- a write is accepted and changes nothing.
CREATE OR REPLACE VIEW sysstat.tables AS
  SELECT upper(r.nspname)::varchar(128) AS tabschema, upper(r.relname)::varchar(128) AS tabname,
         r.reltuples::bigint AS card, r.relpages::bigint AS npages, r.relpages::bigint AS fpages,
         0::bigint AS overflow
    FROM qx7sys.user_relations r WHERE r.relkind IN ('r', 'p');

CREATE OR REPLACE VIEW sysstat.columns AS
  SELECT tbcreator AS tabschema, tbname AS tabname, name AS colname, (-1)::bigint AS colcard,
         ''::varchar(254) AS high2key, ''::varchar(254) AS low2key
    FROM sysorv.syscolumns;

CREATE OR REPLACE FUNCTION qx7sys.stat_write() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  RETURN NEW;
END $$;
DROP TRIGGER IF EXISTS stat_write ON sysstat.tables;
CREATE TRIGGER stat_write INSTEAD OF UPDATE ON sysstat.tables FOR EACH ROW EXECUTE FUNCTION qx7sys.stat_write();
DROP TRIGGER IF EXISTS stat_write ON sysstat.columns;
CREATE TRIGGER stat_write INSTEAD OF UPDATE ON sysstat.columns FOR EACH ROW EXECUTE FUNCTION qx7sys.stat_write();

GRANT USAGE ON SCHEMA qx7sys, sysorv, syscat, sysstat TO PUBLIC;
GRANT SELECT ON ALL TABLES IN SCHEMA qx7sys, sysorv, syscat, sysstat TO PUBLIC;
GRANT UPDATE ON sysstat.tables, sysstat.columns TO PUBLIC;
CREATE TABLE qx7sys.setup_v1 (done integer);
)SQL";

// The filter on typtype 'd' keeps the domains alone; without it the row types and array types that
// PostgreSQL makes for the tables and views of the schema would come back too.
const char kDomains[] =
    "SELECT t.oid, t.typbasetype FROM pg_catalog.pg_type t JOIN pg_catalog.pg_namespace n "
    "ON n.oid = t.typnamespace WHERE n.nspname = 'qx7sys' AND t.typtype = 'd'";

}  // namespace

// Fills out with pairs of domain oid and base type oid, for example the oid of qx7sys.blob with 17
// (bytea) and that of qx7sys.clob with 25 (text). The server assigns the domain oids when the
// set-up creates them, so they differ between databases and have to be read per connection. Before
// ensureDatabaseSetup() has succeeded on a new database there are no domains to find and the list
// stays empty.
void loadDomains(PGconn* pg, std::vector<std::pair<Oid, Oid>>& out) {
  // Cleared before the query, so a failure leaves an empty list and not the pairs of an earlier
  // call.
  out.clear();
  PgResult r(PQexec(pg, kDomains));
  if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) return;
  // PQexec returns values as text, so each oid is parsed from decimal digits. strtoul fits because
  // an Oid is an unsigned 32-bit number and may exceed the range of a signed int.
  for (int i = 0; i < PQntuples(r.get()); ++i)
    out.emplace_back(static_cast<Oid>(strtoul(PQgetvalue(r.get(), i, 0), nullptr, 10)),
                     static_cast<Oid>(strtoul(PQgetvalue(r.get(), i, 1), nullptr, 10)));
}

// Checks for the marker twice, once without the lock and once holding it. Say A and B both connect
// to a new database and both miss the marker: A gets the lock, runs the script and commits; B
// wakes, finds the marker on the second check and returns true without running anything. Call it
// with no transaction open on pg, since the COMMIT or ROLLBACK here would end the caller's
// transaction as well.
bool ensureDatabaseSetup(PGconn* pg, std::string& error) {
  {
    PgResult r(PQexec(pg, kCheck));
    // The usual path: once the database is set up, a connection pays for one catalog query and
    // takes no lock. A check that fails outright is treated like a missing marker, and a broken
    // connection then shows at the BEGIN below, where error is filled in.
    if (PQresultStatus(r.get()) == PGRES_TUPLES_OK && PQntuples(r.get()) > 0) return true;
  }
  // The lock belongs to the transaction, so COMMIT, ROLLBACK or a lost connection releases it and
  // no unlock call is needed. Advisory locks are local to one database, which matches a set-up
  // done per database. Other code using the same key in that database would wait here too.
  PgResult b(PQexec(pg, "BEGIN; SELECT pg_catalog.pg_advisory_xact_lock(7707001)"));
  // PQexec returns the result of the last statement in the string, here the SELECT, so success is
  // PGRES_TUPLES_OK and not the PGRES_COMMAND_OK of a bare BEGIN.
  if (PQresultStatus(b.get()) != PGRES_TUPLES_OK) {
    // Copied before the ROLLBACK, because the next PQexec on the connection replaces the message
    // that PQerrorMessage returns.
    error = PQerrorMessage(pg);
    // If BEGIN worked and the lock did not, the connection is left in an aborted transaction that
    // refuses further statements until it is rolled back.
    PgResult rb(PQexec(pg, "ROLLBACK"));
    return false;
  }
  // Sent as a separate statement after the lock is granted. Under PostgreSQL's default READ
  // COMMITTED level it gets a new snapshot and so sees a marker committed while this connection
  // was waiting.
  PgResult again(PQexec(pg, kCheck));
  if (PQresultStatus(again.get()) == PGRES_TUPLES_OK && PQntuples(again.get()) > 0) {
    // Nothing was changed in this transaction; the COMMIT ends it and lets the next waiting
    // connection go on.
    PgResult c(PQexec(pg, "COMMIT"));
    return true;
  }
  // The whole script goes as one string, and the server stops at the first statement that fails.
  // CREATE DOMAIN has no IF NOT EXISTS form, so a second run would fail there; the marker checks
  // are what prevent one.
  PgResult s(PQexec(pg, kSetup));
  // After a full run the last result is that of CREATE TABLE, hence PGRES_COMMAND_OK. After a
  // failure it is the error result of the statement that stopped the script. A SELECT added at the
  // end of the script would change the status to expect here.
  if (PQresultStatus(s.get()) != PGRES_COMMAND_OK) {
    error = PQresultErrorMessage(s.get());
    // Undoes the schemas, functions and views made before the failing statement, so the marker is
    // absent and a later connection starts again from the beginning.
    PgResult rb(PQexec(pg, "ROLLBACK"));
    return false;
  }
  // The marker and the objects it stands for become visible to other connections together at this
  // point, and the lock is released.
  PgResult c(PQexec(pg, "COMMIT"));
  return PQresultStatus(c.get()) == PGRES_COMMAND_OK;
}

}  // namespace qx7
