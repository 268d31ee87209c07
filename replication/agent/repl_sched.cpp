// repl_sched.cpp - an agreement's weekly schedule: the weekly entry names
// seven daily entries whose start times (batch or immediate) become events
// at seconds of the week; the agent asks which kind of period is in force
// and how long until the next start.
//
// Week times are local: seconds since Sunday 00:00:00 in the server's time
// zone. A daily entry may give its times in UTC; they are moved by the
// zone's offset at the time the schedule is read.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <new>

#include "platform/host/include/srv_misc.h"
#include "platform/host/include/srvutil.h"
#include "replication/include/replica.h"
#include "support/include/debuglog.h"

using repl::debug;

namespace {

// Indexed by day with Sunday at 0, the numbering of tm_wday, so the order is fixed: read_weekly
// uses the index as the slot in dailyDn_, and it becomes the day that parse_time multiplies by
// 86400.
const char* const kDays[7] = {"orv-schedulesunday",   "orv-schedulemonday", "orv-scheduletuesday",
                              "orv-schedulewednesday", "orv-schedulethursday", "orv-schedulefriday",
                              "orv-schedulesaturday"};
const char* orNull(const char* s) { return s ? s : "NULL"; }

// The result of a base search of a schedule entry: 0 with its entry, or
// 32 (with the message of the case) or 1. weekly: the weekly entry's
// messages, else a daily entry's.
int readEntry(const char* dn, const char* filter, bool weekly, slapi_pblock** res, entry** out) {
  *out = nullptr;
  *res = slapi_search_internal(dn, 0, filter, repl::manageDsaItControls, nullptr, 0);
  if (!*res) return 1;
  // Starts as a failure, so a result code that is never filled in does not pass for success.
  int rc = 1;
  slapi_pblock_get(*res, SLAPI_PLUGIN_INTOP_RESULT, &rc);
  if (rc == 32) {
    weekly ? slapi_printmessage(5, 2, 14, dn) : slapi_printmessage(5, 2, 57, dn);
    return 32;
  }
  // Other codes go back unchanged; the constructor of ReplSchedule goes on only after 0 or 32 and
  // gives up the schedule on the rest.
  if (rc != 0) return rc;
  int n = 0;
  slapi_pblock_get(*res, SLAPI_NENTRIES, &n);
  if (n == 0) {
    weekly ? slapi_printmessage(5, 2, 55, dn) : slapi_printmessage(5, 2, 58, dn);
    return 32;
  }
  entry** es = nullptr;
  slapi_pblock_get(*res, SLAPI_PLUGIN_INTOP_SEARCH_ENTRIES, &es);
  if (!es || !es[0]) {
    weekly ? slapi_printmessage(5, 2, 56, dn) : slapi_printmessage(5, 2, 59, dn);
    return 32;
  }
  *out = es[0];
  // The entry comes out of *res, so a caller must copy what it needs before it frees the result.
  // Freeing *res is the caller's task on the failing returns too.
  return 0;
}

char* copyOrThrow(const char* s, const char* what) {
  char* c = strdup(s);
  if (!c) throw ReplOutOfMemoryException(__FILE__, __LINE__, what);
  return c;
}

void display_event(const ReplEvent* e) {
  debug("display_event: D%d %s %05ld [%s] %s(%d)\n", e->day, orNull(e->value), e->time, orNull(e->dn),
        orNull(e->type), e->batch);
}

}  // namespace

// Both seconds_this_week and difference_gmt read the time through this pointer, so replacing it
// moves the two together.
time_t (*ReplSchedule::clock)(time_t*) = ::time;

long repl::seconds_this_week() {
  time_t now = ReplSchedule::clock(nullptr);
  struct tm t;
  localtime_r(&now, &t);
  // Tuesday 01:02:03 gives 2 * 86400 + 3600 + 120 + 3 = 176523.
  return t.tm_wday * 86400L + t.tm_hour * 3600L + t.tm_min * 60L + t.tm_sec;
}

