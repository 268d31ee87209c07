/*
 * image.cpp - reading a trace (the live segment or a file) into a private
 * image, and walking its record chain.
 *
 * The live segment is copied under the semaphore and the semaphore given
 * back at once: formatting a copy never stalls the traced processes, and
 * repairs of a broken chain touch only the copy.
 */
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "trace/tool/tracectl.h"

namespace trctool {
namespace {

// Reads a whole descriptor from offset 0 in pieces of at most 16384 bytes.
bool readAll(int fd, std::vector<char>& out) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  out.assign(static_cast<size_t>(st.st_size), 0);
  size_t got = 0;
  while (got < out.size()) {
    size_t chunk = out.size() - got < 16384 ? out.size() - got : 16384;
    ssize_t n = pread(fd, out.data() + got, chunk, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

void checkImage(Image& img, const char* name) {
  if (img.bytes.size() < TRC_HEADER_SIZE || memcmp(img.bytes.data(), "@TRACE@", 8) != 0)
    fail(405, name);
  trcHeader* h = img.header();
  if (h->headerSize != TRC_HEADER_WORD) {
    char version[9] = {0};
    memcpy(version, h->version, 8);
    fail(406, version);
  }
  long have = static_cast<long>(img.bytes.size()) - TRC_HEADER_SIZE;
  // The file of a live file trace is shorter than its area until the area
  // has been written through once; the rest reads as zeros.
  long area = have;
  if ((h->flags & TRC_F_FILE) && h->areaSize > have && h->areaSize <= 0x7FFF0000) area = h->areaSize;
  img.bytes.resize(TRC_HEADER_SIZE + static_cast<size_t>(area), 0);
  img.areaSize = static_cast<unsigned>(area) & ~3u;
}

void readFileInto(Image& img, const char* name, int fd) {
  if (!readAll(fd, img.bytes)) {
    close(fd);
    fail(402, name);
  }
  close(fd);
  checkImage(img, name);
}

}  // namespace

void readTrace(Image& img, const char* source, bool formatting) {
  bool liveSource = !source || strcmp(source, "-") == 0;
  trcHeader* h = trcAttach(nullptr, -1, nullptr);
  if (!h) {
    if (liveSource) {
      if (errno == ENOENT) fail(202);
      failSys(417);
    }
  } else if (liveSource) {
    if (h->offMark) fail(202);
    if (trcSemP() != 0) fail(408);
    if (!trcPtr) fail(202);
    h = trcPtr;
    if (formatting && (h->flags & TRC_F_NATIVE)) {
      trcSemV();
      fail(207);
    }
    if (formatting && (h->flags & TRC_F_FILE)) {
      trcSemV();
      int fd = trcFileAcquire();
      if (fd < 0) fail(400, h->fileName);
      char name[257] = {0};
      memcpy(name, h->fileName, 256);
      if (trcSemP() != 0) { close(fd); fail(408); }
      readFileInto(img, name, fd);
      trcSemV();
      return;
    }
    size_t area = h->areaSize > 0 ? static_cast<size_t>(h->areaSize) : 0;
    if (!(h->flags & TRC_F_SHM)) area = 0;
    img.bytes.assign(reinterpret_cast<char*>(h), reinterpret_cast<char*>(h) + TRC_HEADER_SIZE + area);
    trcSemV();
    img.live = true;
    img.areaSize = static_cast<unsigned>(area);
    return;
  }
  int fd = open(source, O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail(400, source);
  bool lock = h && formatting && !h->offMark && (h->flags & TRC_F_FILE);
  if (lock && trcSemP() != 0) lock = false;
  readFileInto(img, source, fd);
  if (lock) trcSemV();
}

unsigned Image::word(unsigned offset) const {
  if (offset + 4 > areaSize) return 0;
  uint32_t w;
  memcpy(&w, bytes.data() + TRC_HEADER_SIZE + offset, 4);
  return w;
}

void Image::walk() {
  segSize = areaSize < TRC_SEGMENT_SIZE ? areaSize : TRC_SEGMENT_SIZE;
  unsigned area = areaSize;
  trcHeader* h = header();
  corrupt = false;
  count = 0;
  if (area < 12) {
    end = start = 0;
    size = 0;
    wrapped = false;
    fullInitial = false;
    return;
  }
  // The end: the chain from offset 0 runs through the newest records.
  unsigned pos = 0;
  for (;;) {
    unsigned a = (word(pos) + 3) & ~3u;
    if (a == 0) break;
    if (static_cast<unsigned long>(pos) + a + 4 > area) {
      uint32_t zero = 0;
      memcpy(this->area() + pos, &zero, 4);
      break;
    }
    pos += a;
  }
  end = pos;
  wrapped = word(0) != 8;
  fullInitial = (h->flags & TRC_F_INITIAL) && h->fullMark;
  if (wrapped) {
    // The oldest complete record after the newest one: walk back from the
    // area's end by trailing lengths while the records lie after the end.
    unsigned p = area;
    for (;;) {
      unsigned t = word(p - 4);
      if (t == 0 || t % 4 || t > p) break;
      unsigned q = p - t;
      if (q <= end) break;
      p = q;
    }
    start = p >= area ? 0 : p;
  } else {
    start = 8;
  }
  long s = static_cast<long>(end) - static_cast<long>(start);
  size = s < 0 ? s + area : s;

  unsigned long steps = 0;
  for (pos = start; pos != end;) {
    unsigned a = (word(pos) + 3) & ~3u;
    unsigned long next = static_cast<unsigned long>(pos) + a;
    if (a == 0 || next > area || ++steps > area / 4) {
      corrupt = true;
      break;
    }
    if (next % segSize == 0) {
      if (next >= area) next = 0;  // a filler
    } else {
      ++count;
    }
    pos = static_cast<unsigned>(next);
  }
}

void Image::buildIndex() {
  index.clear();
  index.reserve(static_cast<size_t>(count));
  unsigned pos = start;
  for (long n = 0; n < count;) {
    unsigned a = (word(pos) + 3) & ~3u;
    unsigned long next = static_cast<unsigned long>(pos) + a;
    if (next % segSize == 0) {
      if (next >= areaSize) next = 0;
    } else {
      index.push_back(pos);
      ++n;
    }
    pos = static_cast<unsigned>(next);
  }
}

}  // namespace trctool
