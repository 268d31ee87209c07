// templates.cpp - shipped templates filled in line by line.
#include "admin/cmdtools/templates.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace wevcmd {

namespace {

std::string filled(const std::string &line, const Placeholder *marks, int count, bool *replaced) {
  *replaced = false;
  for (int i = 0; i < count; ++i) {
    const size_t at = line.find(marks[i].mark);
    if (at == std::string::npos) continue;
    *replaced = true;
    return line.substr(0, at) + marks[i].value + line.substr(at + strlen(marks[i].mark));
  }
  return line;
}

} // namespace

bool fillTemplate(const std::string &source, const std::string &target, const Placeholder *marks, int count,
                  const char *afterShift, std::string *failed) {
  FILE *in = fopen(source.c_str(), "re");
  if (in == nullptr) {
    *failed = source;
    return false;
  }
  const int fd = open(target.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  FILE *out = fd >= 0 ? fdopen(fd, "w") : nullptr;
  if (out == nullptr) {
    if (fd >= 0) close(fd);
    fclose(in);
    *failed = target;
    return false;
  }
  char *buf = nullptr;
  size_t cap = 0;
  ssize_t n;
  bool ok = true;
  while (ok && (n = getline(&buf, &cap, in)) > 0) {
    bool replaced = false;
    const std::string line = filled(std::string(buf, static_cast<size_t>(n)), marks, count, &replaced);
    ok = fwrite(line.data(), 1, line.size(), out) == line.size();
    if (ok && !replaced && afterShift != nullptr && line.compare(0, 5, "shift") == 0)
      ok = fputs(afterShift, out) >= 0;
  }
  free(buf);
  fclose(in);
  if (fclose(out) != 0) ok = false;
  if (!ok) *failed = target;
  return ok;
}

} // namespace wevcmd
