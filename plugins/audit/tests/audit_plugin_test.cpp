// The audit records as the file receives them: the header in every record
// version, the unique-ID line, the control texts, every body, the choice of
// what is written, the time stamps (against python's zone database) and the
// writing of the file (one write per record, checked, bounded lock waits).
#include "plugins/audit/audit_plugin.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/include/ber.h"
#include "support/include/catmsg.h"
#include "tests/support/peer_skip.h"

namespace {

// The zone of the process for one test, restored after it.
class Zone {
 public:
  // The old value is copied into old_ before setenv, because the pointer getenv returned may no
  // longer be valid once the variable changes. tzset makes the C library take up the new zone for
  // the local times computed from here on.
  explicit Zone(const char* tz) {
    const char* old = getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~Zone() {
    // A variable that was unset must be unset again: an empty TZ is a setting of its own and would
    // not bring back the system's default zone.
    if (had_) setenv("TZ", old_.c_str(), 1); else unsetenv("TZ");
    tzset();
  }

 private:
  // Tells a TZ that was unset from one that was set to an empty string; old_ is empty in both
  // cases.
  bool had_ = false;
  std::string old_;
};

// A file that cannot be opened reads as an empty string, so tests that expect nothing written need
// not ask whether the file exists. It also means an empty result cannot tell a missing file from
// an emptied one.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Fixture of the tests that write a file. The plug-in's configuration is state of the whole
// process, so SetUp installs a full one over a fresh directory and TearDown replaces it with
// zeros. A test that edits cfg_ or file_ has to call install() before the plug-in sees the change.
class AuditTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so the template has to be a writable array and not a
    // string literal.
    char tmpl[] = "/tmp/wev_audit_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    file_ = dir_ + "/audit.log";
    cfg_ = audit_config_info{};
    cfg_.audit = 1;
    // The operation flags start at 1, so a test switches off just the one it examines and a
    // missing record can be traced to that flag.
    cfg_.bind = cfg_.unbind = cfg_.search = cfg_.add = cfg_.modify = cfg_.deleteOp = 1;
    cfg_.modifyDN = cfg_.extOpEvent = cfg_.extOp = cfg_.compare = 1;
    cfg_.version = 3;
    cfg_.uidMaxLength = 256;
    cfg_.maxNumUid = 20;
    install();
  }
  void TearDown() override {
    // With the zeroed configuration the audit flag and the file name are gone, so a later test in
    // this process does not go on writing to the directory removed below.
    audit_config_info off{};
    audit_process_config_info(&off);
    std::string cmd = "rm -rf '" + dir_ + "'";
    (void)system(cmd.c_str());
  }
  // Hands the configuration over from a buffer freed right after, as the
  // host's is: the plug-in keeps its own copy of the name.
  void install() {
    std::string name = file_;
    cfg_.fileName = &name[0];
    audit_process_config_info(&cfg_);
    // Overwriting the buffer after the call exposes a plug-in that kept the pointer: it would then
    // open a name made of x's, and the tests that read file_ would find nothing.
    name.assign(name.size(), 'x');
    cfg_.fileName = nullptr;
  }
  // Returns what has been written so far and removes the file, so that the next record of the same
  // test is compared alone. After a refused record there is no file, and the result is an empty
  // string.
  std::string takeFile() {
    std::string s = readFile(file_);
    unlink(file_.c_str());
    return s;
  }
  // A Delete of o=sample at 2009-02-13 23:31:30 UTC by cn=root.
  audit_record deleteRecord() {
    audit_record r{};
    r.time = 1234567890;
    r.timeMs = 5;
    // Received at .001 and recorded at .005 of the same second, so an expected text shows which of
    // the two stamps stands in which place of the header.
    r.receivedTime = 1234567890;
    r.receivedMs = 1;
    r.protocolVersion = AUDIT_PROTOCOL_V3;
    // This bind state puts no word of its own into the header: the expected texts run straight
    // from "V3" to the operation's name.
    r.bindState = 3;
    r.connectionId = 4;
    r.clientIp = const_cast<char*>("127.0.0.1");
    r.clientPort = 50000;
    r.operation = AUDIT_OP_DELETE;
    r.bindDn = const_cast<char*>("cn=root");
    // The record borrows del_ from the fixture and owns nothing. A test that wants another entry
    // points opData at its own data, which must live until the record has been processed.
    r.opData = &del_;
    return r;
  }

  std::string dir_, file_;
  audit_config_info cfg_;
  audit_delete_data del_{const_cast<char*>("o=sample")};
};

// ---- Control values, encoded as the client library's controls are ----

std::string auditControlValue(const std::vector<std::string>& ids, const char* address) {
  // Builds a sequence that holds a sequence of the request IDs followed by the client address. An
  // empty id list still gives the inner sequence, only without members, which is what the "no ids"
  // case needs.
  BerElement* ber = ber_alloc_t(1);
  std::vector<char*> list;
  for (const auto& id : ids) list.push_back(const_cast<char*>(id.c_str()));
  // The v format reads pointers up to a null one, so the list needs this end mark. The pointers
  // borrow the strings of ids, which outlive the encoding.
  list.push_back(nullptr);
  ber_printf(ber, "{{v}s}", list.data(), address);
  struct berval* bv = nullptr;
  ber_flatten(ber, &bv);
  // Copied by length, since BER data may contain zero bytes that would end a C string early. The
  // copy has to be made before ber_bvfree releases the value.
  std::string out(bv->bv_val, bv->bv_len);
  ber_bvfree(bv);
  ber_free(ber, 1);
  return out;
}

std::string groupControlValue(int normalized, const std::vector<std::string>& groups) {
  BerElement* ber = ber_alloc_t(1);
  std::vector<char*> list;
  for (const auto& g : groups) list.push_back(const_cast<char*>(g.c_str()));
  list.push_back(nullptr);
  // Here the integer stands first and the list of group names after it, the reverse of the audit
  // control, where the list leads and the address follows.
  ber_printf(ber, "{i{v}}", normalized, list.data());
  struct berval* bv = nullptr;
  ber_flatten(ber, &bv);
  std::string out(bv->bv_val, bv->bv_len);
  ber_bvfree(bv);
  ber_free(ber, 1);
  return out;
}

