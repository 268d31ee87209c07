// The multi-threaded agent: per consumer connection a sender and a
// receiver thread, the choice of a connection by dependency and load, and
// the low-water mark of the answered changes.
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "client/include/ldap_session.h"
#include "platform/host/include/srv_globals.h"
#include "platform/host/include/srv_misc.h"
#include "platform/host/include/srvutil.h"
#include "replication/include/repl_agent.h"
#include "replication/include/repl_consumer.h"
#include "replication/include/repl_multi.h"
#include "replication/include/repl_status.h"
#include "replication/include/replica.h"

using repl::debug;

namespace {

const char* orNull(const char* s) { return s ? s : "NULL"; }

bool live(replAgmt* ra) { return repl::serverState() == 1 && !ra->ra_deleted; }

std::string normal(const char* dn) {
  char* n = dn ? repl::normalize(dn) : nullptr;
  std::string out = n ? n : "";
  free(n);
  return out;
}

bool below(const std::string& dn, const std::string& ancestor) {
  if (ancestor.empty() || dn.size() < ancestor.size()) return false;
  if (dn.compare(dn.size() - ancestor.size(), ancestor.size(), ancestor) != 0) return false;
  return dn.size() == ancestor.size() || dn[dn.size() - ancestor.size() - 1] == ',';
}

// What the receiver does with an answered change.
enum class Next { Done, Reconnect, Rebind, Resend, Retry };

// The answer recorded under ra_mutex: the change done, or how it is
// repeated. *note: message 42 (logged) or 43 (counted as done) to print.
// resent: the change went out more than once (the first may have been
// applied), so a result saying it is there already means done.
// lacksContext: the consumer answered 32 because it does not serve the
// context (replConsumerLacksContext): the change waits.
Next record(_Backend* be, replAgmt* ra, replOperation* ro, bool resent, bool lacksContext, int* note, int* failures) {
  const int r = ro->ro_result;
  *note = 0;
  pthread_mutex_lock(&ra->ra_mutex);
  generateReplLastResult(ra, ro);
  setReplStatus(ra, ro);
  Next next = Next::Done;
  if (r == 0) {
    ++ra->updatesSent;
    ra->updateFailures = 0;
    ra->blocked = 0;
    replRetrySucceeded(ra);
  } else if (replResultConsumerUnreachable(r)) {
    next = Next::Reconnect;
  } else if (r == 50) {
    next = Next::Rebind;
  } else if (r == 85) {
    ++ra->updateFailures;
    next = Next::Resend;
  } else if (lacksContext || replResultConsumerUnavailable(r)) {
    ra->blocked = 1;
    ++ra->updateFailures;
    set_blocking_data(be, ra, ro);
    next = Next::Retry;
  } else if (resent && replResultCountsAsDone(r, ro->ro_type)) {
    *note = 43;
  } else {
    const long m = g_repl_config ? g_repl_config->getMaxErrors() : 0;
    if (m != 0 && (m == ReplConfig::VALUE_UNLIMITED || m > ra->loggedFailures) &&
        log_replication_error(be, ra, ro, 0) == 0) {
      clearReplStatus(ra);
      *note = 42;
    } else if (replResultCountsAsDone(r, ro->ro_type)) {
      *note = 43;
    } else {
      ra->blocked = 1;
      ++ra->updateFailures;
      set_blocking_data(be, ra, ro);
      next = Next::Retry;
    }
  }
  if (next == Next::Done) {
    if (ra->connectionsInForce > 1 && (ro->ro_flags & RO_FLAG_GROUP) && ra->groupsInProgress > 0)
      --ra->groupsInProgress;
    mtAnswered(be, ra, ro->ro_id);
  }
  *failures = ra->updateFailures;
  pthread_mutex_unlock(&ra->ra_mutex);
  return next;
}

}  // namespace

std::vector<std::string> replTouchedDns(const replOperation* ro) {
  std::vector<std::string> out;
  out.push_back(normal(ro->ro_dn));
  if (ro->ro_type == 0x6C && ro->ro_newrdn) {
    std::string parent;
    if (ro->ro_newsuperior) {
      parent = ro->ro_newsuperior;
    } else if (ro->ro_dn) {
      const char* comma = strchr(ro->ro_dn, ',');
      parent = comma ? comma + 1 : "";
    }
    out.push_back(normal((std::string(ro->ro_newrdn) + (parent.empty() ? "" : "," + parent)).c_str()));
  }
  return out;
}

