/*
 * handles.cpp - the table that turns 32-bit handles into objects.
 *
 * Handles are slot numbers plus one, so 0 stays the null handle; a freed
 * slot is reused only after every other slot is in use, which keeps a
 * stale handle from naming a new object for as long as possible.
 */
#include <cstring>
#include <deque>

#include "platform/qx7/src/internal.h"

namespace qx7 {

namespace {
struct Slot {
  Kind kind;
  void* object;
};
struct Table {
  std::mutex mu;
  std::vector<Slot> slots;
  std::deque<size_t> freeSlots;
};
Table& table() {
  static Table* t = new Table;  // lives for the process: handles may be freed at exit
  return *t;
}
}  // namespace

SQLHANDLE handleAdd(Kind kind, void* object) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  size_t i;
  if (t.freeSlots.size() > 64 || (t.slots.size() >= 0x7ffffffe && !t.freeSlots.empty())) {
    i = t.freeSlots.front();
    t.freeSlots.pop_front();
    t.slots[i] = {kind, object};
  } else if (t.slots.size() < 0x7ffffffe) {
    i = t.slots.size();
    t.slots.push_back({kind, object});
  } else {
    return 0;
  }
  return static_cast<SQLHANDLE>(i + 1);
}

void* handleGet(Kind kind, SQLHANDLE h) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  if (h <= 0 || static_cast<size_t>(h) > t.slots.size()) return nullptr;
  const Slot& s = t.slots[static_cast<size_t>(h) - 1];
  return s.object && s.kind == kind ? s.object : nullptr;
}

void handleRemove(SQLHANDLE h) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  if (h <= 0 || static_cast<size_t>(h) > t.slots.size()) return;
  t.slots[static_cast<size_t>(h) - 1].object = nullptr;
  t.freeSlots.push_back(static_cast<size_t>(h) - 1);
}

Env* envOf(SQLHENV h) { return static_cast<Env*>(handleGet(Kind::Env, h)); }
Conn* connOf(SQLHDBC h) { return static_cast<Conn*>(handleGet(Kind::Conn, h)); }
Stmt* stmtOf(SQLHSTMT h) { return static_cast<Stmt*>(handleGet(Kind::Stmt, h)); }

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
