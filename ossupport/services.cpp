// services.cpp - the system's services table: service names and their
// ports, loaded into a list, with entries added and removed for the
// database's TCP/IP services.
//
// Only the name and the port of a line are read; the protocol, aliases and
// comments are not looked at, so a service listed for tcp and udp loads
// twice. New lines are written as "name<TAB>port/tcp".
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

const char *const EtcServices::ETC_SERVICES_FILE = "/etc/services";
const char *const EtcServices::ETC_SERVICES_FILE_BACKUP = "/etc/services.wevsave";
const int EtcServices::ETC_SERVICE_MIN_PORT = 1;
const int EtcServices::ETC_SERVICE_MAX_PORT = 65535;
const int EtcServices::INIT_PORT_INDEX = 3700;
const int EtcServices::INIT_PORT_INDEX_INTERRUPT = 3701;

namespace {

constexpr size_t kNameMax = 90;

// The first word of a line that names a service (the line begins, after
// white space, with a letter); empty for every other line.
std::string serviceNameOf(const std::string &line, size_t *after = nullptr) {
  size_t i = 0;
  while (i < line.size() && isTableSpace(line[i]))
    ++i;
  if (i >= line.size() || !isTableLetter(line[i]))
    return std::string();
  size_t start = i;
  while (i < line.size() && !isTableSpace(line[i]))
    ++i;
  if (after != nullptr)
    *after = i;
  return line.substr(start, i - start);
}

// A name that reads back as itself and cannot add a field, a comment or a
// line of its own.
bool acceptableName(const char *name) {
  size_t n = strlen(name);
  if (n == 0 || n > kNameMax || !isTableLetter(name[0]))
    return false;
  for (const char *p = name; *p != '\0'; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7F || c == ' ' || c == '#')
      return false;
  }
  return true;
}

EtcServices::etc_serv *newRecord(const char *name, size_t length, int port) {
  auto *rec = static_cast<EtcServices::etc_serv *>(calloc(1, sizeof(EtcServices::etc_serv)));
  if (rec == nullptr)
    return nullptr;
  memcpy(rec->name, name, length < kNameMax ? length : kNameMax);
  rec->port = port;
  return rec;
}

} // namespace

EtcServices::EtcServices() : filePath(strdup(ETC_SERVICES_FILE)), entryList(nullptr) {}

EtcServices::~EtcServices() {
  freeServicesEntries();
  free(filePath);
}

void EtcServices::freeServicesEntries() {
  OS_TRACE43(0x3E010900);
  wevos::freeRecords(entryList);
}

int EtcServices::readEtcServices() {
  OS_TRACE(0x3E010100);
  freeServicesEntries();
  if (filePath == nullptr)
    return OS_EXIT_RC(OS_NO_MEMORY);
  int rc = checkFilePerms(filePath);
  if (rc != 0)
    return OS_EXIT_RC(rc);

  wevos::LoadResult loaded =
      wevos::loadRecords(filePath, entryList, [](const std::string &line, etc_serv *&rec) {
        size_t i = 0;
        std::string name = serviceNameOf(line, &i);
        if (name.empty())
          return true;
        while (i < line.size() && isTableSpace(line[i]))
          ++i;
        if (i >= line.size() || !isTableDigit(line[i]))
          return true;
        long port = 0;
        while (i < line.size() && isTableDigit(line[i]) && port <= 0x7FFFFFFF / 10)
          port = port * 10 + (line[i++] - '0');
        rec = newRecord(name.data(), name.size(), static_cast<int>(port));
        return rec != nullptr;
      });
  if (loaded == wevos::LoadResult::NotOpened) {
    OS_DEBUG(kDebugLevel, "EtcServices: fopen: errno =%d\n", errno);
    return OS_EXIT_RC(OS_UNWILLING);
  }
  if (loaded == wevos::LoadResult::OutOfMemory) {
    OS_DEBUG(kDebugLevel, "EtcServices: readEtcServices: ran out of memory.\n");
    return OS_EXIT_RC(OS_NO_MEMORY);
  }
  return OS_EXIT_RC(OS_SUCCESS);
}

