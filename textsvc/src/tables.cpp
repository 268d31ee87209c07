/*
 * tables.cpp - finding and loading conversion-table files.
 *
 * A table is searched under $TISDIR/codeset, then $TISDIR, then
 * $BINDIR/../generic/codeset, then as the name itself. A file in a table
 * directory is a table when it is at least a header long and carries the
 * magic; any other file is a link whose text names another file in the same
 * directory (five hops at most). A table whose offsets reach outside its
 * image is refused here, so no converter ever sees it.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "textsvc/src/kinds.h"
#include "textsvc/src/table_layout.h"

using namespace tis::layout;

namespace {

constexpr size_t kPathMax = 256;
constexpr int kMaxHops = 5;
constexpr size_t kLinkTextMax = 32;

struct FreeDeleter {
  void operator()(unsigned char *p) const { std::free(p); }
};
using Image = std::unique_ptr<unsigned char, FreeDeleter>;

struct Fd {
  int fd;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

// Reads a whole regular file; null on any failure.
Image read_file(const char *path, uint32_t *size) {
  Fd f(open(path, O_RDONLY | O_CLOEXEC));
  struct stat st;
  if (f.fd < 0 || fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 0x7FFFFFFF)
    return nullptr;
  const size_t n = static_cast<size_t>(st.st_size);
  Image img(static_cast<unsigned char *>(std::malloc(n ? n : 1)));
  if (!img) return nullptr;
  size_t got = 0;
  while (got < n) {
    ssize_t r = read(f.fd, img.get() + got, n - got);
    if (r <= 0) return nullptr;
    got += static_cast<size_t>(r);
  }
  *size = static_cast<uint32_t>(n);
  return img;
}

bool is_table(const unsigned char *img, uint32_t size) {
  return size >= kHeaderSize && std::memcmp(img + kMagic, "ucv", 3) == 0;
}

bool table_sound(const unsigned char *img, uint32_t size) {
  return tis::kind_ops(effective_kind(img)).check(img, size);
}

// The file name a link file names: its text in the default code set, with
// white space and control characters dropped.
void link_target(const unsigned char *img, uint32_t size, char *name, size_t cap) {
  char text[kLinkTextMax + 1];
  int n = tis_from_utf8(nullptr, reinterpret_cast<const char *>(img),
                        static_cast<int>(size > 0x7FFFFFFF ? 0x7FFFFFFF : size), text,
                        static_cast<int>(kLinkTextMax));
  size_t k = 0;
  for (int i = 0; i < n && k + 1 < cap; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c <= 0x20 || c == 0x7F) continue;
    name[k++] = static_cast<char>(c);
  }
  name[k] = '\0';
}

} // namespace

unsigned char *load_table(const char *dir, const char *name, uint32_t *size) {
  if (dir == nullptr || name == nullptr || size == nullptr) return nullptr;
  const size_t dlen = std::strlen(dir);
  if (dlen + std::strlen(name) + 2 >= kPathMax) return nullptr;
  char path[kPathMax];
  std::memcpy(path, dir, dlen);
  std::strcpy(path + dlen, name);
  for (int hop = 0; hop < kMaxHops; ++hop) {
    uint32_t n = 0;
    Image img = read_file(path, &n);
    if (!img) return nullptr;
    if (is_table(img.get(), n)) {
      if (!table_sound(img.get(), n)) return nullptr;
      *size = n;
      return img.release();
    }
    // The target replaces the name part; the directory stays.
    link_target(img.get(), n, path + dlen, kPathMax - dlen);
    if (path[dlen] == '\0') return nullptr;
  }
  return nullptr;
}

unsigned char *get_table(const char *name, uint32_t *size) {
  if (name == nullptr || *name == '\0' || size == nullptr) return nullptr;
  char dir[kPathMax];
  unsigned char *t = nullptr;
  const char *tis = std::getenv("TISDIR");
  const size_t tlen = tis ? std::strlen(tis) : 0;
  if (tlen > 0 && tlen + 10 < 255) {
    std::snprintf(dir, sizeof dir, "%s%c%s%c", tis, '/', "codeset", '/');
    t = load_table(dir, name, size);
  }
  if (!t && tlen > 0 && tlen + 2 < 255) {
    std::snprintf(dir, sizeof dir, "%s%c", tis, '/');
    t = load_table(dir, name, size);
  }
  const char *bin = std::getenv("BINDIR");
  const size_t blen = bin ? std::strlen(bin) : 0;
  if (!t && blen > 0 && blen + 21 < 255) {
    std::snprintf(dir, sizeof dir, "%s%c%s%c%s%c%s%c", bin, '/', "..", '/', "generic", '/',
                  "codeset", '/');
    t = load_table(dir, name, size);
  }
  if (!t) t = load_table("", name, size);
  return t;
}
