/*
 * load.cpp - the load utility's run: phases, batches, consistency points,
 * restart and the messages file (see load.h).
 */
#include "platform/qx7/admin/src/load.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <sys/time.h>

#include "platform/qx7/admin/src/delreader.h"
#include "platform/qx7/admin/src/instance.h"
#include "platform/qx7/admin/src/loadconv.h"

namespace qx7adm {

namespace {

// A batch is sent when either limit is reached. The byte limit, 8 MiB of converted text, comes
// first once the lines average more than about 838 bytes (8388608 / 10000). kPiece is how much of
// a batch one PQputCopyData call hands over.
constexpr size_t kBatchRecords = 10000;
constexpr size_t kBatchBytes = 8u << 20;
constexpr size_t kPiece = 64u << 10;

// Local time to the microsecond, every part zero-padded. tm_year counts from 1900 and tm_mon from
// 0, so both are shifted before printing: a tm_mon of 2 prints as 03.
std::string stamp() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  struct tm tm;
  localtime_r(&tv.tv_sec, &tm);
  char buf[96];
  snprintf(buf, sizeof buf, "%04d-%02d-%02d-%02d.%02d.%02d.%06ld", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
           tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long>(tv.tv_usec));
  return buf;
}

// The messages file: one message a line, written at once; consistency
// point lines synced.
class Messages {
 public:
  // An empty path counts as success and leaves fd_ at -1, which turns every later put into a
  // no-op. An existing file is emptied, so it holds the messages of one run only; a symbolic link
  // as the last part of the path is refused.
  bool open(const std::string& path) {
    if (path.empty()) return true;
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    return fd_ >= 0;
  }
  ~Messages() {
    if (fd_ >= 0) close(fd_);
  }
  // A short write goes on from the first unwritten byte, and a write interrupted by a signal is
  // tried again. The lines are passed as they stand: the caller supplies each newline.
  void put(const std::string& lines, bool sync = false) {
    if (fd_ < 0) return;
    size_t off = 0;
    while (off < lines.size()) {
      ssize_t n = write(fd_, lines.data() + off, lines.size() - off);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      off += static_cast<size_t>(n);
    }
    // After this the consistency point lines survive a system crash, not just the end of the
    // process.
    if (sync) fdatasync(fd_);
  }

 private:
  int fd_ = -1;
};

// Borrows the connection and never closes it. err keeps the text of the latest failure and is not
// reset by a later success, so it means something only right after a call returned false.
struct Pg {
  PGconn* c;
  std::string err;
  // On success with keep set, the result passes to the caller, who must clear it. On failure it is
  // cleared here and *keep stays untouched, so callers can return at once without freeing
  // anything.
  bool run(const std::string& sql, const std::vector<std::string>& params = {}, PGresult** keep = nullptr) {
    PGresult* r = execParams(c, sql, params);
    ExecStatusType s = PQresultStatus(r);
    bool ok = s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
    if (!ok) {
      err = PQresultErrorMessage(r);
      while (!err.empty() && err.back() == '\n') err.pop_back();
    }
    if (keep && ok) *keep = r;
    else PQclear(r);
    return ok;
  }
  // One COPY of the lines; false with err when the server refuses them.
  bool copy(const std::string& head, const char* data, size_t len) {
    // Any status but PGRES_COPY_IN means that the server refused the COPY itself, a bad column
    // list for instance. The connection is then not in copy mode, and there is nothing to end or
    // drain.
    PGresult* r = PQexec(c, head.c_str());
    if (PQresultStatus(r) != PGRES_COPY_IN) {
      err = PQresultErrorMessage(r);
      PQclear(r);
      return false;
    }
    PQclear(r);
    bool sent = true;
    // Sends the lines in pieces of 65536 bytes: 150000 bytes go as 65536, 65536 and 18928. Piece
    // borders may fall inside a line, as COPY data is one byte stream.
    for (size_t off = 0; off < len && sent; off += kPiece)
      sent = PQputCopyData(c, data + off, static_cast<int>(std::min(kPiece, len - off))) == 1;
    // A non-null message makes the server fail the COPY, so a partly sent batch leaves no rows
    // behind.
    PQputCopyEnd(c, sent ? nullptr : "send failed");
    bool ok = true;
    // Results must be read until null before the connection takes another command. Errors in the
    // data show up here, not while sending.
    while (PGresult* res = PQgetResult(c)) {
      if (PQresultStatus(res) != PGRES_COMMAND_OK) {
        ok = false;
        err = PQresultErrorMessage(res);
        while (!err.empty() && err.back() == '\n') err.pop_back();
      }
      PQclear(res);
    }
    return ok && sent;
  }
};

// Converted COPY lines waiting to be sent. starts and records run in parallel, one entry a record,
// and all records share one field count because a COPY names a single column list.
struct Batch {
  std::string data;
  std::vector<size_t> starts;  // offset of each record's line
  std::vector<long> records;   // its input record number
  size_t fields = 0;
  // fields keeps its old value; it is compared only while starts is not empty and is set again
  // before each append.
  void clear() {
    data.clear();
    starts.clear();
    records.clear();
  }
};

// One input file of a load: size, modification time (ns) and name.
std::string inputLine(const std::string& name, const struct stat& st) {
  // A file of 120 bytes changed at second 900 plus 5 ns gives "120", "900.5" and its name,
  // separated by tabs. The nanoseconds are not zero-padded, so the text serves to test for
  // equality, not to order times.
  return std::to_string(st.st_size) + "\t" + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec) + "\t" + name + "\n";
}

