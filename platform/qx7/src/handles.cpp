/*
 * handles.cpp - the table that turns 32-bit handles into objects.
 *
 * Handles are slot numbers plus one, so 0 stays the null handle; a freed
 * slot is reused only once more than 64 wait, which keeps a stale handle
 * from naming a new object at once.
 */
#include <atomic>
#include <cstring>
#include <deque>

#include "platform/qx7/src/internal.h"

namespace qx7 {

namespace {
// Slots live in chunks that are never freed or moved, so a look-up needs
// no lock (SQLFetch looks up two handles a row); adding and removing take
// the table's mutex.
constexpr size_t kChunk = 65536;
constexpr size_t kChunks = 0x7ffffffe / kChunk + 1;

struct Slot {
  std::atomic<int> kind{0};
  std::atomic<void*> object{nullptr};
};

struct Table {
  std::mutex mu;
  size_t used = 0;  // slots handed out so far
  std::deque<size_t> freeSlots;
  std::atomic<Slot*> chunks[kChunks] = {};
};

Table& table() {
  static Table* t = new Table;  // lives for the process: handles may be freed at exit
  return *t;
}

Slot* slotAt(Table& t, size_t i) {
  Slot* c = t.chunks[i / kChunk].load(std::memory_order_acquire);
  return c ? &c[i % kChunk] : nullptr;
}
}  // namespace

SQLHANDLE handleAdd(Kind kind, void* object) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  size_t i;
  if (t.freeSlots.size() > 64 || (t.used >= 0x7ffffffe && !t.freeSlots.empty())) {
    i = t.freeSlots.front();
    t.freeSlots.pop_front();
  } else if (t.used < 0x7ffffffe) {
    i = t.used++;
    if (!t.chunks[i / kChunk].load(std::memory_order_relaxed))
      t.chunks[i / kChunk].store(new Slot[kChunk], std::memory_order_release);
  } else {
    return 0;
  }
  Slot* s = slotAt(t, i);
  s->kind.store(static_cast<int>(kind), std::memory_order_relaxed);
  s->object.store(object, std::memory_order_release);
  return static_cast<SQLHANDLE>(i + 1);
}

void* handleGet(Kind kind, SQLHANDLE h) {
  if (h <= 0) return nullptr;
  Slot* s = slotAt(table(), static_cast<size_t>(h) - 1);
  if (!s) return nullptr;
  void* o = s->object.load(std::memory_order_acquire);
  return o && s->kind.load(std::memory_order_relaxed) == static_cast<int>(kind) ? o : nullptr;
}

void handleRemove(SQLHANDLE h) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  if (h <= 0 || static_cast<size_t>(h) > t.used) return;
  Slot* s = slotAt(t, static_cast<size_t>(h) - 1);
  if (!s || !s->object.load(std::memory_order_relaxed)) return;
  s->object.store(nullptr, std::memory_order_release);
  t.freeSlots.push_back(static_cast<size_t>(h) - 1);
}

Env* envOf(SQLHENV h) { return static_cast<Env*>(handleGet(Kind::Env, h)); }
Conn* connOf(SQLHDBC h) { return static_cast<Conn*>(handleGet(Kind::Conn, h)); }
Stmt* stmtOf(SQLHSTMT h) { return static_cast<Stmt*>(handleGet(Kind::Stmt, h)); }

namespace {
thread_local SQLHDBC tCurrent __attribute__((tls_model("initial-exec"))) = 0;
}
void noteThreadConnection(SQLHDBC h) { tCurrent = h; }
SQLHDBC threadConnection() { return connOf(tCurrent) ? tCurrent : 0; }

std::string argText(const SQLCHAR* text, SQLINTEGER len) {
  if (!text) return std::string();
  const char* s = reinterpret_cast<const char*>(text);
  if (len == SQL_NTS || len < 0) return std::string(s);
  return std::string(s, static_cast<size_t>(len));
}

namespace {
bool copyOut(const std::string& text, SQLCHAR* buf, SQLINTEGER bufLen) {
  if (!buf || bufLen <= 0) return text.empty() && false;
  size_t n = std::min(text.size(), static_cast<size_t>(bufLen - 1));
  memcpy(buf, text.data(), n);
  buf[n] = 0;
  return n == text.size();
}
}  // namespace

bool putText(const std::string& text, SQLCHAR* buf, SQLINTEGER bufLen, SQLSMALLINT* outLen) {
  if (outLen) *outLen = static_cast<SQLSMALLINT>(std::min<size_t>(text.size(), 32767));
  return copyOut(text, buf, bufLen);
}
bool putText(const std::string& text, SQLCHAR* buf, SQLINTEGER bufLen, SQLINTEGER* outLen) {
  if (outLen) *outLen = static_cast<SQLINTEGER>(text.size());
  return copyOut(text, buf, bufLen);
}

}  // namespace qx7
