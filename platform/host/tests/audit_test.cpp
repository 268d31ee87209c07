// Audit records as the host builds them and hands them to an audit
// plug-in (the test back end's audit function), checked against the
// record layout the audit plug-in reads; the audit configuration, events
// and clearing; the change-event queue; the change-log glue.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/include/host_connection.h"
#include "platform/host/include/plugapi.h"
#include "platform/host/tests/testbe.h"
#include "platform/host/include/host_operation.h"
#include "tests/support/test_util.h"

namespace {

// The operation record as the audit plug-in reads it, field by field in
// its order (numbers int, pointers natural width, flags one byte), written
// here independently of slap_audit.h.
struct ReadRecord {
  time_t time;
  int timeMs;
  // Taken from the operation's o_time and o_time_ms, whereas time and timeMs are the record's own
  // clock reading.
  time_t receivedTime;
  int receivedMs;
  int protocolVersion;
  unsigned char ssl;
  // The tests expect 1 for an anonymous connection and 3 for a bound one.
  int bindState;
  int connectionId;
  char* clientIp;
  int clientPort;
  // Decides how opData is to be read: a bind leads to ReadBind, a search to ReadSearch.
  int operation;
  int extOpKind;
  char* bindDn;
  char* transactionId;
  int resultCode;
  LDAPControl** controls;
  void* opData;
  // This and the next field are not compared with the host's record by name. They hold the space
  // that puts tls and the fields after it at the right offsets, so they cannot be dropped.
  int notRead4;
  unsigned char notRead1;
  unsigned char tls;
  char* uniqueId;
  int requesterIsAdmin;
  // 1 for a record made before the operation, 2 for one made after it or sent with its result, 0
  // for one started by audit_init_header.
  int phase;
  int operationNumber;
};
// The body of a bind record, again in the reader's own layout. Like ReadRecord it must not borrow
// the host's types, or the offset checks below would compare a structure with itself.
struct ReadBind {
  char* name;
  // Not the method number of the protocol: the bind test expects 1 for method 0x80 and 4 for 0xa3.
  int authChoice;
  char* mechanism;
  char* userName;
  char* authzId;
  char* mappedName;
  int adminAcctStatus;
};
struct ReadSearch {
  char* base;
  // One more than the number in the request, as is derefAliases: a scope of 2 is recorded as 3 and
  // a deref of 0 as 1.
  int scope;
  int derefAliases;
  unsigned char typesOnly;
  char* filter;
  // The requested attributes as one string with spaces between, "cn mail" for two of them.
  char* attributes;
  int pagedResultsId;
  int pageNumber;
  int isLastPage;
};

// Checks at compile time that a field lies at the same offset in both structures; on a mismatch
// the build stops with the field's name. Only the position is compared, not the type.
#define SAME_FIELD(host, read, f) static_assert(offsetof(host, f) == offsetof(read, f), #f)
SAME_FIELD(audit_record, ReadRecord, time);
SAME_FIELD(audit_record, ReadRecord, timeMs);
SAME_FIELD(audit_record, ReadRecord, receivedTime);
SAME_FIELD(audit_record, ReadRecord, receivedMs);
SAME_FIELD(audit_record, ReadRecord, protocolVersion);
SAME_FIELD(audit_record, ReadRecord, ssl);
SAME_FIELD(audit_record, ReadRecord, bindState);
SAME_FIELD(audit_record, ReadRecord, connectionId);
SAME_FIELD(audit_record, ReadRecord, clientIp);
SAME_FIELD(audit_record, ReadRecord, clientPort);
SAME_FIELD(audit_record, ReadRecord, operation);
SAME_FIELD(audit_record, ReadRecord, extOpKind);
SAME_FIELD(audit_record, ReadRecord, bindDn);
SAME_FIELD(audit_record, ReadRecord, transactionId);
SAME_FIELD(audit_record, ReadRecord, resultCode);
SAME_FIELD(audit_record, ReadRecord, controls);
SAME_FIELD(audit_record, ReadRecord, opData);
SAME_FIELD(audit_record, ReadRecord, tls);
SAME_FIELD(audit_record, ReadRecord, uniqueId);
SAME_FIELD(audit_record, ReadRecord, requesterIsAdmin);
SAME_FIELD(audit_record, ReadRecord, phase);
SAME_FIELD(audit_record, ReadRecord, operationNumber);
// Equal size matters as well as equal offsets, because sink copies sizeof(ReadRecord) bytes out of
// the host's record.
static_assert(sizeof(audit_record) == sizeof(ReadRecord), "record size");
SAME_FIELD(audit_bind_data, ReadBind, name);
SAME_FIELD(audit_bind_data, ReadBind, authChoice);
SAME_FIELD(audit_bind_data, ReadBind, mechanism);
SAME_FIELD(audit_bind_data, ReadBind, userName);
SAME_FIELD(audit_bind_data, ReadBind, authzId);
SAME_FIELD(audit_bind_data, ReadBind, mappedName);
SAME_FIELD(audit_bind_data, ReadBind, adminAcctStatus);
SAME_FIELD(audit_search_data, ReadSearch, base);
SAME_FIELD(audit_search_data, ReadSearch, scope);
SAME_FIELD(audit_search_data, ReadSearch, derefAliases);
SAME_FIELD(audit_search_data, ReadSearch, typesOnly);
SAME_FIELD(audit_search_data, ReadSearch, filter);
SAME_FIELD(audit_search_data, ReadSearch, attributes);
SAME_FIELD(audit_search_data, ReadSearch, pagedResultsId);
SAME_FIELD(audit_search_data, ReadSearch, pageNumber);
SAME_FIELD(audit_search_data, ReadSearch, isLastPage);
// The configuration record: 36 bytes after the file name pointer's own
// width, fields in the audit entry's order.
static_assert(offsetof(audit_config_info, audit) == sizeof(char*), "config audit flag");
static_assert(offsetof(audit_config_info, groupsOnGroupControl) ==
                  offsetof(audit_config_info, audit) + 13, "config flags");

// What the audit function was handed, copied out of the envelope.
struct Seen {
  // Tells which of the members below were filled; the rest stay zero or empty.
  int type;
  ReadRecord rec;
  // Texts are copied because the record may be freed once it has been sent. The pointers inside
  // rec, bind, search and cfg are then stale, so a test may check them for null but must not read
  // through them.
  std::string clientIp, bindDn, txn;
  // The meaning depends on the record: name, mechanism, user and authorisation id for a bind;
  // base, filter and attributes for a search; the file name alone for a configuration.
  std::string bodyText[4];
  ReadBind bind;
  ReadSearch search;
  audit_config_info cfg;
  unsigned int eventKind;
  std::string eventText;
};
// Global because the sink is a plain function pointer with no room for a context. SetUp empties
// it, and so do tests that start counting again.
std::vector<Seen> g_seen;

// Makes a null pointer visible, so a test can tell a missing text from an empty one.
std::string text(const char* p) { return p ? p : "<null>"; }

// Called by the test back end's audit function with each envelope. It reads the data through the
// reader's layouts, so a wrong offset would show as a wrong value in the tests.
void sink(const audit_data* d) {
  // Zeroed first, since each kind of envelope fills only some of the members.
  Seen s{};
  s.type = d->type;
  if (d->type == AUDIT_DATA_RECORD) {
    // Copied byte by byte rather than through a cast pointer, as the host's object has another
    // type.
    memcpy(&s.rec, d->data, sizeof s.rec);
    s.clientIp = text(s.rec.clientIp);
    s.bindDn = text(s.rec.bindDn);
    s.txn = text(s.rec.transactionId);
    if (s.rec.operation == AUDIT_OP_BIND) {
      memcpy(&s.bind, s.rec.opData, sizeof s.bind);
      s.bodyText[0] = text(s.bind.name);
      s.bodyText[1] = text(s.bind.mechanism);
      s.bodyText[2] = text(s.bind.userName);
      s.bodyText[3] = text(s.bind.authzId);
    } else if (s.rec.operation == AUDIT_OP_SEARCH) {
      memcpy(&s.search, s.rec.opData, sizeof s.search);
      s.bodyText[0] = text(s.search.base);
      s.bodyText[1] = text(s.search.filter);
      s.bodyText[2] = text(s.search.attributes);
    }
  } else if (d->type == AUDIT_DATA_CONFIG) {
    // Copies the structure but not the file name it points to, so the name is saved as text on the
    // next line.
    s.cfg = *static_cast<const audit_config_info*>(d->data);
    s.bodyText[0] = text(s.cfg.fileName);
  } else if (d->type == AUDIT_DATA_EVENT) {
    auto* ev = static_cast<const audit_event*>(d->data);
    s.eventKind = ev->kind;
    s.eventText = text(ev->text);
  }
  g_seen.push_back(s);
}

// Gives each test a loaded audit plug-in whose output lands in g_seen, and a parameter block
// joined to one connection and one operation. The connection starts anonymous, without SSL; the
// tests change it before they build a record.
class Audit : public ::testing::Test {
 protected:
  void SetUp() override {
    g_seen.clear();
    plugin_ = newPlugin(SLAPI_PLUGIN_AUDIT, WEV_TESTBE_PATH, "testbe_audit_init", 0, nullptr);
    ASSERT_NE(plugin_, nullptr);
    ASSERT_EQ(insertAuditPlugin(audit_backend, plugin_), 0);
    // The setter is looked up in the module that the plug-in itself loaded, so the sink is stored
    // in the copy whose audit function will run.
    auto set = reinterpret_cast<void (*)(void (*)(const audit_data*))>(
        dlsym(plugin_->plg_handle, "testbe_set_audit_sink"));
    ASSERT_NE(set, nullptr);
    set(sink);
    conn_ = new Connection;
    // The reference keeps the connection alive for the whole test; conn_ is only a shorter way to
    // reach it.
    cref_.reset(conn_);
    conn_->c_connid = 12;
    conn_->c_client_ip = strdup("192.0.2.7");
    conn_->c_client_port = 41022;
    // Odd values, so that a field filled from the wrong source is noticed. The tests look for them
    // again as received time, milliseconds and operation number.
    op_.o_time = 1173889327;
    op_.o_time_ms = 402;
    op_.o_opid = 5;
    pb_ = slapi_pblock_new();
    slapi_pblock_set(pb_, SLAPI_CONNECTION, conn_);
    slapi_pblock_set(pb_, SLAPI_OPERATION, &op_);
  }
  void TearDown() override {
    // The block points to op_ and the connection, so it goes first, while both still exist.
    slapi_pblock_destroy(pb_);
    slapi_plugins_release(audit_backend, 1);
  }
  Slapi_Plugin* plugin_ = nullptr;
  Connection* conn_ = nullptr;
  Ldap::RefPtr<Connection> cref_;
  Operation op_;
  slapi_pblock* pb_ = nullptr;
};

// Follows one search through both of its records: one dispatched before the operation, then the
// same record kept as pending and sent again with the result.
TEST_F(Audit, SearchRecordOnAnAnonymousSslConnection) {
  // Only the address is used. A connection counts as SSL when c_ssl is not null, so no real SSL
  // session is needed.
  static char sslMark;
  conn_->c_ssl = &sslMark;
  op_.o_tag = OP_TAG_SEARCH;
  char base[] = "O=SAMPLE", filt[] = "(objectclass=*)", a0[] = "cn", a1[] = "mail";
  char* attrs[] = {a0, a1, nullptr};
  // The block takes the addresses of these numbers, not the numbers themselves.
  int scope = 2, deref = 0, attrsonly = 0;
  slapi_pblock_set(pb_, SLAPI_TARGET_DN, base);
  slapi_pblock_set(pb_, SLAPI_SEARCH_SCOPE, &scope);
  slapi_pblock_set(pb_, SLAPI_SEARCH_DEREF, &deref);
  slapi_pblock_set(pb_, SLAPI_SEARCH_ATTRSONLY, &attrsonly);
  slapi_pblock_set(pb_, SLAPI_SEARCH_STRFILTER, filt);
  slapi_pblock_set(pb_, SLAPI_SEARCH_ATTRS, attrs);

  audit_record* r = audit_record_from_pblock(pb_, AUDIT_PHASE_PRE);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(audit_dispatch_record(r), 0);
  // From here the operation holds the record. Sending it clears the pending pointer, so the test
  // does not free r.
  ASSERT_EQ(audit_set_pending(&op_, r), 0);
  ASSERT_EQ(audit_set_uniqueID(&op_, conn_, "6f1c2a00-0001"), 0);
  // The result 32 is put into the record and the phase moves from 1 to 2, which the checks after
  // the loop look for.
  ASSERT_EQ(audit_send_record(pb_, conn_, &op_, 32), 0);
  EXPECT_EQ(op_.o_audit_pending, nullptr);
  EXPECT_EQ(audit_send_record_backend(conn_, &op_, 0), 80);  // nothing pending any more

  ASSERT_EQ(g_seen.size(), 2u);
  // All that describes the request must be the same in both records; the fields that differ are
  // checked after the loop.
  for (int i = 0; i < 2; ++i) {
    const Seen& s = g_seen[static_cast<size_t>(i)];
    EXPECT_EQ(s.type, AUDIT_DATA_RECORD);
    EXPECT_EQ(s.rec.receivedTime, 1173889327);
    EXPECT_EQ(s.rec.receivedMs, 402);
    // The record's time comes from the running clock and the received time is a fixed moment in
    // the past, so only the order can be checked.
    EXPECT_GE(s.rec.time, s.rec.receivedTime);
    EXPECT_EQ(s.rec.protocolVersion, 2);  // LDAP version 3
    EXPECT_EQ(s.rec.ssl, 1);
    EXPECT_EQ(s.rec.tls, 0);
    EXPECT_EQ(s.rec.bindState, 1);  // anonymous
    EXPECT_EQ(s.rec.connectionId, 12);
    EXPECT_EQ(s.clientIp, "192.0.2.7");
    EXPECT_EQ(s.rec.clientPort, 41022);
    EXPECT_EQ(s.rec.operation, 3);
    // An anonymous client has an empty name but no transaction at all, so the first text is empty
    // and the second is null.
    EXPECT_EQ(s.bindDn, "");
    EXPECT_EQ(s.txn, "<null>");
    EXPECT_EQ(s.rec.requesterIsAdmin, 0);
    EXPECT_EQ(s.rec.operationNumber, 5);
    EXPECT_EQ(s.bodyText[0], "O=SAMPLE");
    EXPECT_EQ(s.search.scope, 3);         // wholeSubtree
    EXPECT_EQ(s.search.derefAliases, 1);  // neverDerefAliases
    EXPECT_EQ(s.search.typesOnly, 0);
    EXPECT_EQ(s.bodyText[1], "(objectclass=*)");
    EXPECT_EQ(s.bodyText[2], "cn mail");
    EXPECT_EQ(s.search.pageNumber, 0);
  }
  EXPECT_EQ(g_seen[0].rec.phase, 1);
  EXPECT_EQ(g_seen[0].rec.resultCode, 0);
  EXPECT_EQ(g_seen[1].rec.phase, 2);
  EXPECT_EQ(g_seen[1].rec.resultCode, 32);
  // Only its presence is checked, since the text behind the pointer is not copied by sink.
  EXPECT_NE(g_seen[1].rec.uniqueId, nullptr);
}

// Runs a simple bind and a SASL bind on a connection that is already bound as administrator, is
// inside a transaction and uses TLS.
TEST_F(Audit, BindRecords) {
  op_.o_tag = OP_TAG_BIND;
  conn_->c_dn = strdup("CN=ROOT");
  conn_->c_user_type = CONN_USER_PRIMARY_ADMIN;
  conn_->c_in_txn = 1;
  conn_->c_txn_id = strdup("abc");
  // TLS started on a plain connection is recorded apart from SSL: c_ssl stays null, so tls is
  // expected to be 1 and ssl 0.
  conn_->c_tls_active = 1;
  char dn[] = "CN=ROOT";
  slapi_pblock_set(pb_, SLAPI_TARGET_DN, dn);
  // Each row gives the request's fields and the authChoice expected for them. The first row has no
  // SASL fields, so these must arrive as null and not as empty strings.
  struct {
    int method;
    const char* mech;
    const char* user;
    const char* authzid;
    int choice;
  } cases[] = {
      {0x80, nullptr, nullptr, nullptr, 1},
      {0xa3, "DIGEST-MD5", "user1", "u:user1", 4},
  };
  for (const auto& c : cases) {
    g_seen.clear();
    slapi_pblock_set(pb_, SLAPI_BIND_METHOD, const_cast<int*>(&c.method));
    // Set in each round, to null as well, so that no value of an earlier case stays in the block.
    slapi_pblock_set(pb_, SLAPI_BIND_SASLMECHANISM, const_cast<char*>(c.mech));
    slapi_pblock_set(pb_, SLAPI_SASL_USER, const_cast<char*>(c.user));
    slapi_pblock_set(pb_, SLAPI_SASL_AUTHZID, const_cast<char*>(c.authzid));
    audit_record* r = audit_record_from_pblock(pb_, AUDIT_PHASE_POST);
    ASSERT_NE(r, nullptr);
    // The builder leaves the result at 0, so the caller writes it in before dispatching.
    r->resultCode = 49;
    audit_dispatch_record(r);
    // This record was never made pending, so the test still owns it and frees it. Dispatching does
    // not take it over.
    audit_free_record(r);
    ASSERT_EQ(g_seen.size(), 1u);
    const Seen& s = g_seen[0];
    EXPECT_EQ(s.rec.operation, 1);
    EXPECT_EQ(s.rec.bindState, 3);  // bound: no marker
    EXPECT_EQ(s.bindDn, "CN=ROOT");
    EXPECT_EQ(s.txn, "abc");
    EXPECT_EQ(s.rec.tls, 1);
    EXPECT_EQ(s.rec.ssl, 0);
    EXPECT_EQ(s.rec.requesterIsAdmin, 1);
    EXPECT_EQ(s.rec.resultCode, 49);
    EXPECT_EQ(s.rec.phase, 2);
    EXPECT_EQ(s.bodyText[0], "CN=ROOT");
    EXPECT_EQ(s.bind.authChoice, c.choice);
    EXPECT_EQ(s.bodyText[1], text(c.mech));
    EXPECT_EQ(s.bodyText[2], text(c.user));
    EXPECT_EQ(s.bodyText[3], text(c.authzid));
    EXPECT_EQ(s.bind.adminAcctStatus, 0);
  }
  // Without a connection or operation no record is built.
  slapi_pblock* bare = slapi_pblock_new();
  // The builder answers null instead of a half-filled record.
  EXPECT_EQ(audit_record_from_pblock(bare, 1), nullptr);
  slapi_pblock_destroy(bare);
}

// Walks through the rest of the interface in an order that matters: the configuration is sent
// first, then an event, then extended-operation records, and at the end the configuration is
// switched off again.
TEST_F(Audit, ConfigurationEventsExtendedOperationsAndClear) {
  audit_config_info cfg{};
  char file[] = "/tmp/audit.log";
  cfg.fileName = file;
  cfg.audit = 1;
  cfg.extOp = 1;
  cfg.version = 3;
  // The switch is off until a configuration has been sent, so this has to come before the call
  // below.
  EXPECT_EQ(slapi_is_audit_extop_on(), 0);
  ASSERT_EQ(slapi_audit_send_config(&cfg), 0);
  EXPECT_EQ(slapi_is_audit_extop_on(), 1);
  // Only extOp was set in the configuration, so the attribute switch must not follow it.
  EXPECT_EQ(slapi_is_audit_attrs_on(), 0);
  ASSERT_EQ(slapi_audit_send_event(1, "server started\n"), 0);
  ASSERT_EQ(g_seen.size(), 2u);
  EXPECT_EQ(g_seen[0].type, AUDIT_DATA_CONFIG);
  EXPECT_EQ(g_seen[0].bodyText[0], "/tmp/audit.log");
  EXPECT_EQ(g_seen[0].cfg.version, 3);
  EXPECT_EQ(g_seen[1].type, AUDIT_DATA_EVENT);
  EXPECT_EQ(g_seen[1].eventKind, 1u);
  EXPECT_EQ(g_seen[1].eventText, "server started\n");

  // The detail and attribute texts of a pending extended-operation record.
  op_.o_tag = OP_TAG_EXTENDED;
  char oid[] = "1.3.6.1.4.1.32473.1.12.40";
  slapi_pblock_set(pb_, SLAPI_EXT_OP_REQ_OID, oid);
  char* early = strdup("detail");
  // On failure the text still belongs to the caller, hence the free below.
  EXPECT_EQ(slapi_audit_extop(pb_, early), 89);  // nothing pending yet: the caller keeps it
  free(early);
  audit_record* r = audit_record_from_pblock(pb_, AUDIT_PHASE_PRE);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->extOpKind, AUDIT_EXTOP_OTHER);
  audit_set_pending(&op_, r);
  // On success the record takes the text over, so the copies made here and on the next line are
  // not freed by the test.
  EXPECT_EQ(slapi_audit_extop(pb_, strdup("group evaluation of cn=x")), 0);
  EXPECT_EQ(slapi_audit_groups_attrs(pb_, strdup("member uniquemember")), 0);
  // Valid only while the record is pending; the checks must come before it is cleared.
  auto* body = static_cast<audit_extOP_data*>(r->opData);
  EXPECT_STREQ(body->oid, oid);
  EXPECT_STREQ(body->detail, "group evaluation of cn=x");
  EXPECT_STREQ(body->attributes, "member uniquemember");
  audit_set_pending(&op_, nullptr);  // frees the record

