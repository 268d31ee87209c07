/*
 * bind.cpp - the message binder: string arguments at positional markers of
 * a catalog message or a default text, appended to a growable buffer.
 * Format problems are reported inline in the output.
 */
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "textsvc/include/tis_catalog.h"

namespace {

constexpr size_t kPositionArea = 400;
constexpr int kGrowth = 500;

} // namespace

void put_in_buff(tis_msg_buffer *b, const char *text, int length) {
  if (b == nullptr || text == nullptr) return;
  const int n = length < 0 ? static_cast<int>(std::strlen(text)) : length;
  if (b->growable) {
    if (b->text == nullptr || b->length + n >= b->capacity) {
      const int grow = std::max(kGrowth, n + 1);
      const int cap = b->text == nullptr ? grow : b->capacity + grow;
      char *t = static_cast<char *>(std::realloc(b->text, static_cast<size_t>(cap)));
      if (t == nullptr) return;
      if (b->text == nullptr) b->length = 0;
      b->text = t;
      b->capacity = cap;
    }
    std::memcpy(b->text + b->length, text, static_cast<size_t>(n));
    b->length += n;
  } else {
    if (b->text == nullptr || b->capacity <= 0) return;
    const int take = std::max(0, std::min(n, b->capacity - 1 - b->length));
    std::memcpy(b->text + b->length, text, static_cast<size_t>(take));
    b->length += take;
  }
  b->text[b->length] = '\0';
}

char *any_at_position(int argc, const char *const *argv, const char *positions) {
  std::string out;
  const char *p = positions ? positions : "";
  do {
    char *end = nullptr;
    const long n = std::strtol(p, &end, 10);
    if (n == 0) {
      for (int i = 0; i < argc; ++i) out += argv[i] ? argv[i] : "";
    } else if (n >= 1 && n <= argc) {
      out += argv[n - 1] ? argv[n - 1] : "";
    } else {
      out += "(null)";
    }
    p = end;
    while (*p && *p != '.') ++p;
  } while (*p++ == '.');
  return strdup(out.c_str());
}

char *get_msg(const char *catalog, const char *deftext, int msgnum, int setnum) {
  (void)deftext;
  tis_catd_t catd = tis_catopen(catalog, TIS_CAT_LC_MESSAGES, nullptr);
  if (catd == nullptr) return nullptr;
  const char *text = tis_catgets(catd, setnum, msgnum, nullptr, nullptr);
  char *copy = text ? strdup(text) : nullptr;
  tis_catclose(catd);
  return copy;
}

void real_msg_bind(const char *catalog, const char *deftext, int msgnum, int setnum, int argc,
                   const char *const *argv, tis_msg_buffer *buffer) {
  char *work = static_cast<char *>(std::malloc(kPositionArea));
  if (work == nullptr) return;
  char *msg = catalog ? get_msg(catalog, deftext, msgnum, setnum) : nullptr;
  if (msg == nullptr && deftext != nullptr) msg = strdup(deftext);
  if (msg == nullptr) {
    put_in_buff(buffer, "*no format string*", -1);
    std::free(work);
    return;
  }
  const char *p = msg;
  while (*p) {
    const char *pct = std::strchr(p, '%');
    if (pct == nullptr) {
      put_in_buff(buffer, p, -1);
      break;
    }
    put_in_buff(buffer, p, static_cast<int>(pct - p));
    p = pct + 1;
    if (*p == '\0') {
      put_in_buff(buffer, "*bogus format %*", -1);
      break;
    }
    if (*p == '%') {
      put_in_buff(buffer, "%", 1);
      ++p;
      continue;
    }
    const size_t run = std::strspn(p, "0123456789.");
    if (run >= kPositionArea) {
      put_in_buff(buffer, "*expecting positional #*", -1);
      continue; // the run is then copied as ordinary text
    }
    if (run == 0) {
      std::strcpy(work, "1");
    } else {
      std::memcpy(work, p, run);
      work[run] = '\0';
      p += run;
      if (*p == '$') ++p;
      else put_in_buff(buffer, "*expecting $*", -1);
    }
    if (*p == 'l') ++p;
    if (*p == 's') {
      char *arg = any_at_position(argc, argv, work);
      put_in_buff(buffer, arg, -1);
      std::free(arg);
    } else {
      put_in_buff(buffer, "*don't know what to do with fmt*", -1);
    }
    if (*p) ++p;
  }
  std::free(msg);
  std::free(work);
}
