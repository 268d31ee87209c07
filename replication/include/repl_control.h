/*
 * repl_control.h - the control requests' shared parts: the handlers the
 * dispatcher calls, a private connection to an agreement's consumer, the
 * stop times that bound a request's waits and the answer forms.
 *
 * Every handler returns -1 once it answered, otherwise an LDAP result code
 * for the dispatcher to send.
 */
#ifndef WEV_REPLICATION_REPL_CONTROL_H
#define WEV_REPLICATION_REPL_CONTROL_H

#include <stddef.h>
#include <time.h>

#include <functional>
#include <string>

#include "client/include/ber.h"
#include "include/wev_export.h"
#include "platform/host/include/srvutil.h"
#include "replication/include/replica.h"

// Cascading control: quiesce, unquiesce, replicate now or wait, here and
// down the chain of consumers.
WEV_EXPORT int repl_casc_control_req(slapi_pblock* pb, Connection* conn, Operation* op);
// Queue control: skip the next pending change, or all of them.
WEV_EXPORT int repl_control_queue_req(slapi_pblock* pb, Connection* conn, Operation* op);
// Topology: copies a context's topology entries to its consumers (one
// agreement's, or every one's with the request passed on).
WEV_EXPORT int repl_topology_req(slapi_pblock* pb, Connection* conn, Operation* op);
// Error-log control: retry, show or remove logged errors of an agreement.
WEV_EXPORT int handleReplErrorLogControlRequest(slapi_pblock* pb, Connection* conn, Operation* op);

// ---- Stop times: seconds since the epoch, 0 for none ----
// A request without a time limit still waits at most this long here; it
// is forwarded without a limit all the same.
constexpr time_t REPL_CONTROL_WAIT_CAP = 3600;
// 0 for timeout 0, else now + timeout.
WEV_EXPORT time_t calc_stoptime(long timeout);
// 85 once a set stop time is reached, else 0.
WEV_EXPORT int check_timeout(time_t stop);
// 0 without a stop time, else the seconds left, at least 1.
WEV_EXPORT int calc_new_timeout(time_t stop);
// The stop time the local waits keep: stop, or now + the cap without one.
WEV_EXPORT time_t repl_wait_stoptime(time_t stop);

// "host:port", or the agreement's DN without a host (free); null on no
// memory. Read under the agreement's mutex.
WEV_EXPORT char* get_ra_host(replAgmt* ra);
// A private agreement with what a connection needs (free with
// freeReplAgmt and free), or null for a deleted one or no memory. The
// filter is shared, not copied. Takes the agreement's mutex.
WEV_EXPORT replAgmt* duplicateReplAgmt_for_connecting(replAgmt* ra);
// A bound connection to the agreement's consumer for the caller (unbind
// it), its binds carrying the server-ID control when the agent's do; the
// bind waits no longer than stop (or the cap). An LDAP code: 90, 80 (not
// connected), the bind's code, 85 (stop time reached).
WEV_EXPORT int connect_to_ra(replAgmt* ra, LDAP** ld, const char* serverId, time_t stop);
// The same on connection 0 of copy, made from ra by
// duplicateReplAgmt_for_connecting, which keeps the connection.
WEV_EXPORT int connect_copy(replAgmt* ra, replAgmt* copy, const char* serverId, time_t stop);

// The cascading request's answer {result, message, host, failed}; -1.
WEV_EXPORT int send_extended_response(slapi_pblock* pb, Connection* conn, Operation* op, int result,
                                      const char* message, const char* failed);
// Marks every live agreement of the context to replicate at once; 0.
WEV_EXPORT int replicateNow_direct(replCtxt* ctxt);

namespace repl {
// Whether the agent's first connection is not up: no handle, or a handle
// left unbound after failed binds. Such a consumer is passed over.
bool agentNotConnected(replAgmt* ra);
// Room of a control request's message (the text is cut to one less).
constexpr size_t kControlMessageSize = 200;
// Copies text into a message buffer of kControlMessageSize bytes; a text
// cut short is traced.
void setControlMessage(char* buf, const char* text);
// A reader of the request value, or null when there is none (the
// dispatcher then answers 2).
BerElement* openControlRequest(slapi_pblock* pb);
// A request value's bytes as a text; empty for none.
std::string valueText(const berval* v);
// An "{iOO}" request: its action and two texts. audit sees the values as
// decoded (null for an absent one) before they are copied out and freed.
// 2 without a request value, 84 when it does not decode, else 0.
using ActionAudit = void (*)(slapi_pblock* pb, long action, const berval* first, const berval* second);
int readActionAndTexts(slapi_pblock* pb, long* action, std::string* first, std::string* second, ActionAudit audit);
// A request of two integers and a DN: "{iiO}" when dnLast, else "{iOi}".
// auditAndCheck sees the decoded values and says whether they are valid;
// 2 when not (or without a request value), 84 when it does not decode,
// else 0 with the DN copied out.
int readNumbersAndDn(slapi_pblock* pb, bool dnLast, long* a, long* b, std::string* dn,
                     const std::function<bool(long, long, const berval*)>& auditAndCheck);
// The request's DN normalised into *esc (free_ldap_escDN): 0, 90, or the
// parser's code (nothing kept).
int normalizeControlDn(const char* dn, ldap_escDN** esc);
// The texts of an agreement request's refusals.
struct AgreementTexts {
  const char* noReplication;  // the back end does not replicate (53)
  const char* noContext;      // no context holds the DN (32)
  const char* noAgreement;    // no live agreement of that DN here (32)
};
// The agreement an error-log or queue request names: 0 with *be, *ctxt
// and *ra; else 32 (no back end, no context, no agreement), 53 or the
// authority check's code, its text in message.
int findRequestAgreement(const char* ndn, Connection* conn, Operation* op, const AgreementTexts& texts, _Backend** be,
                         replCtxt** ctxt, replAgmt** ra, char* message);
// Hands a request's audit text to the host, which keeps it on 0; freed
// otherwise. 90 for no text.
int auditControlText(slapi_pblock* pb, char* text);
// The outcome inside an extended response whose own result is 0: "{is}",
// or "{iss}" with a third text. False when the value could not be built.
bool sendControlResponse(slapi_pblock* pb, Connection* conn, Operation* op, const char* oid, int result,
                         const char* message, const char* third);
}  // namespace repl

#endif
