// repo_lookup.h - the instance repository's answers to the offline
// runtime's instance look-ups (an instance's error-log path and its
// location), which the loader programs install before init().
#ifndef WEV_OFFLINE_REPO_LOOKUP_H
#define WEV_OFFLINE_REPO_LOOKUP_H

#include "admin/instance/include/instutils.h"
#include "offline/include/hostrt.h"

namespace offline_repo {

inline WEVInstanceUtils::ServerInstanceRepository*& current() {
  static WEVInstanceUtils::ServerInstanceRepository* repo = nullptr;
  return repo;
}
inline char* errorLog(const char* instance) {
  char* path = nullptr;
  if (!current() || current()->getInstanceLogFilePath(WEVInstanceUtils::INST_LOG_SLAPD, &path, instance) != 0)
    return nullptr;
  return path;
}
inline char* location(const char* instance, int* rc) {
  char* loc = nullptr;
  *rc = current() ? current()->getInstanceLocation(instance, &loc) : 1;
  return *rc == 0 ? loc : nullptr;
}
// The look-ups of repo, which outlives the run.
inline void install(WEVInstanceUtils::ServerInstanceRepository* repo) {
  current() = repo;
  static const InstanceLookup lookup = {errorLog, location};
  setInstanceLookup(&lookup);
}

}  // namespace offline_repo

#endif