// What differs between the recorded inputs and this run's ("" if nothing).
// A row of an earlier version (legacy) knows whole seconds only.
std::string changedInput(const std::string& recorded, const std::string& now, bool legacy) {
  // The newline that ends the last line does not produce an extra empty entry, so the list has one
  // entry a file.
  auto split = [](const std::string& s) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < s.size();) {
      size_t nl = s.find('\n', at);
      if (nl == std::string::npos) nl = s.size();
      lines.push_back(s.substr(at, nl - at));
      at = nl + 1;
    }
    return lines;
  };
  std::vector<std::string> a = split(recorded), b = split(now);
  auto name = [](const std::string& l) { return l.substr(l.rfind('\t') + 1); };
  // Size and whole seconds: the search for the dot starts at the first tab, so
  // "120<tab>900.5<tab>t.del" yields "120<tab>900".
  auto seconds = [](const std::string& l) {
    size_t t = l.find('\t');
    return l.substr(0, l.find('.', t));
  };
  // Files are compared by position, because record numbers run on from one file to the next: the
  // same files in another order would make a restart skip the wrong records. The first difference
  // found is the one reported.
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    if (i >= a.size()) return "\"" + name(b[i]) + "\" was not part of it";
    if (i >= b.size()) return "\"" + name(a[i]) + "\" is missing";
    if (name(a[i]) != name(b[i])) return "\"" + name(b[i]) + "\" in place of \"" + name(a[i]) + "\"";
    if (legacy ? seconds(a[i]) + "\t" + name(a[i]) != seconds(b[i]) + "\t" + name(b[i]) : a[i] != b[i])
      return "\"" + name(b[i]) + "\" has another size or time";
  }
  return "";
}

}  // namespace

