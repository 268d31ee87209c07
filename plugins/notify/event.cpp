// The event-notification plug-in: its start, the extended operations that
// register and unregister clients for changes, the clean-up when a
// connection ends, the post-operation hooks that hand changes to the host
// and the thread that turns them into notifications.
//
// Delivery: the notification thread takes the matching registrations
// under the list's lock and lets go of it before anything is sent, so a
// registration or unregistration never waits for a client. Each
// connection's notifications go out in order from a sender of that
// connection (a thread that ends a second after nothing is left), so a
// client that stops reading holds up only its own. A removed registration is marked
// under its send lock: once an unregistration has answered, or its
// connection has ended, nothing more is sent to it.
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <new>
#include <mutex>
#include <string>
#include <vector>

#include "platform/host/include/srv_globals.h"
#include "platform/host/include/srv_misc.h"
#include "platform/host/include/srvutil.h"
#include "plugins/notify/notify.h"

List<Registration*>& regList = *new List<Registration*>();
int curReg = 0;
int maxreg = 0;
int regperconn = 0;
int notsSent = 0;
unsigned int uid = 0;
char* hostname = nullptr;
pthread_mutex_t uid_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t curReg_mutex = PTHREAD_MUTEX_INITIALIZER;

namespace {

const char kRefreshOid[] = "1.3.6.1.4.1.32473.1.12.31";

char* reg_OID = nullptr;
char* unreg_OID = nullptr;
pthread_t thread_id;
pthread_attr_t attr;
// Several back ends load the plug-in: the counters start once.
bool initialised = false;
// Two first requests at once start one thread.
std::mutex startMutex;

// Notifications not yet sent to one connection; past this many the
// newest are dropped (the client takes nothing; the host's write timeout
// ends it).
const size_t kMaxPending = 10000;

struct Pending {
  Registration* reg;  // a reference of its own
  struct berval* value;
};
struct Outlet {
  std::deque<Pending> queue;
  bool running = false;
  std::condition_variable more;
};
// A sender waits this long for more before it ends (a steady stream of
// changes keeps one thread per connection).
const auto kSenderLinger = std::chrono::seconds(1);
// Never destroyed either: a sender may still run while the process exits.
std::mutex& outMutex = *new std::mutex;
std::map<Connection*, Outlet>& outlets = *new std::map<Connection*, Outlet>;

void lockCurReg() {
  if (pthread_mutex_lock(&curReg_mutex) != 0) EN_DEBUG("Could not lock curReg_mutex\n");
}
void unlockCurReg() {
  if (pthread_mutex_unlock(&curReg_mutex) != 0) EN_DEBUG("Could not unlock curReg_mutex\n");
}

// The limits from the host's global block (0, no limit, when unset).
void readLimits() {
  slapi_pblock* global = getGlobalPBlock();
  int total = 0, perConn = 0;
  slapi_pblock_get_int(global, SLAPI_GLOBAL_MAX_REGISTRATIONS, &total);
  slapi_pblock_get_int(global, SLAPI_GLOBAL_MAX_PER_CONNECTION, &perConn);
  __atomic_store_n(&maxreg, total, __ATOMIC_RELAXED);
  __atomic_store_n(&regperconn, perConn, __ATOMIC_RELAXED);
}

void freeList(char** list) {
  for (char** p = list; p && *p; ++p) free(*p);
  free(list);
}

// ---- Audit records ----

std::string kindNames(unsigned type) {
  static const char* const names[] = {"changeAdd", "changeDelete", "changeModify", "changeModDN"};
  std::string out;
  for (int i = 0; i < 4; ++i) {
    if (!(type & (1u << i))) continue;
    if (!out.empty()) out += ", ";
    out += names[i];
  }
  return out;
}

void audit_reg(slapi_pblock* pb, Registration* reg, int rc) {
  ldtr_function_local<0x3E0C0A00, 33, 0x1000> trc(nullptr);
  Connection* conn = nullptr;
  Operation* op = nullptr;
  if (!reg || slapi_pblock_get(pb, SLAPI_CONNECTION, &conn) != 0 ||
      slapi_pblock_get(pb, SLAPI_OPERATION, &op) != 0)
    return;
  audit_record* header = nullptr;
  void* body = nullptr;
  if (audit_init_header(conn, op, &header, &body, AUDIT_OP_EXTENDED, AUDIT_EXTOP_EN_REGISTER,
                        sizeof(audit_extOP_EN_reg_data)) != 0)
    return;
  auto* b = static_cast<audit_extOP_EN_reg_data*>(body);
  b->eventId = reg->eventType + 1;
  if (reg->eventType == 0) {
    auto* c = static_cast<ChangeRegistration*>(reg);
    b->base = c->getBase() ? slapi_ch_strdup(c->getBase()) : nullptr;
    b->scope = c->getScope() + 1;
    b->type = slapi_ch_strdup(kindNames(c->getType()).c_str());
    if (!b->type) {
      EN_DEBUG("audit_reg: No Memory");
      audit_set_pending(op, nullptr);
      return;
    }
  }
  audit_send_record(pb, conn, op, rc);
}

void audit_unreg(slapi_pblock* pb, const char* id, int rc) {
  ldtr_function_local<0x3E0C0B00, 33, 0x1000> trc(nullptr);
  Connection* conn = nullptr;
  Operation* op = nullptr;
  if (slapi_pblock_get(pb, SLAPI_CONNECTION, &conn) != 0 || slapi_pblock_get(pb, SLAPI_OPERATION, &op) != 0 ||
      !conn || !op)
    return;
  // The operation's own pending record stays out of the way meanwhile.
  pthread_mutex_lock(&conn->c_mutex);
  void* kept = op->o_audit_pending;
  op->o_audit_pending = nullptr;
  pthread_mutex_unlock(&conn->c_mutex);
  audit_record* header = nullptr;
  void* body = nullptr;
  if (audit_init_header(conn, op, &header, &body, AUDIT_OP_EXTENDED, AUDIT_EXTOP_EN_UNREGISTER,
                        sizeof(audit_extOP_EN_unreg_data)) == 0) {
    static_cast<audit_extOP_EN_unreg_data*>(body)->id = id ? slapi_ch_strdup(id) : nullptr;
    audit_send_record(pb, conn, op, rc);
  }
  pthread_mutex_lock(&conn->c_mutex);
  op->o_audit_pending = kept;
  pthread_mutex_unlock(&conn->c_mutex);
}

// ---- Delivery ----

void sendOne(Registration* reg, struct berval* value) {
  std::lock_guard<std::mutex> lock(reg->sendLock);
  if (reg->removed) return;
  Operation op;
  op.initialize();
  op.o_opid = 0;  // a message of its own, not the host's silent kind
  op.o_msgid = 0;
  op.o_tag = OP_TAG_EXTENDED;
  op.o_connid = reg->conn->c_connid;
  slapi_send_ldap_extended_response(reg->conn, &op, 0, reg->requestOid, value);
  __atomic_add_fetch(&notsSent, 1, __ATOMIC_RELAXED);
}

void* sender(void* arg) {
  pthread_setname_np(pthread_self(), "en_sender");
  auto* conn = static_cast<Connection*>(arg);
  for (;;) {
    Pending p;
    {
      std::unique_lock<std::mutex> lock(outMutex);
      Outlet& o = outlets[conn];
      if (!o.more.wait_for(lock, kSenderLinger, [&o] { return !o.queue.empty(); })) {
        outlets.erase(conn);
        return nullptr;
      }
      p = o.queue.front();
      o.queue.pop_front();
    }
    sendOne(p.reg, p.value);
    ber_bvfree(p.value);
    p.reg->unref();
  }
}

// Hands a message for reg to its connection's sender (value taken over).
void deliver(Registration* reg, struct berval* value) {
  std::lock_guard<std::mutex> lock(outMutex);
  Outlet& o = outlets[reg->conn];
  if (o.queue.size() >= kMaxPending) {
    ber_bvfree(value);
    return;
  }
  reg->ref();
  o.queue.push_back({reg, value});
  if (o.running) {
    o.more.notify_one();
    return;
  }
  pthread_attr_t a;
  pthread_attr_init(&a);
  pthread_attr_setdetachstate(&a, PTHREAD_CREATE_DETACHED);
  pthread_t t;
  if (pthread_create(&t, &a, sender, reg->conn) == 0) {
    o.running = true;
  } else {
    EN_DEBUG("en_daemon: Couldn't create sender thread\n");
    o.queue.pop_back();
    ber_bvfree(value);
    reg->unref();
    if (o.queue.empty()) outlets.erase(reg->conn);
  }
  pthread_attr_destroy(&a);
}

// The parent of a normalised DN ("" for a DN of one RDN).
std::string parentOf(const char* dn) {
  bool quoted = false;
  for (const char* p = dn; *p; ++p) {
    if (*p == '\\' && p[1]) {
      ++p;
    } else if (*p == '"') {
      quoted = !quoted;
    } else if (!quoted && (*p == ',' || *p == ';')) {
      ++p;
      while (*p == ' ') ++p;
      return p;
    }
  }
  return "";
}

// 1 when the registrant may read the entry at dn, for a change of kind;
// a deleted or renamed entry is no longer there: its parent stands in.
bool mayRead(Registration* reg, const char* dn, int kind) {
  std::string target = dn;
  if (kind == SLAPI_CHANGE_DELETE || kind == SLAPI_CHANGE_MODDN) target = parentOf(dn);
  if (target.empty()) return false;
  slapi_pblock* res = slapi_search_internal_bind(reg->boundDn, reg->connSecondDn, target.c_str(), 0,
                                                 "objectclass=*", nullptr, 1, nullptr);
  if (!res) return false;
  int rc = -1, n = 0;
  bool ok = slapi_pblock_get_int(res, SLAPI_PLUGIN_INTOP_RESULT, &rc) == 0 && rc == 0 &&
            slapi_pblock_get_int(res, SLAPI_NENTRIES, &n) == 0 && n > 0;
  slapi_free_search_results_internal(res);
  slapi_pblock_destroy(res);
  return ok;
}

// Whether reg is told of n: the changed entry, or one of the groups
// changed with it, lies in its base and scope and may be read by it.
bool covers(ChangeRegistration* reg, ChangeNotification& n) {
  if (reg->compareDn(n.dn) == 0 && mayRead(reg, n.dn, n.type)) return true;
  for (int i = 0; i < n.changes.count; ++i) {
    const char* g = n.changes[i];
    if (g && reg->compareDn(g) == 0 && mayRead(reg, g, SLAPI_CHANGE_MODIFY)) return true;
  }
  return false;
}

void notify(ChangeNotification& n) {
  // A stopping server closes its back ends: no more searches into them.
  if (g_server_state == 2) return;
  std::vector<Registration*> matching;
  pthread_mutex_lock(&regList.m_lock);
  for (auto* e = regList.m_first; e; e = e->m_next) {
    Registration* r = e->m_item;
    if (r->eventType == 0 && static_cast<ChangeRegistration*>(r)->compare(n) == 0) {
      r->ref();
      matching.push_back(r);
    }
  }
  pthread_mutex_unlock(&regList.m_lock);
  for (Registration* r : matching) {
    if (g_server_state != 2 && covers(static_cast<ChangeRegistration*>(r), n)) {
      char* stamp = genTimestamp();
      BerElement* ber = stamp ? ber_alloc_t(1) : nullptr;
      struct berval* value = nullptr;
      if (ber && ber_printf(ber, "{ss}", r->eventIdText, stamp) != -1 && ber_flatten(ber, &value) == 0)
        deliver(r, value);
      if (ber) ber_free(ber, 1);
      free(stamp);
    }
    r->unref();
  }
}

// ---- Registration and unregistration ----

int unregister(slapi_pblock* pb, const char* id) {
  ldtr_function_local<0x3E0C0C00, 33, 0x1000> trc(nullptr);
  Connection* conn = nullptr;
  Operation* op = nullptr;
  int rc = 0;
  std::vector<Registration*> removed;
  if (slapi_pblock_get(pb, SLAPI_CONNECTION, &conn) != 0 || slapi_pblock_get(pb, SLAPI_OPERATION, &op) != 0) {
    rc = 80;
  } else {
    pthread_mutex_lock(&regList.m_lock);
    for (auto* e = regList.m_first; e;) {
      auto* next = e->m_next;
      Registration* r = e->m_item;
      if (r->conn == conn && (!id || (r->eventIdText && strcasecmp(r->eventIdText, id) == 0))) {
        regList.removeNoLock(e);
        removed.push_back(r);
        --conn->c_event_reg_count;
        lockCurReg();
        __atomic_sub_fetch(&curReg, 1, __ATOMIC_RELAXED);
        unlockCurReg();
        if (id) break;
      }
      e = next;
    }
    pthread_mutex_unlock(&regList.m_lock);
  }
  // A sender busy with one of them finishes first; none sends afterwards.
  for (Registration* r : removed) {
    {
      std::lock_guard<std::mutex> lock(r->sendLock);
      r->removed = true;
    }
    const char* base = r->eventType == 0 ? static_cast<ChangeRegistration*>(r)->getBase() : nullptr;
    slapi_printmessage(0, 2, 109, base ? base : "");
    audit_unreg(pb, id, 0);
    r->unref();
  }
  if (id && removed.empty()) {
    audit_unreg(pb, id, 32);
    return static_cast<int>(trc.rc = 32);
  }
  return static_cast<int>(trc.rc = rc);
}

int doUnregister(slapi_pblock* pb) {
  ldtr_function_local<0x3E0C0D00, 33, 0x1000> trc(nullptr);
  struct berval* value = nullptr;
  Connection* conn = nullptr;
  if (slapi_pblock_get(pb, SLAPI_EXT_OP_REQ_VALUE, &value) != 0 || !value ||
      slapi_pblock_get(pb, SLAPI_CONNECTION, &conn) != 0)
    return static_cast<int>(trc.rc = 80);
  BerElement* ber = ber_init2(value);
  if (!ber) {
    EN_DEBUG("ber_init2 failed\n");
    return static_cast<int>(trc.rc = 90);
  }
  char* id = nullptr;
  int rc;
  if (ber_scanf(ber, "a", &id) == LBER_ERROR) {
    EN_DEBUG("ber_scanf failed reading event ID\n");
    rc = 2;
  } else {
    rc = unregister(pb, id);
  }
  free(id);
  ber_free(ber, 1);
  return static_cast<int>(trc.rc = rc);
}

int doRegister(slapi_pblock* pb) {
  ldtr_function_local<0x3E0C0E00, 33, 0x1000> trc(nullptr);
  Connection* conn = nullptr;
  Operation* op = nullptr;
  if (slapi_pblock_get(pb, SLAPI_CONNECTION, &conn) != 0 || slapi_pblock_get(pb, SLAPI_OPERATION, &op) != 0 ||
      !conn)
    return static_cast<int>(trc.rc = 80);
  // The counter is read without its lock; the limits may change under a
  // refresh meanwhile.
  const int total = __atomic_load_n(&maxreg, __ATOMIC_RELAXED);
  const int perConn = __atomic_load_n(&regperconn, __ATOMIC_RELAXED);
  if (total != 0 && __atomic_load_n(&curReg, __ATOMIC_RELAXED) >= total) {
    slapi_printmessage(0, 2, 104, total);
    return static_cast<int>(trc.rc = 53);
  }
  if (perConn != 0 && conn->c_event_reg_count >= perConn) {
    slapi_printmessage(0, 2, 105, conn->c_client_ip ? conn->c_client_ip : "", perConn);
    return static_cast<int>(trc.rc = 53);
  }
  struct berval* value = nullptr;
  if (slapi_pblock_get(pb, SLAPI_EXT_OP_REQ_VALUE, &value) != 0) {
    EN_DEBUG("slapi_pblock_get failed: SLAPI_EXT_OP_REQ_VALUE\n");
    return static_cast<int>(trc.rc = 80);
  }
  struct berval empty = {0, nullptr};
  BerElement* ber = ber_init2(value ? value : &empty);
  if (!ber) {
    EN_DEBUG("ber_init2 failed\n");
    return static_cast<int>(trc.rc = 90);
  }
  long eventType = -1;
  if (ber_scanf(ber, "{e", &eventType) == LBER_ERROR) {
    EN_DEBUG("ber_scanf failed reading event ID\n");
    ber_free(ber, 1);
    return static_cast<int>(trc.rc = 2);
  }
  if (eventType != 0) {
    ber_free(ber, 1);
    return static_cast<int>(trc.rc = 53);
  }
  auto* reg = new (std::nothrow) ChangeRegistration(pb);
  if (!reg || !reg->eventIdText) {
    if (reg) reg->unref();
    ber_free(ber, 1);
    return static_cast<int>(trc.rc = 90);
  }
  int rc = reg->readBer(ber);
  if (rc == 0) rc = reg->check();
  ber_free(ber, 1);
  if (rc != 0) {
    slapi_printmessage(0, 2, 110);
    audit_reg(pb, reg, rc);
    reg->unref();
    return static_cast<int>(trc.rc = rc);
  }
  pthread_mutex_lock(&regList.m_lock);
  rc = regList.addNoLock(reg);
  if (rc != 0) {
    pthread_mutex_unlock(&regList.m_lock);
    reg->unref();
    return static_cast<int>(trc.rc = rc);
  }
  struct berval* out = nullptr;
  rc = reg->response(&out);
  if (rc != 0) {
    EN_DEBUG("Registration::response() failed\n");
  } else if (slapi_pblock_set(pb, SLAPI_EXT_OP_RET_VALUE, out) != 0) {
    EN_DEBUG("slapi_pblock_set failed: SLAPI_EXT_OP_RET_VALUE\n");
    ber_bvfree(out);
    rc = 80;
  }
  if (rc != 0) {
    regList.removeNoLock(regList.m_last);
    pthread_mutex_unlock(&regList.m_lock);
    audit_reg(pb, reg, rc);
    reg->unref();
    return static_cast<int>(trc.rc = rc);
  }
  ++conn->c_event_reg_count;
  lockCurReg();
  __atomic_add_fetch(&curReg, 1, __ATOMIC_RELAXED);
  unlockCurReg();
  pthread_mutex_unlock(&regList.m_lock);
  audit_reg(pb, reg, 0);
  slapi_printmessage(0, 2, 108, reg->getBase());
  return static_cast<int>(trc.rc = 0);
}

// The limits again from the host's global block, for trusted requests.
int reinitEvent(slapi_pblock* pb) {
  ldtr_function_local<0x3E0C0F00, 33, 0x1000> trc(nullptr);
  Operation* op = nullptr;
  if (slapi_pblock_get(pb, SLAPI_OPERATION, &op) != 0) {
    EN_DEBUG("slapi_pblock_get failed: SLAPI_OPERATION\n");
    return static_cast<int>(trc.rc = 80);
  }
  if (!op || op->o_internal != 1) return static_cast<int>(trc.rc = 50);
  readLimits();
  return 0;
}

int startDaemon() {
  ldtr_function_local<0x3E0C1000, 33, 0x1000> trc(nullptr);
  std::lock_guard<std::mutex> lock(startMutex);
  if (ENStarted()) return 0;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (pthread_create(&thread_id, &attr, en_daemon, nullptr) != 0) {
    EN_DEBUG("EventInit: Couldn't create thread\n");
    return static_cast<int>(trc.rc = 80);
  }
  setStarted();
  return 0;
}

// Hands a change to the host; nothing while the thread has not started.
int hand(const char* dn, int type, ChangeList* changes) {
  if (!ENStarted() || !dn) return 0;
  sendChangeNotification(dn, type, changes);
  return 0;
}

}  // namespace

