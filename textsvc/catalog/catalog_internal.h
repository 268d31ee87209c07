/*
 * catalog_internal.h - what the catalog files of the text services share:
 * the in-memory catalog, its sets and messages, and the one lock that
 * guards the cache, set loading and the conversion areas.
 */
#ifndef TEXTSVC_CATALOG_CATALOG_INTERNAL_H
#define TEXTSVC_CATALOG_CATALOG_INTERNAL_H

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

// Under lock(): the set, loading it on first use; null when absent.
MCSetT *MCGetSet(tis_catd_t catd, int set);
MCMsgT *MCGetMsg(MCSetT *set, int number);

} // namespace tis::cat

#endif