bool replDependent(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (const std::string& x : a)
    for (const std::string& y : b)
      if (below(x, y) || below(y, x)) return true;
  return false;
}

void mtHanded(replAgmt* ra, uint32_t id) {
  if (!ra->mtInFlight) ra->mtInFlight = new std::set<uint32_t>;
  ra->mtInFlight->insert(id);
  if (id > ra->mtHighest) ra->mtHighest = id;
}

void mtAnswered(_Backend* be, replAgmt* ra, uint32_t id) {
  if (ra->mtInFlight) ra->mtInFlight->erase(id);
  if (id > ra->mtHighest) ra->mtHighest = id;
  const uint32_t low =
      ra->mtInFlight && !ra->mtInFlight->empty() ? *ra->mtInFlight->begin() - 1 : ra->mtHighest;
  if (low > ra->lastChangeId) {
    ra->lastChangeId = low;
    ra->statusDirty = 1;
  }
}

ReplAgent::ReplAgent(_Backend* be, replAgmt* ra, int connection, int readyLimit)
    : be_(be), ra_(ra), conn_(connection), limit_(readyLimit), toSend_(readyLimit), toAnswer_(readyLimit) {
  senderMade_ = pthread_create(&sender_, nullptr, senderMain, this) == 0;
  receiverMade_ = pthread_create(&receiver_, nullptr, receiverMain, this) == 0;
  valid_ = senderMade_ && receiverMade_;
}

ReplAgent::~ReplAgent() {
  // A null change ends each thread once what is queued before it is done
  // or, with the server stopping, dropped.
  if (senderMade_) {
    toSend_.enQueue(nullptr, true);
    pthread_join(sender_, nullptr);
  }
  if (receiverMade_) {
    toAnswer_.enQueue(nullptr, true);
    pthread_join(receiver_, nullptr);
  }
  replOperation* ro = nullptr;
  while (toSend_.deQueue(&ro, false))
    if (ro) freeReplOperation(ro);
  while (toAnswer_.deQueue(&ro, false))
    if (ro) freeReplOperation(ro);
}

void ReplAgent::send(replOperation* ro) {
  {
    std::lock_guard<std::mutex> lock(heldMutex_);
    held_.push_back({ro, replTouchedDns(ro)});
  }
  lastHandedId_.store(ro->ro_id, std::memory_order_relaxed);
  handed_.fetch_add(1, std::memory_order_relaxed);
  if (ro->ro_dependent) handedDependent_.fetch_add(1, std::memory_order_relaxed);
  if (senderHolds_.fetch_add(1, std::memory_order_relaxed) >= limit_)
    handedWhileFull_.fetch_add(1, std::memory_order_relaxed);
  toSend_.enQueue(ro, true);
}

ReplAgent::Counters ReplAgent::counters() const {
  auto get = [](const std::atomic<uint32_t>& v) { return v.load(std::memory_order_relaxed); };
  return {conn_, limit_, get(lastHandedId_), get(handed_),
          get(handedDependent_), get(handedWhileFull_), get(sent_), get(sentDependent_),
          get(dependencyWaits_), get(receiverFull_), get(results_), get(errors_)};
}

bool ReplAgent::checkQueued(const replOperation* ro) {
  const std::vector<std::string> mine = replTouchedDns(ro);
  std::lock_guard<std::mutex> lock(heldMutex_);
  for (const Held& h : held_)
    if (replDependent(mine, h.dns)) return true;
  return false;
}

int ReplAgent::load() {
  std::lock_guard<std::mutex> lock(heldMutex_);
  return static_cast<int>(held_.size());
}

void ReplAgent::forget(const replOperation* ro) {
  std::lock_guard<std::mutex> lock(heldMutex_);
  for (auto it = held_.begin(); it != held_.end(); ++it)
    if (it->ro == ro) {
      held_.erase(it);
      break;
    }
  answered_.notify_all();
}

// A consumer may work on the requests of one connection at once and in
// any order: a dependent change goes only once those it depends on are
// answered.
bool ReplAgent::awaitDependencies(const replOperation* ro) {
  std::unique_lock<std::mutex> lock(heldMutex_);
  auto blocked = [&] {
    auto self = held_.begin();
    while (self != held_.end() && self->ro != ro) ++self;
    if (self == held_.end()) return false;
    for (auto it = held_.begin(); it != self; ++it)
      if (replDependent(self->dns, it->dns)) return live(ra_);
    return false;
  };
  // Woken by each answer; the bound lets a stop end the wait.
  bool waited = false;
  while (blocked()) {
    waited = true;
    answered_.wait_for(lock, std::chrono::milliseconds(500));
  }
  return waited;
}

