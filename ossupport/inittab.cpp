// inittab.cpp - the system's init table: entries "id:runlevels:action:
// command", loaded into a list, with entries added and removed so that an
// instance's administration daemon is started at boot.
//
// Init runs every command of the table as root, so a field that could end
// the line or shift the fields is refused before anything is written.
#include "ossupport/include/osetc.h"
#include "ossupport/include/osfiles.h"
#include "ossupport/include/osstatus.h"
#include "ossupport/os_trace.h"
#include "ossupport/tablefile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

using wevos::kDebugLevel;
using wevos::isTableDigit;
using wevos::isTableLetter;
using wevos::isTableSpace;

namespace WEVOSUtils {

const char *const EtcInittab::ETC_INITTAB_FILE = "/etc/inittab";
const char *const EtcInittab::ETC_INITTAB_FILE_BACKUP = "/etc/inittab.wevsave";
const char *const EtcInittab::ETC_INITTAB_PREFIX_ID = "wev";

namespace {

constexpr size_t kIdMax = 10, kRunlevelsMax = 10, kActionMax = 30, kCommandMax = 256;

bool startsEntry(char c) { return isTableLetter(c) || isTableDigit(c); }

// Where an entry's id begins, or npos for a line that is no entry
// (comments, blank lines, lines beginning with a colon).
size_t entryStart(const std::string &line) {
  size_t i = 0;
  while (i < line.size() && isTableSpace(line[i]))
    ++i;
  return i < line.size() && startsEntry(line[i]) ? i : std::string::npos;
}

void copyField(char *to, const std::string &from, size_t max) {
  memcpy(to, from.data(), from.size() < max ? from.size() : max);
}

EtcInittab::etc_inittab *newRecord(const std::string &id, const std::string &runlevels,
                                   const std::string &action, const std::string &command) {
  auto *rec =
      static_cast<EtcInittab::etc_inittab *>(calloc(1, sizeof(EtcInittab::etc_inittab)));
  if (rec == nullptr)
    return nullptr;
  copyField(rec->id, id, kIdMax);
  copyField(rec->runlevels, runlevels, kRunlevelsMax);
  copyField(rec->action, action, kActionMax);
  copyField(rec->command, command, kCommandMax);
  return rec;
}

bool hasControl(const char *text) {
  for (const char *p = text; *p != '\0'; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7F)
      return true;
  }
  return false;
}

// An id, run-level or action field: no separator, white space or control
// character, and no longer than its record keeps.
bool acceptableField(const char *text, size_t max) {
  return strlen(text) <= max && strpbrk(text, ": ") == nullptr && !hasControl(text);
}

} // namespace

EtcInittab::EtcInittab() : filePath(strdup(ETC_INITTAB_FILE)), entryList(nullptr) {}

EtcInittab::~EtcInittab() {
  freeInittabEntries();
  free(filePath);
}

void EtcInittab::freeInittabEntries() {
  OS_TRACE43(0x3E070A00);
  wevos::freeRecords(entryList);
}

int EtcInittab::readInittab() {
  OS_TRACE(0x3E070100);
  freeInittabEntries();
  if (filePath == nullptr)
    return OS_EXIT_RC(OS_NO_MEMORY);
  int rc = checkFilePerms(filePath);
  if (rc != 0)
    return OS_EXIT_RC(rc);

  wevos::LoadResult loaded =
      wevos::loadRecords(filePath, entryList, [](const std::string &line, etc_inittab *&rec) {
        size_t i = entryStart(line);
        if (i == std::string::npos)
          return true;
        // Each of the first three fields runs to the next colon; the command
        // is the rest of the line, colons and all.
        std::string fields[3];
        bool atEnd = false;
        for (std::string &f : fields) {
          if (atEnd)
            break;
          size_t colon = line.find(':', i);
          atEnd = colon == std::string::npos;
          f = line.substr(i, atEnd ? std::string::npos : colon - i);
          i = atEnd ? line.size() : colon + 1;
        }
        rec = newRecord(fields[0], fields[1], fields[2], atEnd ? std::string() : line.substr(i));
        return rec != nullptr;
      });
  if (loaded == wevos::LoadResult::NotOpened) {
    OS_DEBUG(kDebugLevel, "EtcInittab: fopen: errno =%d\n", errno);
    return OS_EXIT_RC(OS_UNWILLING);
  }
  if (loaded == wevos::LoadResult::OutOfMemory) {
    OS_DEBUG(kDebugLevel, "EtcInittab: readInittab: ran out of memory.\n");
    return OS_EXIT_RC(OS_NO_MEMORY);
  }
  return OS_EXIT_RC(OS_SUCCESS);
}