extern "C" {

void* en_daemon(void*) {
  pthread_setname_np(pthread_self(), "en_daemon");
  List<ChangeNotification*>* queue = getChangeQueue();
  for (;;) {
    ChangeNotification* n = queue->pop_top();  // waits while the queue is empty
    if (n && ENWorkBegin()) {
      notify(*n);
      ENWorkEnd();
    }
    delete n;
    sched_yield();
  }
  return nullptr;
}

__attribute__((visibility("default"))) int EventInit(slapi_pblock* pb) {
  ldtr_function_local<0x3E0C0100, 33, 0x1000> trc(nullptr);
  char** argv = nullptr;
  if (slapi_pblock_get(pb, SLAPI_PLUGIN_ARGV, &argv) != 0) {
    EN_DEBUG("slapi_pblock_get failed: SLAPI_PLUGIN_ARGV\n");
    return static_cast<int>(trc.rc = -1);
  }
  if (!argv) {
    EN_DEBUG("EventInit: No arguments.\n");
    return static_cast<int>(trc.rc = -1);
  }
  size_t n = 0;
  while (argv[n]) ++n;
  char** list = static_cast<char**>(calloc(n + 1, sizeof(char*)));
  if (!list) return static_cast<int>(trc.rc = 90);
  for (size_t i = 0; i < n; ++i) {
    list[i] = slapi_ch_strdup(argv[i]);
    if (!list[i]) {
      freeList(list);
      return static_cast<int>(trc.rc = 90);
    }
  }
  if (slapi_pblock_set(pb, SLAPI_PLUGIN_EXT_OP_OIDLIST, list) != 0 ||
      slapi_pblock_set(pb, SLAPI_PLUGIN_EXT_OP_FN, reinterpret_cast<void*>(ENStartFn)) != 0) {
    EN_DEBUG("EventInit: Couldn't set values.\n");
    slapi_pblock_set(pb, SLAPI_PLUGIN_EXT_OP_OIDLIST, nullptr);
    freeList(list);
    return static_cast<int>(trc.rc = -1);
  }
  const std::pair<int, SlapiPbFunc> hooks[] = {{SLAPI_PLUGIN_POST_ADD_FN, ENAddFn},
                                               {SLAPI_PLUGIN_POST_DELETE_FN, ENDeleteFn},
                                               {SLAPI_PLUGIN_POST_MODIFY_FN, ENModifyFn},
                                               {SLAPI_PLUGIN_POST_MODRDN_FN, ENModDNFn},
                                               {SLAPI_PLUGIN_POST_UNBIND_FN, ENUnbindFn}};
  for (const auto& h : hooks) {
    if (slapi_pblock_set(pb, h.first, reinterpret_cast<void*>(h.second)) != 0) {
      EN_DEBUG("EventInit: Error setting post-op functions\n");
      slapi_pblock_set(pb, SLAPI_PLUGIN_EXT_OP_OIDLIST, nullptr);
      freeList(list);
      return static_cast<int>(trc.rc = -1);
    }
  }
  if (!hostname) hostname = slapi_get_hostname();
  // The first two arguments name the operations; each back end that loads
  // the plug-in gives the same ones.
  if (!initialised) {
    free(reg_OID);
    free(unreg_OID);
    reg_OID = n > 0 ? slapi_ch_strdup(list[0]) : nullptr;
    unreg_OID = n > 1 ? slapi_ch_strdup(list[1]) : nullptr;
    uid = 0;
    curReg = 0;
    notsSent = 0;
    initialised = true;
  }
  readLimits();
  slapi_pblock* global = getGlobalPBlock();
  if (slapi_pblock_set(global, SLAPI_GLOBAL_COUNTER_1, &curReg) != 0 ||
      slapi_pblock_set(global, SLAPI_GLOBAL_COUNTER_2, &notsSent) != 0) {
    EN_DEBUG("EventInit: Error setting monitor params\n");
    slapi_pblock_set(pb, SLAPI_PLUGIN_EXT_OP_OIDLIST, nullptr);
    freeList(list);
    return static_cast<int>(trc.rc = -1);
  }
  return 0;
}

int ENStartFn(slapi_pblock* pb) {
  ldtr_function_local<0x3E0C1100, 33, 0x1000> trc(nullptr);
  char* oid = nullptr;
  if (slapi_pblock_get(pb, SLAPI_EXT_OP_REQ_OID, &oid) != 0 || !oid) {
    EN_DEBUG("slapi_pblock_get failed: SLAPI_EXT_OP_REQ_OID\n");
    return static_cast<int>(trc.rc = 80);
  }
  char* name = slapi_ch_strdup(oid);
  if (!name || slapi_pblock_set(pb, SLAPI_EXT_OP_RET_OID, name) != 0) {
    EN_DEBUG("slapi_pblock_set failed: SLAPI_EXT_OP_RET_OID\n");
    free(name);
    return static_cast<int>(trc.rc = 80);
  }
  if (!ENStarted()) startDaemon();
  int rc = 80;
  if (reg_OID && strcmp(oid, reg_OID) == 0)
    rc = doRegister(pb);
  else if (unreg_OID && strcmp(oid, unreg_OID) == 0)
    rc = doUnregister(pb);
  else if (strcmp(oid, kRefreshOid) == 0)
    rc = reinitEvent(pb);
  return static_cast<int>(trc.rc = rc);
}

int ENUnbindFn(slapi_pblock* pb) {
  ldtr_function_local<0x3E0C1200, 33, 0x1000> trc(nullptr);
  unregister(pb, nullptr);
  return 0;
}

int ENAddFn(slapi_pblock* pb) {
  ldtr_function_local<0x3E0C1300, 33, 0x1000> trc(nullptr);
  char* dn = nullptr;
  if (slapi_pblock_get(pb, SLAPI_TARGET_DN, &dn) != 0) return static_cast<int>(trc.rc = 80);
  return hand(dn, SLAPI_CHANGE_ADD, nullptr);
}

int ENDeleteFn(slapi_pblock* pb) {
  ldtr_function_local<0x3E0C1400, 33, 0x1000> trc(nullptr);
  char* dn = nullptr;
  ChangeList* changes = nullptr;
  if (slapi_pblock_get(pb, SLAPI_TARGET_DN, &dn) != 0) return static_cast<int>(trc.rc = 80);
  // The groups the delete changed, when the caller names them (absent, only
  // registrations covering the entry itself are told).
  slapi_pblock_get(pb, SLAPI_CHANGED_GROUPS, &changes);
  return hand(dn, SLAPI_CHANGE_DELETE, changes);
}

int ENModifyFn(slapi_pblock* pb) {
  ldtr_function_local<0x3E0C1500, 33, 0x1000> trc(nullptr);
  char* dn = nullptr;
  if (slapi_pblock_get(pb, SLAPI_TARGET_DN, &dn) != 0) return static_cast<int>(trc.rc = 80);
  return hand(dn, SLAPI_CHANGE_MODIFY, nullptr);
}

int ENModDNFn(slapi_pblock* pb) {
  ldtr_function_local<0x3E0C1600, 33, 0x1000> trc(nullptr);
  char *dn = nullptr, *newSuperior = nullptr, *newDn = nullptr;
  ChangeList* changes = nullptr;
  if (slapi_pblock_get(pb, SLAPI_TARGET_DN, &dn) != 0) return static_cast<int>(trc.rc = 80);
  slapi_pblock_get(pb, SLAPI_CHANGED_GROUPS, &changes);
  slapi_pblock_get(pb, SLAPI_MODRDN_NEWSUPERIOR, &newSuperior);
  slapi_pblock_get(pb, SLAPI_TXN_NEW_DN, &newDn);
  hand(dn, SLAPI_CHANGE_MODDN, changes);
  if (newSuperior && newDn) hand(newDn, SLAPI_CHANGE_ADD, nullptr);
  return 0;
}

}  // extern "C"
