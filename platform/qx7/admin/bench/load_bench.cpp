/*
 * load_bench.cpp - the load utility against PostgreSQL's own COPY FROM of
 * the same rows, on the shared private cluster: 100,000 plain rows, and
 * 5,000 rows with a 4 KiB LOB each (LOB files for the load utility, hex
 * inline for COPY). Both sides empty the table first and read their input
 * file from disk.
 */
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "platform/qx7/admin/src/load.h"
#include "platform/qx7/tests/qx7_test_env.h"
#include "tests/support/slapd_peer.h"

namespace {

constexpr int kPlainRows = 100000;
constexpr int kLobRows = 5000;
constexpr size_t kLobSize = 4096;

struct World {
  std::unique_ptr<qx7test::TestDatabase> db;
  PGconn* pg = nullptr;
  std::string dir;
  World() {
    db = std::make_unique<qx7test::TestDatabase>("loadbench");
    db->psql("CREATE TABLE plain (eid integer NOT NULL PRIMARY KEY, dn varchar(200), ts timestamp);"
             "CREATE TABLE lobs (eid integer NOT NULL PRIMARY KEY, dn varchar(200), data bytea)");
    const auto& f = db->cluster();
    std::string conninfo = "host=" + f.socketDir + " port=" + std::to_string(f.port) + " dbname=" + db->dbname() +
                           " user=" + f.superuser;
    pg = PQconnectdb(conninfo.c_str());
    if (PQstatus(pg) != CONNECTION_OK) {
      fprintf(stderr, "bench: %s\n", PQerrorMessage(pg));
      abort();
    }
    dir = wevtest::makeTempDir("qx7loadbench");
    std::string del, csv;
    for (int i = 1; i <= kPlainRows; ++i) {
      std::string dn = "cn=user" + std::to_string(i) + ",ou=people,o=acme";
      del += std::to_string(i) + ",|" + dn + "|,2026-12-21-14.30.00.000000\n";
      csv += std::to_string(i) + ",|" + dn + "|,2026-12-21 14:30:00.000000\n";
    }
    std::ofstream(dir + "/plain.del") << del;
    std::ofstream(dir + "/plain.csv") << csv;
    del.clear();
    csv.clear();
    static const char hex[] = "0123456789abcdef";
    for (int i = 1; i <= kLobRows; ++i) {
      std::string lob(kLobSize, '\0');
      for (size_t k = 0; k < lob.size(); ++k) lob[k] = static_cast<char>((i * 31 + k * 7) & 0xff);
      std::ofstream(dir + "/" + std::to_string(i) + ".lob", std::ios::binary) << lob;
      std::string h;
      for (unsigned char b : lob) h += hex[b >> 4], h += hex[b & 15];
      del += std::to_string(i) + ",|cn=user" + std::to_string(i) + "|," + std::to_string(i) + ".lob\n";
      csv += std::to_string(i) + ",|cn=user" + std::to_string(i) + "|,\\x" + h + "\n";
    }
    std::ofstream(dir + "/lobs.del") << del;
    std::ofstream(dir + "/lobs.csv") << csv;
  }
  ~World() {
    PQfinish(pg);
    wevtest::removeTree(dir);
  }
};

World& world() {
  static World* w = new World;
  return *w;
}

void exec(PGconn* c, const char* sql) {
  PGresult* r = PQexec(c, sql);
  if (PQresultStatus(r) != PGRES_COMMAND_OK) {
    fprintf(stderr, "bench: %s: %s\n", sql, PQresultErrorMessage(r));
    abort();
  }
  PQclear(r);
}

// COPY FROM STDIN of a CSV file, as a client copy does it.
void copyFile(PGconn* c, const std::string& table, const std::string& file) {
  exec(c, "BEGIN");
  exec(c, ("TRUNCATE " + table).c_str());
  PGresult* r = PQexec(c, ("COPY " + table + " FROM STDIN (FORMAT csv, QUOTE '|')").c_str());
  if (PQresultStatus(r) != PGRES_COPY_IN) abort();
  PQclear(r);
  int fd = open(file.c_str(), O_RDONLY);
  char buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) PQputCopyData(c, buf, static_cast<int>(n));
  close(fd);
  PQputCopyEnd(c, nullptr);
  while (PGresult* res = PQgetResult(c)) {
    if (PQresultStatus(res) != PGRES_COMMAND_OK) abort();
    PQclear(res);
  }
  exec(c, "COMMIT");
}

void loadFile(PGconn* c, const std::string& table, const std::string& file, bool lobs) {
  qx7adm::LoadCommand cmd;
  std::string err, out;
  const std::string& d = world().dir;
  std::string text = "load from " + file + " of del " + (lobs ? "lobs from " + d + " modified by lobsinfile" : "modified by") +
                     " chardel| savecount 100000 replace into " + table + " indexing mode incremental";
  if (!qx7adm::parseLoadCommand(text, d, cmd, err)) {
    fprintf(stderr, "bench: %s\n", err.c_str());
    abort();
  }
  if (qx7adm::runLoad(c, cmd, out) != 0) {
    fprintf(stderr, "bench: %s\n", out.c_str());
    abort();
  }
}

void BM_CopyFrom(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) copyFile(w.pg, "plain", w.dir + "/plain.csv");
  state.SetItemsProcessed(state.iterations() * kPlainRows);
}
void BM_LoadUtility(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) loadFile(w.pg, "plain", w.dir + "/plain.del", false);
  state.SetItemsProcessed(state.iterations() * kPlainRows);
}
void BM_CopyFromWithLobs(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) copyFile(w.pg, "lobs", w.dir + "/lobs.csv");
  state.SetItemsProcessed(state.iterations() * kLobRows);
}
void BM_LoadUtilityWithLobs(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) loadFile(w.pg, "lobs", w.dir + "/lobs.del", true);
  state.SetItemsProcessed(state.iterations() * kLobRows);
}

}  // namespace

BENCHMARK(BM_CopyFrom)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadUtility)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopyFromWithLobs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadUtilityWithLobs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
