// filter_internal.h - what the two halves of the string-filter encoder
// share: the encoding context, and the item encoder (one parenthesis-free
// "type op value" text) that the scanner of lists and parentheses calls.
#ifndef WEV_CLIENT_FILTER_INTERNAL_H
#define WEV_CLIENT_FILTER_INTERNAL_H

#include "client/include/ber.h"

#include <string_view>

namespace dirclient::filter {

struct Context {
  BerElement *ber;
  // Whether the string writers translate from the local code page: off
  // when the whole filter text was converted to UTF-8 up front, so that no
  // byte is converted twice.
  int translate;
};

inline bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Encodes one filter text (parenthesised or not, lists included): 0 or -1.
int encodeFilter(Context &cx, std::string_view text);
// Encodes one item (the text inside its parentheses): 0 or -1.
int encodeItem(Context &cx, std::string_view item);

} // namespace dirclient::filter

#endif