  char reg[] = "1.3.6.1.4.1.32473.1.12.1";
  slapi_pblock_set(pb_, SLAPI_EXT_OP_REQ_OID, reg);
  r = audit_record_from_pblock(pb_, AUDIT_PHASE_PRE);
  ASSERT_NE(r, nullptr);
  // The kind is found from the OID in the block: this one has a kind of its own, while the one
  // above came out as other.
  EXPECT_EQ(r->extOpKind, AUDIT_EXTOP_EN_REGISTER);
  audit_free_record(r);

  // A plug-in's own record (the event plug-in's unregistration): it keeps
  // the operation's pending record aside, asks for a record, fills the
  // body and sends it with the result; then puts the pending one back.
  audit_record* kept = audit_record_from_pblock(pb_, AUDIT_PHASE_PRE);
  ASSERT_NE(kept, nullptr);
  audit_set_pending(&op_, kept);
  // Cleared by hand, because audit_set_pending with null would free the record that is still
  // needed.
  op_.o_audit_pending = nullptr;  // detached
  audit_record* header = nullptr;
  void* vbody = nullptr;
  // Makes a new record, stores it as the operation's pending one, and hands back both the record
  // and a body of the requested size for the caller to fill.
  ASSERT_EQ(audit_init_header(conn_, &op_, &header, &vbody, AUDIT_OP_EXTENDED,
                              AUDIT_EXTOP_EN_UNREGISTER, sizeof(audit_extOP_EN_unreg_data)),
            0);
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(op_.o_audit_pending, header);
  // Must be allocated memory, as the record takes it over and the test does not free it.
  static_cast<audit_extOP_EN_unreg_data*>(vbody)->id = strdup("reg-1");
  g_seen.clear();
  ASSERT_EQ(audit_send_record(pb_, conn_, &op_, 0), 0);
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0].rec.operation, AUDIT_OP_EXTENDED);
  EXPECT_EQ(g_seen[0].rec.extOpKind, AUDIT_EXTOP_EN_UNREGISTER);
  // A record started this way has no phase, and sending it does not give it one, unlike the search
  // record above, which went from 1 to 2.
  EXPECT_EQ(g_seen[0].rec.phase, 0);
  EXPECT_EQ(op_.o_audit_pending, nullptr);
  // Sending has emptied the slot, so the kept record can go back without losing another. The next
  // line then frees it.
  op_.o_audit_pending = kept;  // back
  audit_set_pending(&op_, nullptr);
  EXPECT_EQ(audit_init_header(nullptr, &op_, &header, &vbody, 1, 0, 8), 89);

  auto clears = reinterpret_cast<int (*)()>(dlsym(plugin_->plg_handle, "testbe_audit_clears"));
  ASSERT_NE(clears, nullptr);
  // The count lives in the loaded module and may not start at zero, so only the difference is
  // checked.
  int before = clears();
  EXPECT_EQ(slapi_audit_clear(), 0);
  EXPECT_EQ(clears(), before + 1);
  // A zeroed configuration turns the switches off again, so this test does not leave
  // extended-operation auditing on.
  audit_config_info off{};
  slapi_audit_send_config(&off);
  EXPECT_EQ(slapi_is_audit_extop_on(), 0);
}

