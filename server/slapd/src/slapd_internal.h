// slapd_internal.h - the pieces of orvslapd: the instance it serves, its
// start-up and shutdown, and the schema back end.
#ifndef WEV_HOST_SLAPD_INTERNAL_H
#define WEV_HOST_SLAPD_INTERNAL_H

#include <string>

#include "platform/host/include/plugapi.h"

namespace slapd {

// The instance repository of the machine (read only here).
extern const char kRepositoryFile[];

// The home directory of a registered instance: 0; 32 not registered; 50
// the repository cannot be read; 89 a name that is no instance name.
int findInstance(const char* name, std::string* home);

// The process-id file <home>/tmp/slapd.pid, held locked while the server
// runs so that a second server on the instance is refused before it
// changes anything. acquire: 0; 51 another process holds it (*holder is
// its process id when readable); 50 the file cannot be opened.
class InstanceLock {
 public:
  ~InstanceLock();
  int acquire(const std::string& path, long* holder);
  void release();

 private:
  int fd_ = -1;
};

// The start-up after the reader: configuration-only restriction, the
// final phase, start functions, the store's monitor and settings hooks,
// audit configuration and server events. readerRc is read_config32's
// result.
void startBackends(int readerRc);
// The poll schedule of the back ends (-97): once now, then every interval.
void startPolling(int intervalSeconds);
void stopPolling();
// The audit configuration of the configuration file to every audit
// function, and the start event.
void sendAuditConfiguration();
void sendServerEvent(unsigned kind, const char* text);
// The SSL entry of the configuration file into gSocketConfig (security
// mode, secure port, key database, its password or else its stash, label,
// client certificates): 0, or non-zero with *why.
int readSslSettings(const std::string& config, std::string* why);
// The listener's settings: plain port (none for secure connections only),
// the first orv-slapdIpAddress (none: every address) and the instance's
// local socket <home>/tmp/ldapi for the front end when it is linked in.
int applyListenerSettings(const std::string& home, int plainPort, std::string* why);
// The shutdown after the listener stopped: open transactions rolled back,
// every back end closed, the schema back end last.
void closeBackends();

}  // namespace slapd

// The schema back end "ldcf", bound by name by new_backend.
extern "C" {
int ldcf_back_init(_Backend* be);
int ldcf_back_bind(slapi_pblock* pb);
int ldcf_back_unbind(slapi_pblock* pb);
int ldcf_back_search(slapi_pblock* pb);
int ldcf_back_modify(slapi_pblock* pb);
int ldcf_back_close(_Backend* be);
int ldcf_schema_modify_objclass(_Backend* be, int change, int phase, void* element);
int ldcf_schema_modify_attrtype(_Backend* be, int change, int phase, void* element);
}

#endif
