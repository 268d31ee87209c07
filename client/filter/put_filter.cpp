// put_filter.cpp - the string-filter encoder: the text form of a search
// filter into the BER form of the search request. This half scans the
// text: parentheses, the and/or/not lists and bare items; filter_item.cpp
// encodes each item.
//
// The caller's text is never changed; all work is done on a copy. Nesting
// is bounded by the encoder's limit of open sequences.
#include "client/include/ldap_search.h"

#include "client/common/debug.h"
#include "client/filter/filter_internal.h"
#include "client/include/ldap_xlate.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace dirclient::filter {
namespace {

constexpr size_t npos = std::string_view::npos;

// The ")" that balances the "(" at `open`: parentheses inside are counted,
// a character after a backslash never is.
size_t closing(std::string_view s, size_t open) {
  int depth = 0;
  for (size_t i = open; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\\') {
      ++i;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')' && --depth == 0) {
      return i;
    }
  }
  return npos;
}

// The members of an and, or or not between the operator and the closing
// parenthesis, each a parenthesised filter.
int encodeList(Context &cx, ber_tag_t tag, std::string_view list) {
  if (fber_start_seqorset(cx.ber, tag, tag) == -1)
    return -1;
  int members = 0;
  size_t i = 0;
  for (;;) {
    while (i < list.size() && list[i] == ' ')
      ++i;
    if (i >= list.size())
      break;
    if (list[i] != '(')
      return -1;
    size_t end = closing(list, i);
    if (end == npos)
      return -1;
    CL_DEBUG(kLevelTrace, "put_filter_list \"%.*s\"\n", static_cast<int>(end + 1 - i), list.data() + i);
    if (encodeFilter(cx, list.substr(i, end + 1 - i)) != 0)
      return -1;
    ++members;
    i = end + 1;
  }
  // A not holds exactly one filter; anything else is no valid filter.
  if (tag == 0xA2 && members != 1)
    return -1;
  return fber_put_seqorset(cx.ber) == -1 ? -1 : 0;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && isSpace(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back()))
    s.remove_suffix(1);
  return s;
}

// Replaces the overline character (UTF-8 E2 80 BE), which some local code
// pages produce for "~", by "~" up to the first "<", "=" or ">".
void overlineScan(std::string &s) {
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '<' || c == '=' || c == '>')
      return;
    if (s.compare(i, 3, "\xE2\x80\xBE") == 0)
      s.replace(i, 3, "~");
  }
}

} // namespace

int encodeFilter(Context &cx, std::string_view s) {
  size_t i = 0;
  while (i < s.size() && isSpace(s[i]))
    ++i;
  if (i >= s.size())
    return -1;
  if (s[i] == ')') {
    CL_DEBUG(kLevelTrace, "put_filter: end\n");
    return -1;
  }
  if (s[i] != '(') {
    CL_DEBUG(kLevelTrace, "put_filter: default\n");
    return encodeItem(cx, trim(s.substr(i)));
  }
  size_t open = i++;
  while (i < s.size() && isSpace(s[i]))
    ++i;
  size_t end = closing(s, open);
  if (end == npos || i >= end)
    return -1;
  int rc;
  switch (s[i]) {
  case '&':
    CL_DEBUG(kLevelTrace, "put_filter: AND\n");
    rc = encodeList(cx, 0xA0, s.substr(i + 1, end - i - 1));
    break;
  case '|':
    CL_DEBUG(kLevelTrace, "put_filter: OR\n");
    rc = encodeList(cx, 0xA1, s.substr(i + 1, end - i - 1));
    break;
  case '!':
    CL_DEBUG(kLevelTrace, "put_filter: NOT\n");
    rc = encodeList(cx, 0xA2, s.substr(i + 1, end - i - 1));
    break;
  default:
    CL_DEBUG(kLevelTrace, "put_filter: simple\n");
    rc = encodeItem(cx, s.substr(i, end - i));
    break;
  }
  if (rc != 0)
    return -1;
  // One filter and nothing after it but blanks: a second parenthesised
  // filter or stray text would otherwise reach the server as further
  // request elements.
  for (i = end + 1; i < s.size(); ++i)
    if (!isSpace(s[i]))
      return -1;
  return 0;
}

} // namespace dirclient::filter

extern "C" {

int put_filter(BerElement *ber, const char *text, int nested) {
  using namespace dirclient::filter;
  if (!ber || !text)
    return -1;
  CL_DEBUG(dirclient::kLevelTrace, "putting filter %s into ber\n", text);
  std::string copy(text);
  Context cx{ber, 1};
  if (nested == 0 && ber->passthrough && *ber->passthrough == 0) {
    // The session takes local code-page text: the whole filter is
    // converted once here, and the string writers then leave it alone.
    unsigned len = static_cast<unsigned>(copy.size()) + 1;
    char *buf = strdup(copy.c_str());
    if (!buf)
      return -1;
    if (xlate_local_to_utf8(&buf, &len, 1) != 0) {
      std::free(buf);
      return -1;
    }
    copy.assign(buf, strnlen(buf, len));
    std::free(buf);
    overlineScan(copy);
    cx.translate = 0;
  }
  return encodeFilter(cx, copy);
}

} // extern "C"