// Needs a process in which the event queue has not been started, and leaves it started.
TEST(Events, QueueTakesCopiesOnceStarted) {
  ChangeList groups;
  // Each addition goes to the head, so g1, added last, is expected first in the queued copy.
  groups.add("cn=g2");
  groups.add("cn=g1");  // head: g1, g2
  // Before the event plug-in starts nothing is queued.
  ASSERT_EQ(ENStarted(), 0);
  // Succeeds without queuing anything. The first item taken below is a modification, which shows
  // that this addition was dropped.
  EXPECT_EQ(sendChangeNotification("cn=a,o=x", SLAPI_CHANGE_ADD, &groups), 0);
  List<ChangeNotification*>* q = getChangeQueue();
  ASSERT_NE(q, nullptr);
  setStarted();
  EXPECT_EQ(ENStarted(), 1);
  // Once started, the arguments are checked: an unknown change type or a missing DN gives 89 and
  // queues nothing.
  EXPECT_EQ(sendChangeNotification("cn=a,o=x", 3, nullptr), 89);
  EXPECT_EQ(sendChangeNotification(nullptr, SLAPI_CHANGE_ADD, nullptr), 89);
  ASSERT_EQ(sendChangeNotification("cn=a,o=x", SLAPI_CHANGE_MODIFY, &groups), 0);
  ASSERT_EQ(slapi_sendchangenotification("o=x", SLAPI_CHANGE_MODIFY), 0);
  groups.clear();  // the queue holds its own copies
  // Items come out in the order they were sent, and the taker owns them and must delete them.
  ChangeNotification* n = q->pop_top();
  ASSERT_NE(n, nullptr);
  EXPECT_STREQ(n->dn, "cn=a,o=x");
  EXPECT_EQ(n->type, SLAPI_CHANGE_MODIFY);
  ASSERT_EQ(n->changes.count, 2);
  EXPECT_STREQ(n->changes[0], "cn=g1");
  EXPECT_STREQ(n->changes[1], "cn=g2");
  delete n;
  n = q->pop_top();
  ASSERT_NE(n, nullptr);
  EXPECT_STREQ(n->dn, "o=x");
  EXPECT_EQ(n->changes.count, 0);
  delete n;
}