// A control over a value kept by the caller (null value when value is null).
LDAPControl control(const char* oid, const std::string* value, int critical) {
  LDAPControl c{};
  c.ldctl_oid = const_cast<char*>(oid);
  if (value) {
    // The control only points into the caller's string, which must therefore stay alive and
    // unchanged while the control is in use. The length leaves out the terminating zero, so a
    // reader has to go by bv_len.
    c.ldctl_value.bv_val = const_cast<char*>(value->data());
    c.ldctl_value.bv_len = value->size();
  }
  c.ldctl_iscritical = critical;
  return c;
}

// Puts the texts of a null-terminated list one after the other, as they stand in a record. A null
// list gives an empty string; the list stays the caller's to free.
std::string joined(char** list) {
  std::string s;
  for (char** p = list; p && *p; ++p) s += *p;
  return s;
}

// ---- The record of the example, byte for byte ----

TEST_F(AuditTest, ExampleSearchRecordByteForByte) {
  // The stamp expected below pairs the daylight time with the zone's standard offset: 15:22:07 UTC
  // is 10:22:07 in Chicago on that day, five hours behind, yet the text reads -06:00 and marks the
  // missing hour with DST.
  Zone zone("America/Chicago");
  audit_search_data search{};
  search.base = const_cast<char*>("o=sample");
  search.scope = AUDIT_SCOPE_SUBTREE;
  search.derefAliases = AUDIT_DEREF_NEVER;
  search.filter = const_cast<char*>("(objectclass=*)");
  audit_record r{};
  r.time = 1173885727;  // 2007-03-14 10:22:07 CDT
  r.timeMs = 415;
  r.receivedTime = 1173885727;
  r.receivedMs = 402;
  r.protocolVersion = AUDIT_PROTOCOL_V3;
  r.ssl = 1;
  r.bindState = AUDIT_BIND_ANONYMOUS;
  r.connectionId = 12;
  r.clientIp = const_cast<char*>("192.0.2.7");
  r.clientPort = 41022;
  r.operation = AUDIT_OP_SEARCH;
  r.opData = &search;
  r.uniqueId = const_cast<char*>("6f1c2a00-0001");
  const std::string expected =
      "AuditV3--2007-03-14-10:22:07.415-06:00DST--V3 SSL anonymous Search--bindDN: --client: "
      "192.0.2.7:41022--connectionID: 12--received: 2007-03-14-10:22:07.402-06:00DST--Success\n"
      "UniqueID: 6f1c2a00-0001\n"
      "base: o=sample\n"
      "scope: wholeSubtree\n"
      "derefAliases: neverDerefAliases\n"
      "typesOnly: false\n"
      "filter: (objectclass=*)\n";
  // A positive result is the number of bytes written, so the return value is checked along with
  // the contents.
  EXPECT_EQ(audit_process_record(&r), static_cast<int>(expected.size()));
  EXPECT_EQ(takeFile(), expected);
}

// The host's way in: audit_init stores the audit and clear functions, the
// audit function takes every kind of envelope from slot 1100.
TEST_F(AuditTest, InitStoresTheFunctionsAndTheyDispatch) {
  slapi_pblock* pb = slapi_pblock_new();
  ASSERT_EQ(audit_init(pb), 0);
  int (*fn)(slapi_pblock*) = nullptr;
  int (*clear)(void) = nullptr;
  ASSERT_EQ(slapi_pblock_get(pb, SLAPI_PLUGIN_AUDIT_FN, &fn), 0);
  ASSERT_EQ(slapi_pblock_get(pb, SLAPI_PLUGIN_AUDIT_CLEAR_FN, &clear), 0);
  ASSERT_EQ(fn, &audit_process_data);
  ASSERT_EQ(clear, &clear_audit_log);

  // After audit_init the log is off until a configuration comes.
  audit_record r = deleteRecord();
  EXPECT_EQ(audit_process_record(&r), AUDIT_RC_NOT_SELECTED);
  std::string name = file_;
  cfg_.fileName = &name[0];
  // The parameter block is given the address of this variable once. The later assignments to
  // envelope change what the audit function finds there without another slapi_pblock_set, so the
  // variable must outlive the calls of fn.
  audit_data envelope{AUDIT_DATA_CONFIG, &cfg_};
  ASSERT_EQ(slapi_pblock_set(pb, SLAPI_AUDIT_DATA, &envelope), 0);
  EXPECT_EQ(fn(pb), 0);
  envelope = audit_data{AUDIT_DATA_RECORD, &r};
  EXPECT_EQ(fn(pb), 0);
  audit_event ev{1234567890, 0, 2, const_cast<char*>("event\n")};
  envelope = audit_data{AUDIT_DATA_EVENT, &ev};
  EXPECT_EQ(fn(pb), 0);
  // An unknown kind is passed over with result 0; the null data pointer shows that it is not
  // followed.
  envelope = audit_data{7, nullptr};
  EXPECT_EQ(fn(pb), 0);
  std::string file = readFile(file_);
  EXPECT_NE(file.find("entry: o=sample\n"), std::string::npos) << file;
  // The last 8 characters are the two dashes, the five letters of "event" and its newline, so the
  // event was appended after the record and did not replace it.
  EXPECT_EQ(file.substr(file.size() - 8), "--event\n") << file;

  EXPECT_EQ(clear(), 0);
  EXPECT_EQ(readFile(file_), "");
  slapi_pblock_destroy(pb);
}

// ---- Record versions: prefix, TLS marker, control texts, unique-ID line ----

