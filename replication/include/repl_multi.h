/*
 * repl_multi.h - the multi-threaded agent: one ReplAgent per consumer
 * connection of an agreement, with a sender thread that sends the changes
 * handed to it and a receiver thread that reads their results in order,
 * sends again what must be repeated (after reconnecting or rebinding for
 * 81 and 50, after 5 seconds for 85) and records the rest.
 *
 * The agreement's status row holds the low-water mark: every change at or
 * below it is answered, so that a restart sends again only what was in
 * flight. Both threads are joinable and joined by the destructor.
 */
#ifndef WEV_REPLICATION_REPL_MULTI_H
#define WEV_REPLICATION_REPL_MULTI_H

#include <pthread.h>
#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "include/ldap_queue.h"
#include "include/wev_export.h"
#include "replication/include/replica.h"

struct WEV_EXPORT ReplAgent {
  ReplAgent(_Backend* be, replAgmt* ra, int connection, int readyLimit);
  ~ReplAgent();
  ReplAgent(const ReplAgent&) = delete;
  ReplAgent& operator=(const ReplAgent&) = delete;

  bool isValid() const { return valid_; }
  // Hands the change over (waits while the sender's queue is full).
  void send(replOperation* ro);
  // Whether a change queued or in flight here touches the entries ro does.
  bool checkQueued(const replOperation* ro);
  // Queued changes plus those in flight.
  int load();
  bool busy() { return load() > 0; }

  // What the connection has done so far, shown by the status attributes
  // while the agent runs on other threads.
  struct Counters {
    int connection, limit;
    uint32_t lastHandedId, handed, handedDependent, handedWhileFull;
    uint32_t sent, sentDependent, dependencyWaits, receiverFull;
    uint32_t results, errors;
  };
  Counters counters() const;

 private:
  struct Held {
    const replOperation* ro;
    std::vector<std::string> dns;  // normal forms of the entries it touches
  };
  static void* senderMain(void* self);
  static void* receiverMain(void* self);
  void transmit(replOperation* ro);
  // The same with wire_ held.
  void transmitLocked(replOperation* ro);
  // True when ro went out on a connection that has since been replaced
  // or bound again (its result will never come there): then sent again.
  bool resendIfStale(replOperation* ro);
  bool sentState(const replOperation* ro, bool* resent);
  void forget(const replOperation* ro);
  // Waits while a change held before ro that ro depends on is unanswered.
  // True when it had to wait.
  bool awaitDependencies(const replOperation* ro);

  _Backend* be_;
  replAgmt* ra_;
  int conn_;
  int limit_;
  bool valid_ = false;
  bool senderMade_ = false, receiverMade_ = false;
  pthread_t sender_{}, receiver_{};
  Ldap::Queue<replOperation*> toSend_, toAnswer_;
  std::mutex heldMutex_;
  std::condition_variable answered_;
  std::vector<Held> held_;
  // Held by the sender around a send and by the receiver around a
  // reconnect and a repeat: the connection is never replaced under a send.
  std::mutex wire_;
  // Under wire_: the connection's session, counted up each time it is
  // opened or bound anew, and per change sent the session it went on
  // (sent: false when the client library refused it; a change without
  // data to send has no message ID and counts as sent; resent: it went
  // out more than once).
  struct Sent {
    unsigned session;
    bool sent;
    bool resent;
  };
  unsigned session_ = 0;
  std::map<const replOperation*, Sent> sentOn_;
  // Held by the receiver while it reads a result, by the sender while it
  // replaces the connection.
  std::mutex reading_;
  // Changes handed over and not yet passed on to the receiver.
  std::atomic<int> senderHolds_{0};
  // Written by one thread each (the agent thread, the sender, the
  // receiver), read by the status attributes.
  std::atomic<uint32_t> lastHandedId_{0}, handed_{0}, handedDependent_{0}, handedWhileFull_{0};
  std::atomic<uint32_t> sent_{0}, sentDependent_{0}, dependencyWaits_{0}, receiverFull_{0};
  std::atomic<uint32_t> results_{0}, errors_{0};
};

// The normal forms of the entries a change touches (its DN; for a rename
// also the new DN).
WEV_EXPORT std::vector<std::string> replTouchedDns(const replOperation* ro);
// Whether two changes touch the same entry or one's entry lies below the
// other's (RDN boundaries).
WEV_EXPORT bool replDependent(const std::vector<std::string>& a, const std::vector<std::string>& b);

// Handed out and answered changes of a multi-threaded agreement: the
// status row follows the low-water mark. Under ra_mutex.
WEV_EXPORT void mtHanded(replAgmt* ra, uint32_t id);
WEV_EXPORT void mtAnswered(_Backend* be, replAgmt* ra, uint32_t id);

WEV_EXPORT replOperation* do_multithreaded_update(_Backend* be, replAgmt* ra, replOperation* ro);

#endif
