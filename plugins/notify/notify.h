// The event-notification plug-in's records and shared state: registrations
// of clients for the changes under a base and scope, and the notification
// thread that tells them.
#ifndef WEV_PLUGINS_NOTIFY_NOTIFY_H
#define WEV_PLUGINS_NOTIFY_NOTIFY_H

#include <pthread.h>
#include <sys/time.h>

#include <atomic>
#include <mutex>

#include "client/include/ber.h"
#include "platform/host/include/host_connection.h"
#include "platform/host/include/plugapi.h"
#include "platform/host/include/host_operation.h"
#include "trace/include/traceapi.h"

#define EN_DEBUG(...) ldtr_formater_global(0x03400000).debug(0xC8110000, __VA_ARGS__)

// The base of every registration. A record is shared by the list of active
// registrations and by notifications being delivered to it (ref/unref);
// once removed it is never sent to again (removed under sendLock).
class Registration {
 public:
  explicit Registration(slapi_pblock* pb);
  virtual ~Registration();
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

  virtual int readBer(BerElement* ber) = 0;
  virtual int check() = 0;

  int gen_uid();
  // 0 when the connection has a bound identity other than "CN=ANYBODY".
  int checkReg();
  // The response value (the event ID); 0, 80, 90.
  int response(struct berval** out);

  void ref() { refs.fetch_add(1); }
  void unref() {
    if (refs.fetch_sub(1) == 1) delete this;
  }

  int eventType = -1;
  char* boundDn = nullptr;
  char* connSecondDn = nullptr;
  char* eventIdText = nullptr;
  char* requestOid = nullptr;
  Connection* conn = nullptr;

  // Held while a notification goes to conn; removed says conn may be gone.
  std::mutex sendLock;
  bool removed = false;

 private:
  std::atomic<int> refs{1};
};

class ChangeRegistration : public Registration {
 public:
  explicit ChangeRegistration(slapi_pblock* pb);
  ~ChangeRegistration() override;

  int readBer(BerElement* ber) override;
  int check() override;

  const char* getBase() const { return base; }
  int getScope() const { return scope; }
  unsigned getType() const { return type; }
  int checkBase();
  int checkType();
  int checkScope();

  // 0 when the change is for this registration, otherwise 80.
  int compare(ChangeNotification& n);
  // 0 when dn lies in the base and scope, otherwise 80.
  int compareDn(const char* dn);

 private:
  char* base = nullptr;
  int scope = -1;
  unsigned type = 15;
};

// The plug-in's state (event.cpp). The list is never destroyed: the
// plug-in's threads run until the process ends.
extern List<Registration*>& regList;
extern int curReg;
extern int maxreg;
extern int regperconn;
extern int notsSent;
extern unsigned int uid;
extern char* hostname;
extern pthread_mutex_t uid_mutex;
extern pthread_mutex_t curReg_mutex;

// A new time stamp "YYYYMMDDhhmmss.mmmZ" (UTC) of now or of tv, or null;
// the caller frees it.
char* genTimestamp();
char* formatTimestamp(const struct timeval& tv);

extern "C" {
int EventInit(slapi_pblock* pb);
int ENStartFn(slapi_pblock* pb);
int ENUnbindFn(slapi_pblock* pb);
int ENAddFn(slapi_pblock* pb);
int ENDeleteFn(slapi_pblock* pb);
int ENModifyFn(slapi_pblock* pb);
int ENModDNFn(slapi_pblock* pb);
void* en_daemon(void*);
}

#endif  // WEV_PLUGINS_NOTIFY_NOTIFY_H
