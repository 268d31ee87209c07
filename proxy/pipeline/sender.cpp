// sender.cpp - the sender thread's queue and loop.
#include "proxy/pipeline/include/pxy_sender.h"

#include "proxy/pipeline/pxy_host.h"
#include "proxy/pipeline/pxy_trace.h"

namespace ProxyBackend {

namespace {

// Gives back the queue's reference on op, deleting it when that was the last.
void dropQueueReference(LDAPOperation* op) {
  Ldap::RefPtr<LDAPOperation> last(op);
  op->refCount().add(-1);  // the queue's reference passes to `last`
}

}  // namespace

SenderThread::SenderThread() : m_queue(kQueueSize) {
  PXY_SCOPE(0x61280100, this);
  PXY_DEBUG(0xC8010000, "%p SenderThread::SenderThread\n", static_cast<void*>(this));
}

SenderThread::~SenderThread() {
  PXY_SCOPE(0x61280200, this);
  PXY_DEBUG(0xC8010000, "%p SenderThread::~SenderThread\n", static_cast<void*>(this));
  stop();
  LDAPOperation* op = nullptr;
  while (m_queue.deQueue(&op, false))
    if (op) dropQueueReference(op);
}

void SenderThread::send(LDAPOperation& op) {
  PXY_SCOPE(0x61280400, this);
  PXY_DATA("op=0x%p", static_cast<void*>(&op));
  PXY_DEBUG(0xC8010000, "%p SenderThread::send( %p )\n", static_cast<void*>(this), static_cast<void*>(&op));
  Ldap::RefPtr<LDAPOperation> hold(&op);
  op.refCount().add(1);  // the queue's reference
  LDAPOperation* queued = &op;
  m_queue.enQueue(queued, true);
}

void SenderThread::run() {
  PXY_SCOPE(0x61280300, this);
  PXY_DEBUG(0xC80B0000, "SenderThread::run: running\n");
  markPipelineThread();
  while (hostLetsProxyRun() && !stopping()) {
    PXY_DEBUG(0xC8010000, "%p SenderThread::run before dequeue\n", static_cast<void*>(this));
    LDAPOperation* op = nullptr;
    m_takes.fetch_add(1, std::memory_order_release);
    if (!m_queue.deQueue(&op, true)) {
      PXY_DEBUG(0xC8010000, "%p SenderThread::run dequeue failed\n", static_cast<void*>(this));
      continue;
    }
    PXY_DEBUG(0xC8010000, "%p SenderThread::run after dequeue\n", static_cast<void*>(this));
    if (!op) continue;  // stop()'s wake-up
    // The queue's reference passes to this turn.
    Ldap::RefPtr<LDAPOperation> turn(op);
    op->refCount().add(-1);
    PXY_DEBUG(0xC8040000, "%p SenderThread executing %p\n", static_cast<void*>(this), static_cast<void*>(op));
    op->execute();
  }
  PXY_DEBUG(0xC8010000, "%p SenderThread::run exiting\n", static_cast<void*>(this));
}

void SenderThread::wake() {
  // A null request ends the wait of an idle thread; a full queue means the
  // thread is not waiting, and it tests the stop flag after its turn.
  LDAPOperation* none = nullptr;
  m_queue.enQueue(none, false);
}

}  // namespace ProxyBackend