TEST_F(AuditTest, RecordVersions) {
  Zone zone("UTC");
  // The same record goes through the five versions, and the table shows what each adds: 0 and 1
  // have no prefix, no TLS marker and only the type and criticality of the control; 2 adds all
  // three; 3 and 4 also add the unique-ID line, which stands between the header and the control
  // texts.
  std::string auditValue = auditControlValue({"req-1"}, "198.51.100.9");
  LDAPControl audit = control("1.3.6.1.4.1.32473.1.10.22", &auditValue, 0);
  LDAPControl* controls[] = {&audit, nullptr};
  const std::string stamp = "2009-02-13-23:31:30.005+00:00";
  const std::string tail = "--bindDN: cn=root--client: 127.0.0.1:50000--connectionID: 4--received: "
                           "2009-02-13-23:31:30.001+00:00--Success\n";
  const std::string defaultCtl = "controlType: 1.3.6.1.4.1.32473.1.10.22\ncriticality: false\n";
  const std::string detailCtl = defaultCtl + "RequestID: req-1\nClientIP: 198.51.100.9\n";
  const struct {
    int version;
    std::string expected;
  } cases[] = {
      {0, stamp + "--V3 Delete" + tail + defaultCtl + "entry: o=sample\n"},
      {1, stamp + "--V3 Delete" + tail + defaultCtl + "entry: o=sample\n"},
      {2, "AuditV2--" + stamp + "--V3 TLS Delete" + tail + detailCtl + "entry: o=sample\n"},
      {3, "AuditV3--" + stamp + "--V3 TLS Delete" + tail + "UniqueID: u-1\n" + detailCtl + "entry: o=sample\n"},
      {4, "AuditV4--" + stamp + "--V3 TLS Delete" + tail + "UniqueID: u-1\n" + detailCtl + "entry: o=sample\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    cfg_.version = c.version;
    // With 0 here the control's details are still written, because the record below comes from an
    // administrator. The missing details in versions 0 and 1 are therefore due to the version and
    // not to this setting.
    cfg_.allowControlNonAdmin = 0;
    install();
    audit_record r = deleteRecord();
    // TLS and the unique ID are set for versions that leave them out too, so their absence from
    // the expected text proves that the version decides.
    r.tls = 1;
    r.uniqueId = const_cast<char*>("u-1");
    r.controls = controls;
    r.requesterIsAdmin = 1;
    EXPECT_EQ(audit_process_record(&r), static_cast<int>(c.expected.size()));
    EXPECT_EQ(takeFile(), c.expected);
  }
}

TEST_F(AuditTest, HeaderMarkersAndTransaction) {
  Zone zone("UTC");
  // The rows cover known and unknown codes. Protocol 9 becomes "V?", and the unknown bind state
  // becomes a "?" with no space before the phase. Bind state 5 and phase 3 add nothing at all, and
  // without a phase the operation number 7 is left out as well.
  const struct {
    int protocol, bindState, phase;
    const char* txn;
    int result;
    std::string middle, end;
  } cases[] = {
      {AUDIT_PROTOCOL_V2, AUDIT_BIND_UNAUTHENTICATED, AUDIT_PHASE_PRE, nullptr, 0,
       "--V2 unauthenticated PREOP: 7 Delete--", "Success\n"},
      {9, AUDIT_BIND_UNKNOWN, AUDIT_PHASE_POST, "t-9", 32, "--V? ?POSTOP: 7 Delete--",
       "transactionID: t-9--No such object\n"},
      {AUDIT_PROTOCOL_V3, 5, 3, nullptr, 50, "--V3 Delete--", "Insufficient access\n"},
  };
  for (const auto& c : cases) {
    audit_record r = deleteRecord();
    r.protocolVersion = c.protocol;
    r.bindState = c.bindState;
    r.phase = c.phase;
    r.operationNumber = 7;
    r.transactionId = const_cast<char*>(c.txn);
    r.resultCode = c.result;
    char* h = nullptr;
    ASSERT_GT(audit_create_header_string(&h, &r), 0);
    // The header is copied and its allocation freed before the checks, which then work on the copy
    // alone.
    std::string header(h);
    free(h);
    EXPECT_NE(header.find(c.middle), std::string::npos) << header;
    EXPECT_EQ(header.substr(header.size() - c.end.size()), c.end) << header;
  }
}

// ---- What is written ----

TEST_F(AuditTest, FailedOpOnlyDropsSuccessAndSaslInProgress) {
  cfg_.failedOpOnly = 1;
  install();
  // Result 14 is LDAP's saslBindInProgress, the answer in the middle of a bind of several steps,
  // so it does not count as a failure. 32 (no such object) and 49 (invalid credentials) do.
  const struct {
    int result;
    bool written;
  } cases[] = {{0, false}, {14, false}, {32, true}, {49, true}};
  for (const auto& c : cases) {
    audit_record r = deleteRecord();
    r.resultCode = c.result;
    int rc = audit_process_record(&r);
    EXPECT_EQ(rc > 0, c.written) << c.result;
    if (!c.written) {
      // A record dropped by this filter reports AUDIT_RC_NOT_SELECTED, whereas one dropped by the
      // flag of its operation reports 0. Callers that compare results have to know both.
      EXPECT_EQ(rc, AUDIT_RC_NOT_SELECTED);
    }
    EXPECT_EQ(!takeFile().empty(), c.written) << c.result;
  }
}

TEST_F(AuditTest, UnbindIsTheHeaderOnly) {
  Zone zone("UTC");
  audit_record r = deleteRecord();
  r.operation = AUDIT_OP_UNBIND;
  // An unbind carries no data, so the null pointer must not be followed. No unique ID is set
  // either, and the record then has no unique-ID line even in version 3.
  r.opData = nullptr;
  ASSERT_GT(audit_process_record(&r), 0);
  EXPECT_EQ(takeFile(),
            "AuditV3--2009-02-13-23:31:30.005+00:00--V3 Unbind--bindDN: cn=root--client: 127.0.0.1:50000"
            "--connectionID: 4--received: 2009-02-13-23:31:30.001+00:00--Success\n");
}

TEST_F(AuditTest, ExtendedKindsFollowTheirOwnFlag) {
  audit_extOP_EN_reg_data reg{AUDIT_EN_LDAP_CHANGE, const_cast<char*>("o=sample"), AUDIT_SCOPE_SUBTREE,
                              const_cast<char*>("add delete")};
  audit_extOP_EN_unreg_data unreg{const_cast<char*>("host.7")};
  audit_extOP_data other{const_cast<char*>("1.2.3"), nullptr, nullptr};
  // Kinds 1 and 2 depend on extOpEvent and kind 3 on extOp. Kind 4 stays unwritten with both flags
  // on, so it is the kind and not a flag that stops it.
  const struct {
    int kind;
    unsigned char extOpEvent, extOp;
    const char* name;  // in the header, or null when nothing is written
  } cases[] = {
      {1, 1, 0, "event notification: registration"}, {1, 0, 1, nullptr},
      {2, 1, 0, "event notification: unregister"},   {2, 0, 1, nullptr},
      {3, 0, 1, "extended operation"},               {3, 1, 0, nullptr},
      {4, 1, 1, nullptr},
  };
  for (const auto& c : cases) {
    // Kind and event flag in one number: 21 is kind 2 with extOpEvent on, 20 the same kind with it
    // off.
    SCOPED_TRACE(c.kind * 10 + c.extOpEvent);
    cfg_.extOpEvent = c.extOpEvent;
    cfg_.extOp = c.extOp;
    install();
    audit_record r = deleteRecord();
    r.operation = AUDIT_OP_EXTENDED;
    r.extOpKind = c.kind;
    // opData is untyped and the plug-in goes by the kind to read it, so the structure has to match
    // extOpKind. Kind 4 gets the data of kind 3, although nothing of it is to be written.
    r.opData = c.kind == 1 ? static_cast<void*>(&reg) : c.kind == 2 ? static_cast<void*>(&unreg)
                                                                    : static_cast<void*>(&other);
    int rc = audit_process_record(&r);
    std::string file = takeFile();
    if (!c.name) {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(file, "");
    } else {
      EXPECT_GT(rc, 0);
      EXPECT_NE(file.find(std::string("--V3 ") + c.name + "--"), std::string::npos) << file;
    }
  }
}

TEST_F(AuditTest, OperationFlagsAndCodes) {
  cfg_.search = 0;
  install();
  audit_search_data search{};
  audit_record r = deleteRecord();
  r.operation = AUDIT_OP_SEARCH;
  r.opData = &search;
  // A known operation whose flag is off is no error and gives 0; the code 10 tried next belongs to
  // no operation and gives AUDIT_RC_BAD_OPERATION.
  EXPECT_EQ(audit_process_record(&r), 0);
  r.operation = 10;
  EXPECT_EQ(audit_process_record(&r), AUDIT_RC_BAD_OPERATION);
  cfg_.audit = 0;
  install();
  // Back to a valid delete whose own flag is on, so that the refusals below can only come from the
  // audit flag.
  r = deleteRecord();
  EXPECT_EQ(audit_process_record(&r), AUDIT_RC_NOT_SELECTED);
  // A flag counts only when it holds exactly 1.
  cfg_.audit = 2;
  install();
  EXPECT_EQ(audit_process_record(&r), AUDIT_RC_NOT_SELECTED);
  // One look at the end covers the four refused records above, since a write by one of them would
  // still be in the file.
  EXPECT_EQ(takeFile(), "");
}

TEST_F(AuditTest, EventsOfKindOneAreWrittenWithTheLogOff) {
  Zone zone("UTC");
  cfg_.audit = 0;
  install();
  audit_event ev{1234567890, 42, 1, const_cast<char*>("server started\n")};
  // An event line is the stamp, two dashes and the text. It has no version prefix although version
  // 3 is configured, and its newline comes from the event's own text.
  const std::string line = "2009-02-13-23:31:30.042+00:00--server started\n";
  EXPECT_EQ(audit_process_event(&ev), static_cast<int>(line.size()));
  EXPECT_EQ(takeFile(), line);
  // Kind 2 differs from kind 1 in that it needs the log to be on: the same event is refused here
  // and written once audit is 1 again.
  ev.kind = 2;
  EXPECT_EQ(audit_process_event(&ev), AUDIT_RC_NOT_SELECTED);
  EXPECT_EQ(takeFile(), "");
  cfg_.audit = 1;
  install();
  EXPECT_GT(audit_process_event(&ev), 0);
  EXPECT_EQ(takeFile(), line);
}

// ---- Time stamps against python's zone database ----

TEST(AuditTimestamp, MatchesPythonZoneinfo) {
  // The probe loads a real zone and not just the module, so a python without zone data also leads
  // to a skip instead of a failure.
  if (system("python3 -c 'import zoneinfo; zoneinfo.ZoneInfo(\"Asia/Kolkata\")' >/dev/null 2>&1") != 0) {
    WEV_SKIP_PEER_ABSENT("python3 with zoneinfo");
  }
  const char* zones[] = {"Asia/Kolkata", "America/Chicago", "Europe/Berlin", "Australia/Sydney",
                         "America/St_Johns", "UTC"};
  // The times fall in different seasons, from February to November, so that northern and southern
  // zones both meet daylight time. 0 is the epoch itself, and 2145916800 is the start of 2038 in
  // UTC.
  const long times[] = {1173885727, 1234567890, 1700000000, 1720000000, 0, 2145916800};
  for (const char* z : zones) {
    // The script prints the offset without daylight saving, as the plug-in does: for Chicago in
    // March 2007 that is -18000 - 3600 = -21600 seconds, hence "-06:00DST". The hours and minutes
    // are taken from the absolute value because python's // rounds down, which would turn -03:30
    // into hour -4.
    std::string cmd = "python3 -c '\n"
                      "import sys, datetime, zoneinfo\n"
                      "z = zoneinfo.ZoneInfo(sys.argv[1])\n"
                      "for t in sys.argv[2:]:\n"
                      "    d = datetime.datetime.fromtimestamp(int(t), z)\n"
                      "    off = int((d.utcoffset() - d.dst()).total_seconds())\n"
                      "    a = abs(off)\n"
                      "    print(d.strftime(\"%Y-%m-%d-%H:%M:%S.\") + \"123\" + (\"+\" if off >= 0 else \"-\")"
                      " + \"%02d:%02d\" % (a // 3600, a // 60 % 60) + (\"DST\" if d.dst() else \"\"))\n"
                      "' ";
    cmd += z;
    for (long t : times) cmd += " " + std::to_string(t);
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    Zone zone(z);
    // The script prints one line per time in the order of its arguments, so this loop has to read
    // them in the same order as it computes its own stamps.
    for (long t : times) {
      char expected[64] = {0};
      ASSERT_NE(fgets(expected, sizeof expected, p), nullptr) << z;
      expected[strcspn(expected, "\n")] = '\0';
      char buf[AUDIT_TIMESTAMP_SIZE];
      time_t tt = t;
      // The 123 milliseconds match the digits fixed in the script. The longest form, with an
      // offset and DST, has 32 characters and a terminating zero, so it fits the 34 bytes of the
      // buffer.
      audit_set_timestamp(buf, &tt, 123, sizeof buf);
      EXPECT_STREQ(buf, expected) << z << " " << t;
    }
    EXPECT_EQ(pclose(p), 0);
  }
}

// ---- Bodies ----

TEST(AuditBodies, EveryBuilder) {
  // The builders are called directly, with audit 0 and no file name, since they only return texts.
  // Of the configuration, this test varies just the flag for the last line of the extended
  // operation.
  audit_config_info cfg{};
  cfg.attributesOnGroupEvalOp = 1;
  audit_process_config_info(&cfg);
  char* out = nullptr;
  // Checks that the builder returned the length of its text, then frees the text. Clearing out
  // keeps a builder that sets nothing from passing with the text of the one before. The capture
  // must be by reference, because the builder fills out as the argument, before this body runs.
  auto take = [&](int rc) {
    std::string s = out ? out : "";
    EXPECT_EQ(rc, static_cast<int>(s.size()));
    free(out);
    out = nullptr;
    return s;
  };
  auto cs = [](const char* s) { return const_cast<char*>(s); };

  audit_bind_data simple{cs("cn=root"), AUDIT_AUTH_SIMPLE, nullptr, nullptr, nullptr, nullptr, AUDIT_ACCT_NOT_LOCKED};
  EXPECT_EQ(take(audit_set_bind_string(&out, &simple)),
            "name: cn=root\nauthenticationChoice: simple\nAdmin Acct Status: Not Locked\n");
  // Status 0 leaves the account line out altogether instead of writing a value for it.
  simple.adminAcctStatus = 0;
  EXPECT_EQ(take(audit_set_bind_string(&out, &simple)), "name: cn=root\nauthenticationChoice: simple\n");
  audit_bind_data sasl{cs(""), AUDIT_AUTH_SASL, cs("DIGEST-MD5"), nullptr, nullptr, nullptr, 0};
  EXPECT_EQ(take(audit_set_bind_string(&out, &sasl)),
            "name: \nauthenticationChoice: sasl\nauthenticationMechanism: DIGEST-MD5\n");
  sasl.userName = cs("alice");
  EXPECT_EQ(take(audit_set_bind_string(&out, &sasl)),
            "name: \nauthenticationChoice: sasl\nauthenticationMechanism: DIGEST-MD5\nusername: alice\n");
  // With an authzId the mapped name gets its line even when it is null, as an empty value. Without
  // an authzId, as in the case before, that line is missing.
  sasl.authzId = cs("dn:cn=bob");
  EXPECT_EQ(take(audit_set_bind_string(&out, &sasl)),
            "name: \nauthenticationChoice: sasl\nauthenticationMechanism: DIGEST-MD5\nusername: alice\n"
            "mappedname: \nauthzId: dn:cn=bob\n");

  // The 7 is the first half of the page ID. While the page number is 0 it does not show, and the
  // two page lines are left out; with page number 2 it becomes "7.2".
  audit_search_data search{cs("o=s"), AUDIT_SCOPE_ONELEVEL, AUDIT_DEREF_ALWAYS, 1, cs("(cn=a)"), nullptr, 7, 0, 0};
  const std::string searchBase =
      "base: o=s\nscope: singleLevel\nderefAliases: derefAlways\ntypesOnly: true\nfilter: (cn=a)\n";
  EXPECT_EQ(take(audit_set_search_string(&out, &search)), searchBase);
  search.attributes = cs("cn sn");
  search.pageNumber = 2;
  EXPECT_EQ(take(audit_set_search_string(&out, &search)),
            searchBase + "attributes: cn sn\npageID: 7.2\nisLastPage: false\n");
  search.isLastPage = 1;
  EXPECT_NE(take(audit_set_search_string(&out, &search)).find("isLastPage: true\n"), std::string::npos);

  audit_compare_data cmp{cs("cn=a"), cs("sn")};
  EXPECT_EQ(take(audit_set_compare_string(&out, &cmp)), "entry: cn=a\nattribute: sn\n");
  audit_add_data add{cs("cn=a"), cs("objectclass cn")};
  EXPECT_EQ(take(audit_set_add_string(&out, &add)), "entry: cn=a\nattributes: objectclass cn\n");
  audit_delete_data del{cs("cn=a")};
  EXPECT_EQ(take(audit_set_delete_string(&out, &del)), "entry: cn=a\n");

  audit_mod m1{AUDIT_MOD_REPLACE, cs("description")}, m2{AUDIT_MOD_ADD, cs("mail")}, m3{AUDIT_MOD_DELETE, cs("sn")};
  // The list ends with a null pointer, and the lines keep its order, so the changes of one request
  // can be read in sequence.
  audit_mod* mods[] = {&m1, &m2, &m3, nullptr};
  audit_modify_data mod{cs("cn=a"), mods};
  EXPECT_EQ(take(audit_set_modify_string(&out, &mod)),
            "object: cn=a\nreplace: description\nadd: mail\ndelete: sn\n");

  // A null newSuperior means that the entry keeps its parent, and the line is left out instead of
  // being written empty.
  audit_modifyDN_data mdn{cs("cn=a,o=s"), cs("cn=b"), 1, nullptr};
  EXPECT_EQ(take(audit_set_modifyDN_string(&out, &mdn)), "entry: cn=a,o=s\nnewrdn: cn=b\ndeleteoldrdn: true\n");
  mdn.newSuperior = cs("o=t");
  mdn.deleteOldRdn = 0;
  EXPECT_EQ(take(audit_set_modifyDN_string(&out, &mdn)),
            "entry: cn=a,o=s\nnewrdn: cn=b\ndeleteoldrdn: false\nnewSuperior: o=t\n");

  audit_extOP_EN_reg_data reg{AUDIT_EN_LDAP_CHANGE, cs("o=s"), AUDIT_SCOPE_BASE, cs("add modify")};
  EXPECT_EQ(take(audit_set_extOP_EN_reg_string(&out, &reg)),
            "eventID: LDAP_change\nbase: o=s\nscope: baseObject\ntype: add modify\n");
  audit_extOP_EN_unreg_data unreg{cs("host.3")};
  EXPECT_EQ(take(audit_set_extOP_EN_unreg_string(&out, &unreg)), "ID: host.3\n");

  audit_extOP_data ext{cs("1.2.3"), cs("detail text"), cs("member")};
  EXPECT_EQ(take(audit_set_extOP_string(&out, &ext)), "OID: 1.2.3\ndetail text\nmember\n");
  cfg.attributesOnGroupEvalOp = 0;
  // The plug-in works from its own copy, so the change to cfg counts only after it has been handed
  // over again. With the flag at 0 the last line, "member", disappears while the detail stays.
  audit_process_config_info(&cfg);
  EXPECT_EQ(take(audit_set_extOP_string(&out, &ext)), "OID: 1.2.3\ndetail text\n");
  ext.detail = nullptr;
  EXPECT_EQ(take(audit_set_extOP_string(&out, &ext)), "OID: 1.2.3\n");
}

// Control characters of client values are written as \XX, so that no
// request starts a line of its own; other bytes, the backslash too, stay.
TEST_F(AuditTest, ClientValuesCannotStartALine) {
  Zone zone("UTC");
  audit_search_data search{};
  search.base = const_cast<char*>("o=s\r\nAuditV3--forged");
  search.scope = AUDIT_SCOPE_BASE;
  search.derefAliases = AUDIT_DEREF_NEVER;
  // The filter already has an escape of its own, \2a, which must come out unchanged. The raw
  // newline, DEL and ESC after it become \0A, \7F and \1B.
  search.filter = const_cast<char*>("(cn=a\\2a\n\x7f\x1b)");
  audit_record r = deleteRecord();
  r.operation = AUDIT_OP_SEARCH;
  r.opData = &search;
  r.bindDn = const_cast<char*>("cn=x\nUniqueID: 1");
  ASSERT_GT(audit_process_record(&r), 0);
  std::string file = takeFile();
  EXPECT_NE(file.find("bindDN: cn=x\\0AUniqueID: 1--client"), std::string::npos) << file;
  EXPECT_NE(file.find("base: o=s\\0D\\0AAuditV3--forged\n"), std::string::npos) << file;
  EXPECT_NE(file.find("filter: (cn=a\\2a\\0A\\7F\\1B)\n"), std::string::npos) << file;
  // Six newlines are one for the header and one each for base, scope, derefAliases, typesOnly and
  // filter. A seventh would mean that a client's value had broken a line.
  EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 6) << file;
}