int EtcInittab::addInittabEntry(const char *id, const char *runlevels, const char *action,
                                const char *command) {
  OS_TRACE(0x3E070200);
  if (id == nullptr || runlevels == nullptr || action == nullptr || command == nullptr) {
    OS_DEBUG(kDebugLevel, "EtcInittab: addInittabEntry: passed a null pointer.\n");
    return OS_EXIT_RC(OS_PARAM_ERROR);
  }
  if (!startsEntry(id[0]) || !acceptableField(id, kIdMax) ||
      !acceptableField(runlevels, kRunlevelsMax) || !acceptableField(action, kActionMax) ||
      strpbrk(command, "\r\n") != nullptr) {
    OS_DEBUG(kDebugLevel, "EtcInittab: addInittabEntry: unacceptable field.\n");
    return OS_EXIT_RC(OS_PARAM_ERROR);
  }
  if (doesInittabEntryExist(id))
    return OS_EXIT_RC(OS_ALREADY_EXISTS);
  int rc = checkFilePerms(filePath);
  if (rc != 0)
    return OS_EXIT_RC(rc);
  etc_inittab *rec = newRecord(id, runlevels, action, command);
  if (rec == nullptr) {
    OS_DEBUG(kDebugLevel, "EtcInittab::addInittabEntry ran out of memory.\n");
    return OS_EXIT_RC(OS_NO_MEMORY);
  }
  char *line = nullptr;
  if (wev_asprintf(&line, "%s:%s:%s:%s\n", id, runlevels, action, command) == -1) {
    OS_DEBUG(kDebugLevel, "EtcInittab::addInittabEntry wev_asprintf failed.\n");
    free(rec);
    return OS_EXIT_RC(OS_NO_MEMORY);
  }
  std::string text(line);
  free(line);
  wevos::TableEditResult r = wevos::appendToTable(filePath, text);
  if (!r.ok) {
    OS_DEBUG(kDebugLevel, "EtcInittab::addInittabEntry %s: errno=%d.\n", r.step, r.err);
    free(rec);
    return OS_EXIT_RC(OS_NO_ACCESS);
  }
  rec->next = entryList;
  entryList = rec;
  return OS_EXIT_RC(OS_SUCCESS);
}

int EtcInittab::deleteInittabEntry(const char *id) {
  OS_TRACE(0x3E070300);
  if (id == nullptr) {
    OS_DEBUG(kDebugLevel, "EtcInittab: deleteInittabEntry: passed a null pointer.\n");
    return OS_EXIT_RC(OS_PARAM_ERROR);
  }
  if (!doesInittabEntryExist(id))
    return OS_EXIT_RC(OS_NO_SUCH_OBJECT);
  int rc = checkFilePerms(filePath);
  if (rc != 0)
    return OS_EXIT_RC(rc);
  wevos::TableEditResult r = wevos::removeFromTable(filePath, [&](const std::string &line) {
    size_t i = entryStart(line);
    if (i == std::string::npos)
      return false;
    size_t colon = line.find(':', i);
    return line.compare(i, colon == std::string::npos ? std::string::npos : colon - i, id) == 0;
  });
  if (!r.ok) {
    OS_DEBUG(kDebugLevel, "EtcInittab::deleteInittabEntry %s: errno=%d.\n", r.step, r.err);
    return OS_EXIT_RC(OS_NO_ACCESS);
  }
  wevos::removeFirstRecord(entryList, [&](const etc_inittab &r) { return strcmp(r.id, id) == 0; });
  return OS_EXIT_RC(OS_SUCCESS);
}

bool EtcInittab::doesInittabEntryExist(const char *id) {
  OS_TRACE(0x3E070400);
  if (id == nullptr) {
    OS_DEBUG(kDebugLevel, "EtcInittab: doesInittabEntryExist: passed a null pointer.\n");
    return false;
  }
  return getInittabEntry(id) != nullptr;
}

char *EtcInittab::findAvaliableID() {
  OS_TRACE(0x3E070500);
  static const char kSuffixes[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  for (const char *s = kSuffixes; *s != '\0'; ++s) {
    const char suffix[2] = {*s, '\0'};
    char *candidate = nullptr;
    if (wev_asprintf(&candidate, "%s%s", ETC_INITTAB_PREFIX_ID, suffix) == -1)
      continue;
    if (!doesInittabEntryExist(candidate))
      return candidate;
    free(candidate);
  }
  OS_DEBUG(kDebugLevel, "EtcInittab::findAvaliableID did not find avaliable id.\n");
  return nullptr;
}

bool EtcInittab::isCommandRegistered(const char *command) {
  OS_TRACE(0x3E070600);
  if (command == nullptr) {
    OS_DEBUG(kDebugLevel, "EtcInittab: isCommandRegistered: passed a null pointer.\n");
    return false;
  }
  return getInittabEntryWithCommand(command) != nullptr;
}

EtcInittab::etc_inittab *EtcInittab::getInittabEntry(const char *id) {
  OS_TRACE43(0x3E070700);
  if (id == nullptr) {
    OS_DEBUG(kDebugLevel, "EtcInittab: getInittabEntry: passed a null pointer.\n");
    return nullptr;
  }
  return wevos::findRecord(entryList, [&](const etc_inittab &r) { return strcmp(r.id, id) == 0; });
}

EtcInittab::etc_inittab *EtcInittab::getInittabEntryWithCommand(const char *command) {
  OS_TRACE43(0x3E070800);
  if (command == nullptr) {
    OS_DEBUG(kDebugLevel, "EtcInittab: getInittabEntryWithCommand: passed a null pointer.\n");
    return nullptr;
  }
  return wevos::findRecord(entryList,
                           [&](const etc_inittab &r) { return strstr(r.command, command) != nullptr; });
}

char *EtcInittab::getEntryInitIDWithCommand(const char *command) {
  OS_TRACE43(0x3E070900);
  if (command == nullptr) {
    OS_DEBUG(kDebugLevel, "EtcInittab: getEntryInitIDWithCommand: passed a null pointer.\n");
    return nullptr;
  }
  etc_inittab *rec = getInittabEntryWithCommand(command);
  if (rec == nullptr) {
    OS_DEBUG(kDebugLevel, "EtcInittab: getEntryInitIDWithCommand: No entry found.\n");
    return nullptr;
  }
  return strdup(rec->id);
}

} // namespace WEVOSUtils