// Seconds to add to a UTC time to get local time. The UTC fields of the present moment are read
// back by mktime as if they were local standard time, and the gap to now is the offset. Five hours
// west of UTC this gives -18000; while daylight time is in force the added hour makes it -14400.
long repl::difference_gmt() {
  time_t now = ReplSchedule::clock(nullptr);
  struct tm local, utc;
  localtime_r(&now, &local);
  gmtime_r(&now, &utc);
  utc.tm_isdst = 0;
  long diff = static_cast<long>(now - mktime(&utc));
  if (local.tm_isdst > 0) diff += 3600;
  return diff;
}

void ReplScheduleException::printMessage() { debug("Error - ReplScheduleException: %s\n", message_ ? message_ : "N/A"); }
void ReplScheduleEntryException::printMessage() {
  debug("Error - ReplScheduleEntryException: Unable to retrieve entry DN=[%s]\n", orNull(dn_));
  slapi_printmessage(5, 8, 20, orNull(dn_));
}
void ReplScheduleFormatException::printMessage() {
  debug("Error - ReplScheduleFormatException: Format incorrect for entry dn:%s %s:%s\n", orNull(dn_),
        orNull(attribute_), orNull(value_));
  slapi_printmessage(5, 8, 21, orNull(dn_), orNull(attribute_), orNull(value_));
}

// Takes its own copies of the three strings. A missing argument or a failed copy throws, but a
// badly formed time does not: such an event exists with time -1 and null strings, and the creator
// has to test for it.
ReplEvent::ReplEvent(const char* d, const char* t, const char* v, int dayOfWeek) : day(dayOfWeek) {
  if (!d) throw ReplScheduleException(__FILE__, __LINE__, "replication daily schedule entry DN missing");
  if (!t) throw ReplScheduleException(__FILE__, __LINE__, "replication daily schedule entry type missing");
  if (!v) throw ReplScheduleException(__FILE__, __LINE__, "replication daily schedule entry value missing");
  try {
    dn = copyOrThrow(d, "replication daily schedule entry DN");
    type = copyOrThrow(t, "replication schedule entry attribute type");
    value = copyOrThrow(v, "replication schedule entry attribute value");
  } catch (...) {
    // The destructor does not run when a constructor throws, so the copies are freed here. value
    // is copied last and cannot be held at this point.
    free(dn);
    free(type);
    throw;
  }
  // Any type other than the batch one counts as immediate. timeUntil compares this number with the
  // event kind directly, so 1 and 0 have to agree with that enumeration.
  batch = strcasecmp(type, "orv-replicationbatchstart") == 0 ? 1 : 0;
  try {
    parse_time();
  } catch (ReplScheduleFormatException& x) {
    x.printMessage();
    free(dn);
    free(type);
    free(value);
    dn = type = value = nullptr;
    time = -1;
  }
}

// Each event frees its strings, hence deep copies; strings that are null after a failed parse stay
// null.
ReplEvent::ReplEvent(const ReplEvent& o) : day(o.day), time(o.time), batch(o.batch) {
  try {
    if (o.dn) dn = copyOrThrow(o.dn, "replication daily schedule entry DN");
    if (o.type) type = copyOrThrow(o.type, "replication schedule entry attribute type");
    if (o.value) value = copyOrThrow(o.value, "replication schedule entry attribute value");
  } catch (...) {
    free(dn);
    free(type);
    throw;
  }
}

ReplEvent::~ReplEvent() {
  free(dn);
  free(type);
  free(value);
  day = 0;
  batch = 0;
  time = -1;
}

// Sets time from the day and the six digits hhmmss after a T; what follows the digits is ignored.
// It throws on anything else, leaving time untouched.
void ReplEvent::parse_time() {
  const size_t len = value ? strlen(value) : 0;
  // Seven is the T and its six digits, so "T0830" is refused here.
  if (len < 7) throw ReplScheduleFormatException(__FILE__, __LINE__, dn, type, value);
  // The last T among the positions that leave six characters after it.
  long at = -1;
  for (size_t i = 0; i + 7 <= len; ++i)
    if (value[i] == 't' || value[i] == 'T') at = static_cast<long>(i);
  if (at < 0) throw ReplScheduleFormatException(__FILE__, __LINE__, dn, type, value);
  const char* d = value + at + 1;
  for (int i = 0; i < 6; ++i)
    if (d[i] < '0' || d[i] > '9') throw ReplScheduleFormatException(__FILE__, __LINE__, dn, type, value);
  const int hh = (d[0] - '0') * 10 + (d[1] - '0');
  const int mm = (d[2] - '0') * 10 + (d[3] - '0');
  const int ss = (d[4] - '0') * 10 + (d[5] - '0');
  if (hh > 23 || mm > 59 || ss > 59) throw ReplScheduleFormatException(__FILE__, __LINE__, dn, type, value);
  // "T083000" on Monday, day 1, gives 86400 + 28800 + 1800 = 117000.
  time = day * 86400L + hh * 3600L + mm * 60L + ss;
}

