/*
 * debug_capture.h - the library's debug texts as they reach the debug
 * log: while a DebugCapture lives, the trace's debug bit is on and the
 * debug log is a file of its own.
 */
#ifndef WEV_DBADMIN_TESTS_DEBUG_CAPTURE_H
#define WEV_DBADMIN_TESTS_DEBUG_CAPTURE_H

#include <string>

#include "support/include/debuglog.h"
#include "tests/support/read_file.h"
#include "trace/include/trcbuf.h"

namespace dbadmtest {

class DebugCapture {
 public:
  explicit DebugCapture(const std::string& file) : file_(file) {
    setDebugFileName(file_.c_str());
    write_ldap_debug(0xFFFF);
    saved_ = trcEvents;
    trcEvents |= 0x4000000;
  }
  ~DebugCapture() {
    trcEvents = saved_;
    write_ldap_debug(0);
    setDebugFileName("stderr");
  }
  DebugCapture(const DebugCapture&) = delete;
  DebugCapture& operator=(const DebugCapture&) = delete;
  // Everything written so far.
  std::string text() const { return wevtest::readFile(file_); }
  bool has(const std::string& line) const { return text().find(line) != std::string::npos; }

 private:
  std::string file_;
  unsigned saved_ = 0;
};

}  // namespace dbadmtest

#endif
