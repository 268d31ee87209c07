// templates.h - a shipped template copied into an instance file with its
// placeholders filled in: per line only the first placeholder found (in the
// order given) is replaced, at its first occurrence.
#ifndef WEV_ADMIN_CMDTOOLS_TEMPLATES_H
#define WEV_ADMIN_CMDTOOLS_TEMPLATES_H

#include <string>

namespace wevcmd {

struct Placeholder {
  const char *mark;
  const char *value;
};

// Copies source into target (replacing its content; a link at target is
// not followed). afterShift, when not null, is a further line written
// after every line without placeholder that begins with "shift". False
// when a file cannot be opened or written; *failed then names it.
bool fillTemplate(const std::string &source, const std::string &target, const Placeholder *marks, int count,
                  const char *afterShift, std::string *failed);

} // namespace wevcmd

#endif
