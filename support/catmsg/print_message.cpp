/*
 * print_message.cpp - printing catalog messages on standard error and
 * appending them, stamped, to the error log; the error log for free text.
 */
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string>

#include "support/catmsg/catmsg_internal.h"
#include "support/catmsg/printer.h"

namespace {

void start() {
  InitPrintMessage();
  InitMutex();
}

bool enabled(int msgclass) { return (static_cast<unsigned>(msgclass) & read_ldap_syslog()) != 0; }

// Appends one stamped line to the error log: the prefix (as data) when
// given, then the text formatted by ldx_printf. False when the log cannot
// be opened.
bool append_to_error_log(const char *prefix, const char *text, va_list args) {
  const char *path = read_g_errorFile();
  FILE *f = path ? std::fopen(path, "ae") : nullptr;
  if (f == nullptr) return false;
  const int fd = fileno(f);
  const bool locked = catmsg::lock_file(fd);
  catmsg::write_stamp(f);
  if (prefix != nullptr) catmsg::print_text(f, "%s: ", prefix);
  va_list copy;
  va_copy(copy, args);
  ldx_printf(f, text, copy);
  va_end(copy);
  std::fflush(f);
  if (locked) catmsg::unlock_file(fd);
  std::fclose(f);
  return true;
}

int print_both(int catid, int msgclass, int msgnum, bool terminal, bool file, va_list args) {
  start();
  pthread_mutex_lock(&PrintMessage_mutex);
  const char *text = getmessage(msgnum, catid, 1);
  va_list copy;
  if (terminal) {
    va_copy(copy, args);
    vPrintMessage(&text, catid, msgclass, msgnum, copy);
    va_end(copy);
  }
  if (file) {
    va_copy(copy, args);
    vPrintMessageFile(&text, catid, msgclass, msgnum, copy);
    va_end(copy);
  }
  pthread_mutex_unlock(&PrintMessage_mutex);
  return 0;
}

} // namespace

int vPrintMessage(const char **text, int catid, int msgclass, int msgnum, va_list args) {
  if (*text == nullptr) *text = getmessage(msgnum, catid, 1);
  if (msgclass & CATMSG_CLASS_LOG_ONLY) return 0;
  if (enabled(msgclass) && *text != nullptr) {
    ldx_printf(stderr, *text, args);
    std::fflush(stderr);
  }
  return 0;
}

int vPrintMessageFile(const char **text, int catid, int msgclass, int msgnum, va_list args) {
  if (!enabled(msgclass)) return 0;
  if (*text == nullptr) *text = getmessage(msgnum, catid, 1);
  if (append_to_error_log(nullptr, *text, args)) {
    catmsg::count_error_log();
  } else {
    const char *path = read_g_errorFile();
    CATMSG_DEBUG(catmsg::kError, "Error - vPrintMessageFile: failed to open file [%s] errno=%d\n",
                 path ? path : "NULL", errno);
  }
  return 0;
}

int PrintMessage(int catid, int msgclass, int msgnum, ...) {
  va_list args;
  va_start(args, msgnum);
  print_both(catid, msgclass, msgnum, true, true, args);
  va_end(args);
  return 0;
}

int PrintMessageCmdLine(int catid, int msgclass, int msgnum, int force, int toFile, ...) {
  va_list args;
  va_start(args, toFile);
  print_both(catid, msgclass, msgnum, !isQuietMode() || force >= 1, toFile > 0, args);
  va_end(args);
  return 0;
}

int getPrintedMessage(char *buf, int size, int catid, int msgclass, int msgnum, ...) {
  (void)msgclass;
  if (buf == nullptr || size <= 0) return 0;
  start();
  pthread_mutex_lock(&PrintMessage_mutex);
  std::memset(buf, 0, static_cast<size_t>(size));
  const char *text = getmessage(msgnum, catid, 1);
  catmsg::ArgTypes types;
  char work[4096] = {0};
  va_list args;
  va_start(args, msgnum);
  // The same argument rules as printing: the text's own types, no count.
  catmsg::Prepared prepared;
  if (catmsg::process_fmt(text, &types) == 0 && types.count <= catmsg::kMaxArgs &&
      catmsg::process_args(types, args, &prepared) == catmsg::Fetch::Ok) {
    // A text leaving arguments out goes to the formatter renumbered, with
    // the arguments it names (the formatter cannot tell an unnamed one's
    // type).
    std::string named;
    catmsg::ArgTypes same;
    if (catmsg::drop_unused(text, &same, &named)) {
      uint64_t kept[catmsg::kMaxArgs] = {};
      for (int n = 1, k = 0; n <= types.count; ++n)
        if (types.type[n] != catmsg::ArgType::None) kept[k++] = prepared.args[n - 1];
      catmsg::format_args(work, sizeof work, named.c_str(), kept);
    } else {
      catmsg::format_args(work, sizeof work, text, prepared.args);
    }
  }
  va_end(args);
  std::strncpy(buf, work, static_cast<size_t>(size - 1));
  pthread_mutex_unlock(&PrintMessage_mutex);
  return 0;
}

int vLogError(int msgclass, const char *prefix, const char *format, va_list args) {
  if (!enabled(msgclass) || format == nullptr) return -1;
  start();
  pthread_mutex_lock(&PrintMessage_mutex);
  // The caller's prefix is printed as data, never joined into the format.
  const bool written = append_to_error_log(prefix ? prefix : "", format, args);
  const int err = errno;
  pthread_mutex_unlock(&PrintMessage_mutex);
  if (written) return 0;
  const char *path = read_g_errorFile();
  CATMSG_DEBUG(catmsg::kError, "Error - vLogError: failed to open file [%s] errno=%d - %s\n",
               path ? path : "NULL", err, std::strerror(err));
  return -1;
}

int LogError(int msgclass, const char *prefix, const char *format, ...) {
  va_list args;
  va_start(args, format);
  const int rc = vLogError(msgclass, prefix, format, args);
  va_end(args);
  return rc;
}