int EtcServices::addService(const char *name, int port) {
  OS_TRACE(0x3E010200);
  if (name == nullptr) {
    OS_DEBUG(kDebugLevel, "EtcServices: addService: passed a null pointer.\n");
    return OS_EXIT_RC(OS_PARAM_ERROR);
  }
  if (!acceptableName(name)) {
    OS_DEBUG(kDebugLevel, "EtcServices: addService: unacceptable service name.\n");
    return OS_EXIT_RC(OS_PARAM_ERROR);
  }
  if (doesServiceExist(name))
    return OS_EXIT_RC(OS_ALREADY_EXISTS);
  if (!isPortAvaliable(port))
    return OS_EXIT_RC(OS_UNAVAILABLE);
  int rc = checkFilePerms(filePath);
  if (rc != 0)
    return OS_EXIT_RC(rc);
  etc_serv *rec = newRecord(name, strlen(name), port);
  if (rec == nullptr) {
    OS_DEBUG(kDebugLevel, "EtcServices::addService ran out of memory.\n.");
    return OS_EXIT_RC(OS_NO_MEMORY);
  }
  char *line = nullptr;
  if (wev_asprintf(&line, "%s\t%d/tcp\n", name, port) == -1) {
    OS_DEBUG(kDebugLevel, "EtcServices::addService wev_asprintf failed.\n");
    free(rec);
    return OS_EXIT_RC(OS_NO_MEMORY);
  }
  std::string text(line);
  free(line);
  wevos::TableEditResult r = wevos::appendToTable(filePath, text);
  if (!r.ok) {
    OS_DEBUG(kDebugLevel, "EtcServices::addService %s: errno=%d\n.", r.step, r.err);
    free(rec);
    return OS_EXIT_RC(OS_NO_ACCESS);
  }
  rec->next = entryList;
  entryList = rec;
  return OS_EXIT_RC(OS_SUCCESS);
}

int EtcServices::deleteService(const char *name) {
  OS_TRACE(0x3E010300);
  if (name == nullptr) {
    OS_DEBUG(kDebugLevel, "EtcServices: deleteService: passed a null pointer.\n");
    return OS_EXIT_RC(OS_PARAM_ERROR);
  }
  if (!doesServiceExist(name))
    return OS_EXIT_RC(OS_NO_SUCH_OBJECT);
  int rc = checkFilePerms(filePath);
  if (rc != 0)
    return OS_EXIT_RC(rc);
  wevos::TableEditResult r = wevos::removeFromTable(
      filePath, [&](const std::string &line) { return serviceNameOf(line) == name; });
  if (!r.ok) {
    OS_DEBUG(kDebugLevel, "EtcServices::deleteService %s: errno=%d\n.", r.step, r.err);
    return OS_EXIT_RC(OS_NO_ACCESS);
  }
  wevos::removeFirstRecord(entryList, [&](const etc_serv &r) { return strcmp(r.name, name) == 0; });
  return OS_EXIT_RC(OS_SUCCESS);
}

bool EtcServices::doesServiceExist(const char *name) {
  OS_TRACE(0x3E010400);
  if (name == nullptr) {
    OS_DEBUG(kDebugLevel, "EtcServices: doesServiceExist: passed a null pointer.\n");
    return false;
  }
  return getServicesEntry(name) != nullptr;
}

int EtcServices::getServicePort(const char *name) {
  OS_TRACE(0x3E010500);
  if (name == nullptr) {
    OS_DEBUG(kDebugLevel, "EtcServices: getServicePort: passed a null pointer.\n");
    return -1;
  }
  etc_serv *rec = getServicesEntry(name);
  return rec != nullptr ? rec->port : -1;
}

bool EtcServices::isPortAvaliable(int port) {
  OS_TRACE(0x3E010600);
  if (port < ETC_SERVICE_MIN_PORT || port > ETC_SERVICE_MAX_PORT)
    return false;
  return wevos::findRecord(entryList, [&](const etc_serv &r) { return r.port == port; }) == nullptr;
}

int EtcServices::findAvaliablePort(int start) {
  OS_TRACE(0x3E010700);
  if (start < ETC_SERVICE_MIN_PORT)
    start = ETC_SERVICE_MIN_PORT;
  if (start > ETC_SERVICE_MAX_PORT)
    return OS_EXIT_RC(-1);
  for (int port = start; port <= ETC_SERVICE_MAX_PORT; ++port)
    if (isPortAvaliable(port))
      return OS_EXIT_RC(port);
  return OS_EXIT_RC(-1);
}

EtcServices::etc_serv *EtcServices::getServicesEntry(const char *name) {
  OS_TRACE43(0x3E010800);
  if (name == nullptr) {
    OS_DEBUG(kDebugLevel, "EtcServices: getServicesEntry: passed a null pointer.\n");
    return nullptr;
  }
  return wevos::findRecord(entryList, [&](const etc_serv &r) { return strcmp(r.name, name) == 0; });
}

} // namespace WEVOSUtils
