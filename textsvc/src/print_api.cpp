/*
 * print_api.cpp - the tis_printf family over the engine's three stages
 * (print_engine.h): each call parses the whole format, fetches every
 * argument, then renders into its sink. Nothing is written when the format
 * or its arguments are refused.
 */
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <new>

#include "textsvc/include/tis_print.h"
#include "textsvc/src/print_engine.h"

using namespace tis::print;

namespace {

enum Mode { kToString = 0, kToStream = 1, kToCount = 2 };

// Bump allocation from the call's own area; a long format takes the rest
// from the heap, given back with the arena. Nothing is freed before.
class Arena final : public std::pmr::memory_resource {
public:
  Arena(void *area, size_t size) : cur_(static_cast<std::byte *>(area)), end_(cur_ + size) {}
  Arena(const Arena &) = delete;
  Arena &operator=(const Arena &) = delete;
  ~Arena() override {
    while (heap_ != nullptr) {
      Block *b = heap_;
      heap_ = b->next;
      ::operator delete(b);
    }
  }

private:
  struct alignas(std::max_align_t) Block {
    Block *next;
  };
  void *do_allocate(size_t n, size_t align) override {
    const uintptr_t at = (reinterpret_cast<uintptr_t>(cur_) + align - 1) & ~uintptr_t(align - 1);
    if (at <= reinterpret_cast<uintptr_t>(end_) && n <= reinterpret_cast<uintptr_t>(end_) - at) {
      cur_ = reinterpret_cast<std::byte *>(at + n);
      return reinterpret_cast<void *>(at);
    }
    if (align > alignof(Block) || n > SIZE_MAX - sizeof(Block)) throw std::bad_alloc();
    Block *b = static_cast<Block *>(::operator new(sizeof(Block) + n));
    b->next = heap_;
    heap_ = b;
    return b + 1;
  }
  void do_deallocate(void *, size_t, size_t) override {}
  bool do_is_equal(const std::pmr::memory_resource &o) const noexcept override { return this == &o; }
  std::byte *cur_;
  std::byte *end_;
  Block *heap_ = nullptr;
};

// Message texts: no floating point, at most max_args arguments, and every
// "%s" insert replaced by the hook's text before anything is written.
// Sets hook->status; false when nothing may be printed.
bool apply_hook(tis_insert_hook *hook, const Directives &dirs, int count, Args &args,
                std::pmr::vector<char *> *owned) {
  hook->status = 1;
  if (count > hook->max_args) return false;
  for (const Directive &d : dirs)
    if (d.type == kDouble || d.type == kLongDouble) return false;
  for (Arg &a : args) {
    if (a.type != kString || hook->insert == nullptr) continue;
    const char *out = nullptr;
    char *mine = nullptr;
    if (hook->insert(hook->ctx, static_cast<const char *>(a.p), &out, &mine) != 0) {
      std::free(mine);
      hook->status = 2;
      return false;
    }
    if (mine != nullptr) owned->push_back(mine);
    a.p = out;
  }
  hook->status = 0;
  return true;
}

int dofmt(tis_cs_t cs, Mode mode, void *dest, size_t size, const char *format, va_list ap,
          tis_insert_hook *hook = nullptr) {
  if (hook != nullptr) hook->status = 1;
  if (format == nullptr || (mode == kToString && dest == nullptr) ||
      (mode == kToStream && dest == nullptr))
    return -1;
  try {
    // Room for the directives and arguments of an ordinary format; a longer
    // one takes more from the heap.
    alignas(std::max_align_t) std::byte area[3072]; // under a page: no stack probes
    Arena pool(area, sizeof area);
    Directives dirs(&pool);
    Args args;
    int count = 0;
    va_list copy;
    va_copy(copy, ap);
    const bool ok = process_fmt(format, &dirs, &count) && process_args(dirs, count, &copy, &pool, &args);
    va_end(copy);
    if (!ok) return -1;
    // Texts the hook made for its inserts, freed once printed.
    std::pmr::vector<char *> owned(&pool);
    struct Release {
      std::pmr::vector<char *> &list;
      ~Release() {
        for (char *p : list) std::free(p);
      }
    } release{owned};
    if (hook != nullptr && !apply_hook(hook, dirs, count, args, &owned)) return -1;
    Sink sink = mode == kToString ? Sink::string(static_cast<char *>(dest), size)
                : mode == kToStream ? Sink::stream(static_cast<FILE *>(dest))
                                    : Sink::counter();
    const bool rendered = print_all(cs, dirs, args, sink);
    return sink.finish(rendered);
  } catch (const std::bad_alloc &) {
    std::fputs("NO MEMORY\n", stderr);
    return -1;
  }
}

} // namespace

int tis_vfprintf_inserts(tis_cs_t cs, int, FILE *stream, const char *format, va_list ap,
                         tis_insert_hook *hook) {
  if (hook == nullptr) return -1;
  return dofmt(cs, kToStream, stream, 0, format, ap, hook);
}

int tis_vprintf(tis_cs_t cs, int, const char *format, va_list ap) {
  return dofmt(cs, kToStream, stdout, 0, format, ap);
}

int tis_vfprintf(tis_cs_t cs, int, FILE *stream, const char *format, va_list ap) {
  return dofmt(cs, kToStream, stream, 0, format, ap);
}

int tis_vsprintf(tis_cs_t cs, int, char *buffer, const char *format, va_list ap) {
  return dofmt(cs, kToString, buffer, 0, format, ap);
}

int tis_vsnprintf(tis_cs_t cs, int, char *buffer, size_t size, const char *format, va_list ap) {
  if (size == 0) {
    // Nothing may be written: 0 for an empty output, else -1.
    const int n = dofmt(cs, kToCount, nullptr, 0, format, ap);
    return n == 0 ? 0 : -1;
  }
  return dofmt(cs, kToString, buffer, size, format, ap);
}

int tis_vscprintf(tis_cs_t cs, int, const char *format, va_list ap) {
  return dofmt(cs, kToCount, nullptr, 0, format, ap);
}

int tis_printf(tis_cs_t cs, int reserved, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  const int n = tis_vprintf(cs, reserved, format, ap);
  va_end(ap);
  return n;
}

int tis_fprintf(tis_cs_t cs, int reserved, FILE *stream, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  const int n = tis_vfprintf(cs, reserved, stream, format, ap);
  va_end(ap);
  return n;
}

int tis_sprintf(tis_cs_t cs, int reserved, char *buffer, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  const int n = tis_vsprintf(cs, reserved, buffer, format, ap);
  va_end(ap);
  return n;
}