// One send on this connection: its data made ready, the connection up.
// A change the client library refuses goes to the receiver without a
// message ID, which it repeats after reconnecting.
void ReplAgent::transmit(replOperation* ro) {
  // The change's data is loaded before the wire is held: the load may wait
  // for room in the change-data cache, which only the receivers make, and
  // each receiver takes its connection's wire first.
  if (!ro->ro_parsed && live(ra_)) get_data_for_change(be_, ra_, ro);
  std::lock_guard<std::mutex> lock(wire_);
  transmitLocked(ro);
}

void ReplAgent::transmitLocked(replOperation* ro) {
  ro->ro_msgid = 0;
  auto [it, first] = sentOn_.try_emplace(ro, Sent{session_, false, false});
  Sent& s = it->second;
  if (!first) s.resent = true;
  s.sent = false;
  if (!live(ra_)) return;
  // A connection opened or bound anew starts a session: requests of the
  // earlier one get no answer on it.
  if (!ra_->ld[conn_] || ra_->needConnect[conn_] || ra_->bindState[conn_] == 0) {
    ++session_;
    // A connection that goes is not freed under the receiver's read.
    std::unique_lock<std::mutex> read(reading_, std::defer_lock);
    if (ra_->ld[conn_] && ra_->needConnect[conn_]) read.lock();
    pthread_mutex_lock(&ra_->connectMutex);
    get_connected(ra_, conn_);
    pthread_mutex_unlock(&ra_->connectMutex);
  }
  s.session = session_;
  // Data that could not be loaded before: not sent (never loaded here,
  // under the wire).
  if (!ro->ro_parsed) return;
  s.sent = sendUpdate(ra_, ro, conn_) == 0;
  if (!s.sent) ro->ro_msgid = 0;
}

bool ReplAgent::resendIfStale(replOperation* ro) {
  std::lock_guard<std::mutex> lock(wire_);
  auto it = sentOn_.find(ro);
  if (it == sentOn_.end() || it->second.session == session_ || !live(ra_)) return false;
  debug("ReplAgent: RA=%lu.%d change ID=%u went out on an earlier session: sent again\n",
        static_cast<unsigned long>(ra_->eid), conn_, ro->ro_id);
  transmitLocked(ro);
  return true;
}

// How the change went out: false when the client library refused it
// (or nothing could be sent); *resent when it went out more than once.
bool ReplAgent::sentState(const replOperation* ro, bool* resent) {
  std::lock_guard<std::mutex> lock(wire_);
  auto it = sentOn_.find(ro);
  *resent = it != sentOn_.end() && it->second.resent;
  return it != sentOn_.end() && it->second.sent;
}

void* ReplAgent::senderMain(void* self) {
  auto* a = static_cast<ReplAgent*>(self);
  slapi_set_thread_backend(a->be_);
  replOperation* ro = nullptr;
  while (a->toSend_.deQueue(&ro, true) && ro) {
    // Read now: once handed to the receiver the change may be freed.
    const bool dependent = ro->ro_dependent;
    if (dependent && a->awaitDependencies(ro)) a->dependencyWaits_.fetch_add(1, std::memory_order_relaxed);
    a->transmit(ro);
    if (a->toAnswer_.size() >= a->limit_) a->receiverFull_.fetch_add(1, std::memory_order_relaxed);
    a->senderHolds_.fetch_sub(1, std::memory_order_relaxed);
    a->toAnswer_.enQueue(ro, true);
    a->sent_.fetch_add(1, std::memory_order_relaxed);
    if (dependent) a->sentDependent_.fetch_add(1, std::memory_order_relaxed);
  }
  return nullptr;
}