// Moves a UTC time to local time, wrapping round the week's end. Sunday 02:00 is 7200; with an
// offset of -18000 it becomes -10800 and then 594000, Saturday 21:00. day keeps the number of the
// entry that named the event, so it can differ from the day that time falls on.
void ReplEvent::convertTime() {
  time += repl::difference_gmt();
  if (time > REPL_WEEK_SECONDS)
    time -= REPL_WEEK_SECONDS;
  else if (time < 0)
    time += REPL_WEEK_SECONDS;
}

ReplSchedule::ReplSchedule(const char* weeklyDn) {
  if (!weeklyDn) throw ReplScheduleException(__FILE__, __LINE__, "Weekly schedule DN is NULL");
  weeklyDn_ = strdup(weeklyDn);
  if (!weeklyDn_) throw ReplOutOfMemoryException(__FILE__, __LINE__, "replication weekly schedule entry DN");
  try {
    int rc = read_weekly();
    // 32 means a day without a usable entry and does not stop the loop; any other failure ends it
    // and makes the constructor throw.
    for (int day = 0; day < 7 && (rc == 0 || rc == 32); ++day) rc = read_daily(day);
    if (rc != 0 && rc != 32) throw ReplScheduleException(__FILE__, __LINE__, "unable to read schedule");
  } catch (...) {
    // The destructor will not run after this throw, so the strings and events gathered so far go
    // here.
    release();
    throw;
  }
  // Sorted only after all days are read, since a UTC conversion can carry an event into another
  // day. The searches below rely on this order; events with equal times stay in the order read.
  std::stable_sort(events_.begin(), events_.end(),
                   [](const ReplEvent* a, const ReplEvent* b) { return a->time < b->time; });
}

ReplSchedule::~ReplSchedule() { release(); }

void ReplSchedule::release() {
  free(weeklyDn_);
  weeklyDn_ = nullptr;
  for (char*& d : dailyDn_) {
    free(d);
    d = nullptr;
  }
  for (ReplEvent* e : events_) delete e;
  events_.clear();
}

int ReplSchedule::read_weekly() {
  if (!weeklyDn_) return 32;
  slapi_pblock* res = nullptr;
  entry* e = nullptr;
  int rc = readEntry(weeklyDn_, "OBJECTCLASS=ORV-REPLICATIONWEEKLYSCHEDULE", true, &res, &e);
  for (attr* a = e ? e->e_attrs : nullptr; rc == 0 && a; a = a->a_next) {
    for (int day = 0; day < 7; ++day) {
      if (!a->a_type || strcasecmp(a->a_type, kDays[day]) != 0) continue;
      const char* v = repl::firstValue(a);
      if (!v) continue;
      // When a day's attribute turns up again, the later DN replaces the earlier one.
      if (dailyDn_[day]) {
        debug("Error - read_weekly: %s attribute not defined as single-valued\n", kDays[day]);
        free(dailyDn_[day]);
      }
      if (!(dailyDn_[day] = strdup(v))) rc = 90;
    }
  }
  repl::freeResult(res);
  return rc;
}

