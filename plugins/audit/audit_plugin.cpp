// The audit log: chooses the operations the configuration selects, renders
// each as a header line, an optional unique-ID line, the texts of its
// request controls and a body, and appends the record to the audit file.
// Events of the server are one line each.
#include "plugins/audit/audit_plugin.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>

#include "client/include/ber.h"
#include "client/include/ldap_session.h"
#include "client/include/ldap_xlate.h"
#include "platform/host/include/srv_misc.h"
#include "trace/include/traceapi.h"

namespace {

const unsigned long kRecordWord = 0x03400000;
const unsigned long kDebugLevel = 0xC8010000;
const unsigned long kErrorLevel = 0xC8110000;

#define AUDIT_DEBUG(...) ldtr_formater_global(kRecordWord).debug(kDebugLevel, __VA_ARGS__)
#define AUDIT_ERROR(...) ldtr_formater_global(kRecordWord).debug(kErrorLevel, __VA_ARGS__)

// control_text compares a request control's OID with these four to pick its renderer; a control
// with another OID gets just its type and criticality. audit_init also registers this first one as
// a supported control.
const char kAuditControlOid[] = "1.3.6.1.4.1.32473.1.10.22";
const char kGroupControlOid[] = "1.3.6.1.4.1.32473.1.10.21";
const char kReplUpdateIdOid[] = "1.3.6.1.4.1.32473.1.10.29";
const char kProxyAuthOid[] = "2.16.840.1.113730.3.4.18";

// Retries of the file lock: another process holding it that long is stuck.
const int kLockTries = 50;
const useconds_t kLockPauseUs = 10000;

// In each of these tables the position is the code, so inserting or reordering an entry changes
// the text of the codes after it. With this one, code 3 gives "Search" and code 42 gives
// "unknown".
const char* const au_op_list[] = {"unknown", "Bind",   "Unbind",   "Search",      "Add",
                                  "Modify",  "Delete", "ModifyDN", "Extended_OP", "Compare"};
const char* const au_extOP_list[] = {"unknown", "event notification: registration",
                                     "event notification: unregister", "extended operation"};
const char* const au_true_or_false[] = {"false", "true", "unknown"};
const char* const au_auth_choice_list[] = {"unknown", "simple", "krbv42LDAP", "krbv42DSA", "sasl"};
// Entry 0 is an empty text here, so a code outside the table renders as nothing after its label
// rather than as "unknown".
const char* const au_acct_lock_list[] = {"", "Not Locked", "Locked", "Lock Cleared"};
// Code 1 gives "baseObject"; 0 falls on "unknown".
const char* const au_search_scope_list[] = {"unknown", "baseObject", "singleLevel", "wholeSubtree"};
const char* const au_deref_alias_list[] = {"unknown", "neverDerefAliases", "derefInSearching",
                                           "derefFindingBaseObj", "derefAlways"};
const char* const au_mod_op_list[] = {"unknown", "add", "delete", "replace"};
const char* const au_extOP_EN_ID_list[] = {"unknown", "LDAP_change"};

// A code outside its table is rendered as the table's entry 0 ("unknown"),
// except the true/false table, whose own entry for that is 2.
template <size_t N>
const char* name_of(const char* const (&table)[N], long code, size_t fallback = 0) {
  // N is deduced from the table itself, so the bound follows when a table grows. The sign is
  // tested before the cast to size_t.
  return code >= 0 && static_cast<size_t>(code) < N ? table[code] : table[fallback];
}
// 0 gives "false", 1 gives "true", and any other value, such as 7 or -1, gives "unknown".
const char* bool_text(long code) { return name_of(au_true_or_false, code, 2); }

// The configuration in force: a complete copy installed as one pointer.
// A record holds the copy it started with to its end, so a change never
// frees or alters what a writer is reading.
struct Config {
  // The value-initialised info has its numbers and flags at zero and its pointers null. A default
  // Config therefore selects no operation and names no file.
  audit_config_info info{};
  std::string file;
};
using ConfigPtr = std::shared_ptr<const Config>;
std::mutex g_config_mutex;
ConfigPtr g_config;  // null: the log is off, no file named

// Callers may dereference the result without a test, because kOff stands in while no configuration
// is installed. The mutex covers just the copying of the pointer; afterwards the caller's own
// reference keeps the object alive.
ConfigPtr current() {
  static const ConfigPtr kOff = std::make_shared<const Config>();
  std::lock_guard<std::mutex> lock(g_config_mutex);
  return g_config ? g_config : kOff;
}
void install(ConfigPtr next) {
  // Declared before the lock and so destroyed after it. If this is the last reference to the
  // previous configuration, its memory is freed once the mutex has been released.
  ConfigPtr old;
  std::lock_guard<std::mutex> lock(g_config_mutex);
  old.swap(g_config);
  g_config = std::move(next);
}
// The pointer belongs to the Config, so the caller must keep its ConfigPtr for as long as it uses
// the path.
const char* config_file(const ConfigPtr& c) { return c && !c->file.empty() ? c->file.c_str() : nullptr; }
// A flag counts as on at exactly 1; other nonzero values are off.
bool on(unsigned char flag) { return flag == 1; }

// One record at a time per process; lockf keeps other processes out.
std::mutex g_write_mutex;

// Reports of a failing path, sent once until it changes or the cause ends.
struct Report {
  std::mutex mutex;
  bool sent = false;
  std::string path;
};
Report g_open_report;  // message 99: the file cannot be opened
Report g_full_report;  // message 100: the file system is full

// Message 99 or 100 is chosen by which of the two global reports is passed, so a third Report
// object would be sent as message 100. Paths differing just in case count as the same path and do
// not cause a second message.
void report_once(Report& r, const char* path) {
  std::lock_guard<std::mutex> lock(r.mutex);
  if (r.sent && strcasecmp(r.path.c_str(), path) == 0) return;
  r.path = path;
  if (&r == &g_open_report) {
    slapi_printmessage(0, 2, 99, path);
  } else {
    slapi_printmessage(0, 2, 100, path);
  }
  r.sent = true;
}
// Called when the cause has ended, so that the next failure is reported again even for the same
// path.
void report_clear(Report& r) {
  std::lock_guard<std::mutex> lock(r.mutex);
  r.sent = false;
  r.path.clear();
}

// A value from a client with its control characters as "\XX", so that no
// request starts a line of its own in the file; other bytes stay as sent.
std::string client_text(const char* s, size_t n) {
  // The two hex digits are the high and low half of the byte: a line feed, 0x0A, becomes the three
  // characters \0A, and DEL becomes \7F.
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) {
      out += '\\';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}
// A null text becomes an empty string, which lets the body builders pass optional fields without a
// test.
std::string client_text(const char* s) { return s ? client_text(s, strlen(s)) : std::string(); }

std::string num(long n) {
  char buf[24];
  snprintf(buf, sizeof buf, "%ld", n);
  return buf;
}

// A text as a new allocation in *out with its length, or -99.
int give(char** out, const std::string& text) {
  // The block comes from malloc because the callers release it with free. The extra byte holds the
  // terminator, which the returned length does not count: "abc" takes 4 bytes and returns 3.
  char* p = static_cast<char*>(malloc(text.size() + 1));
  if (!p) return AUDIT_RC_NO_MEMORY;
  memcpy(p, text.c_str(), text.size() + 1);
  *out = p;
  return static_cast<int>(text.size());
}
// Here a lack of memory shows as null, since the control renderers return a pointer and not a
// length.
char* dup_text(const std::string& text) {
  char* p = nullptr;
  return give(&p, text) < 0 ? nullptr : p;
}

// The result ends in a newline and is never empty, so the length that give returns for it is above
// 0, as audit_process_record requires of a body.
std::string line(const char* label, const std::string& value) {
  std::string s(label);
  s += ": ";
  s += value;
  s += '\n';
  return s;
}

// A DN of a control converted from UTF-8 to the local code page; the DN
// as sent when the conversion fails.
std::string local_dn(const char* utf8, size_t n) {
  std::string dn(utf8, n);
  char* copy = strdup(dn.c_str());
  if (!copy) return client_text(dn.c_str(), dn.size());
  unsigned int len = static_cast<unsigned int>(dn.size() + 1);
  // The conversion gets the address of the pointer as well as of the length, so it works on a heap
  // copy and dn stays available as the fallback.
  int rc = xlate_utf8_to_local(&copy, &len, 1);
  if (rc == 0 && copy) {
    dn = copy;
  } else {
    AUDIT_DEBUG("auditplugin_utf8_to_local: xlate_utf8_to_local() returned non-zero rc, rc= %d!\n", rc);
  }
  free(copy);
  // Control characters are rendered after the conversion, so those in the converted text are
  // caught too.
  return client_text(dn.c_str(), dn.size());
}

std::string control_head(const LDAPControl* c) {
  return line("controlType", client_text(c->ldctl_oid)) +
         line("criticality", bool_text(c->ldctl_iscritical));
}

// Expects a list ended by a null pointer. It frees the texts and then the list, and accepts null
// for a list that was never made.
void free_list(char** list) {
  if (!list) return;
  for (char** p = list; *p; ++p) free(*p);
  free(list);
}

char* createProxyCtrlString(const LDAPControl* c) {
  // A control without a value is still recorded, with the line "ProxyDN: NULL".
  std::string dn = c->ldctl_value.bv_val ? local_dn(c->ldctl_value.bv_val, c->ldctl_value.bv_len)
                                         : std::string("NULL");
  return dup_text(control_head(c) + line("ProxyDN", dn));
}

char* createAuditCtrlString(const LDAPControl* c) {
  const ConfigPtr held = current();
  const audit_config_info& cfg = held->info;
  BerElement* ber = ber_init2(const_cast<struct berval*>(&c->ldctl_value));
  if (!ber) {
    AUDIT_DEBUG("createAuditCtrlString: ber_init2 failed\n");
    return nullptr;
  }
  // Both start as null because the scan can fail after it has filled one of them. The error path
  // then frees whatever was allocated.
  char** ids = nullptr;
  char* address = nullptr;
  if (ber_scanf(ber, "{{v}a}", &ids, &address) == LBER_ERROR) {
    AUDIT_DEBUG("createAuditCtrlString: ber_scanf failed.\n");
    ber_free(ber, 1);
    free_list(ids);
    free(address);
    // A null return makes audit_create_control_string drop the texts of all the request's
    // controls, not just this one. The record itself is still written without them.
    return nullptr;
  }
  std::string text = control_head(c);
  // The limit has three cases: 0 writes "None" even if the request sent IDs, a positive limit
  // writes that many at most, and a negative one writes no RequestID line at all. With a limit of
  // 2, three IDs sent give two lines.
  if (!ids || cfg.maxNumUid == 0) {
    text += "RequestID: None\n";
  } else if (cfg.maxNumUid > 0) {
    for (int i = 0; ids[i] && i < cfg.maxNumUid; ++i) {
      size_t n = strlen(ids[i]);
      // The cut is made on the bytes as sent, before control characters are expanded, so the text
      // in the file can be longer than uidMaxLength. A negative length means no cut.
      if (cfg.uidMaxLength >= 0 && n > static_cast<size_t>(cfg.uidMaxLength)) n = cfg.uidMaxLength;
      text += line("RequestID", client_text(ids[i], n));
    }
  }
  if (address) {
    // At most 46 bytes of the address are taken, again counted before expansion. The newline is
    // added below for both branches.
    text += "ClientIP: " + client_text(address, strnlen(address, 46));
  } else {
    text += "ClientIP: None";
  }
  text += '\n';
  ber_free(ber, 1);
  free_list(ids);
  free(address);
  return dup_text(text);
}

char* createGroupCtrlString(const LDAPControl* c) {
  BerElement* ber = ber_init2(const_cast<struct berval*>(&c->ldctl_value));
  if (!ber) {
    AUDIT_DEBUG("createGroupCtrlString: ber_init2 failed\n");
    return nullptr;
  }
  long normalized = 0;
  char** groups = nullptr;
  // The value is a sequence of an integer and a list of group names. Both variables are preset, so
  // the error path can free a partly filled list.
  if (ber_scanf(ber, "{i{v}}", &normalized, &groups) == LBER_ERROR) {
    AUDIT_DEBUG("createGroupCtrlString: ber_scanf failed.\n");
    ber_free(ber, 1);
    free_list(groups);
    return nullptr;
  }
  std::string text = control_head(c);
  // The outer test covers a null list. With no groups the text still has its Normalized line.
  for (char** g = groups; g && *g; ++g) text += line("Group", local_dn(*g, strlen(*g)));
  text += line("Normalized", bool_text(normalized));
  ber_free(ber, 1);
  free_list(groups);
  return dup_text(text);
}

char* createReplUpdateIDCtrlString(const LDAPControl* c) {
  if (!c->ldctl_value.bv_val) {
    AUDIT_DEBUG("Error - createReplUpdateIDCtrlString: control value missing");
    return nullptr;
  }
  // The value is counted by bv_len and need not end in a zero byte, so strnlen stops at whichever
  // comes first. At most 511 bytes are then rendered.
  size_t n = strnlen(c->ldctl_value.bv_val, c->ldctl_value.bv_len);
  if (n > 511) n = 511;
  char* text = dup_text(control_head(c) + line("value", client_text(c->ldctl_value.bv_val, n)));
  AUDIT_DEBUG("createReplUpdateIDCtrlString: %s\n", text ? text : "NULL");
  return text;
}

char* createDefaultControl(const LDAPControl* c) { return dup_text(control_head(c)); }

bool is_oid(const LDAPControl* c, const char* oid) { return c->ldctl_oid && strcmp(c->ldctl_oid, oid) == 0; }

// Picks the renderer by OID and configuration. Whenever details are not allowed it falls back to
// the two-line default, so the control still leaves a trace in the record. The caller owns the
// returned text; null means that rendering failed.
char* control_text(const LDAPControl* c, int requesterIsAdmin) {
  const ConfigPtr held = current();
  const audit_config_info& cfg = held->info;
  // Below version 2 no control's value is rendered, whatever the other settings say.
  if (cfg.version < 2) return createDefaultControl(c);
  if (is_oid(c, kProxyAuthOid)) return createProxyCtrlString(c);
  if (is_oid(c, kAuditControlOid)) {
    // With allowControlNonAdmin at 1 everyone's audit control is shown in detail, at 0 just an
    // administrator's. Any other value shows it for nobody.
    bool detail = cfg.allowControlNonAdmin == 1 || (cfg.allowControlNonAdmin == 0 && requesterIsAdmin == 1);
    return detail ? createAuditCtrlString(c) : createDefaultControl(c);
  }
  if (is_oid(c, kGroupControlOid))
    return on(cfg.groupsOnGroupControl) ? createGroupCtrlString(c) : createDefaultControl(c);
  if (is_oid(c, kReplUpdateIdOid))
    return on(cfg.groupsOnGroupControl) ? createReplUpdateIDCtrlString(c) : createDefaultControl(c);
  return createDefaultControl(c);
}

// The record goes out in one write; a short or failed write fails it.
int write_record(const ConfigPtr& cfg, const std::string& record) {
  const char* path = config_file(cfg);
  if (!path) {
    AUDIT_DEBUG("Audit log file is not specified!\n");
    return AUDIT_RC_NO_FILE;
  }
  // lockf locks belong to the process and do not hold back its other threads, so this mutex is
  // needed as well. It is held during the waits for the file lock, and other writers in the
  // process wait too.
  std::lock_guard<std::mutex> lock(g_write_mutex);
  // A new file is the instance owner's alone (the owners share a group),
  // 0600 whatever the process mask, set on the file itself so that no
  // other thread's files see a changed mask meanwhile.
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    (void)fchmod(fd, 0600);
  } else if (errno == EEXIST) {
    // O_EXCL made the first open fail for an existing file, which is how the two cases are told
    // apart. An existing file is opened without O_CREAT and keeps the mode it has.
    fd = open(path, O_WRONLY | O_APPEND | O_CLOEXEC);
  }
  // Saved at once, because the debug call and the report could change errno.
  int open_errno = errno;
  if (fd < 0) {
    AUDIT_DEBUG("Could not open audit log file %s, errno = %d!\n", path, open_errno);
    report_once(g_open_report, path);
    return AUDIT_RC_OPEN_FAILED;
  }
  report_clear(g_open_report);
  int tries = 0;
  // A freshly opened file has its offset at 0 and length 0 means to the end and beyond, so the
  // whole file is locked, including what is appended.
  while (lockf(fd, F_TLOCK, 0) != 0) {
    // The 50th failed try gives up without a further pause. That makes 49 pauses of 10 ms, or
    // roughly half a second at the longest.
    if (++tries >= kLockTries) {
      AUDIT_DEBUG("Could not log an audit entry, errno = %d\n", errno);
      close(fd);
      report_clear(g_full_report);
      return AUDIT_RC_WRITE_FAILED;
    }
    usleep(kLockPauseUs);
  }
  // A successful write does not set errno, so without this an old value would be taken for a write
  // error below.
  errno = 0;
  ssize_t n = write(fd, record.data(), record.size());
  int write_errno = errno;
  lockf(fd, F_ULOCK, 0);
  // Some file systems report a failed write only at close, so an error here fails the record too.
  // An earlier write error takes precedence, and EIO fills in if close left no errno.
  if (close(fd) != 0 && write_errno == 0) write_errno = errno ? errno : EIO;
  if (n == static_cast<ssize_t>(record.size()) && write_errno == 0) {
    report_clear(g_full_report);
    return static_cast<int>(n);
  }
  AUDIT_DEBUG("Could not log an audit entry, errno = %d\n", write_errno);
  // Just a full file system raises message 100; another error ends that state, so a later ENOSPC
  // is reported afresh.
  if (write_errno == ENOSPC) {
    report_once(g_full_report, path);
  } else {
    report_clear(g_full_report);
  }
  return AUDIT_RC_WRITE_FAILED;
}

