/*
 * print_engine.h - the stages of the tis_printf engine: the whole format is
 * parsed into directives (print_parse.cpp), every argument is fetched by
 * type and position, and the directives are rendered (print_render.cpp,
 * print_float.cpp) into one of three sinks (print_sink.cpp): a string, a
 * stream or a counter.
 */
#ifndef TEXTSVC_SRC_PRINT_ENGINE_H
#define TEXTSVC_SRC_PRINT_ENGINE_H

#include <cstdarg>
#include <cstddef>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory_resource>
#include <span>
#include <type_traits>
#include <vector>

#include "textsvc/include/tis_codeset.h"

namespace tis::print {

// Argument types, by how they are fetched.
enum ArgType : uint8_t {
  kNoType = 0,
  kInt = 1,        // d i c, widths and precisions
  kShort = 2,      // hd hi (not narrowed)
  kLong = 3,       // ld li
  kUInt = 4,       // o u x X
  kUShort = 5,     // ho hu hx hX (not narrowed)
  kULong = 6,      // lo lu lx lX
  kDouble = 7,     // e f g E G
  kLongDouble = 8, // Le Lf Lg LE LG
  kWChar = 10,     // C lc
  kString = 11,    // s
  kPointer = 12,   // p
  kWString = 16,   // S ls
  kLongLong = 17,  // Ld lld Li lli
  kULongLong = 18, // Lo Lu Lx LX and the ll forms
};

enum Use : uint8_t { kUseValue = 1, kUseWidth = 2, kUsePrecision = 4 };
enum Flag : uint8_t { kMinus = 1, kPlus = 2, kSpace = 4, kAlt = 8, kZero = 0x10, kGroup = 0x20 };

struct Directive {
  uint8_t use = 0;
  const char *text = nullptr; // literal run (or an invalid directive)
  size_t length = 0;
  uint8_t flags = 0;
  int width = 0, width_arg = -1;
  int precision = -1, precision_arg = -1;
  char modifier = 0;   // 'h', 'l', 'L' ("ll") or 0
  char conversion = 0; // 0 for a literal run
  int arg = -1;        // value argument index
  ArgType type = kNoType;
};

// Laid out in a call's area with only the type set; a default member
// initialiser would set the long double through the x87 unit.
struct Arg {
  ArgType type;
  int64_t i;  // signed view of integers
  uint64_t u; // unsigned view of integers
  const void *p;
  long double f;
};
static_assert(std::is_trivial_v<Arg>, "arguments are laid out in raw memory");

// The directives and arguments of one call: held in an area of the call's
// own (print_api.cpp), so a call allocates nothing for an ordinary format.
using Directives = std::pmr::vector<Directive>;
using Args = std::span<Arg>;

// Parses the format; false when the call must fail (a count conversion,
// too many arguments, a number too large).
bool process_fmt(const char *format, Directives *out, int *arg_count);
// Types every argument and fetches it; false for an index no directive
// refers to, or one used as two different kinds.
// The arguments are laid out in memory from pool.
bool process_args(const Directives &dirs, int arg_count, va_list *ap,
                  std::pmr::memory_resource *pool, Args *args);

// A sink; write() produces text preceded (pad > 0) or followed (pad < 0) by
// |pad| pad characters and returns the characters produced, or kFailed.
constexpr int kFailed = -6;
class Sink {
public:
  enum Mode { kString = 0, kStream = 1, kCount = 2 };
  static Sink string(char *buffer, size_t limit); // limit 0: none
  static Sink stream(FILE *f);
  static Sink counter();
  int write(const char *text, size_t length, int64_t pad = 0, char pad_char = ' ') {
    // Unpadded text with room for it, in a string or in the stream's
    // buffer: the usual piece.
    if (pad == 0 && !failed_ && length <= uint64_t(INT_MAX) - logical_) {
      if (mode_ == kString && (limit_ == 0 || length <= limit_ - 1 - stored_)) {
        if (length) std::memcpy(pos_, text, length);
        pos_ += length;
        stored_ += length;
        logical_ += length;
        return static_cast<int>(length);
      }
      if (mode_ == kStream && length < sizeof buf_ - fill_) {
        if (length) std::memcpy(buf_ + fill_, text, length);
        fill_ += length;
        logical_ += length;
        return static_cast<int>(length);
      }
    }
    return write_any(text, length, pad, pad_char);
  }
  // Ends the output; the result of the call (bytes produced or -1).
  int finish(bool rendered);

private:
  Sink(Mode m) : mode_(m) {}
  int write_any(const char *text, size_t length, int64_t pad, char pad_char);
  bool put(const char *text, size_t n);
  bool put_pad(char c, uint64_t n);
  bool write_to_string(const char *text, size_t n);
  bool write_to_buffer(const char *text, size_t n);
  bool flush_buffer();
  bool check_length(uint64_t total); // every mode counts
  Mode mode_;
  char *pos_ = nullptr;
  size_t limit_ = 0, stored_ = 0;
  uint64_t logical_ = 0;
  FILE *stream_ = nullptr;
  char buf_[496];
  size_t fill_ = 0;
  bool failed_ = false;
};

// Renders every directive; false when rendering stopped on a failure.
bool print_all(tis_cs_t cs, const Directives &dirs, const Args &args,
               Sink &sink);
// The floating-point conversions.
bool floatfmt(const Directive &d, long double value, int width, int precision, Sink &sink);
// Groups count digits with the locale's separator, right-aligned at the
// end of out (size bytes); returns the length written.
size_t insert_thou_sep(const char *digits, size_t count, char *out, size_t size);

} // namespace tis::print

#endif
