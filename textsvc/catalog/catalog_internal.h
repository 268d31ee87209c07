/*
 * catalog_internal.h - what the catalog files of the text services share:
 * the in-memory catalog, its sets and messages, and the one lock that
 * guards the cache, set loading and the conversion areas.
 */
#ifndef TEXTSVC_CATALOG_CATALOG_INTERNAL_H
#define TEXTSVC_CATALOG_CATALOG_INTERNAL_H

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "textsvc/include/tis_catalog.h"

struct MCMsgT {
  uint32_t msg_no;
  const char *utf8;  // in the set's text area
  char *converted;   // the text in the default code set
  char *other;       // conversion area for other code sets
  uint32_t offset;
  uint32_t flags;
};

struct MCSetT {
  uint32_t set_no;
  uint32_t next_set;
  uint32_t msgs_offset;
  uint32_t text_offset;
  char *block;       // messages, texts and both conversion areas
  MCMsgT *msgs;
  uint32_t text_len;
  uint32_t num_msgs;
  int not_loaded;    // -1 until loaded, 0 after
};

struct tis_catalog {
  int flags;
  int fd;
  uint32_t num_sets;
  MCSetT *sets;
};

namespace tis::cat {

// Reads n bytes at offset; false on a short read or an error.
bool read_at(int fd, uint32_t offset, void *buf, size_t n);

// Guards the cache, every catalog's sets and their conversion areas.
std::mutex &lock();

// Under lock(): a cached descriptor for path (taken by one more holder), a
// newly loaded one (added to the cache with one holder), or null.
tis_catd_t loadCat(const char *path);
// Under lock(): whether the cache holds path.
bool lookupCat(const char *path);
// Closes the file and frees the loaded sets and the descriptor.
void real_catclose(tis_catd_t catd);

// Whether the set is loaded (it never changes again once loaded).
inline bool isLoaded(MCSetT *set) {
  return std::atomic_ref<int>(set->not_loaded).load(std::memory_order_acquire) == 0;
}

// The set's record, null when absent (the records never change after the
// open).
inline MCSetT *findSet(tis_catd_t catd, int set) {
  if (catd == nullptr || set < 0) return nullptr;
  // Sets are usually numbered from 1 without gaps: try that first.
  const uint32_t want = static_cast<uint32_t>(set);
  if (want >= 1 && want <= catd->num_sets && catd->sets[want - 1].set_no == want)
    return &catd->sets[want - 1];
  MCSetT *begin = catd->sets, *end = catd->sets + catd->num_sets;
  MCSetT *hit = std::lower_bound(begin, end, static_cast<uint32_t>(set),
                                 [](const MCSetT &s, uint32_t v) { return s.set_no < v; });
  return hit == end || hit->set_no != static_cast<uint32_t>(set) ? nullptr : hit;
}

// The message of a set known to be loaded, null when absent.
inline MCMsgT *messageOfLoaded(MCSetT *set, int number) {
  if (number <= 0) return nullptr;
  const uint32_t want = static_cast<uint32_t>(number);
  // Messages are usually numbered from 1 without gaps: try that first.
  if (want <= set->num_msgs && set->msgs[want - 1].msg_no == want) return &set->msgs[want - 1];
  MCMsgT *begin = set->msgs, *end = set->msgs + set->num_msgs;
  MCMsgT *hit = std::lower_bound(begin, end, want,
                                 [](const MCMsgT &m, uint32_t v) { return m.msg_no < v; });
  return hit != end && hit->msg_no == want ? hit : nullptr;
}

// The message of a loaded set, null when absent.
inline MCMsgT *MCGetMsg(MCSetT *set, int number) {
  return set == nullptr || !isLoaded(set) ? nullptr : messageOfLoaded(set, number);
}
// Under lock(): the set, loading it on first use; null when absent.
MCSetT *MCGetSet(tis_catd_t catd, int set);

} // namespace tis::cat

#endif