// ---- Control texts ----

TEST(AuditControls, TextsByVersionAndOid) {
  std::string ids5 = auditControlValue({"a1", "b2", "c3", "d4", "e5"}, "203.0.113.5");
  // Both values exceed their limits: the ID is cut to the uidMaxLength of its row, so 4 leaves
  // "0123", and the address is cut to 46 characters whatever the configuration.
  std::string longId = auditControlValue({"0123456789abcdef"}, "2001:db8:0:0:0:0:0:1-and-far-too-long-for-an-address");
  std::string noAddr = auditControlValue({}, "");
  std::string groups = groupControlValue(1, {"cn=g1,o=s", "cn=g2,o=s"});
  std::string repl(600, 'r');
  std::string proxy = "cn=proxy,o=s";
  // This is well-formed BER, a string of the one byte z, but not the sequence a group control
  // consists of. Decoding fails on the type and not on a truncated value.
  std::string junk = "\x04\x01z";
  const std::string auditHead = "controlType: 1.3.6.1.4.1.32473.1.10.22\ncriticality: true\n";
  // The details need version 2 or higher. A requester who is no administrator sees them with
  // allowNonAdmin 1 but not with 0, an administrator with 0 but not with 2. Group and update-ID
  // values also need groupsOn, while the proxy name does not. The controls point into the strings
  // above, which must outlive the table.
  const struct {
    const char* name;
    int version, maxNumUid, uidMaxLength;
    unsigned char allowNonAdmin, groupsOn;
    int admin;
    LDAPControl ctl;
    int rc;
    std::string text;
  } cases[] = {
      {"five ids, three written", 3, 3, 256, 1, 0, 0, control("1.3.6.1.4.1.32473.1.10.22", &ids5, 1), 0,
       auditHead + "RequestID: a1\nRequestID: b2\nRequestID: c3\nClientIP: 203.0.113.5\n"},
      {"long id and address cut", 3, 3, 4, 1, 0, 0, control("1.3.6.1.4.1.32473.1.10.22", &longId, 1), 0,
       auditHead + "RequestID: 0123\nClientIP: " + std::string("2001:db8:0:0:0:0:0:1-and-far-too-long-for-an-address").substr(0, 46) + "\n"},
      {"maxNumUid 0", 3, 0, 256, 1, 0, 0, control("1.3.6.1.4.1.32473.1.10.22", &ids5, 1), 0,
       auditHead + "RequestID: None\nClientIP: 203.0.113.5\n"},
      {"no ids", 3, 3, 256, 1, 0, 0, control("1.3.6.1.4.1.32473.1.10.22", &noAddr, 1), 0,
       auditHead + "RequestID: None\nClientIP: \n"},
      {"non-admin, allow 0", 2, 3, 256, 0, 0, 0, control("1.3.6.1.4.1.32473.1.10.22", &ids5, 1), 0, auditHead},
      {"admin, allow 0", 2, 3, 256, 0, 0, 1, control("1.3.6.1.4.1.32473.1.10.22", &ids5, 1), 0,
       auditHead + "RequestID: a1\nRequestID: b2\nRequestID: c3\nClientIP: 203.0.113.5\n"},
      {"admin, allow 2", 2, 3, 256, 2, 0, 1, control("1.3.6.1.4.1.32473.1.10.22", &ids5, 1), 0, auditHead},
      {"version 1", 1, 3, 256, 1, 1, 1, control("2.16.840.1.113730.3.4.18", &proxy, 0), 0,
       "controlType: 2.16.840.1.113730.3.4.18\ncriticality: false\n"},
      {"proxy", 2, 3, 256, 1, 0, 0, control("2.16.840.1.113730.3.4.18", &proxy, 0), 0,
       "controlType: 2.16.840.1.113730.3.4.18\ncriticality: false\nProxyDN: cn=proxy,o=s\n"},
      {"proxy without value", 2, 3, 256, 1, 0, 0, control("2.16.840.1.113730.3.4.18", nullptr, 0), 0,
       "controlType: 2.16.840.1.113730.3.4.18\ncriticality: false\nProxyDN: NULL\n"},
      {"group", 2, 3, 256, 1, 1, 0, control("1.3.6.1.4.1.32473.1.10.21", &groups, 0), 0,
       "controlType: 1.3.6.1.4.1.32473.1.10.21\ncriticality: false\nGroup: cn=g1,o=s\nGroup: cn=g2,o=s\n"
       "Normalized: true\n"},
      {"group off", 2, 3, 256, 1, 0, 0, control("1.3.6.1.4.1.32473.1.10.21", &junk, 0), 0,
       "controlType: 1.3.6.1.4.1.32473.1.10.21\ncriticality: false\n"},
      {"undecodable group", 2, 3, 256, 1, 1, 0, control("1.3.6.1.4.1.32473.1.10.21", &junk, 0), 90, ""},
      {"update ID cut at 511", 2, 3, 256, 1, 1, 0, control("1.3.6.1.4.1.32473.1.10.29", &repl, 0), 0,
       "controlType: 1.3.6.1.4.1.32473.1.10.29\ncriticality: false\nvalue: " + std::string(511, 'r') + "\n"},
      {"update ID off", 2, 3, 256, 1, 0, 0, control("1.3.6.1.4.1.32473.1.10.29", &repl, 0), 0,
       "controlType: 1.3.6.1.4.1.32473.1.10.29\ncriticality: false\n"},
      {"update ID without value", 2, 3, 256, 1, 1, 0, control("1.3.6.1.4.1.32473.1.10.29", nullptr, 0), 90, ""},
      {"null OID", 2, 3, 256, 1, 1, 0, control(nullptr, &proxy, 0), 0, "controlType: \ncriticality: false\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    audit_config_info cfg{};
    cfg.version = c.version;
    cfg.maxNumUid = c.maxNumUid;
    cfg.uidMaxLength = c.uidMaxLength;
    cfg.allowControlNonAdmin = c.allowNonAdmin;
    cfg.groupsOnGroupControl = c.groupsOn;
    audit_process_config_info(&cfg);
    // The table is const and the list takes pointers to modifiable controls, so a copy is handed
    // over. It shares the value's bytes with the original.
    LDAPControl ctl = c.ctl;
    LDAPControl* list[] = {&ctl, nullptr};
    // Starts as an invalid pointer that is not null, so the null expected after a failure must
    // have been stored by the function itself.
    char** texts = reinterpret_cast<char**>(1);
    EXPECT_EQ(audit_create_control_string(&texts, list, c.admin), c.rc);
    if (c.rc != 0) {
      EXPECT_EQ(texts, nullptr);
      continue;
    }
    EXPECT_EQ(joined(texts), c.text);
    // The texts and the array that holds them are separate allocations, so the texts go first and
    // the array last.
    for (char** p = texts; *p; ++p) free(*p);
    free(texts);
  }
}

// An undecodable control costs the record its control texts, not the record.
TEST_F(AuditTest, UndecodableControlLeavesTheRecordWithoutControlTexts) {
  // Needed for the group value to be decoded at all. With the flag off, the same bytes would only
  // give the control's type and criticality and no failure.
  cfg_.groupsOnGroupControl = 1;
  install();
  std::string junk = "\x04\x01z";
  LDAPControl ok = control("1.2.3.4", nullptr, 0);
  LDAPControl bad = control("1.3.6.1.4.1.32473.1.10.21", &junk, 0);
  // The readable control stands first on purpose: its text would already have been built when the
  // second one fails, and it too must be missing from the record.
  LDAPControl* list[] = {&ok, &bad, nullptr};
  audit_record r = deleteRecord();
  r.controls = list;
  ASSERT_GT(audit_process_record(&r), 0);
  std::string file = takeFile();
  EXPECT_EQ(file.find("controlType"), std::string::npos) << file;
  EXPECT_NE(file.find("entry: o=sample\n"), std::string::npos) << file;
}

// ---- The file ----

TEST_F(AuditTest, FileFailures) {
  audit_record r = deleteRecord();
  audit_config_info none = cfg_;
  // No name, a directory that does not exist and a full device give three different results, so a
  // caller can tell at which stage the record was lost.
  none.fileName = nullptr;
  audit_process_config_info(&none);
  EXPECT_EQ(audit_process_record(&r), AUDIT_RC_NO_FILE);

  file_ = dir_ + "/missing/audit.log";
  install();
  EXPECT_EQ(audit_process_record(&r), AUDIT_RC_OPEN_FAILED);

  // A full file system fails the record instead of passing for written.
  file_ = "/dev/full";
  install();
  // On Linux /dev/full can be opened, but writes to it fail for lack of space, so this reaches the
  // write step and not the open error tested above.
  EXPECT_EQ(audit_process_record(&r), AUDIT_RC_WRITE_FAILED);
  audit_event ev{1, 0, 0, const_cast<char*>("x\n")};
  EXPECT_EQ(audit_process_event(&ev), AUDIT_RC_WRITE_FAILED);
  file_ = dir_ + "/audit.log";
}

// Message 99 (open) and 100 (full file system) go out once per path until
// the path changes or the fault ends.
TEST_F(AuditTest, FailureMessagesOncePerPath) {
  const char* lib = getenv("WEV_BUILD_LIB");
  ASSERT_NE(lib, nullptr);
  // %L and %N stand for the locale and the catalog's name. The path is set before InitPrintMessage
  // so that the message texts can be found under it.
  setenv("NLSPATH", (std::string(lib) + "/../share/msg/%L/%N").c_str(), 1);
  InitPrintMessage();  // sets the default mask once; ours goes over it
  const unsigned int mask = read_ldap_syslog();
  write_ldap_syslog(mask | 2);  // the class the plug-in reports in
  audit_record r = deleteRecord();
  // Installs the path anew on each call, even when it has not changed. The cases below thereby
  // also show that a repeated configuration with the same path does not bring the message back.
  auto run = [&](const std::string& path, int times) {
    file_ = path;
    install();
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < times; ++i) audit_process_record(&r);
    return ::testing::internal::GetCapturedStderr();
  };
  auto count = [](const std::string& text, const char* id) {
    // Counts the occurrences of the message ID in the captured text; the search resumes one
    // character after each hit.
    size_t n = 0;
    for (size_t at = text.find(id); at != std::string::npos; at = text.find(id, at + 1)) ++n;
    return n;
  };
  // Each step in order (the operands of + have no order of their own).
  auto steps = [&](std::initializer_list<std::pair<std::string, int>> list) {
    std::string out;
    for (const auto& [path, times] : list) out += run(path, times);
    return out;
  };
  const std::string missing = dir_ + "/missing/a.log";
  const std::string ok = dir_ + "/ok.log";
  std::string out = run(missing, 3);
  EXPECT_EQ(count(out, "QMZSRV099E"), 1u) << out;
  EXPECT_NE(out.find(missing), std::string::npos) << out;
  // The same path but for case, then the first again: no new report.
  EXPECT_EQ(count(steps({{dir_ + "/MISSING/a.log", 1}, {missing, 1}}), "QMZSRV099E"), 0u);
  // A different missing file is a new path, so it is reported again, once for its two failures.
  EXPECT_EQ(count(run(dir_ + "/missing/b.log", 2), "QMZSRV099E"), 1u);
  // The record written to ok.log ends the fault, so the path reported just before gives one more
  // message for its next two failures.
  EXPECT_EQ(count(steps({{ok, 1}, {dir_ + "/missing/b.log", 2}}), "QMZSRV099E"), 1u);
  EXPECT_EQ(count(run("/dev/full", 3), "QMZSRV100E"), 1u);
  EXPECT_EQ(count(run("/dev/full", 1), "QMZSRV100E"), 0u);
  EXPECT_EQ(count(steps({{ok, 1}, {"/dev/full", 2}}), "QMZSRV100E"), 1u);
  // The mask belongs to the whole process and would otherwise stay changed for the tests that
  // follow.
  write_ldap_syslog(mask);
  file_ = dir_ + "/audit.log";
}

