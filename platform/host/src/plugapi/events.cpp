// The change-event queue between the update path and the event plug-in.
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <vector>

#include "platform/host/include/plugapi.h"

namespace {

std::atomic<int> g_started{0};

// The event thread's work on a notification (it searches the back ends)
// against the server's stop, which closes them. Never destroyed, as the
// queue: the thread outlives the exit's destructors.
struct Work {
  std::mutex mutex;
  std::condition_variable idle;
  bool working = false;
  bool quiesced = false;
};
Work& work() {
  static auto* w = new Work;
  return *w;
}

List<ChangeNotification*>& queue() {
  // A waiting list. The event plug-in's thread waits on it until the
  // process ends, so it is never destroyed: destroying a condition that a
  // thread waits on would hang the exit.
  static auto* q = new List<ChangeNotification*>(1);
  return *q;
}

}  // namespace

extern "C" {

List<ChangeNotification*>* getChangeQueue(void) { return &queue(); }

int ENStarted(void) { return g_started.load(); }

void setStarted(void) { g_started.store(1); }

int ENWorkBegin(void) {
  Work& w = work();
  std::lock_guard<std::mutex> lock(w.mutex);
  if (w.quiesced) return 0;
  w.working = true;
  return 1;
}

void ENWorkEnd(void) {
  Work& w = work();
  std::lock_guard<std::mutex> lock(w.mutex);
  w.working = false;
  w.idle.notify_all();
}

void ENQuiesce(void) {
  Work& w = work();
  std::unique_lock<std::mutex> lock(w.mutex);
  w.quiesced = true;
  w.idle.wait(lock, [&w] { return !w.working; });
}

int sendChangeNotification(const char* dn, int type, ChangeList* changes) {
  if (!dn || (type != SLAPI_CHANGE_ADD && type != SLAPI_CHANGE_DELETE &&
              type != SLAPI_CHANGE_MODIFY && type != SLAPI_CHANGE_MODDN))
    return 89;
  if (!ENStarted()) return 0;  // nobody reads the queue yet
  auto* n = new (std::nothrow) ChangeNotification;
  if (!n) return 90;
  n->dn = strdup(dn);
  n->type = type;
  bool ok = n->dn != nullptr;
  if (ok && changes) {
    // Same order as given: ChangeList::add puts each copy at the head.
    std::vector<const char*> dns;
    for (ChangeList::changes* c = changes->head; c; c = c->next) dns.push_back(c->dn);
    for (size_t i = dns.size(); ok && i-- > 0;) ok = n->changes.add(dns[i]) == 0;
    if (ok && changes->text) ok = (n->changes.text = strdup(changes->text)) != nullptr;
  }
  if (!ok || queue().add(n) != 0) {
    delete n;
    return 90;
  }
  return 0;
}

int slapi_sendchangenotification(const char* suffix, int type) {
  return sendChangeNotification(suffix, type, nullptr);
}

}  // extern "C"
