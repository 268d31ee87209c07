/*
 * sets.cpp - loading a catalog's sets on first use and finding messages.
 *
 * One block holds a set's message entries, its text area and two areas of
 * twice the text length: the texts converted to the default code set once
 * at load, and room for conversions to other code sets on request.
 */
#include <unistd.h>

#include <algorithm>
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
  set->not_loaded = 0;
  return true;
}

} // namespace

MCSetT *MCGetSet(tis_catd_t catd, int set) {
  if (catd == nullptr || set < 0) return nullptr;
  MCSetT *begin = catd->sets, *end = catd->sets + catd->num_sets;
  MCSetT *hit = std::lower_bound(begin, end, static_cast<uint32_t>(set),
                                 [](const MCSetT &s, uint32_t v) { return s.set_no < v; });
  if (hit == end || hit->set_no != static_cast<uint32_t>(set)) return nullptr;
  if (hit->not_loaded != 0 && !loadSet(catd->fd, hit)) return nullptr;
  return hit;
}

MCMsgT *MCGetMsg(MCSetT *set, int number) {
  if (set == nullptr || set->not_loaded != 0 || number <= 0) return nullptr;
  const uint32_t want = static_cast<uint32_t>(number);
  // Messages are usually numbered from 1 without gaps: try that first.
  if (want <= set->num_msgs && set->msgs[want - 1].msg_no == want) return &set->msgs[want - 1];
  MCMsgT *begin = set->msgs, *end = set->msgs + set->num_msgs;
  MCMsgT *hit = std::lower_bound(begin, end, want,
                                 [](const MCMsgT &m, uint32_t v) { return m.msg_no < v; });
  return hit != end && hit->msg_no == want ? hit : nullptr;
}

} // namespace tis::cat

const char *tis_catgets(tis_catd_t catd, int set, int number, const char *deftext, tis_cs_t cs) {
  if (catd == nullptr) return deftext;
  std::lock_guard<std::mutex> hold(tis::cat::lock());
  MCMsgT *m = tis::cat::MCGetMsg(tis::cat::MCGetSet(catd, set), number);
  if (m == nullptr) return deftext;
  if (cs == nullptr) return m->converted;
  if (cs == utf8_cs || cs->kind == TIS_KIND_UTF8) return m->utf8;
  char *area = m->other;
  tis_u2s(cs, m->utf8, &area);
  return m->other;
}
