/*
 * plan_cache.h - translations kept between executions, and the prepared
 * statements a connection keeps on the server.
 *
 * The callers prepare the same few texts again and again (a search
 * prepares its statement anew for each request, often on a new handle).
 * A text's translation depends only on the text and the escape-clause
 * option, so one process-wide cache serves every connection; it is split
 * into shards, each with its own lock, so worker threads rarely wait for
 * one another. A connection also keeps the statements it prepared on the
 * server, by their PostgreSQL text, so preparing a text again costs no
 * round trip.
 */
#ifndef QX7_PLAN_CACHE_H
#define QX7_PLAN_CACHE_H

#include <libpq-fe.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/qx7/src/translate.h"

namespace qx7 {

// Translations by text, least recently used evicted first within a shard.
class PlanCache {
 public:
  // Texts longer than maxText are translated every time (they mostly carry
  // literal values and do not come again).
  PlanCache(size_t shards, size_t perShard, size_t maxText);
  PlanCache(const PlanCache&) = delete;
  PlanCache& operator=(const PlanCache&) = delete;

  // The translation of text, from the cache or made now (and kept).
  std::shared_ptr<const Plan> get(const std::string& text, bool noscan);
  size_t size() const;  // plans held

 private:
  struct Node {
    std::string text;
    bool noscan;
    std::shared_ptr<const Plan> plan;
  };
  struct Shard {
    mutable std::mutex mu;
    std::list<Node> order;  // most recently used first
    // By noscan, then by text (views into the nodes' texts).
    std::unordered_map<std::string_view, std::list<Node>::iterator> index[2];
  };
  std::vector<Shard> shards_;
  size_t perShard_, maxText_;
};

// Whether the caches are used: on unless QX7_STMT_CACHE is "off" in the
// environment (a switch for measuring them).
bool statementCacheOn();

// A text's translation through the process's cache.
std::shared_ptr<const Plan> translateCached(const std::string& text, bool noscan);

struct PgResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using PgResult = std::unique_ptr<PGresult, PgResultDeleter>;

// A statement prepared on the server under `name`. Handles that prepare
// the same PostgreSQL text share it while the connection keeps it.
struct ServerStatement {
  std::string name;
  std::string sql;
  PgResult described;            // its parameters and result columns
  std::vector<Oid> paramTypes;   // as the server inferred them, domains resolved
  uint64_t schemaEpoch = 0;  // schemaEpoch() when it was prepared
  bool kept = false;         // held by the connection's StatementCache
};

// Counts the schema changes this process made (any connection); a kept
// statement prepared before the latest is prepared again, so its
// description and parameter types are the new tables'.
uint64_t schemaEpoch();
void noteSchemaChange();

// The statements one connection keeps, by PostgreSQL text, least recently
// used evicted first. Used under the connection's lock.
class StatementCache {
 public:
  explicit StatementCache(size_t capacity) : capacity_(capacity) {}
  // The kept statement for sql, or null. One prepared before the schema
  // change `epoch` counts is let go (its name appended to `deallocate`
  // when no handle uses it).
  std::shared_ptr<ServerStatement> find(const std::string& sql, uint64_t epoch, std::vector<std::string>& deallocate);
  // Keeps st (its sql must not be kept already). Statements evicted to
  // make room, and not used by a handle any more, are appended to
  // `deallocate` by name.
  void keep(const std::shared_ptr<ServerStatement>& st, std::vector<std::string>& deallocate);
  // Stops keeping st; its name is appended to `deallocate` unless a handle
  // still uses it (that handle deallocates it when it lets it go).
  void drop(const std::shared_ptr<ServerStatement>& st, std::vector<std::string>& deallocate);
  // The session ended: the server has none of them any more.
  void forgetAll();
  size_t size() const { return order_.size(); }

 private:
  void evict(std::list<std::shared_ptr<ServerStatement>>::iterator it, std::vector<std::string>& deallocate);
  size_t capacity_;
  std::list<std::shared_ptr<ServerStatement>> order_;  // most recently used first
  std::unordered_map<std::string_view, std::list<std::shared_ptr<ServerStatement>>::iterator> index_;
};

}  // namespace qx7

#endif