// Returns 0 when all went in, 2 when the load finished with rejected records, and 4 when it
// failed, was refused or hit the warning count. The run is a chain of transactions: one prepares
// the progress table, one decides the start and records it, the load phase commits at each
// consistency point, and the build phase is one more. The progress row is what a later RESTART
// relies on. The connection must be idle on entry and stays the caller's.
int runLoad(PGconn* conn, const LoadCommand& cmd, std::string& out, LoadCounts* countsOut) {
  LoadCounts n;
  Messages msg;
  // Goes both to the messages file and to the returned text; lines written with msg.put alone
  // appear only in the file.
  auto say = [&](const std::string& line) {
    msg.put(line + "\n");
    out += line + "\n";
  };
  if (!msg.open(cmd.messages)) {
    out += "QXL0101E The messages file \"" + cmd.messages + "\" cannot be written.\n";
    return 4;
  }
  Pg pg{conn, {}};
  // Some failures come before any BEGIN, so the rollback depends on the transaction state. It
  // undoes work since the last commit only; a progress row already committed stays for a restart.
  // Callers pass pg.err by reference, so a rollback that itself fails would replace the text.
  auto fail = [&](const std::string& what) {
    if (PQtransactionStatus(conn) != PQTRANS_IDLE) pg.run("ROLLBACK");
    say("QXL0102E The load failed: " + what);
    if (countsOut) *countsOut = n;
    return 4;
  };

  std::string qualified, encoding;
  std::vector<LoadColumn> cols;
  if (!loadColumns(conn, cmd.schema, cmd.table, qualified, cols, pg.err)) return fail(pg.err);
  {
    PGresult* r = nullptr;
    if (!pg.run("SELECT pg_encoding_to_char(encoding), current_schema() FROM pg_database WHERE datname = "
                "current_database()", {}, &r))
      return fail(pg.err);
    encoding = PQgetvalue(r, 0, 0);
    PQclear(r);
  }
  // The schema part of the key (the table's own schema).
  std::string schemaKey = qualified.substr(0, qualified.find('.'));
  const std::string tableKey = cmd.table;
  LobDirs lobs;
  if (cmd.lobsInFile && !lobs.open(cmd.lobDirs, pg.err)) return fail(pg.err);
  Converter conv{&cols, cmd.lobsInFile ? &lobs : nullptr, encoding == "UTF8"};

  struct stat fst, first{};
  std::vector<int> fds;
  // Every input file as the progress row records it: a restart skips the
  // records committed from exactly these files.
  std::string inputs;
  long long inputBytes = 0;
  // All input files are opened before the table is touched, so an unreadable file fails the run
  // before a REPLACE has truncated anything. The descriptors opened here are the ones read later.
  for (const auto& f : cmd.files) {
    int fd = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || fstat(fd, &fst) != 0) {
      // The closer below does not exist yet, so this exit closes the earlier descriptors itself.
      // fd is open but not in the list when only fstat failed.
      for (int d : fds) close(d);
      if (fd >= 0) close(fd);
      return fail("the input file \"" + f + "\" cannot be read");
    }
    if (fds.empty()) first = fst;
    fds.push_back(fd);
    inputs += inputLine(f, fst);
    inputBytes += static_cast<long long>(fst.st_size);
  }
  // From here on every return closes the input files.
  struct FdCloser {
    std::vector<int>& fds;
    ~FdCloser() {
      for (int d : fds) close(d);
    }
  } closer{fds};

  // The progress row decides where this run starts. Loads of other tables
  // may run at once: the table of progress rows is made (or given its
  // newer column) by one of them at a time, and altered only when it
  // lacks the column (an ALTER would wait for every running load).
  if (!pg.run("BEGIN") || !pg.run("SELECT pg_advisory_xact_lock(7240531)")) return fail(pg.err);
  PGresult* have = nullptr;
  if (!pg.run("SELECT to_regclass('qx7sys.load_state') IS NOT NULL, EXISTS (SELECT 1 FROM pg_attribute WHERE "
              "attrelid = to_regclass('qx7sys.load_state') AND attname = 'inputs' AND NOT attisdropped)",
              {}, &have))
    return fail(pg.err);
  const bool haveState = PQgetvalue(have, 0, 0)[0] == 't';
  const bool haveInputs = PQgetvalue(have, 0, 1)[0] == 't';
  PQclear(have);
  if (!haveState && !pg.run("CREATE SCHEMA IF NOT EXISTS qx7sys")) return fail(pg.err);
  if (!haveState &&
      !pg.run("CREATE TABLE IF NOT EXISTS qx7sys.load_state (schemaname text, tabname text, file text, "
              "fsize bigint, mtime bigint, phase text, committed bigint, indexes text, inputs text, "
              "PRIMARY KEY (schemaname, tabname))"))
    return fail(pg.err);
  // Rows of earlier versions have no list of inputs.
  if (haveState && !haveInputs && !pg.run("ALTER TABLE qx7sys.load_state ADD COLUMN IF NOT EXISTS inputs text"))
    return fail(pg.err);
  if (!pg.run("COMMIT")) return fail(pg.err);
  // A second transaction takes in everything up to the next COMMIT: reading the progress row,
  // truncating, dropping indexes and writing the new row. A failure in between leaves table,
  // indexes and row as they were.
  if (!pg.run("BEGIN")) return fail(pg.err);
  PGresult* r = nullptr;
  // FOR UPDATE makes another run that finds the same row wait here until this one has committed
  // its decision.
  if (!pg.run("SELECT phase, committed, coalesce(indexes, ''), inputs, file, fsize, mtime FROM qx7sys.load_state "
              "WHERE schemaname = $1 AND tabname = $2 FOR UPDATE",
              {schemaKey, tableKey}, &r))
    return fail(pg.err);
  const bool pending = PQntuples(r) > 0;
  std::string phase = pending ? PQgetvalue(r, 0, 0) : "";
  long committed = pending ? atol(PQgetvalue(r, 0, 1)) : 0;
  std::string indexes = pending ? PQgetvalue(r, 0, 2) : "";
  std::string recorded;
  // A null inputs column marks a row written before the column existed; newer rows hold the list
  // of files.
  const bool legacy = pending && PQgetisnull(r, 0, 3);
  if (pending && !legacy) {
    recorded = PQgetvalue(r, 0, 3);
  } else if (pending) {
    // An earlier version kept one file's name with the last file's size and
    // time: right only for a load of one file, in whole seconds.
    struct stat old{};
    old.st_size = atol(PQgetvalue(r, 0, 5));
    old.st_mtim.tv_sec = atol(PQgetvalue(r, 0, 6));
    recorded = inputLine(PQgetvalue(r, 0, 4), old);
  }
  PQclear(r);

  bool loadPhase = true;
  long start = 0;
  LoadCommand::Mode mode = cmd.mode;
  const std::string& rc = cmd.restartCount;
  // With nothing pending, counts B and D end quietly with 0, any other count except 0 is an error,
  // and an empty count or "0" turns the restart into a fresh insert.
  if (mode == LoadCommand::Restart && !pending) {
    if (rc == "B" || rc == "D") {
      pg.run("ROLLBACK");
      say("QXL0106I No load of table \"" + qualified + "\" is pending; nothing to restart.");
      return 0;
    }
    if (!rc.empty() && rc != "0") return fail("no load of table " + qualified + " is pending to restart");
    mode = LoadCommand::Insert;
  }
  // A plain insert over a pending load would overwrite its progress row and with it the list of
  // dropped indexes, so it is refused.
  if (mode == LoadCommand::Insert && pending) {
    pg.run("ROLLBACK");
    say("QXL0103E A load of table \"" + qualified + "\" is pending: use RESTART or REPLACE.");
    return 4;
  }
  if (mode == LoadCommand::Restart) {
    // All records were committed before the phase became BUILD. The count and the input files no
    // longer matter, so neither is checked.
    if (phase == "BUILD") {
      loadPhase = false;
    } else if (rc == "B" || rc == "D") {
      pg.run("ROLLBACK");
      say("QXL0105I The load phase of table \"" + qualified + "\" is not complete; restart it with a count.");
      return 0;
    } else {
      std::string changed = changedInput(recorded, inputs, legacy);
      if (!changed.empty()) {
        pg.run("ROLLBACK");
        say("QXL0109E The input of the pending load of table \"" + qualified + "\" changed since it began (" + changed +
            "): its committed records cannot be skipped. Load it again with REPLACE.");
        return 4;
      }
      // The committed position decides, not the count given: with 4000 committed and a count of
      // 5000, the run starts after record 4000 and says so.
      start = committed;
      if (!rc.empty() && atol(rc.c_str()) != committed)
        say("QXL0107I Restarting at record \"" + std::to_string(committed) + "\", the last committed, not \"" + rc +
            "\".");
    }
  } else {
    // insert, or replace: a new load.
    if (mode == LoadCommand::Replace && !pg.run("TRUNCATE " + qualified)) return fail(pg.err);
    PGresult* e = nullptr;
    // Measured after the truncate, so a replace always sees an empty table and rebuilds unless
    // INCREMENTAL was asked for.
    if (!pg.run("SELECT NOT EXISTS (SELECT 1 FROM " + qualified + "), pg_relation_size($1::regclass)", {qualified}, &e))
      return fail(pg.err);
    const bool empty = PQgetvalue(e, 0, 0)[0] == 't';
    const long long heapBytes = atoll(PQgetvalue(e, 0, 1));
    PQclear(e);
    // A replace over a pending load keeps the indexes that load dropped:
    // they are still to be built.
    if (!pending) indexes.clear();
    // Rows put into an index one at a time cost several times what a build
    // over the whole table costs: the plain indexes are dropped and built
    // at the end when the table is empty, when asked to, and (AUTOSELECT)
    // when the table holds less than the input brings (a few entries the
    // server made at its first start before a bulk load).
    const bool rebuild = cmd.indexing == "REBUILD" ||
                         (cmd.indexing != "INCREMENTAL" && (empty || (cmd.indexing == "AUTOSELECT" &&
                                                                     heapBytes < inputBytes)));
    // With AUTOSELECT, a 2 MB table and 50 MB of input lead to a rebuild, while a 50 MB table and
    // 2 MB of input keep the indexes in place.
    if (rebuild) {
      // Plain indexes are built once at the end.
      PGresult* ix = nullptr;
      // Unique, primary key and constraint indexes stay, so that the server refuses a duplicate
      // during COPY and it can be rejected as a single record instead of failing the whole build
      // later.
      if (!pg.run("SELECT i.indexrelid::regclass::text, pg_get_indexdef(i.indexrelid) FROM pg_index i "
                  "WHERE i.indrelid = $1::regclass AND NOT i.indisunique AND NOT i.indisprimary "
                  "AND NOT EXISTS (SELECT 1 FROM pg_constraint k WHERE k.conindid = i.indexrelid)",
                  {qualified}, &ix))
        return fail(pg.err);
      // The regclass text comes back quoted and schema-qualified where needed, so it goes into the
      // statement as it is. The definitions are kept one a line, to be run in the build phase.
      for (int i = 0; i < PQntuples(ix); ++i) {
        if (!pg.run(std::string("DROP INDEX ") + PQgetvalue(ix, i, 0))) {
          PQclear(ix);
          return fail(pg.err);
        }
        indexes += std::string(PQgetvalue(ix, i, 1)) + "\n";
      }
      PQclear(ix);
    }
    // The old row goes first because schema and table are the primary key. The new row commits
    // together with the index drops, so a dropped index always has its definition on record.
    if (!pg.run("DELETE FROM qx7sys.load_state WHERE schemaname = $1 AND tabname = $2", {schemaKey, tableKey}) ||
        !pg.run("INSERT INTO qx7sys.load_state (schemaname, tabname, file, fsize, mtime, phase, committed, indexes, "
                "inputs) VALUES ($1, $2, $3, $4, $5, 'LOAD', 0, $6, $7)",
                {schemaKey, tableKey, cmd.files[0], std::to_string(first.st_size), std::to_string(first.st_mtime),
                 indexes, inputs}))
      return fail(pg.err);
    committed = 0;
  }
  if (!pg.run("COMMIT")) return fail(pg.err);
  // Commits no longer wait for the log to reach the disk. A server crash may lose the latest
  // consistency points, but rows and progress row go together, as they share a transaction.
  if (cmd.nonRecoverable) pg.run("SET synchronous_commit = off");

  int exitCode = 0;
  bool stopped = false;
  if (loadPhase) {
    say("SQL3500W The utility is beginning the \"LOAD\" phase at time \"" + stamp() + "\".");
    if (!pg.run("BEGIN")) return fail(pg.err);
    Batch batch;
    std::string why;
    std::string head;
    // Names the first k columns only, so records with fewer fields than the table has columns
    // leave the rest to their defaults. For k = 2 this gives COPY t (a, b) FROM STDIN.
    auto copyHead = [&](size_t k) {
      std::string h = "COPY " + qualified + " (";
      for (size_t i = 0; i < k; ++i) h += (i ? ", " : "") + quoteIdent(cols[i].name);
      return h + ") FROM STDIN";
    };
    // A warning count of 0 sets no limit; with 3, the third rejected record sets stopped, which
    // ends the sending and the reading.
    auto reject = [&](long rec, const std::string& reason) {
      ++n.rejected;
      say("QXL0201W Row \"" + std::to_string(rec) + "\" rejected: " + reason + ".");
      if (cmd.warningCount > 0 && n.rejected >= cmd.warningCount) stopped = true;
    };
    // Sends records [lo, hi) of the batch. What COPY refuses is split in
    // halves until the refused records stand alone: a bad record costs
    // about 2 log2(n) COPYs, not n.
    std::function<bool(const std::string&, size_t, size_t)> send = [&](const std::string& h, size_t lo,
                                                                       size_t hi) -> bool {
      // Once stopped, the remaining halves count as done without being sent; callers look at
      // stopped, as the result alone does not tell.
      if (lo >= hi || stopped) return true;
      // With starts 0, 40, 90 and 130 bytes of data, records [1, 3) are bytes 40 to 130 and [0, 1)
      // is bytes 0 to 40.
      const size_t from = batch.starts[lo], to = hi < batch.starts.size() ? batch.starts[hi] : batch.data.size();
      // A refused COPY aborts the transaction; going back to the savepoint revives it and keeps
      // the batches sent since the last consistency point.
      if (!pg.run("SAVEPOINT qx7load")) return false;
      if (pg.copy(h, batch.data.data() + from, to - from)) {
        n.loaded += static_cast<long>(hi - lo);
        return pg.run("RELEASE SAVEPOINT qx7load");
      }
      std::string reason = pg.err;
      if (!pg.run("ROLLBACK TO SAVEPOINT qx7load") || !pg.run("RELEASE SAVEPOINT qx7load")) return false;
      if (hi - lo == 1) {
        reject(batch.records[lo], reason.substr(0, reason.find('\n')));
        return true;
      }
      // With 8 records of which index 5 is bad, the ranges sent are [0,8), [0,4), [4,8), [4,6),
      // [4,5), [5,6) and [6,8): 7 COPYs, and only index 5 is rejected. The left half goes first,
      // which keeps the input order.
      const size_t mid = lo + (hi - lo) / 2;
      return send(h, lo, mid) && send(h, mid, hi);
    };
    auto flush = [&]() -> bool {
      if (batch.starts.empty()) return true;
      bool ok = send(copyHead(batch.fields), 0, batch.starts.size());
      batch.clear();
      return ok;
    };
    auto consistencyPoint = [&](const char* nextPhase) -> bool {
      // The batch must be sent before n.read is recorded as committed, or a restart would skip
      // records that never reached the table. False means either stopped or a database error, and
      // callers tell them apart by stopped.
      if (!flush() || stopped) return false;
      msg.put("SQL3519W Begin consistency point. Input record count = \"" + std::to_string(n.read) + "\".\n", true);
      // The count is of input records read, rejected and skipped ones included, because a restart
      // skips by record number. It commits in the same transaction as the rows, so the two cannot
      // disagree.
      if (!pg.run("UPDATE qx7sys.load_state SET committed = $3, phase = $4 WHERE schemaname = $1 AND tabname = $2",
                  {schemaKey, tableKey, std::to_string(n.read), nextPhase}) ||
          !pg.run("COMMIT"))
        return false;
      n.committed = n.loaded;
      msg.put("SQL3520W Consistency point succeeded.\n", true);
      return pg.run("BEGIN");
    };

    std::vector<DelField> fields;
    size_t count = 0;
    bool malformed = false, ioError = false, dbError = false;
    // n.read is not reset between files: with 100 records in the first, the second file starts at
    // record 101.
    for (int fd : fds) {
      DelReader reader(fd, cmd.charDel);
      while (!stopped && reader.next(fields, count, malformed)) {
        ++n.read;
        // Skipped records are still parsed, since only the reader can tell where a record ends.
        // None of them is converted or rejected again.
        if (n.read <= start) {
          ++n.skipped;
          continue;
        }
        if (malformed) {
          reject(n.read, "the record is not well formed");
        } else if (count > cols.size()) {
          reject(n.read, "the record has more fields than the table has columns");
        } else {
          // A COPY has one column list, so a record with another field count first sends what is
          // waiting: after two records of 3 fields, one of 2 fields starts a new batch.
          if (count != batch.fields && !batch.starts.empty() && !flush()) {
            dbError = true;
            break;
          }
          batch.fields = count;
          // The offset is taken before the conversion appends to the shared buffer; it becomes the
          // start of this record's line.
          const size_t at = batch.data.size();
          if (conv.append(fields, count, batch.data, why)) {
            batch.starts.push_back(at);
            batch.records.push_back(n.read);
          } else {
            reject(n.read, why);
          }
          if ((batch.starts.size() >= kBatchRecords || batch.data.size() >= kBatchBytes) && !flush()) {
            dbError = true;
            break;
          }
        }
        // Points fall on multiples of the record number, rejected records included: with a save
        // count of 1000, a restart after record 3000 reaches its next point at 4000.
        if (!stopped && cmd.saveCount > 0 && n.read % cmd.saveCount == 0 && !consistencyPoint("LOAD")) {
          dbError = !stopped;
          break;
        }
      }
      if (reader.error()) ioError = true;
      if (stopped || dbError || ioError) break;
    }
    // The last point stores phase BUILD together with the final rows. From then on a restart only
    // builds indexes.
    if (!stopped && !dbError && !ioError && !consistencyPoint("BUILD")) dbError = !stopped;
    // Drops the rows sent since the last consistency point. The progress row still holds that
    // point, so the load remains pending and can be restarted.
    if (stopped) {
      pg.run("ROLLBACK");
      say("QXL0203E Warning count \"" + std::to_string(cmd.warningCount) +
          "\" reached; the load stopped at the last consistency point.");
      exitCode = 4;
    } else if (dbError || ioError) {
      // The text is copied before the ROLLBACK, which could change pg.err.
      std::string e = ioError ? "the input file cannot be read" : pg.err;
      pg.run("ROLLBACK");
      say("QXL0102E The load failed: " + e);
      exitCode = 4;
    } else {
      pg.run("ROLLBACK");  // the empty transaction the last point opened
    }
  } else {
    say("QXL0108I The load phase is complete; only the build phase runs.");
  }

  if (exitCode == 0) {
    // Both lines at once: a file ending on a finished phase cannot be restarted.
    const std::string t = stamp();
    msg.put("SQL3515W The utility has finished the \"LOAD\" phase at time \"" + t + "\".\n"
            "SQL3500W The utility is beginning the \"BUILD\" phase at time \"" + t + "\".\n");
    // The index builds and the removal of the progress row are one transaction: if a build fails,
    // the row keeps phase BUILD and the definitions, and a restart tries them all again. SET LOCAL
    // ends with the transaction.
    bool ok = pg.run("BEGIN") && pg.run("SET LOCAL maintenance_work_mem = '256MB'");
    size_t at = 0;
    while (ok && at < indexes.size()) {
      size_t nl = indexes.find('\n', at);
      if (nl == std::string::npos) nl = indexes.size();
      ok = pg.run(indexes.substr(at, nl - at));
      at = nl + 1;
    }
    ok = ok && pg.run("DELETE FROM qx7sys.load_state WHERE schemaname = $1 AND tabname = $2", {schemaKey, tableKey}) &&
         pg.run("COMMIT");
    if (!ok) return fail(pg.err);
    msg.put("SQL3515W The utility has finished the \"BUILD\" phase at time \"" + stamp() + "\".\n");
    if (n.rejected > 0) exitCode = 2;
  }
  // These counts are for this run alone. After a stop or failure, loaded can exceed committed by
  // the rows rolled back since the last point.
  say("QXL0210I Number of rows read         = \"" + std::to_string(n.read) + "\".");
  say("QXL0211I Number of rows skipped      = \"" + std::to_string(n.skipped) + "\".");
  say("QXL0212I Number of rows loaded       = \"" + std::to_string(n.loaded) + "\".");
  say("QXL0213I Number of rows rejected     = \"" + std::to_string(n.rejected) + "\".");
  say("QXL0214I Number of rows committed    = \"" + std::to_string(n.committed) + "\".");
  if (countsOut) *countsOut = n;
  return exitCode;
}

}  // namespace qx7adm
