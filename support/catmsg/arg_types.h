/*
 * arg_types.h - the argument types a message format takes, learned from its
 * conversions, so that arguments can be fetched by number and a catalog's
 * text can be checked against the built-in one.
 */
#ifndef WEV_SUPPORT_CATMSG_ARG_TYPES_H
#define WEV_SUPPORT_CATMSG_ARG_TYPES_H

#include <string>

namespace catmsg {

enum class ArgType : unsigned char {
  None, Int, ShortInt, LongInt, UInt, ShortUInt, LongUInt, WideChar, Pointer, String, WideString
};

constexpr int kMaxArgs = 10;
// Argument numbers beyond the printable ones are still learned, so that
// "too many" can be told apart from "refused".
constexpr int kMaxLearned = 64;

struct ArgTypes {
  ArgType type[kMaxLearned + 1] = {}; // by argument number, 1 up
  int count = 0;
  bool sequential = false; // some conversion takes the next argument, unnumbered
};

// Learns the types; -1 for a refused conversion (floating point, the count
// conversion) or an argument number past kMaxLearned.
int process_fmt(const char *format, ArgTypes *types);

// Whether an argument below the highest one is named by no conversion.
// Catalog texts may leave a positional argument out (a language that
// does not show it); the argument is still passed.
bool has_unused(const ArgTypes &types);

// A text whose every conversion is numbered and which leaves arguments
// out, renumbered as if those arguments were not there ("%2$s %3$d" gives
// "%1$s %2$d"), with the types of the text as it stands; false for any
// other text (nothing to drop, sequential conversions, or refused).
bool drop_unused(const char *format, ArgTypes *types, std::string *out);

// Whether a catalog text may stand for the built-in one: both are learned
// and take the same types by argument number.
bool same_arguments(const char *catalog_text, const char *builtin_text);

} // namespace catmsg

#endif
