// tablefile.h - safe edits of the line tables of the system (the services
// table and the init table).
//
// An edit takes an exclusive lock on the table, reads it as it is now,
// lets the caller change the text, writes the result to a new file in the
// same directory with the table's owner, group and mode, flushes it to disk
// and renames it over the table. Readers see the old table or the new one,
// never a half-written one, and a failed write leaves the old one in place.
// Editors that use this helper wait for each other.
#ifndef WEV_OSSUPPORT_TABLEFILE_H
#define WEV_OSSUPPORT_TABLEFILE_H

#include <cstdlib>
#include <functional>
#include <string>

namespace wevos {

struct TableEditResult {
  bool ok = true;
  const char *step = "";  // what failed: "fopen", "lock", "read", "create", "write", "rename"
  int err = 0;            // its errno
};

// Applies `edit` to the table's whole text and replaces the table with the
// result. A symbolic link is followed: its target is replaced.
TableEditResult editTableFile(const char *path, const std::function<void(std::string &)> &edit);

// Appends a line, first ending an unterminated last line.
void appendTableLine(std::string &text, const std::string &line);

// Removes every line (with its line end) for which `drop` is true; `drop`
// sees the line without its line end.
void removeTableLines(std::string &text, const std::function<bool(const std::string &)> &drop);

// The two edits of the table editors.
inline TableEditResult appendToTable(const char *path, const std::string &line) {
  return editTableFile(path, [&](std::string &t) { appendTableLine(t, line); });
}
inline TableEditResult removeFromTable(const char *path,
                                       const std::function<bool(const std::string &)> &drop) {
  return editTableFile(path, [&](std::string &t) { removeTableLines(t, drop); });
}

// ASCII classes of the table readers; bytes of 0x80 and above are none.
inline bool isTableSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
inline bool isTableLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool isTableDigit(char c) { return c >= '0' && c <= '9'; }

// Reads the table line by line (line ends removed); false when it cannot be
// opened, with errno set.
bool readTableLines(const char *path, const std::function<bool(const std::string &)> &line);

// The loaded records of a table: a singly linked list of plain records
// (calloc'ed, with a `next` field) in file order.
template <class Rec> void freeRecords(Rec *&head) {
  while (head != nullptr) {
    Rec *next = head->next;
    free(head);
    head = next;
  }
}

template <class Rec, class Match> Rec *findRecord(Rec *head, Match match) {
  for (Rec *rec = head; rec != nullptr; rec = rec->next)
    if (match(*rec))
      return rec;
  return nullptr;
}

template <class Rec, class Match> void removeFirstRecord(Rec *&head, Match match) {
  for (Rec **p = &head; *p != nullptr; p = &(*p)->next) {
    if (match(**p)) {
      Rec *gone = *p;
      *p = gone->next;
      free(gone);
      return;
    }
  }
}

enum class LoadResult { Loaded, NotOpened, OutOfMemory };

// Replaces `head` by the records of the table's lines. `parse(line, rec)`
// sets rec to a new record, or leaves it null for a line that is no entry,
// and returns false when memory ran out; nothing stays loaded then.
template <class Rec, class Parse>
LoadResult loadRecords(const char *path, Rec *&head, Parse parse) {
  freeRecords(head);
  Rec **tail = &head;
  bool outOfMemory = false;
  bool opened = readTableLines(path, [&](const std::string &line) {
    Rec *rec = nullptr;
    if (!parse(line, rec)) {
      outOfMemory = true;
      return false;
    }
    if (rec != nullptr) {
      *tail = rec;
      tail = &rec->next;
    }
    return true;
  });
  if (outOfMemory)
    freeRecords(head);
  return !opened ? LoadResult::NotOpened
                 : outOfMemory ? LoadResult::OutOfMemory : LoadResult::Loaded;
}

} // namespace wevos

#endif
