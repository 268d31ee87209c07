/*
 * pxy_sender.h - SenderThread, the thread that hands a server's queued
 * requests to the client library, one at a time and oldest first.
 *
 * A connection never sends on its own thread: it queues the request here
 * with send(), which blocks while 2048 requests wait. The thread calls each
 * request's execute(), which reports its own failure (requestFailed); the
 * thread goes on with the next. Each queued request carries one reference
 * held for the queue; the thread takes it over for the turn and drops it
 * after execute(), deleting a request nobody else holds any more.
 *
 * The thread runs while the host's server state is 0 or 1 and safe mode is
 * off, read afresh between requests: an idle thread notices a shutdown only
 * when the next request arrives, executes it and ends; later requests stay
 * queued. Destroying the sender stops and waits for its thread and drops
 * the references of the requests still queued, without executing them.
 */
#ifndef WEV_PROXY_PXY_SENDER_H
#define WEV_PROXY_PXY_SENDER_H

#include <atomic>

#include "include/ldap_queue.h"
#include "proxy/pipeline/include/ldap_thread.h"
#include "proxy/pipeline/include/pxy_request.h"

namespace ProxyBackend {

class SenderThread : public Ldap::Thread {
 public:
  static constexpr int kQueueSize = 2048;

  SenderThread();
  ~SenderThread() override;

  // Queues op for execution; blocks while the queue is full.
  void send(LDAPOperation& op);
  void run() override;
  // Requests waiting now.
  int queued() { return m_queue.size(); }
  // How often the thread has gone to take the next request, each time
  // after reading the host's state.
  unsigned takes() { return m_takes.load(std::memory_order_acquire); }

 protected:
  void wake() override;

 private:
  Ldap::Queue<LDAPOperation*> m_queue;
  std::atomic<unsigned> m_takes{0};
};

}  // namespace ProxyBackend

#endif  // WEV_PROXY_PXY_SENDER_H
