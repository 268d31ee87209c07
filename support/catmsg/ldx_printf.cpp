/*
 * ldx_printf.cpp - printing a message whose string inserts are UTF-8: the
 * printer parses the format once, for the argument types and the output,
 * and hands every string insert to the converter to the code page of the
 * locale before anything is written.
 *
 * The converter to the local code page is opened on the first string
 * insert and kept: finding the code page sets the process locale from the
 * environment and loads a table, which a threaded server must not redo for
 * every message. A failed open is tried again on the next insert.
 */
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <string>

#include "support/catmsg/arg_types.h"
#include "support/catmsg/catmsg_internal.h"
#include "support/catmsg/printer.h"
#include "textsvc/include/tis_converters.h"
#include "textsvc/include/tis_print.h"
#include "textsvc/src/utf8_codec.h"

namespace {

// The converter to the local code page, and the lock of its use.
ldap_iconv_t iconv_handle_to_local = nullptr;
std::mutex converter_lock;
// Whether the converter is open and the local code page is UTF-8 itself:
// a valid insert then stays as it is, neither copied nor converted, and
// needs no lock (the converter, once open, stays).
std::atomic<bool> local_is_utf8{false};

// Whether the text is valid UTF-8 throughout (what the converter would
// give back unchanged).
bool is_valid_utf8(const char *text) {
  const auto *p = reinterpret_cast<const unsigned char *>(text);
  for (;;) {
    while (*p != 0 && *p < 0x80) ++p;
    if (*p == 0) return true;
    // A sequence takes at most 4 bytes; the text's end may come sooner.
    const unsigned char *end = p + 1;
    while (end < p + 4 && *end != 0) ++end;
    const tis::Utf8Scan scan = tis::utf8_scan(p, end);
    if (scan.status != TIS_UTF8_VALID) return false;
    p += scan.length;
  }
}

int do_iconv_open(const char *codeset) {
  char *local = nullptr;
  if (codeset == nullptr) {
    local = ldap_nl_langinfo();
    if (local == nullptr) {
      CATMSG_DEBUG(catmsg::kError, "Error - do_iconv_open: ldap_nl_langinfo(CODESET) failed errno=%d\n",
                   errno);
      return -1;
    }
    codeset = local;
  }
  CATMSG_DEBUG(catmsg::kTrace, "do_iconv_open: local_codepage=%s\n", codeset);
  iconv_handle_to_local = ldap_iconv_open(codeset, "UTF-8");
  std::free(local);
  if (iconv_handle_to_local == nullptr) {
    CATMSG_DEBUG(catmsg::kError, "Error - do_iconv_open: ldap_iconv_open failed errno=%d\n", errno);
    return -1;
  }
  if (iconv_handle_to_local->cs == nullptr) {
    CATMSG_DEBUG(catmsg::kError, "Error - do_iconv_open: iconv_open() failed errno=%d\n", errno);
    ldap_iconv_close(iconv_handle_to_local);
    iconv_handle_to_local = nullptr;
    return -1;
  }
  local_is_utf8.store(iconv_handle_to_local->cs->kind == TIS_KIND_UTF8, std::memory_order_release);
  return 0;
}

// Whether an insert goes to the printer as it is.
bool passes_unchanged(const char *s) {
  return s != nullptr && local_is_utf8.load(std::memory_order_acquire) && is_valid_utf8(s);
}

// Under converter_lock: the converter, opened if it is not yet.
bool have_converter() { return iconv_handle_to_local != nullptr || do_iconv_open(nullptr) == 0; }

int xlate_utf8_to_localcp_imp(const char *in, size_t inlen, char *out, size_t *room);

// Under converter_lock, with the converter open: a copy in the local code
// page, or null.
char *translate(const char *utf8) {
  const size_t len = std::strlen(utf8);
  CATMSG_DEBUG(catmsg::kGeneral, "xlate_utf8_to_localcp: inlen=%d\n", static_cast<int>(len));
  size_t room = 3 * len + 3;
  char *out = static_cast<char *>(std::malloc(room));
  if (out == nullptr) return nullptr;
  const int rc = xlate_utf8_to_localcp_imp(utf8, len + 1, out, &room);
  CATMSG_DEBUG(catmsg::kGeneral, "xlate_utf8_to_localcp: rc=%d\n", rc);
  if (rc != 0) {
    std::free(out);
    return nullptr;
  }
  return out;
}

// Converts while the converter makes progress; -1 when input remains.
int xlate_utf8_to_localcp_imp(const char *in, size_t inlen, char *out, size_t *room) {
  char *ip = const_cast<char *>(in), *op = out;
  size_t left = inlen, out_left = *room;
  for (;;) {
    const size_t before = left;
    const size_t rc = ldap_iconv(iconv_handle_to_local, &ip, &left, &op, &out_left);
    if (rc != static_cast<size_t>(-1) || left == 0 || left == before) {
      if (rc == static_cast<size_t>(-1))
        CATMSG_DEBUG(catmsg::kError, "Error - xlate_utf8_to_localcp: iconv() failed rc=%d\n", -1);
      break;
    }
  }
  *room = static_cast<size_t>(op - out);
  return left == 0 ? 0 : -1;
}

// The printer's insert hook: a string in the locale's code page (the
// insert itself when it needs no conversion).
int to_local_insert(void *, const char *s, const char **out, char **owned) {
  if (passes_unchanged(s)) {
    *out = s;
    return 0;
  }
  std::lock_guard<std::mutex> hold(converter_lock);
  if (!have_converter()) {
    CATMSG_DEBUG(catmsg::kError, "Error - process_args: from do_iconv_open, rc=%d\n", -1);
    return -1;
  }
  if (passes_unchanged(s)) { // the converter may have just been opened
    *out = s;
    return 0;
  }
  char *local = s ? translate(s) : nullptr;
  if (local == nullptr) {
    CATMSG_DEBUG(catmsg::kError, "Error - process_args: translating message insert to local code page\n");
    return -1;
  }
  *out = *owned = local;
  return 0;
}

} // namespace

