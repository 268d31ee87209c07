// progexec.cpp - the task-data record and its file.
#include "platform/progexec/include/progexec.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

char* dupText(const char* s) {
  return strdup(s ? s : "");
}

void clearRecord(ProxyData* r) {
  free(r->taskCmd);
  r->taskCmd = nullptr;
  for (NameValuePair* p = r->pairs; p;) {
    NameValuePair* next = p->next;
    free(p->name);
    free(p->value);
    free(p);
    p = next;
  }
  r->pairs = nullptr;
  r->pid = r->taskPid = r->startTime = r->stopTime = r->returnCode = 0;
}

// '%' and bytes that would break a line (or, in a name, its ": ") become %XX.
void escape(std::string& out, const char* s, bool isName) {
  static const char hex[] = "0123456789ABCDEF";
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s ? s : ""); *p; ++p) {
    unsigned char c = *p;
    if (c < 0x20 || c == 0x7f || c == '%' || (isName && c == ':')) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// False for a broken escape or an escaped NUL, which no string can hold.
bool unescape(const std::string& in, std::string& out) {
  out.clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out += in[i];
      continue;
    }
    if (i + 2 >= in.size()) return false;
    int hi = hexDigit(in[i + 1]), lo = hexDigit(in[i + 2]);
    if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return false;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

bool parseInt32(const std::string& s, int32_t& v) {
  if (s.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long long n = strtoll(s.c_str(), &end, 10);
  if (errno || *end || n < INT32_MIN || n > INT32_MAX) return false;
  v = static_cast<int32_t>(n);
  return true;
}

int parseRecord(const std::string& text, ProxyData* r) {
  NameValuePair** tail = &r->pairs;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) return EINVAL;  // a cut-off last line
    std::string line = text.substr(pos, nl - pos);
    pos = nl + 1;
    size_t sep = line.find(": ");
    if (sep == std::string::npos) return EINVAL;
    std::string key = line.substr(0, sep), raw = line.substr(sep + 2), value;
    if (!unescape(raw, value)) return EINVAL;
    if (!key.empty() && key[0] == '+') {
      std::string name;
      if (!unescape(key.substr(1), name)) return EINVAL;
      NameValuePair* p = NewNameValuePair(name.c_str(), value.c_str());
      if (!p) return ENOMEM;
      *tail = p;
      tail = &p->next;
    } else if (key == "TaskCommand") {
      if (SetTaskCmd(r, value.c_str()) != 0) return ENOMEM;
    } else {
      int32_t* field = key == "PID"          ? &r->pid
                       : key == "TaskPID"    ? &r->taskPid
                       : key == "StartTime"  ? &r->startTime
                       : key == "StopTime"   ? &r->stopTime
                       : key == "ReturnCode" ? &r->returnCode
                                             : nullptr;
      if (!field || !parseInt32(value, *field)) return EINVAL;
    }
  }
  if (!r->taskCmd && SetTaskCmd(r, "") != 0) return ENOMEM;
  return 0;
}

bool writeAll(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = write(fd, s.data() + done, s.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

extern "C" {

ProxyData* NewProxyData(void) {
  ProxyData* r = static_cast<ProxyData*>(calloc(1, sizeof(ProxyData)));
  if (r && !(r->taskCmd = dupText(""))) {
    free(r);
    return nullptr;
  }
  return r;
}

void FreeProxyData(ProxyData** r) {
  if (!r || !*r) return;
  clearRecord(*r);
  free(*r);
  *r = nullptr;
}

int SetTaskCmd(ProxyData* r, const char* command) {
  if (!r) return EINVAL;
  char* copy = dupText(command);
  if (!copy) return ENOMEM;
  free(r->taskCmd);
  r->taskCmd = copy;
  return 0;
}

NameValuePair* NewNameValuePair(const char* name, const char* value) {
  NameValuePair* p = static_cast<NameValuePair*>(calloc(1, sizeof(NameValuePair)));
  if (!p) return nullptr;
  p->name = dupText(name);
  p->value = dupText(value);
  if (!p->name || !p->value) {
    free(p->name);
    free(p->value);
    free(p);
    return nullptr;
  }
  return p;
}

int GetProxyData(const char* file, ProxyData** r) {
  if (!file || !r) return EINVAL;
  if (!*r && !(*r = NewProxyData())) return ENOMEM;
  clearRecord(*r);
  int fd = open(file, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    SetTaskCmd(*r, "");
    return err;
  }
  std::string text;
  char buf[4096];
  int err = 0;
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = errno;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  if (err == 0) err = parseRecord(text, *r);
  if (err != 0) {
    clearRecord(*r);
    SetTaskCmd(*r, "");
  }
  return err;
}

int SetProxyData(const char* file, ProxyData* r) {
  if (!file || !*file || !r) return EINVAL;
  std::string text = "TaskCommand: ";
  escape(text, r->taskCmd, false);
  text += "\nPID: " + std::to_string(r->pid) + "\nTaskPID: " + std::to_string(r->taskPid) +
          "\nStartTime: " + std::to_string(r->startTime) + "\nStopTime: " + std::to_string(r->stopTime) +
          "\nReturnCode: " + std::to_string(r->returnCode) + "\n";
  for (const NameValuePair* p = r->pairs; p; p = p->next) {
    text += '+';
    escape(text, p->name, true);
    text += ": ";
    escape(text, p->value, false);
    text += '\n';
  }
  std::string tmp = std::string(file) + ".XXXXXX";
  int fd = mkostemp(tmp.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) return errno;
  int err = 0;
  if (!writeAll(fd, text) || fsync(fd) != 0) err = errno;
  if (close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && rename(tmp.c_str(), file) != 0) err = errno;
  if (err != 0) unlink(tmp.c_str());
  return err;
}

}  // extern "C"