// A lock another process does not give up fails the record after a bounded
// wait instead of hanging the worker thread.
TEST_F(AuditTest, HeldLockFailsTheRecord) {
  int fd = open(file_.c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  int ready[2];
  // The pipe tells the parent when the lock is held. Without it the record could be written before
  // the child had locked anything.
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  if (child == 0) {
    // A lockf lock belongs to the process that takes it, so the child's lock stands in the
    // parent's way even though both share this descriptor. Length 0 from offset 0 covers the whole
    // file, including what is appended later.
    lockf(fd, F_LOCK, 0);
    (void)!write(ready[1], "x", 1);
    // Keeps the child alive, and with it the lock, until the parent kills it.
    pause();
    _exit(0);
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  audit_record r = deleteRecord();
  EXPECT_EQ(audit_process_record(&r), AUDIT_RC_WRITE_FAILED);
  kill(child, SIGKILL);
  // The system drops the lock when the child ends. Waiting for that end keeps the last record of
  // this test from meeting a lock that is still held.
  waitpid(child, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  close(fd);
  EXPECT_GT(audit_process_record(&r), 0);  // the lock is free again
  EXPECT_NE(takeFile().find("entry: o=sample\n"), std::string::npos);
}

// Records of threads of one process never interleave, however long.
TEST_F(AuditTest, ConcurrentRecordsStayWhole) {
  const int kThreads = 8, kRecords = 50;
  std::vector<std::string> entries;
  // Each thread writes a letter of its own, from a to h, 20000 times, so a piece of another
  // thread's record inside a body shows up as a foreign letter.
  for (int t = 0; t < kThreads; ++t) entries.push_back("cn=" + std::string(20000, static_cast<char>('a' + t)));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      audit_delete_data d{const_cast<char*>(entries[t].c_str())};
      audit_record r = deleteRecord();
      // Replaces the shared del_ that deleteRecord set with the data of this thread. The workers
      // leave cfg_ and file_ alone, which the main thread changes through install() meanwhile.
      r.opData = &d;
      for (int i = 0; i < kRecords; ++i) EXPECT_GT(audit_process_record(&r), 0);
    });
  // Configuration changes meanwhile install complete copies.
  for (int i = 0; i < 200; ++i) install();
  // The file is complete only when the threads have finished, so the join has to come before it is
  // read.
  for (auto& th : threads) th.join();
  std::istringstream in(takeFile());
  std::string header, body;
  int n = 0;
  // A record is two lines here, the header and one body line; no unique ID or control is set that
  // would add others.
  while (std::getline(in, header)) {
    ASSERT_TRUE(std::getline(in, body));
    EXPECT_EQ(header.rfind("AuditV3--", 0), 0u);
    // 7 characters for "entry: " and 20003 for the name, "cn=" and its 20000 letters. The first
    // letter is therefore at index 10, and the check after this one compares the rest of the line
    // with it.
    ASSERT_EQ(body.size(), 7u + 20003u);
    EXPECT_EQ(body.find_first_not_of(body[10], 10), std::string::npos);
    ++n;
  }
  // 8 threads with 50 records each make 400, so a record lost during a configuration change would
  // be noticed.
  EXPECT_EQ(n, kThreads * kRecords);
}

// Two processes appending to one file: whole records, none lost.
TEST_F(AuditTest, TwoProcessesNeverInterleave) {
  const int kRecords = 100;
  std::vector<pid_t> children;
  for (int p = 0; p < 2; ++p) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::string entry = "cn=" + std::string(70000, static_cast<char>('p' + p));
      audit_delete_data d{const_cast<char*>(entry.c_str())};
      audit_record r = deleteRecord();
      r.opData = &d;
      // A failed expectation in the child would not reach the parent's test result, so the child
      // counts its failures and reports them through its exit status.
      int bad = 0;
      for (int i = 0; i < kRecords; ++i) bad += audit_process_record(&r) <= 0;
      // _exit leaves without returning to the test framework. Otherwise the child would go on to
      // TearDown and remove the directory while the other process is still writing there.
      _exit(bad == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  // Both children must have ended before the file is read, or the count would miss records still
  // to come.
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::istringstream in(takeFile());
  std::string header, body;
  int n = 0;
  while (std::getline(in, header)) {
    ASSERT_TRUE(std::getline(in, body));
    EXPECT_EQ(header.rfind("AuditV3--", 0), 0u);
    // The same reckoning as in the thread test with longer names: 7 for "entry: " and 70003 for
    // "cn=" and its 70000 letters.
    ASSERT_EQ(body.size(), 7u + 70003u);
    EXPECT_EQ(body.find_first_not_of(body[10], 10), std::string::npos);
    ++n;
  }
  EXPECT_EQ(n, 2 * kRecords);
}

// The instance owners share a group: a new file is its owner's alone,
// readable and writable whatever the process mask.
TEST_F(AuditTest, NewFileIsTheOwnersAlone) {
  audit_record r = deleteRecord();
  // This mask takes away the owner's write permission and everything of group and others: a file
  // created with 0600 would end up as 0400. The 0600 expected below is reached only if the mode is
  // set apart from the creation.
  mode_t old = umask(0277);
  ASSERT_GT(audit_process_record(&r), 0);
  umask(old);
  struct stat st;
  ASSERT_EQ(stat(file_.c_str(), &st), 0);
  // The mask 0777 keeps the permission bits and drops the file type, which st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