namespace catmsg {

Fetch process_args(const ArgTypes &t, va_list args, Prepared *out) {
  for (int n = 1; n <= t.count; ++n) {
    uint64_t &v = out->args[n - 1];
    switch (t.type[n]) {
    case ArgType::None:
      // An argument the text leaves out is passed all the same: stepped
      // over as one integer-class slot. In a text with unnumbered
      // conversions there is no telling where it stands.
      if (t.sequential) {
        CATMSG_DEBUG(catmsg::kError, "Error - process_args: Unknown argument type=%d\n", 0);
        return Fetch::Failed;
      }
      v = 0;
      (void)va_arg(args, uint64_t);
      break;
    case ArgType::Int:
    case ArgType::ShortInt: v = static_cast<uint64_t>(static_cast<int64_t>(va_arg(args, int))); break;
    case ArgType::UInt:
    case ArgType::ShortUInt: v = va_arg(args, unsigned int); break;
    case ArgType::LongInt: v = static_cast<uint64_t>(va_arg(args, long)); break;
    case ArgType::LongUInt: v = va_arg(args, unsigned long); break;
    case ArgType::WideChar: v = va_arg(args, wint_t); break;
    case ArgType::Pointer:
    case ArgType::WideString: v = reinterpret_cast<uintptr_t>(va_arg(args, void *)); break;
    case ArgType::String: v = reinterpret_cast<uintptr_t>(va_arg(args, const char *)); break;
    }
  }
  return Fetch::Ok;
}

} // namespace catmsg

char *xlate_utf8_to_localcp(const char *utf8) {
  if (utf8 == nullptr) return nullptr;
  std::lock_guard<std::mutex> hold(converter_lock);
  return have_converter() ? translate(utf8) : nullptr;
}

namespace {

int print_inserts(FILE *stream, const char *format, va_list args) {
  // One parse of the format serves the argument types and the printing.
  tis_insert_hook hook{catmsg::kMaxArgs, to_local_insert, nullptr, 0};
  va_list copy;
  va_copy(copy, args);
  tis_vfprintf_inserts(nullptr, 0, stream, format, copy, &hook);
  va_end(copy);
  if (hook.status == 2) {
    catmsg::print_text(stream, "%s", getmessage(3, 1, 1));
    return -1;
  }
  return hook.status == 0 ? 0 : -1;
}

int print_inserts_of(FILE *stream, const char *format, ...) {
  va_list args;
  va_start(args, format);
  const int rc = print_inserts(stream, format, args);
  va_end(args);
  return rc;
}

} // namespace

int ldx_printf(FILE *stream, const char *format, va_list args) {
  if (format == nullptr) return -1;
  // The engine prints only texts that name every argument: a text leaving
  // some out is printed renumbered, with the arguments it names.
  std::string named;
  catmsg::ArgTypes types;
  if (!catmsg::drop_unused(format, &types, &named)) return print_inserts(stream, format, args);
  catmsg::Prepared prepared;
  va_list copy;
  va_copy(copy, args);
  const bool fetched = types.count <= catmsg::kMaxArgs &&
                       catmsg::process_args(types, copy, &prepared) == catmsg::Fetch::Ok;
  va_end(copy);
  if (!fetched) return -1;
  uint64_t a[catmsg::kMaxArgs] = {};
  for (int n = 1, kept = 0; n <= types.count; ++n)
    if (types.type[n] != catmsg::ArgType::None) a[kept++] = prepared.args[n - 1];
  // Every argument is of integer class, held in one 64-bit slot.
  return print_inserts_of(stream, named.c_str(), a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9]);
}