// Fixes the order of the parts in the file: header, unique ID, controls, body. Each part may be
// null, and each brings its own newlines, as none are added here.
int log_entry(const ConfigPtr& cfg, const char* header, char** controlTexts, const char* body,
              const char* uniqueId) {
  std::string record(header ? header : "");
  if (uniqueId) record += uniqueId;
  for (char** p = controlTexts; p && *p; ++p) record += *p;
  if (body) record += body;
  return write_record(cfg, record);
}

}  // namespace

extern "C" {

// Hooks the two entry points into the parameter block; a failure of either returns 80. The log
// starts switched off and stays so until a configuration arrives through audit_process_data.
int audit_init(slapi_pblock* pb) {
  ldtr_function_global scope;
  if (slapi_pblock_set(pb, SLAPI_PLUGIN_AUDIT_FN, reinterpret_cast<void*>(&audit_process_data)) != 0) {
    AUDIT_DEBUG("Could not set audit function using slapi_pblock_set()!\n");
    return 80;
  }
  if (slapi_pblock_set(pb, SLAPI_PLUGIN_AUDIT_CLEAR_FN, reinterpret_cast<void*>(&clear_audit_log)) != 0) {
    AUDIT_DEBUG("Could not set audit clear function using slapi_pblock_set()!\n");
    return 80;
  }
  install(nullptr);
  slapi_register_supported_control(kAuditControlOid, static_cast<int>(0xFFFFFFFFu));
  return 0;
}

// The type decides how the untyped payload is cast, so the sender must set both to match. The
// result is 0 on every path: a record that could not be written goes to the trace and does not
// fail the caller's operation.
int audit_process_data(slapi_pblock* pb) {
  audit_data* data = nullptr;
  if (slapi_pblock_get(pb, SLAPI_AUDIT_DATA, &data) != 0 || !data) {
    AUDIT_DEBUG("Could not get audit data using slapi_pblock_get()!\n");
    return 0;
  }
  switch (data->type) {
    case AUDIT_DATA_CONFIG:
      audit_process_config_info(static_cast<const audit_config_info*>(data->data));
      break;
    case AUDIT_DATA_EVENT:
      audit_process_event(static_cast<const audit_event*>(data->data));
      break;
    case AUDIT_DATA_RECORD:
      audit_process_record(static_cast<const audit_record*>(data->data));
      break;
    default:
      AUDIT_DEBUG("Invalid audit data received (type = %d)!\n", data->type);
  }
  return 0;
}

int clear_audit_log(void) {
  // Holding the configuration keeps the path valid during the call, even if another thread
  // installs a new one.
  const ConfigPtr cfg = current();
  return slapi_clear_file(config_file(cfg));
}

void audit_process_config_info(const audit_config_info* info) {
  if (!info) return;
  auto next = std::make_shared<Config>();
  next->info = *info;
  if (info->fileName) next->file = info->fileName;
  // The copied structure still points at the caller's file name, which may not outlive this call.
  // It is redirected to the Config's own string, so the string must be set first and not changed
  // afterwards.
  next->info.fileName = next->file.empty() ? nullptr : const_cast<char*>(next->file.c_str());
  install(std::move(next));
}

int audit_process_event(const audit_event* ev) {
  if (!ev) return AUDIT_RC_NOT_SELECTED;
  const ConfigPtr cfg = current();
  // Kinds up to AUDIT_EVENT_ALWAYS_MAX are logged even with auditing switched off, provided that a
  // file is named.
  if (!on(cfg->info.audit) && ev->kind > AUDIT_EVENT_ALWAYS_MAX) return AUDIT_RC_NOT_SELECTED;
  char stamp[AUDIT_TIMESTAMP_SIZE];
  time_t t = ev->time;
  audit_set_timestamp(stamp, &t, ev->timeMs, sizeof stamp);
  char dashes[] = "--";
  char empty[] = "";
  // The dashes and the empty text travel in the place of control texts, giving stamp, "--" and
  // then the event text. They are local arrays, which log_entry reads and does not free.
  char* texts[] = {dashes, empty, nullptr};
  return log_entry(cfg, stamp, texts, ev->text, nullptr);
}

// Without a time given, the current time is used and the caller's ms is replaced. The result is
// cut to size by snprintf and remains terminated.
void audit_set_timestamp(char* buf, const time_t* seconds, int ms, int size) {
  if (!buf || size <= 0) return;
  time_t t;
  if (seconds) {
    t = *seconds;
  } else {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    t = tv.tv_sec;
    ms = static_cast<int>(tv.tv_usec / 1000);
  }
  struct tm local, utc;
  localtime_r(&t, &local);
  gmtime_r(&t, &utc);
  // The UTC breakdown read back as local standard time: the difference is
  // the zone's standard offset, daylight saving time marked apart.
  utc.tm_isdst = 0;
  // In a zone five hours behind UTC, 12:00 UTC read as local time is the instant 17:00 UTC, so the
  // difference is -18000 seconds. This is printed as "-05:00", with "DST" added in summer.
  long offset = static_cast<long>(t - mktime(&utc));
  char date[26];
  if (strftime(date, sizeof date, "%Y-%m-%d-%H:%M:%S.", &local) == 0) date[0] = '\0';
  // The sign is printed apart, so the division works on the absolute value: 19800 gives 19800 /
  // 3600 = 5 and 330 % 60 = 30, hence "+05:30".
  long a = offset < 0 ? -offset : offset;
  snprintf(buf, size, "%s%03d%s%02li:%02li%s", date, ms, offset >= 0 ? "+" : "-", a / 3600,
           (a / 60) % 60, local.tm_isdst > 0 ? "DST" : "");
}

// Builds one line, for example "AuditV3--", the stamp, "--V3 SSL anonymous Search--bindDN: " and
// so on, ending in the result text. On success *out is a malloc'd text for the caller to free and
// the return value is its length.
int audit_create_header_string(char** out, const audit_record* rec) {
  if (!out || !rec) return AUDIT_RC_NO_MEMORY;
  const ConfigPtr held = current();
  const audit_config_info& cfg = held->info;
  std::string h;
  if (cfg.version >= 2) h += "AuditV" + num(cfg.version) + "--";
  char stamp[AUDIT_TIMESTAMP_SIZE], received[AUDIT_TIMESTAMP_SIZE];
  time_t t = rec->time, r = rec->receivedTime;
  audit_set_timestamp(stamp, &t, rec->timeMs, sizeof stamp);
  audit_set_timestamp(received, &r, rec->receivedMs, sizeof received);
  const char* proto = rec->protocolVersion == AUDIT_PROTOCOL_V2   ? "2"
                      : rec->protocolVersion == AUDIT_PROTOCOL_V3 ? "3"
                                                                  : "?";
  // SSL takes precedence if both flags are set. TLS is named from version 2 on; below that such a
  // connection carries no mark.
  const char* security = rec->ssl == 1 ? "SSL " : (rec->tls == 1 && cfg.version >= 2) ? "TLS " : "";
  const char* bind = rec->bindState == AUDIT_BIND_ANONYMOUS         ? "anonymous "
                     : rec->bindState == AUDIT_BIND_UNAUTHENTICATED ? "unauthenticated "
                     : rec->bindState == AUDIT_BIND_UNKNOWN         ? "?"
                                                                    : "";
  std::string phase;
  if (rec->phase == AUDIT_PHASE_PRE) phase = "PREOP: " + num(rec->operationNumber) + " ";
  if (rec->phase == AUDIT_PHASE_POST) phase = "POSTOP: " + num(rec->operationNumber) + " ";
  // An extended operation is named by its kind, from a table of its own.
  const char* name = rec->operation == AUDIT_OP_EXTENDED ? name_of(au_extOP_list, rec->extOpKind)
                                                         : name_of(au_op_list, rec->operation);
  h += stamp;
  h += "--V";
  h += proto;
  h += ' ';
  h += security;
  h += bind;
  h += phase;
  h += name;
  h += "--bindDN: " + client_text(rec->bindDn);
  h += "--client: " + client_text(rec->clientIp) + ":" + num(rec->clientPort);
  h += "--connectionID: " + num(rec->connectionId);
  h += "--received: ";
  h += received;
  h += "--";
  if (rec->transactionId) h += "transactionID: " + client_text(rec->transactionId) + "--";
  const char* result = ldap_err2string(rec->resultCode);
  h += result ? result : "";
  h += '\n';
  return give(out, h);
}

// Unlike the other builders this returns 0 for success, not a length. It also returns 0 with *out
// null when there is nothing to write: below version 3 or without an ID.
int audit_create_unique_id_string(char** out, const audit_record* rec) {
  if (!out) return 80;
  *out = nullptr;
  if (!rec || current()->info.version < 3 || !rec->uniqueId) return 0;
  return give(out, line("UniqueID", client_text(rec->uniqueId))) < 0 ? AUDIT_RC_NO_MEMORY : 0;
}

int audit_log_entry(const char* header, char** controlTexts, const char* body, const char* uniqueId) {
  return log_entry(current(), header, controlTexts, body, uniqueId);
}

// First decides whether the record is selected, then builds the body, header, controls and unique
// ID, and writes them together. rc carries the state throughout: above 0 means go on, and each
// step is skipped once it is not.
int audit_process_record(const audit_record* rec) {
  if (!rec) return AUDIT_RC_NOT_SELECTED;
  // One configuration for the whole record, whatever changes meanwhile.
  const ConfigPtr held = current();
  const audit_config_info& cfg = held->info;
  if (!on(cfg.audit)) return AUDIT_RC_NOT_SELECTED;
  // With failedOpOnly on, result codes 0 and 14 both count as not failed and are left out.
  if (on(cfg.failedOpOnly) && (rec->resultCode == 0 || rec->resultCode == 14)) return AUDIT_RC_NOT_SELECTED;
  char* body = nullptr;
  // Starts above 0 because an unbind has no body to set it; the later steps would otherwise be
  // skipped.
  int rc = 1;
  switch (rec->operation) {
    case AUDIT_OP_BIND:
      // An operation that is not selected returns 0. The selection is made before anything is
      // allocated, so these early returns have nothing to free.
      if (!on(cfg.bind)) return 0;
      rc = audit_set_bind_string(&body, static_cast<const audit_bind_data*>(rec->opData));
      break;
    case AUDIT_OP_UNBIND:
      if (!on(cfg.unbind)) return 0;
      break;
    case AUDIT_OP_SEARCH:
      if (!on(cfg.search)) return 0;
      rc = audit_set_search_string(&body, static_cast<const audit_search_data*>(rec->opData));
      break;
    case AUDIT_OP_ADD:
      if (!on(cfg.add)) return 0;
      rc = audit_set_add_string(&body, static_cast<const audit_add_data*>(rec->opData));
      break;
    case AUDIT_OP_MODIFY:
      if (!on(cfg.modify)) return 0;
      rc = audit_set_modify_string(&body, static_cast<const audit_modify_data*>(rec->opData));
      break;
    case AUDIT_OP_DELETE:
      if (!on(cfg.deleteOp)) return 0;
      rc = audit_set_delete_string(&body, static_cast<const audit_delete_data*>(rec->opData));
      break;
    case AUDIT_OP_MODIFYDN:
      if (!on(cfg.modifyDN)) return 0;
      rc = audit_set_modifyDN_string(&body, static_cast<const audit_modifyDN_data*>(rec->opData));
      break;
    case AUDIT_OP_EXTENDED:
      if (rec->extOpKind == AUDIT_EXTOP_EN_REGISTER && on(cfg.extOpEvent))
        rc = audit_set_extOP_EN_reg_string(&body, static_cast<const audit_extOP_EN_reg_data*>(rec->opData));
      else if (rec->extOpKind == AUDIT_EXTOP_EN_UNREGISTER && on(cfg.extOpEvent))
        rc = audit_set_extOP_EN_unreg_string(&body, static_cast<const audit_extOP_EN_unreg_data*>(rec->opData));
      else if (rec->extOpKind == AUDIT_EXTOP_OTHER && on(cfg.extOp))
        rc = audit_set_extOP_string(&body, static_cast<const audit_extOP_data*>(rec->opData));
      else
        return 0;
      break;
    case AUDIT_OP_COMPARE:
      if (!on(cfg.compare)) return 0;
      rc = audit_set_compare_string(&body, static_cast<const audit_compare_data*>(rec->opData));
      break;
    default:
      AUDIT_DEBUG("Invalid audit operation data received (operation = %d)!\n", rec->operation);
      return AUDIT_RC_BAD_OPERATION;
  }
  char* header = nullptr;
  char** controls = nullptr;
  char* unique = nullptr;
  bool memory = false;
  if (rc > 0) rc = audit_create_header_string(&header, rec);
  if (rc > 0 && rec->controls) {
    int crc = audit_create_control_string(&controls, rec->controls, rec->requesterIsAdmin);
    // Running out of memory abandons the record. Any other failure, such as a control value that
    // cannot be decoded, costs just the control texts.
    if (crc == AUDIT_RC_NO_MEMORY) {
      rc = crc;
      memory = true;
    } else if (crc != 0) {
      controls = nullptr;
    }
  }
  if (rc > 0) {
    int urc = audit_create_unique_id_string(&unique, rec);
    if (urc != 0) {
      rc = urc;
      memory = urc == AUDIT_RC_NO_MEMORY;
    }
  }
  // The file comes from the configuration taken at the start, even if another has been installed
  // since.
  if (rc > 0) rc = log_entry(held, header, controls, body, unique);
  if (rc <= 0) {
    AUDIT_DEBUG("audit_process_record: length of data processed is %d.\n", rc);
    if (memory) AUDIT_DEBUG("audit_process_record: failed to allocate memory\n");
  }
  // Reached by success and failure alike once the selection has passed. Parts that were not built
  // are still null, which free and free_list accept.
  free(header);
  free(body);
  free_list(controls);
  free(unique);
  return rc;
}

int audit_set_bind_string(char** out, const audit_bind_data* d) {
  if (!out || !d) return AUDIT_RC_NO_MEMORY;
  std::string s = line("name", client_text(d->name));
  std::string choice = name_of(au_auth_choice_list, d->authChoice);
  if (!d->mechanism) {
    s += line("authenticationChoice", choice);
    // The status is inserted before the final newline and brings a newline in front, so it forms a
    // line of its own: "authenticationChoice: simple", then "Admin Acct Status: Locked". Status 0
    // adds nothing.
    if (d->adminAcctStatus != 0)
      s.insert(s.size() - 1, std::string("\nAdmin Acct Status: ") + name_of(au_acct_lock_list, d->adminAcctStatus));
  } else {
    s += line("authenticationChoice", choice);
    s += line("authenticationMechanism", client_text(d->mechanism));
    if (d->userName) {
      s += line("username", client_text(d->userName));
      // The mapped name is written just when an authzId is present, and both depend on a user
      // name. A null mappedName then gives an empty value.
      if (d->authzId) {
        s += line("mappedname", client_text(d->mappedName));
        s += line("authzId", client_text(d->authzId));
      }
    }
  }
  return give(out, s);
}

int audit_set_search_string(char** out, const audit_search_data* d) {
  if (!out || !d) return AUDIT_RC_NO_MEMORY;
  std::string s = line("base", client_text(d->base)) + line("scope", name_of(au_search_scope_list, d->scope)) +
                  line("derefAliases", name_of(au_deref_alias_list, d->derefAliases)) +
                  line("typesOnly", bool_text(d->typesOnly)) + line("filter", client_text(d->filter));
  if (d->attributes) s += line("attributes", client_text(d->attributes));
  // Paging lines appear from page 1 on. The ID and the page number are joined by a dot, so page 2
  // of result set 7 reads "pageID: 7.2".
  if (d->pageNumber > 0) {
    s += "pageID: " + num(d->pagedResultsId) + "." + num(d->pageNumber) + "\n";
    s += line("isLastPage", d->isLastPage ? "true" : "false");
  }
  return give(out, s);
}

int audit_set_compare_string(char** out, const audit_compare_data* d) {
  if (!out || !d) return AUDIT_RC_NO_MEMORY;
  return give(out, line("entry", client_text(d->entry)) + line("attribute", client_text(d->attribute)));
}

int audit_set_add_string(char** out, const audit_add_data* d) {
  if (!out || !d) return AUDIT_RC_NO_MEMORY;
  return give(out, line("entry", client_text(d->entry)) + line("attributes", client_text(d->attributes)));
}

int audit_set_delete_string(char** out, const audit_delete_data* d) {
  if (!out || !d) return AUDIT_RC_NO_MEMORY;
  return give(out, line("entry", client_text(d->entry)));
}

int audit_set_modify_string(char** out, const audit_modify_data* d) {
  if (!out || !d) return AUDIT_RC_NO_MEMORY;
  std::string s = line("object", client_text(d->object));
  // The kind of change serves as the label, giving lines such as "replace: mail". Just the
  // attribute is recorded; the array must end in a null pointer.
  for (audit_mod** m = d->mods; m && *m; ++m)
    s += line(name_of(au_mod_op_list, (*m)->modOp), client_text((*m)->attribute));
  return give(out, s);
}

int audit_set_modifyDN_string(char** out, const audit_modifyDN_data* d) {
  if (!out || !d) return AUDIT_RC_NO_MEMORY;
  std::string s = line("entry", client_text(d->entry)) + line("newrdn", client_text(d->newRdn)) +
                  line("deleteoldrdn", bool_text(d->deleteOldRdn));
  if (d->newSuperior) s += line("newSuperior", client_text(d->newSuperior));
  return give(out, s);
}

int audit_set_extOP_EN_reg_string(char** out, const audit_extOP_EN_reg_data* d) {
  if (!out || !d) return AUDIT_RC_NO_MEMORY;
  return give(out, line("eventID", name_of(au_extOP_EN_ID_list, d->eventId)) +
                       line("base", client_text(d->base)) +
                       line("scope", name_of(au_search_scope_list, d->scope)) + line("type", client_text(d->type)));
}

int audit_set_extOP_EN_unreg_string(char** out, const audit_extOP_EN_unreg_data* d) {
  if (!out || !d) return AUDIT_RC_NO_MEMORY;
  return give(out, line("ID", client_text(d->id)));
}

int audit_set_extOP_string(char** out, const audit_extOP_data* d) {
  if (!out || !d) return AUDIT_RC_NO_MEMORY;
  std::string s = line("OID", client_text(d->oid));
  // The detail and the attributes are written without a label, so they must carry any label
  // themselves. The attributes also need attributesOnGroupEvalOp to be on.
  if (d->detail) s += client_text(d->detail) + "\n";
  if (d->attributes && on(current()->info.attributesOnGroupEvalOp)) s += client_text(d->attributes) + "\n";
  return give(out, s);
}

// Returns 0 and a null-terminated list for free_list. Null or empty controls give a list holding
// just its terminator, so *out is then not null.
int audit_create_control_string(char*** out, LDAPControl** controls, int requesterIsAdmin) {
  if (!out) return AUDIT_RC_NO_MEMORY;
  *out = nullptr;
  size_t n = 0;
  while (controls && controls[n]) ++n;
  // The zero-filled array keeps the list terminated at each stage: if the second of three texts
  // fails, free_list frees the first and stops at the empty slot.
  char** list = static_cast<char**>(calloc(n + 1, sizeof(char*)));
  if (!list) return AUDIT_RC_NO_MEMORY;
  for (size_t i = 0; i < n; ++i) {
    list[i] = control_text(controls[i], requesterIsAdmin);
    if (!list[i]) {
      AUDIT_ERROR("createV2ControlStrings: failed to create control string.\n");
      free_list(list);
      // One failed text discards them all and leaves *out null.
      return 90;
    }
  }
  *out = list;
  return 0;
}

}  // extern "C"