// The server's stop waits for the event thread's work in progress (it
// searches the back ends that the stop then closes) and lets none begin.
TEST(Events, QuiesceWaitsForTheWorkInProgress) {
  // A result of 1 means the work may go on and must later be matched by ENWorkEnd; 0 means the
  // stop has begun.
  ASSERT_EQ(ENWorkBegin(), 1);
  std::atomic<bool> quiesced{false};
  // In a thread of its own, since ENQuiesce does not return while the work begun above is
  // unfinished.
  std::thread stop([&] {
    ENQuiesce();
    quiesced = true;
  });
  // Once the stop has begun no work begins (the work in progress is still
  // on): the stop is then waiting for it.
  ASSERT_TRUE(wevtest::waitFor([] { return ENWorkBegin() == 0; }));
  // The stop has begun but cannot be over, because ENWorkEnd has not been called yet.
  EXPECT_FALSE(quiesced.load());
  // Must come before the join, or the stop would wait for the work and the test for the stop.
  ENWorkEnd();
  stop.join();
  EXPECT_TRUE(quiesced.load());
  // The refusal lasts after the stop has finished, so no later work can reach a closed back end.
  EXPECT_EQ(ENWorkBegin(), 0);
}

// Writes one entry for each kind of change and reads them back by search. The change number names
// the entry, so each call uses a new one unless a clash is wanted.
TEST(ChangeLog, EntriesThroughTheChangeLogBackEnd) {
  char entryText[] = "dn: cn=new,o=x\ncn: new\nobjectclass: person\n";
  entry* e = str2entry(entryText, 0, 0);
  ASSERT_NE(e, nullptr);
  // No change-log back end yet.
  EXPECT_EQ(slapi_add_to_changelog(e, "cn=changelog", "1", nullptr), 53);
  TestBackend cl = testbe_attach(WEV_TESTBE_PATH, {"cn=changelog"});
  ASSERT_NE(cl.be, nullptr);
  // The change-log root comes first (the change-log plug-in adds it).
  TestMods root;
  root.add(LDAP_MOD_ADD, "cn", {"changelog"});
  EXPECT_EQ(TestResult(slapi_add_internal("cn=changelog", root.get(), nullptr, 0)).rc(), 0);
  // Registered in mixed case, found in lower case and listed in upper case: the suffix is compared
  // in a normalised form.
  ASSERT_EQ(slapi_register_changelog_suffix("CN=ChangeLog", cl.be), 0);
  EXPECT_EQ(slapi_cl_get_be("cn=changelog"), cl.be);
  char** sfx = slapi_get_changelog_suffixes();
  ASSERT_NE(sfx, nullptr);
  EXPECT_STREQ(sfx[0], "CN=CHANGELOG");
  // The list is a copy that the caller has to free.
  charray_free(sfx);

  EXPECT_EQ(slapi_add_to_changelog(e, "cn=changelog", "1", nullptr), 0);
  EXPECT_EQ(slapi_add_to_changelog(e, "cn=changelog", "1", nullptr), 68);  // number taken
  // The number becomes part of the entry's DN, so text with a comma would add a component and is
  // refused with 34.
  EXPECT_EQ(slapi_add_to_changelog(e, "cn=changelog", "1,cn=x", nullptr), 34);
  EXPECT_EQ(slapi_delete_changelog("cn=old,o=x", "cn=changelog", "2", nullptr), 0);
  TestMods mod;
  mod.add(LDAP_MOD_REPLACE, "description", {"hello"});
  EXPECT_EQ(slapi_modify_changelog("cn=new,o=x", mod.get()[0], "cn=changelog", "3", nullptr), 0);
  EXPECT_EQ(slapi_modifyrdn_changelog("cn=new,o=x", "cn=newer", 1, nullptr, "cn=changelog", "4",
                                      nullptr),
            0);
  // The four are numbers 1 to 4. The two refused calls left nothing behind, and the root is
  // outside a one-level search.
  EXPECT_EQ(TestResult(slapi_search_internal("cn=changelog", 1, "(changetype=*)", nullptr, nullptr, 0))
                .count(),
            4);
  TestResult r(slapi_search_internal("changenumber=3,cn=changelog", 0, nullptr, nullptr, nullptr, 0));
  ASSERT_NE(r.first(), nullptr);
  attr* changes = attr_find(r.first(), "changes", 0, nullptr);
  ASSERT_NE(changes, nullptr);
  // One modification in LDIF form: the operation, the value, then a line with a hyphen that closes
  // it.
  EXPECT_STREQ(changes->a_vals[0]->bv_val, "replace: description\ndescription: hello\n-\n");
  attr* target = attr_find(r.first(), "targetdn", 0, nullptr);
  ASSERT_NE(target, nullptr);
  EXPECT_STREQ(target->a_vals[0]->bv_val, "cn=new,o=x");
  // Password values reach the log masked, in modifications and entries.
  TestMods pw;
  pw.add(LDAP_MOD_REPLACE, "userPassword", {"Clear-Secret"});
  EXPECT_EQ(slapi_modify_changelog("cn=new,o=x", pw.get()[0], "cn=changelog", "5", nullptr), 0);
  char withPw[] = "dn: cn=pw,o=x\ncn: pw\nobjectclass: person\nuserpassword: Clear-Secret\n";
  entry* pe = str2entry(withPw, 0, 0);
  ASSERT_NE(pe, nullptr);
  EXPECT_EQ(slapi_add_to_changelog(pe, "cn=changelog", "6", nullptr), 0);
  entry_free(pe);
  // Entry 5 came from a modification and entry 6 from an added entry, which build their text in
  // different ways, so both are checked.
  for (const char* dn : {"changenumber=5,cn=changelog", "changenumber=6,cn=changelog"}) {
    SCOPED_TRACE(dn);
    TestResult m(slapi_search_internal(dn, 0, nullptr, nullptr, nullptr, 0));
    ASSERT_NE(m.first(), nullptr);
    attr* c = attr_find(m.first(), "changes", 0, nullptr);
    ASSERT_NE(c, nullptr);
    const std::string text = c->a_vals[0]->bv_val;
    EXPECT_EQ(text.find("Clear-Secret"), std::string::npos) << text;
    // Searched without its first letter, because the attribute is spelled userPassword in one
    // source and userpassword in the other.
    EXPECT_NE(text.find("assword: *****\n"), std::string::npos) << text;
  }

  slapi_update_changelog_counters(5, 1);
  int next = 0, first = 0;
  slapi_get_changelog_counters(&next, &first);
  EXPECT_EQ(next, 5);
  EXPECT_EQ(first, 1);
  entry_free(e);
  // Registering a null back end removes the suffix. It is done before the back end is detached, so
  // a lookup cannot return one that is gone.
  EXPECT_EQ(slapi_register_changelog_suffix("cn=changelog", nullptr), 0);
  EXPECT_EQ(slapi_cl_get_be("cn=changelog"), nullptr);
  testbe_detach(cl);
}

}  // namespace
