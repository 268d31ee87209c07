/*
 * cache.cpp - the process-wide cache of open catalogs: loading a catalog
 * file's header and set records, and keeping it for later opens.
 *
 * Each entry counts its holders (opens not yet closed). The cache has 10
 * slots at first and doubles when all are taken by held catalogs; a closed
 * catalog stays cached until its slot is needed, when the one unused for
 * longest is evicted. A text handed out stays valid for as long as its
 * catalog is held.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "textsvc/catalog/catalog_internal.h"

namespace tis::cat {

namespace {

struct CacheEntry {
  std::string path;
  tis_catd_t catd = nullptr;
  unsigned long ticker = 0;
  int holders = 0;
};

// Catalogs stay open for the life of the process: the cache is never
// destroyed, so what it holds stays reachable to the end.
std::vector<CacheEntry> &catCache = *new std::vector<CacheEntry>; // cachedCats = its size
unsigned long lookTicker = 0;

CacheEntry *cacheIndex(const char *path) {
  for (auto &e : catCache)
    if (e.catd != nullptr && e.path == path) return &e;
  return nullptr;
}

// Reads the header and the valid set records; null on any failure.
tis_catd_t read_catalog(int fd) {
  MCHeaderT h;
  if (!read_at(fd, 0, &h, TIS_CAT_HEADER_SIZE)) return nullptr;
  ntoh_MCHeaderT(&h);
  if (std::memcmp(h.magic, TIS_CAT_MAGIC, 8) != 0 || h.major != TIS_CAT_MAJOR || h.num_sets == 0)
    return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0) return nullptr;
  // No file holds more set records than fit in it; this also ends a chain
  // of next-set offsets that loops.
  const uint64_t max_records = static_cast<uint64_t>(st.st_size) / TIS_CAT_SET_SIZE;
  if (h.num_sets > max_records) return nullptr;
  auto *catd = static_cast<tis_catd_t>(std::calloc(1, sizeof(struct tis_catalog)));
  if (catd == nullptr) return nullptr;
  catd->sets = static_cast<MCSetT *>(std::calloc(h.num_sets, sizeof(MCSetT)));
  if (catd->sets == nullptr) {
    std::free(catd);
    return nullptr;
  }
  auto fail = [catd] {
    std::free(catd->sets);
    std::free(catd);
    return nullptr;
  };
  uint32_t offset = h.first_set;
  uint64_t records = 0;
  while (catd->num_sets < h.num_sets) {
    MCSetTDisk s;
    if (++records > max_records || !read_at(fd, offset, &s, TIS_CAT_SET_SIZE)) return fail();
    ntoh_MCSetTDisk(&s);
    // A set larger than the file is damage: refuse the file rather than
    // allocate for it later.
    if (s.invalid == 0 && (s.text_len > static_cast<uint64_t>(st.st_size) ||
                           static_cast<uint64_t>(s.num_msgs) * TIS_CAT_MSG_SIZE >
                               static_cast<uint64_t>(st.st_size)))
      return fail();
    if (s.invalid == 0) {
      MCSetT &e = catd->sets[catd->num_sets++];
      e.set_no = s.set_no;
      e.next_set = s.next_set;
      e.msgs_offset = s.msgs;
      e.text_offset = s.text;
      e.text_len = s.text_len;
      e.num_msgs = s.num_msgs;
      e.not_loaded = -1;
    }
    offset = s.next_set;
  }
  catd->fd = fd;
  return catd;
}

bool addCat(const char *path, tis_catd_t catd) {
  CacheEntry *slot = nullptr;
  for (auto &e : catCache)
    if (e.catd == nullptr) {
      slot = &e;
      break;
    }
  if (slot == nullptr) {
    CacheEntry *lru = nullptr;
    for (auto &e : catCache)
      if (e.holders == 0 && (lru == nullptr || e.ticker < lru->ticker)) lru = &e;
    if (lru != nullptr) {
      real_catclose(lru->catd);
      lru->catd = nullptr;
      slot = lru;
    }
  }
  try {
    if (slot == nullptr) {
      // Grown by whole slots, free until used: a closed catalog is evicted
      // only when every slot is taken, not whenever another opens.
      const size_t used = catCache.size();
      catCache.resize(used == 0 ? 10 : 2 * used);
      slot = &catCache[used];
    }
    slot->path = path;
  } catch (...) {
    return false;
  }
  slot->catd = catd;
  slot->ticker = ++lookTicker;
  slot->holders = 1;
  return true;
}

} // namespace

bool read_at(int fd, uint32_t offset, void *buf, size_t n) {
  auto *p = static_cast<char *>(buf);
  while (n > 0) {
    const ssize_t r = pread(fd, p, n, static_cast<off_t>(offset));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
    offset += static_cast<uint32_t>(r);
  }
  return true;
}

std::mutex &lock() {
  static std::mutex m;
  return m;
}

bool lookupCat(const char *path) { return cacheIndex(path) != nullptr; }

tis_catd_t loadCat(const char *path) {
  if (CacheEntry *e = cacheIndex(path)) {
    e->ticker = ++lookTicker;
    ++e->holders;
    return e->catd;
  }
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  tis_catd_t catd = read_catalog(fd);
  if (catd == nullptr) {
    close(fd);
    return nullptr;
  }
  if (!addCat(path, catd)) {
    real_catclose(catd);
    return nullptr;
  }
  return catd;
}

void real_catclose(tis_catd_t catd) {
  if (catd == nullptr) return;
  if (catd->fd >= 0) close(catd->fd);
  for (uint32_t i = 0; i < catd->num_sets; ++i) std::free(catd->sets[i].block);
  std::free(catd->sets);
  std::free(catd);
}

} // namespace tis::cat

int tis_catclose(tis_catd_t catd) {
  if (catd == nullptr) return -1;
  std::lock_guard<std::mutex> hold(tis::cat::lock());
  for (auto &e : tis::cat::catCache)
    if (e.catd == catd && e.holders > 0) {
      --e.holders;
      return 0;
    }
  return -1;
}