int ReplSchedule::read_daily(int day) {
  // A day the weekly entry does not name is reported like a missing entry, so the constructor goes
  // on to the next day.
  if (day < 0 || day > 6 || !dailyDn_[day]) return 32;
  slapi_pblock* res = nullptr;
  entry* e = nullptr;
  int rc = readEntry(dailyDn_[day], "OBJECTCLASS=ORV-REPLICATIONDAILYSCHEDULE", false, &res, &e);
  std::vector<ReplEvent*> today;
  bool utc = false;
  try {
    for (attr* a = e ? e->e_attrs : nullptr; rc == 0 && a; a = a->a_next) {
      if (!a->a_type) continue;
      if (strcasecmp(a->a_type, "orv-replicationbatchstart") == 0 ||
          strcasecmp(a->a_type, "orv-replicationimmediatestart") == 0) {
        for (berval** v = a->a_vals; v && *v; ++v) {
          auto* ev = new (std::nothrow) ReplEvent(dailyDn_[day], a->a_type, (*v)->bv_val, day);
          if (!ev) throw ReplOutOfMemoryException(__FILE__, __LINE__, "replication schedule event");
          // A value that did not parse is dropped alone; the day's other values still count.
          if (ev->time >= 0)
            today.push_back(ev);
          else
            delete ev;
        }
      } else if (strcasecmp(a->a_type, "orv-replicationtimesutc") == 0) {
        const char* v = repl::firstValue(a);
        utc = v && strcasecmp(v, "TRUE") == 0;
      }
    }
  } catch (ReplOutOfMemoryException& x) {
    x.printMessage();
    rc = 90;
  } catch (...) {
    for (ReplEvent* ev : today) delete ev;
    repl::freeResult(res);
    throw;
  }
  // Done after the loop because the UTC attribute may come after the start times in the entry.
  if (rc == 0 && utc)
    for (ReplEvent* ev : today) ev->convertTime();
  // Also reached with rc 90: the events pass to events_, and release frees them when the
  // constructor throws.
  events_.insert(events_.end(), today.begin(), today.end());
  repl::freeResult(res);
  return rc;
}

// Seconds until the next event of this kind, or 0 if there is none. An event starting this very
// second is not next: it counts again in a week.
long ReplSchedule::timeUntil(Replication_Event_Type kind) {
  const long now = repl::seconds_this_week();
  const ReplEvent* first = nullptr;
  for (const ReplEvent* e : events_) {
    if (e->batch != static_cast<int>(kind)) continue;
    if (e->time > now) return e->time - now;
    if (!first) first = e;
  }
  // Nothing later this week, so the earliest event of the kind is taken from next week: at 500000,
  // an event at 90000 is 90000 - 500000 + 604800 = 194800 seconds away.
  return first ? first->time - now + REPL_WEEK_SECONDS : 0;
}

long ReplSchedule::timeUntilAny() {
  const long now = repl::seconds_this_week();
  for (const ReplEvent* e : events_)
    if (e->time > now) return e->time - now;
  return events_.empty() ? 0 : events_.front()->time - now + REPL_WEEK_SECONDS;
}

// The period in force is set by the latest event at or before now. The answer is kept for the
// current second, so repeated calls within it skip the search.
Replication_Event_Type ReplSchedule::inEffectNow() {
  const long now = repl::seconds_this_week();
  if (now == cachedNow_) return cachedType_;
  if (read_ldap_debug()) displaySchedule();
  // With no events the cached type is returned as it stands and cachedNow_ is not moved.
  if (events_.empty()) return cachedType_;
  const ReplEvent* inForce = nullptr;
  for (const ReplEvent* e : events_) {
    if (e->time == now) {
      inForce = e;
      break;
    }
    if (e->time > now) break;
    inForce = e;
  }
  // Before the week's first event, the last one of the previous week still holds: with events on
  // Monday and Friday, Sunday belongs to Friday's.
  if (!inForce) inForce = events_.back();  // the week wraps
  cachedNow_ = now;
  cachedTime_ = inForce->time;
  cachedType_ = inForce->batch ? REPL_EVENT_BATCH : REPL_EVENT_IMMEDIATE;
  return cachedType_;
}

void ReplSchedule::displaySchedule() {
  debug("displaySchedule: Schedule generated from DN=[%s] from 0 to %d seconds\n", orNull(weeklyDn_),
        REPL_WEEK_SECONDS);
  debug("displaySchedule: Schedule contains %d events\n", static_cast<int>(events_.size()));
  for (const ReplEvent* e : events_) display_event(e);
}
