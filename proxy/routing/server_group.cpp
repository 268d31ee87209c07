// server_group.cpp - choosing a server of a group and failing over.
#include "proxy/routing/include/server_group.h"

#include <stdlib.h>
#include <string.h>

#include "platform/host/include/srvutil.h"
#include "proxy/pipeline/pxy_trace.h"
#include "proxy/routing/include/proxy_operation.h"
#include "support/include/catmsg.h"

namespace ProxyBackend {

namespace {
// Casts constness away so that one helper serves the %p of the trace lines, for groups, servers,
// lists and operations alike.
void* self(const void* p) { return const_cast<void*>(p); }
// Only SERVER_CONNECTED counts; a server in whatever other state is passed over by every selection
// below.
bool ready(IBackendServer* s) { return s->getState(true) == SERVER_CONNECTED; }
}  // namespace

const char* const SERVER_ERROR = "No servers are reachable via the network.";
// Each new group takes the next value as its number, which operator== uses to order its locks.
int globalServerGroupCounter = 0;

NoMoreServersException::NoMoreServersException() : m_dn(nullptr, free) { PXY_SCOPE(0x61180100, this); }

NoMoreServersException::NoMoreServersException(const NoMoreServersException& other)
    : ProxyException(other), m_dn(nullptr, free) {
  PXY_SCOPE(0x61180200, this);
  // getDn() is not a const method, hence the cast; it only reads the pointer.
  const char* dn = const_cast<NoMoreServersException&>(other).getDn();
  // The copy gets a string of its own, since each exception frees its DN when destroyed.
  if (dn) m_dn.reset(strdup(dn));
}

NoMoreServersException::~NoMoreServersException() { PXY_SCOPE(0x61180300, this); }

const char* NoMoreServersException::what() const {
  PXY_SCOPE(0x61180700, this);
  // The text is a constant, so the pointer stays usable after the exception is gone.
  return SERVER_ERROR;
}

const char* NoMoreServersException::getDn() {
  PXY_SCOPE(0x61180500, this);
  // The string still belongs to the exception: setDn() with a new DN or the destructor frees it.
  return m_dn.get();
}

void NoMoreServersException::setDn(const char* dn) {
  PXY_SCOPE(0x61180600, this);
  PXY_DATA("0x%s", dn ? dn : "");
  // The duplicate is made before reset() frees the old string, so passing the result of getDn()
  // works. A null dn keeps the earlier value.
  if (dn) m_dn.reset(strdup(dn));
}

// The partition is stored counting from one: index 0 becomes partition 1.
ServerGroup::ServerGroup(const char* base, int index)
    : m_base(nullptr, free), m_groupNumber(globalServerGroupCounter++), m_partition(index + 1) {
  PXY_SCOPE(0x612A0100, this);
  // m_lock guards the two server lists and their indexes, m_stateLock the group's state alone. No
  // method here holds both at once, so there is no order to keep between them.
  pthread_mutex_init(&m_lock, nullptr);
  pthread_mutex_init(&m_stateLock, nullptr);
  if (base) m_base.reset(slapi_ch_strdup(base));
  PXY_DEBUG(0xC8010000, "%p ServerGroup::ServerGroup( %s )\n", self(this), base ? base : "NULL");
}

ServerGroup::~ServerGroup() {
  PXY_SCOPE(0x612A0200, this);
  PXY_DEBUG(0xC8010000, "%p ServerGroup::~ServerGroup\n", self(this));
  pthread_mutex_destroy(&m_stateLock);
  pthread_mutex_destroy(&m_lock);
}

// A writable server goes into both lists, a read-only one into the read list alone. The group
// stores bare pointers and deletes none of them, so a server must outlive its use here.
void ServerGroup::add(IBackendServer& server, bool readOnly) {
  PXY_SCOPE(0x612A0400, this);
  PXY_DEBUG(0xC8010000, "%p ServerGroup::add( %p, %d )\n", self(this), self(&server), readOnly ? 1 : 0);
  pthread_mutex_lock(&m_lock);
  if (!readOnly) m_writeList.push_back(&server);
  m_readList.push_back(&server);
  pthread_mutex_unlock(&m_lock);
}

// Lets a server of the read list take writes too. With reads [A, B] and writes [A], the ID of B
// makes the writes [A, B]; a second call adds nothing. False is returned only for a null ID; an ID
// that is not found gives true and a debug line.
bool ServerGroup::makeMaster(const char* serverId) {
  PXY_SCOPE(0x612A0B00, this);
  PXY_DATA("server=%s", serverId ? serverId : "");
  PXY_DEBUG(0xC8010000, "%p ServerGroup::makeMaster( %s ) entered\n", self(this), serverId ? serverId : "");
  if (!serverId) {
    PXY_DEBUG(0xC8010000, "ServerGroup::makeMaster serverId NULL.\n");
    return false;
  }
  bool found = false;
  pthread_mutex_lock(&m_lock);
  for (IBackendServer* s : m_readList) {
    const char* id = s->getServerId();
    // An empty identifier is one not known yet: it matches nothing.
    if (!id || !*id) continue;
    PXY_DEBUG(0xC8010000, "ServerGroup::makeMaster: readList serverID=%s.  new master serverID=%s.\n", id,
              serverId);
    if (strcmp(id, serverId) != 0) continue;
    found = true;
    // Presence is judged by server ID, not by pointer. The scan ends before push_back, which could
    // otherwise invalidate the iterator in use.
    bool present = false;
    for (IBackendServer* w : m_writeList) {
      const char* wid = w->getServerId();
      if (wid && *wid && strcmp(wid, serverId) == 0) present = true;
    }
    if (!present) {
      PXY_DEBUG(0xC8010000, "%p ServerGroup::makeMaster making %s a master\n", self(this), serverId);
      m_writeList.push_back(s);
    }
  }
  pthread_mutex_unlock(&m_lock);
  if (!found)
    PXY_DEBUG(0xC8010000, "%p ServerGroup::makeMaster( %s ) did not locate the server in the read server list.\n",
              self(this), serverId);
  return true;
}

void ServerGroup::setBase(const char* base) {
  PXY_SCOPE(0x612A0500, this);
  PXY_DATA("base=%s", base ? base : "");
  if (base) m_base.reset(slapi_ch_strdup(base));
}

bool ServerGroup::anyReady(ServerList& list) {
  pthread_mutex_lock(&m_lock);
  // The list is copied so that the servers are asked for their state without m_lock held, and an
  // add() meanwhile cannot disturb the loop.
  ServerList copy = list;
  pthread_mutex_unlock(&m_lock);
  for (IBackendServer* s : copy)
    if (ready(s)) return true;
  return false;
}

// Sends the operation on the write or the read path and returns that path's code; 1 means that no
// server was found for it.
int ServerGroup::execute(ServerList* alreadySent, LDAPOperation& op) {
  PXY_SCOPE(0x612A0800, this);
  PXY_DEBUG(0xC8010000, "%p ServerGroup::execute( %p, %p )\n", self(this), self(alreadySent), self(&op));
  if (getState(true) == SERVER_DISCONNECTED) {
    // Both paths were exhausted; a server that is back lets the group
    // send again.
    if (!anyReady(m_readList) && !anyReady(m_writeList)) {
      const char* dn = op.getTargetDn();
      PXY_DEBUG(0xC8010000, "%p ServerGroup::execute All servers associated with op DN=%s are down\n", self(this),
                dn ? dn : "");
      return 1;
    }
    setState(SERVER_CONNECTED);
  }
  // executePath has already recorded the exhausted path in the state when its exception arrives
  // here, so it only has to be turned into a code.
  int rc;
  try {
    rc = op.requiresWrite() ? executeWriteOp(alreadySent, op) : executeReadOp(alreadySent, op);
  } catch (NoMoreServersException&) {
    rc = 1;
  }
  // A primary request no server took decides its client operation's result.
  if (rc > 0 && op.isPrimary() && op.getCreatorCallback().isProxyOp())
    static_cast<ProxyOperation&>(op.getCreatorCallback()).setServerErrorReturnCode(rc);
  // The -101 of executeOp, for a request already sent here, is not positive and so leaves the
  // client operation's code alone.
  return rc;
}

int ServerGroup::executeReadOp(ServerList* alreadySent, LDAPOperation& op) {
  PXY_SCOPE(0x612A0E00, this);
  PXY_DEBUG(0xC8010000, "%p ServerGroup::executeReadOp( %p, %p )\n", self(this), self(alreadySent), self(&op));
  return executePath(alreadySent, op, false);
}

int ServerGroup::executeWriteOp(ServerList* alreadySent, LDAPOperation& op) {
  PXY_SCOPE(0x612A0F00, this);
  PXY_DEBUG(0xC8010000, "%p ServerGroup::executeWriteOp( %p, %p )\n", self(this), self(alreadySent), self(&op));
  return executePath(alreadySent, op, true);
}

// The read and the write path differ in their list, their index and the
// states they test and set.
int ServerGroup::executePath(ServerList* alreadySent, LDAPOperation& op, bool write) {
  // Reads and writes share the code below; list, index methods and states are picked once here,
  // and "other" stands for the opposite path.
  ServerList& list = write ? m_writeList : m_readList;
  Advance advance = write ? &ServerGroup::incWriteNdx : &ServerGroup::incReadNdx;
  Current current = write ? &ServerGroup::getWriteIndex : &ServerGroup::getReadIndex;
  const BackendServerState exhausted = write ? GROUP_WRITES_EXHAUSTED : GROUP_READS_EXHAUSTED;
  const BackendServerState otherBack = write ? GROUP_READS_BACK : GROUP_WRITES_BACK;
  const BackendServerState back = write ? GROUP_WRITES_BACK : GROUP_READS_BACK;
  const BackendServerState otherExhausted = write ? GROUP_READS_EXHAUSTED : GROUP_WRITES_EXHAUSTED;
  try {
    // An exhausted path is tried again only once its list has a ready server, or else the caller's
    // list of used servers decides.
    if (getState(true) == exhausted) {
      if (!anyReady(list)) {
        if (!alreadySent) return 1;
        // A server this request has already gone to is down, which the caller learns as 81 instead
        // of the plain 1.
        for (IBackendServer* s : *alreadySent)
          if (s->getState(true) == SERVER_DISCONNECTED) return 81;
      }
      setState(getState(true) == otherBack ? SERVER_CONNECTED : back);
    }
    return executeOp(alreadySent, op, list, advance, current);
  } catch (NoMoreServersException&) {
    // Failing on both paths takes the whole group down. If reads run out first, the state is
    // GROUP_READS_EXHAUSTED; when writes then run out too, it becomes SERVER_DISCONNECTED, which
    // execute() tests first. Only the exception leads here: a 1 returned by executeOp leaves the
    // state as it was.
    setState(getState(true) == otherExhausted ? SERVER_DISCONNECTED : exhausted);
    throw;
  }
}

// Searches from the front of the list and leaves the shared index where it is.
IBackendServer* ServerGroup::firstReady(ServerList& list) {
  pthread_mutex_lock(&m_lock);
  ServerList copy = list;
  pthread_mutex_unlock(&m_lock);
  for (IBackendServer* s : copy)
    if (ready(s)) return s;
  return nullptr;
}

// Compares pointers and takes no lock itself, so the caller must hold m_lock while list is read. A
// null alreadySent means nothing was sent yet.
bool ServerGroup::isAlreadySent(ServerList* alreadySent, ServerList& list) {
  if (!alreadySent) return false;
  for (IBackendServer* s : *alreadySent)
    for (IBackendServer* m : list)
      if (s == m) return true;
  return false;
}

int ServerGroup::executeOp(ServerList* alreadySent, LDAPOperation& op, ServerList& list, Advance advance,
                           Current current) {
  PXY_SCOPE(0x612A1400, this);
  PXY_DEBUG(0xC8010000, "%p ServerGroup::executeOp\n", self(this));
  pthread_mutex_lock(&m_lock);
  // One common server is enough: with B already used and the list [A, B, C], the request is not
  // sent to this group a second time.
  bool sent = isAlreadySent(alreadySent, list);
  size_t size = list.size();
  pthread_mutex_unlock(&m_lock);
  if (sent) {
    PXY_DEBUG(0xC8010000, "%p ServerGroup::executeOp already sending to server\n", self(this));
    return -101;
  }
  if (size == 0) return 1;
  PXY_DEBUG(0xC8010000, "ServerGroup size = %i.\n", static_cast<int>(size));
  IBackendServer* chosen = nullptr;
  // At most one turn for each server. With [A, B, C], read index 1 and B down, the first turn
  // moves the index to 2 and the second picks C.
  for (size_t tries = 0; tries < size && !chosen; ++tries) {
    PXY_DEBUG(0xC8010000, "in loop = %i.\n", static_cast<int>(tries));
    pthread_mutex_lock(&m_lock);
    unsigned i = (this->*current)();
    // The index is checked against the current size, as the lock was released since size was
    // taken.
    IBackendServer* s = i < list.size() ? list[i] : nullptr;
    pthread_mutex_unlock(&m_lock);
    if (s && ready(s)) {
      (this->*advance)(false);
      // The advance(false) before this moves the read index, spreading reads over the servers, but
      // not the write index, so writes stay with one server while it is ready.
      chosen = s;
    } else {
      (this->*advance)(true);
    }
  }
  // Other requests move the shared index meanwhile: the turns above may
  // all have landed on a server that is not ready while another is.
  if (!chosen) chosen = firstReady(list);
  if (!chosen) {
    PXY_DEBUG(0xC8010000, " %p ServerGroup::executeOp failed. No Server.\n", self(this));
    return 1;
  }
  PXY_DEBUG(0xC8010000, "%p ServerGroup::executeOp server %p\n", self(this), self(chosen));
  // Noted before the send, so that a later pass with the same list finds this server in
  // isAlreadySent.
  if (alreadySent) alreadySent->push_back(chosen);
  // Named before it is handed over: a server that cannot take it still
  // names itself in the fail-over's message.
  op.setServer(chosen->getServerId());
  // If the connection is lost while the request is out, handleResult() of this group is what sends
  // it again.
  op.setConnectionDownCallback(*this);
  int rc = chosen->execute(op);
  PXY_DEBUG(0xC8010000, "%p ServerGroup::executeOp %p->execute rc 0x%x\n", self(this), self(chosen), rc);
  if (rc == 81) {
    PrintMessage(3, 1, 4, chosen->getName(), chosen->getPort());
    // Must come before doFailOver, whose ready() test would otherwise choose the same server
    // again.
    chosen->setState(SERVER_DISCONNECTED);
    rc = doFailOver(op, list, advance, current);
  }
  return rc;
}

// Looks for another ready server and sends the operation there; its return code replaces the 81.
int ServerGroup::doFailOver(LDAPOperation& op, ServerList& list, Advance advance, Current current) {
  PXY_SCOPE(0x612A1500, this);
  pthread_mutex_lock(&m_lock);
  size_t size = list.size();
  pthread_mutex_unlock(&m_lock);
  IBackendServer* next = nullptr;
  for (size_t tries = 0; tries < size && !next; ++tries) {
    pthread_mutex_lock(&m_lock);
    // The server is read before the index moves, and the index moves on every turn, even past the
    // server chosen. With writes [A, B, C], index 0 and A down, B takes this write and the index
    // ends at 2, so the next write starts at C.
    unsigned i = (this->*current)();
    IBackendServer* s = i < list.size() ? list[i] : nullptr;
    pthread_mutex_unlock(&m_lock);
    (this->*advance)(true);
    if (s && ready(s)) next = s;
  }
  if (!next) next = firstReady(list);
  // Caught in executePath, which marks the path exhausted and throws it on to execute().
  if (!next) throw NoMoreServersException();
  // The operation still names the server that failed, as executeOp set it before the send.
  const char* failed = op.getServer();
  PrintMessage(3, 1, 25, failed ? failed : "", next->getServerId());
  op.setConnectionDownCallback(*this);
  return next->execute(op);
}

// The index operations take the group mutex themselves; callers that hold
// it read the index directly.
void ServerGroup::incReadNdx(bool) {
  // The argument is ignored: reads move on after each pick, successful or not. With three servers
  // the index goes 0, 1, 2, 0; with an empty list it stays 0.
  PXY_SCOPE(0x612A1000, this);
  pthread_mutex_lock(&m_lock);
  if (++m_readIndex >= m_readList.size()) m_readIndex = 0;
  pthread_mutex_unlock(&m_lock);
}

void ServerGroup::incWriteNdx(bool advance) {
  PXY_SCOPE(0x612A1100, this);
  // A successful pick passes false and keeps the write server; only a server passed over or a
  // fail-over moves the index.
  if (!advance) return;
  pthread_mutex_lock(&m_lock);
  if (++m_writeIndex >= m_writeList.size()) m_writeIndex = 0;
  pthread_mutex_unlock(&m_lock);
}

unsigned ServerGroup::getReadIndex() { return m_readIndex; }
unsigned ServerGroup::getWriteIndex() { return m_writeIndex; }

// Pass false only when m_stateLock is already held: it is a default mutex, and locking it twice in
// one thread is not allowed.
BackendServerState ServerGroup::getState(bool lock) {
  PXY_SCOPE(0x612A0900, this);
  if (lock) pthread_mutex_lock(&m_stateLock);
  BackendServerState s = m_state;
  if (lock) pthread_mutex_unlock(&m_stateLock);
  return s;
}

void ServerGroup::setState(const BackendServerState state) {
  PXY_SCOPE(0x612A0A00, this);
  pthread_mutex_lock(&m_stateLock);
  m_state = state;
  pthread_mutex_unlock(&m_stateLock);
}

bool ServerGroup::operator==(ServerGroup& other) {
  PXY_SCOPE(0x612A0300, this);
  // Beyond saving work, this keeps the code below from locking one mutex twice.
  if (&other == this) return true;
  // The lower group number is locked first, whichever side it is on, so a == b and b == a in two
  // threads cannot block each other.
  ServerGroup* first = m_groupNumber < other.m_groupNumber ? this : &other;
  ServerGroup* second = first == this ? &other : this;
  if (first == this)
    PXY_DEBUG(0xC8010000, "ServerGroup::operator==. lock this first. %p then %p\n", self(first), self(second));
  else
    PXY_DEBUG(0xC8010000, "ServerGroup::operator==. lock this second.%p then %p\n", self(first), self(second));
  pthread_mutex_lock(&first->m_lock);
  pthread_mutex_lock(&second->m_lock);
  auto contains = [](const ServerList& l, IBackendServer* s) {
    for (IBackendServer* m : l)
      if (m == s) return true;
    return false;
  };
  // Order does not matter: [A, B] equals [B, A]. Servers are compared by pointer.
  bool same = m_readList.size() == other.m_readList.size() && m_writeList.size() == other.m_writeList.size();
  for (IBackendServer* s : other.m_readList) same = same && contains(m_readList, s);
  for (IBackendServer* s : other.m_writeList) same = same && contains(m_writeList, s);
  pthread_mutex_unlock(&second->m_lock);
  pthread_mutex_unlock(&first->m_lock);
  return same;
}

// Called for operations this group sent. Only kNoResponse is acted on; other types return 0 at
// once.
int ServerGroup::handleResult(int type, LDAPOperation& op) {
  PXY_SCOPE(0x612A0700, this);
  PXY_DATA("type=%d,op=0x%p", type, self(&op));
  // Holds a reference through the resend and the callback, both of which still use op.
  Ldap::RefPtr<LDAPOperation> hold(&op);
  if (type != kNoResponse) return 0;
  // Sent again through the group; a request no server could take is
  // completed here, so that its creator is not left waiting for it.
  int rc = execute(nullptr, op);
  if (rc > 0) {
    op.setResult(rc, nullptr, nullptr, nullptr);
    op.getCallback().handleResult(kNoResponse, op);
  }
  return 0;
}

// The caller gets its own copy, which later add() or makeMaster() calls do not change; the
// pointers in it are still the group's servers.
ServerGroup::ServerList ServerGroup::readList() {
  pthread_mutex_lock(&m_lock);
  ServerList copy = m_readList;
  pthread_mutex_unlock(&m_lock);
  return copy;
}

ServerGroup::ServerList ServerGroup::writeList() {
  pthread_mutex_lock(&m_lock);
  ServerList copy = m_writeList;
  pthread_mutex_unlock(&m_lock);
  return copy;
}

}  // namespace ProxyBackend