void* ReplAgent::receiverMain(void* self) {
  auto* a = static_cast<ReplAgent*>(self);
  replAgmt* ra = a->ra_;
  slapi_set_thread_backend(a->be_);
  replOperation* ro = nullptr;
  while (a->toAnswer_.deQueue(&ro, true) && ro) {
    for (;;) {
      if (!live(ra)) break;  // sent again after the restart: the mark stays below it
      a->resendIfStale(ro);
      bool resent = false;
      const bool sent = a->sentState(ro, &resent);
      bool lacksContext = false;
      if (ro->ro_msgid != 0) {
        std::lock_guard<std::mutex> read(a->reading_);
        getLdapResult(ra, ro, a->conn_);
        lacksContext = replConsumerLacksContext(ra, ro, a->conn_);
      } else
        ro->ro_result = sent ? 0 : 81;  // sent without a request: nothing left to send
      a->results_.fetch_add(1, std::memory_order_relaxed);
      if (ro->ro_result != 0) a->errors_.fetch_add(1, std::memory_order_relaxed);
      cleanup_filtered_data(ro);
      if (ro->ro_parsed && ra->ctxt && ra->ctxt->changeDataCache) ra->ctxt->changeDataCache->release(ro);
      if (!live(ra)) break;  // the read ended by the stop: not answered
      int note = 0, failures = 0;
      Next next = record(a->be_, ra, ro, resent, lacksContext, &note, &failures);
      // The status row outside the agreement's mutex: the other
      // connections' answers are recorded meanwhile, and the next write
      // takes the newest mark.
      replSaveLastChangeId(a->be_, ra);
      print_result_note(note, ra, ro, ro->ro_result);
      if (next == Next::Done) break;
      {
        std::lock_guard<std::mutex> lock(a->wire_);
        switch (next) {
          case Next::Reconnect:
            ra->needConnect[a->conn_] = 1;
            wait_to_reconnect(ra, "reconnect after update sent to consumer that is down");
            break;
          case Next::Rebind:
            ra->bindState[a->conn_] = 0;
            wait_to_retry_backoff(ra, "rebind after insufficient access for update");
            break;
          case Next::Resend:
            if (failures % 10 == 1) log_blocking_message(ra, ro);
            wait_to_retry(g_repl_resend_seconds, ra, "resend update after timeout");
            break;
          default:
            if (failures % 240 == 1) log_blocking_message(ra, ro);
            wait_to_retry_backoff(ra, "resend update");
            break;
        }
      }
      a->transmit(ro);
    }
    {
      std::lock_guard<std::mutex> lock(a->wire_);
      a->sentOn_.erase(ro);
    }
    a->forget(ro);
    freeReplOperation(ro);
  }
  return nullptr;
}

replOperation* do_multithreaded_update(_Backend* be, replAgmt* ra, replOperation* ro) {
  replOperation* next = ro->ro_next;
  ro->ro_next = nullptr;
  // A rename's new DN decides its dependencies: its data first.
  if (ro->ro_type == 0x6C && !ro->ro_parsed) get_data_for_change(be, ra, ro);
  const int n = ra->connectionsInForce;
  int chosen = 0;
  bool dependent = false;
  if (n > 1) {
    if (ro->ro_flags & RO_FLAG_GROUP) {
      pthread_mutex_lock(&ra->ra_mutex);
      ++ra->groupsInProgress;
      pthread_mutex_unlock(&ra->ra_mutex);
      dependent = true;
    } else if (ra->groupsInProgress > 0 && ro->ro_type != 0x66) {
      dependent = true;
    } else {
      // A change that touches what two connections still hold waits until
      // one of them is through with it.
      for (;;) {
        int holders = 0;
        for (int i = 0; i < n; ++i)
          if (ra->agents[i]->checkQueued(ro)) {
            if (holders++ == 0) chosen = i;
          }
        dependent = holders > 0;
        if (holders < 2 || !live(ra)) break;
        usleep(10000);
      }
      if (!dependent && ra->agents[chosen]->busy()) {
        int best = ra->agents[0]->load();
        for (int i = 1; i < n; ++i)
          if (int l = ra->agents[i]->load(); l < best) {
            best = l;
            chosen = i;
          }
      }
    }
  } else {
    dependent = ra->agents[0]->checkQueued(ro);
  }
  ro->ro_dependent = dependent ? 1 : 0;
  pthread_mutex_lock(&ra->ra_mutex);
  mtHanded(ra, ro->ro_id);
  pthread_mutex_unlock(&ra->ra_mutex);
  ra->lastSentChangeId = ro->ro_id;
  ra->ra_statusID[chosen] = ro->ro_id;
  ra->agents[chosen]->send(ro);
  return next;
}
