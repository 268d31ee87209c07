/*
 * sets.cpp - loading a catalog's sets on first use and finding messages.
 *
 * One block holds a set's message entries, its text area and two areas of
 * twice the text length: the texts converted to the default code set once
 * at load, and room for conversions to other code sets on request.
 */
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "textsvc/catalog/catalog_internal.h"

namespace tis::cat {

namespace {

// Reads the texts and message records of a set; false leaves it not loaded.
bool loadSet(int fd, MCSetT *set) {
  const size_t n = set->num_msgs, len = set->text_len;
  char *text = static_cast<char *>(std::calloc(1, len + 1)); // the NUL ends the last text
  MCMsgTDisk *disk = static_cast<MCMsgTDisk *>(std::calloc(n ? n : 1, sizeof(MCMsgTDisk)));
  bool ok = text != nullptr && disk != nullptr && read_at(fd, set->text_offset, text, len);
  size_t room = 0; // of each conversion area
  for (size_t i = 0; ok && i < n; ++i) {
    ok = read_at(fd, set->msgs_offset + static_cast<uint32_t>(i * TIS_CAT_MSG_SIZE), &disk[i],
                 TIS_CAT_MSG_SIZE);
    if (!ok) break;
    ntoh_MCMsgTDisk(&disk[i]);
    // A text must start inside the area.
    if (disk[i].offset > len) ok = false;
    else room += 2 * std::strlen(text + disk[i].offset) + 1;
  }
  const size_t entries = n * sizeof(MCMsgT);
  char *block = ok ? static_cast<char *>(std::calloc(1, entries + len + 1 + 2 * room)) : nullptr;
  if (block == nullptr) {
    std::free(disk);
    std::free(text);
    return false;
  }
  auto *msgs = reinterpret_cast<MCMsgT *>(block);
  char *texts = block + entries;
  std::memcpy(texts, text, len + 1);
  char *converted = texts + len + 1;
  char *other = converted + room;
  tis_cs_t def = tis_get_def_cs();
  for (size_t i = 0; i < n; ++i) {
    MCMsgT &m = msgs[i];
    m.msg_no = disk[i].msg_no;
    m.offset = disk[i].offset;
    m.flags = disk[i].flags;
    m.utf8 = texts + m.offset;
    const size_t size = 2 * std::strlen(m.utf8) + 1;
    m.converted = converted;
    m.other = other;
    tis_from_utf8(def, m.utf8, -1, m.converted, static_cast<int>(size));
    converted += size;
    other += size;
  }
  std::free(disk);
  std::free(text);
  set->block = block;
  set->msgs = msgs;
  // Published last: a reader that sees the set loaded sees all of it.
  std::atomic_ref<int>(set->not_loaded).store(0, std::memory_order_release);
  return true;
}

} // namespace

MCSetT *MCGetSet(tis_catd_t catd, int set) {
  MCSetT *hit = findSet(catd, set);
  if (hit == nullptr || (!isLoaded(hit) && !loadSet(catd->fd, hit))) return nullptr;
  return hit;
}

} // namespace tis::cat

namespace {

// The calls that load a set or convert to another code set, under the lock.
[[gnu::noinline]] const char *catgetsLocked(tis_catd_t catd, int set, int number,
                                            const char *deftext, tis_cs_t cs) {
  std::lock_guard<std::mutex> hold(tis::cat::lock());
  MCMsgT *m = tis::cat::MCGetMsg(tis::cat::MCGetSet(catd, set), number);
  if (m == nullptr) return deftext;
  if (cs == nullptr) return m->converted;
  if (cs == utf8_cs || cs->kind == TIS_KIND_UTF8) return m->utf8;
  char *area = m->other;
  tis_u2s(cs, m->utf8, &area);
  return m->other;
}

// Sets and messages found by search, for those not numbered in sequence.
[[gnu::noinline]] const char *catgetsSearched(tis_catd_t catd, int set, int number,
                                              const char *deftext, tis_cs_t cs) {
  MCSetT *found = tis::cat::findSet(catd, set);
  if (found == nullptr || !tis::cat::isLoaded(found))
    return catgetsLocked(catd, set, number, deftext, cs);
  MCMsgT *m = tis::cat::messageOfLoaded(found, number);
  if (m == nullptr) return deftext;
  return cs == nullptr ? m->converted : m->utf8;
}

} // namespace

const char *tis_catgets(tis_catd_t catd, int set, int number, const char *deftext, tis_cs_t cs) {
  if (catd == nullptr) return deftext;
  // The usual call (a loaded set, the default code set or UTF-8) takes no
  // lock: every message of the server passes here. The set records never
  // change after the open, and a loaded set's messages, texts and
  // default-code-set conversions never change again. Sets and messages
  // numbered from 1 without gaps are found by their number.
  if (cs == nullptr || cs == utf8_cs || cs->kind == TIS_KIND_UTF8) {
    const uint32_t s = static_cast<uint32_t>(set), n = static_cast<uint32_t>(number);
    if (s - 1 < catd->num_sets) {
      MCSetT *found = &catd->sets[s - 1];
      if (found->set_no == s && tis::cat::isLoaded(found) && n - 1 < found->num_msgs) {
        MCMsgT *m = &found->msgs[n - 1];
        if (m->msg_no == n) return cs == nullptr ? m->converted : m->utf8;
      }
    }
    return catgetsSearched(catd, set, number, deftext, cs);
  }
  return catgetsLocked(catd, set, number, deftext, cs);
}
