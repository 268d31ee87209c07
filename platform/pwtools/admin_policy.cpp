// The administrator password policy: its settings, read from the policy
// entry of the configuration file whenever the file changed, the quality
// rules over a new password, and the failed-logon state per identity.
//
// One mutex guards the settings and the state map; a state record, once
// made, lives as long as the process (callers keep pointers to it).
#include "platform/pwtools/include/pwtools.h"

#include <strings.h>
#include <unistd.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/include/cfg_api.h"
#include "platform/host/include/srv_globals.h"
#include "platform/host/include/srvutil.h"

// Judges new administrator passwords and decides when failed logons lock an identity. Calls that
// depend on the policy take g_mutex and get their settings from current(), which prefers an
// installed policy and otherwise rereads the file when its stamp differs. Logon results then act
// on a record in g_states, found by normalised DN: countFailure adds to it and lockedNow tells
// whether its lock still holds, both on the time from now(). The quality rules split the text into
// characters first and work on that list without the mutex.
struct pwdAdminState {
  std::vector<time_t> failures;
  time_t lockedAt = 0;
};

namespace {

const char kPolicyDn[] = "cn=PwdPolicy Admin, cn=Configuration";

// Zero switches a limit off: no minimum, no limit on repeats, no lock by count. For the two times
// it means without end: a lock that does not expire and failures that do not age.
struct Settings {
  bool on = false;
  bool lockout = false;
  long minLength = 0, minAlpha = 0, minOther = 0, maxRepeat = 0, minDiff = 0;
  long maxFailure = 0, lockoutDuration = 0, failureInterval = 0;
};

// Tells one version of the file from another. A default stamp, with its empty path, stands for a
// file that is not named or cannot be examined.
struct FileStamp {
  std::string path;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = -1;
  long sec = 0, nsec = 0;
  bool operator==(const FileStamp&) const = default;
};

std::mutex g_mutex;
Settings g_settings;
FileStamp g_stamp;
bool g_loaded = false;
std::map<std::string, std::unique_ptr<pwdAdminState>> g_states;
// A policy a program installed takes the place of the file's.
bool g_installed = false;
Settings g_installedSettings;
bool g_globals = false;
std::vector<std::string> g_serverAddresses;
time_t (*g_clock)(void) = nullptr;

time_t now() { return g_clock ? g_clock() : time(nullptr); }

bool isTrue(const char* v) { return v && strcasecmp(v, "true") == 0; }

// Accepts a decimal number only when it fills the whole string: "12" gives 12, while "12a", "-3",
// an empty string and an overflowing value give 0, the same as an absent setting. errno is cleared
// first because strtol sets it on overflow but does not reset it on success.
long number(const char* v) {
  if (!v) return 0;
  errno = 0;
  char* end = nullptr;
  long n = strtol(v, &end, 10);
  if (errno != 0 || end == v || *end != '\0' || n < 0) return 0;
  return n;
}

// The settings of the policy entry of the file (off when there is none).
Settings readSettings(const char* path) {
  // Each failure on the way leaves these defaults in place, so an unreadable file yields a policy
  // that is off.
  Settings s;
  CFG* h = cfg_init();
  if (!h) return s;
  cfg_set_option(h, CFG_OPT_CONFIG_FILE, path);
  if (g_cfgKeyData) cfg_set_option(h, CFG_OPT_KEY_DATA, g_cfgKeyData);
  CFGMessage* res = nullptr;
  char filter[] = "objectclass=*";
  if (cfg_bind_s(h, nullptr, nullptr, 128) == 0 &&
      cfg_search_s(h, kPolicyDn, CFG_SCOPE_BASE, filter, nullptr, 0, &res) == 0) {
    CFGMessage* e = cfg_first_entry(h, res);
    // Hands the first value of an attribute to use. When the entry or the attribute is absent, use
    // is not called and the field keeps its default.
    auto first = [&](const char* name, auto use) {
      char** v = e ? cfg_get_values(h, e, name) : nullptr;
      if (v && v[0]) use(v[0]);
      cfg_value_free(v);
    };
    first("orv-slapdConfigPwdPolicyOn", [&](const char* v) { s.on = isTrue(v); });
    first("pwdLockout", [&](const char* v) { s.lockout = isTrue(v); });
    // A new numeric setting needs a row here as well as a field in Settings; the loop below treats
    // all rows alike.
    struct {
      const char* name;
      long* field;
    } numbers[] = {{"pwdMinLength", &s.minLength},
                   {"passwordMinAlphaChars", &s.minAlpha},
                   {"passwordMinOtherChars", &s.minOther},
                   {"passwordMaxRepeatedChars", &s.maxRepeat},
                   {"passwordMinDiffChars", &s.minDiff},
                   {"pwdMaxFailure", &s.maxFailure},
                   {"pwdLockoutDuration", &s.lockoutDuration},
                   {"pwdFailureCountInterval", &s.failureInterval}};
    for (auto& n : numbers) first(n.name, [&](const char* v) { *n.field = number(v); });
  }
  cfg_msgfree(res);
  cfg_unbind(h);
  return s;
}

// The settings as the file holds them now. Called with g_mutex held.
const Settings& current() {
  // An installed policy hides the file until updateGlobalAdminPolicy is called with null. The
  // result refers to a global, so a caller must hold the mutex while using it or take a copy.
  if (g_installed) return g_installedSettings;
  FileStamp now;
  struct stat st;
  if (g_configFile && stat(g_configFile, &st) == 0) {
    now = {g_configFile, st.st_dev, st.st_ino, st.st_size, static_cast<long>(st.st_mtim.tv_sec),
           static_cast<long>(st.st_mtim.tv_nsec)};
  }
  if (!g_loaded || !(now == g_stamp)) {
    // If the file has gone, the defaults replace what was loaded earlier, which turns the policy
    // off.
    g_settings = now.path.empty() ? Settings{} : readSettings(now.path.c_str());
    // The stamp was taken before the file was read, so a change made during the read shows up as a
    // difference at the next call and causes another read.
    g_stamp = now;
    g_loaded = true;
  }
  return g_settings;
}

// The characters of UTF-8 text (one per lead byte), with whether each is
// a letter (ASCII letters and every non-ASCII character count as letters).
std::vector<std::string> characters(const char* text) {
  std::vector<std::string> out;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p;) {
    // The lead byte is taken without a test, so each round moves on even over malformed text.
    // Bytes of the form 10xxxxxx then join it: for C3 A4 62, n stops at 2 and the 62 starts the
    // next character. The closing NUL does not match the form, so the scan cannot run past it.
    size_t n = 1;
    while (p[n] && (p[n] & 0xC0) == 0x80) ++n;
    out.emplace_back(reinterpret_cast<const char*>(p), n);
    p += n;
  }
  return out;
}

// Needs a non-empty string, which characters() guarantees. The cast matters because isalpha is
// undefined for negative values and plain char may be signed.
bool isLetter(const std::string& c) {
  unsigned char b = static_cast<unsigned char>(c[0]);
  return b >= 0x80 || isalpha(b);
}

// The characters of the first len bytes of text.
std::vector<std::string> charactersOf(const char* text, int len) {
  // A negative len takes the text up to its NUL. A len that cuts a multi-byte character leaves its
  // first bytes, which still count as one character.
  return characters(std::string(text, len < 0 ? strlen(text) : static_cast<size_t>(len)).c_str());
}

long countLetters(const std::vector<std::string>& chars) {
  long n = 0;
  for (const std::string& c : chars) n += isLetter(c) ? 1 : 0;
  return n;
}

// For "aab" the run goes 1, 2, 1 and the result is 2; an empty list gives 0.
long longestRun(const std::vector<std::string>& chars) {
  long run = 0, longest = 0;
  for (size_t i = 0; i < chars.size(); ++i) {
    run = i > 0 && chars[i] == chars[i - 1] ? run + 1 : 1;
    if (run > longest) longest = run;
  }
  return longest;
}

// Characters of the new password that the old one does not have.
long countNew(const std::vector<std::string>& chars, const std::vector<std::string>& old) {
  // Counts occurrences, not distinct characters, and ignores position: "zz" against "abc" gives 2,
  // "cba" against "abc" gives 0.
  long diff = 0;
  for (const std::string& c : chars) {
    bool seen = false;
    for (const std::string& o : old) seen = seen || o == c;
    if (!seen) ++diff;
  }
  return diff;
}

// The end is exclusive: a lock set at 1000 with a duration of 300 holds at 1299 and is over at
// 1300. A lockedAt of 0 means no lock.
bool lockedNow(const pwdAdminState& st, const Settings& s, time_t t) {
  return st.lockedAt != 0 && (s.lockoutDuration == 0 || t < st.lockedAt + s.lockoutDuration);
}

// Counts a failure of the state; locks it when the policy says so. Called
// with g_mutex held.
void countFailure(pwdAdminState& st, const Settings& s) {
  const time_t t = now();
  auto& f = st.failures;
  // Old failures go before the new one is added, so only those inside the window count. With an
  // interval of 60, a failure at 1000 is dropped from 1060 on.
  if (s.failureInterval > 0) std::erase_if(f, [&](time_t x) { return x + s.failureInterval <= t; });
  f.push_back(t);
  // A lock still in force keeps its start time, so failures during it do not prolong it.
  if (s.on && s.lockout && s.maxFailure > 0 && static_cast<long>(f.size()) >= s.maxFailure && !lockedNow(st, s, t))
    st.lockedAt = t;
}

// Spellings of one DN that normalise alike share a record. If the normaliser returns null, the
// text as given becomes the key. The identity must not be null.
std::string key(const char* identity) {
  char* n = slapi_dn_normalize_v3(identity);
  std::string k = n ? n : identity;
  free(n);
  return k;
}

}  // namespace

extern "C" int pwdIsAdminPolicyOn(void) {
  std::lock_guard<std::mutex> hold(g_mutex);
  return current().on ? 1 : 0;
}

extern "C" int pwdIsAdminPasswordLockoutOn(void) {
  std::lock_guard<std::mutex> hold(g_mutex);
  const Settings& s = current();
  return s.on && s.lockout ? 1 : 0;
}

extern "C" int verify_admin_password(char* newPassword, char* oldPassword, Operation*) {
  if (!newPassword) return 89;
  // Copied under the mutex so that the checks below can run after it is released.
  Settings s;
  {
    std::lock_guard<std::mutex> hold(g_mutex);
    s = current();
  }
  const std::vector<std::string> chars = characters(newPassword);
  // Whatever is not a letter counts as other: "ab12cd34" has 4 letters and 4 others.
  const long alpha = countLetters(chars), other = static_cast<long>(chars.size()) - alpha;
  if (static_cast<long>(chars.size()) < s.minLength) return 19;
  if (alpha < s.minAlpha || other < s.minOther) return 19;
  if (s.maxRepeat > 0 && longestRun(chars) > s.maxRepeat) return 19;
  // A stored password in an encoded form ("{scheme}...") says nothing
  // about the characters of the clear one.
  if (s.minDiff > 0 && oldPassword && oldPassword[0] != '{' && countNew(chars, characters(oldPassword)) < s.minDiff)
    return 19;
  return 0;
}

extern "C" pwdAdminState* findAdminPWDPAttrib(const char* identity) {
  if (!identity) return nullptr;
  const std::string k = key(identity);
  std::lock_guard<std::mutex> hold(g_mutex);
  auto it = g_states.find(k);
  return it == g_states.end() ? nullptr : it->second.get();
}

// The two kinds are independent. Clearing the failures leaves a lock in force, and clearing the
// lock leaves the failures, so if enough of them are still in the window the next one locks again
// at once.
extern "C" int pwdAdminRemoveTimes(int which, pwdAdminState* state) {
  if (!state || (which != 1 && which != 2)) return 89;
  std::lock_guard<std::mutex> hold(g_mutex);
  if (which == 1) {
    if (state->failures.empty()) return PWD_ADMIN_NOTHING;
    state->failures.clear();
    return 0;
  }
  if (state->lockedAt == 0) return PWD_ADMIN_NOTHING;
  state->lockedAt = 0;
  return 0;
}

extern "C" int pwdIsAdminAccountLocked(int* locked, pwdAdminState* state) {
  if (!locked || !state) return 89;
  std::lock_guard<std::mutex> hold(g_mutex);
  const Settings& s = current();
  *locked = lockedNow(*state, s, now()) ? 1 : 0;
  return 0;
}

extern "C" int pwdAdminRecordFailure(const char* identity) {
  if (!identity) return 89;
  const std::string k = key(identity);
  try {
    std::lock_guard<std::mutex> hold(g_mutex);
    const Settings& s = current();
    // The first failure creates the record, so an identity need not be registered beforehand,
    // unlike in pwdAdminBindProcessing.
    auto& slot = g_states[k];
    if (!slot) slot = std::make_unique<pwdAdminState>();
    countFailure(*slot, s);
  } catch (const std::bad_alloc&) {
    return 90;
  }
  return 0;
}

extern "C" int allocateAdminPwdPolicyGlobals(void) {
  std::lock_guard<std::mutex> hold(g_mutex);
  g_globals = true;
  g_serverAddresses.clear();
  return 0;
}

extern "C" int addServerIPToPwdPolicyGlobal(void) {
  std::lock_guard<std::mutex> hold(g_mutex);
  // allocateAdminPwdPolicyGlobals must have run first; it also empties the list, so calling it
  // again discards the addresses recorded so far.
  if (!g_globals) return 89;
  try {
    char host[256] = "";
    // The buffer starts zeroed and its last byte is withheld, so a truncated name is still
    // terminated.
    if (gethostname(host, sizeof host - 1) == 0 && host[0]) g_serverAddresses.emplace_back(host);
    g_serverAddresses.emplace_back("127.0.0.1");
  } catch (const std::bad_alloc&) {
    return 90;
  }
  return 0;
}

extern "C" _Admin_pwdPolicy getGlobalAdminPWDPolicyLocal(void) {
  std::lock_guard<std::mutex> hold(g_mutex);
  const Settings& s = current();
  _Admin_pwdPolicy p = {};
  p.pwdPolicyOn = s.on;
  p.pwdLockout = s.lockout;
  p.pwdLockoutDuration = s.lockoutDuration;
  p.pwdMaxFailure = static_cast<int>(s.maxFailure);
  p.pwdFailureCountInterval = s.failureInterval;
  p.pwdMinLength = static_cast<int>(s.minLength);
  p.minAlpha = static_cast<int>(s.minAlpha);
  p.minOther = static_cast<int>(s.minOther);
  p.maxRepeated = static_cast<int>(s.maxRepeat);
  p.minDiff = static_cast<int>(s.minDiff);
  return p;
}

extern "C" int validate_new_settings(const _Admin_pwdPolicy* p) {
  constexpr long kLongest = 256;
  if (!p) return 89;
  if (p->pwdLockoutDuration < 0 || p->pwdMaxFailure < 0 || p->pwdFailureCountInterval < 0 || p->pwdMinLength < 0 ||
      p->minAlpha < 0 || p->minOther < 0 || p->maxRepeated < 0 || p->minDiff < 0)
    return 53;
  // countFailure does not lock at a maximum of 0, so such a lockout would have no effect.
  if (p->pwdPolicyOn && p->pwdLockout && p->pwdMaxFailure == 0) return 53;
  // One character cannot be both a letter and an other, so the two minimums add up: 200 and 100
  // ask for 300, over the limit of 256. They are widened to long before the addition.
  if (p->pwdMinLength > kLongest || static_cast<long>(p->minAlpha) + p->minOther > kLongest ||
      p->minDiff > kLongest)
    return 53;
  return 0;
}

extern "C" int updateGlobalAdminPolicy(const _Admin_pwdPolicy* p, int keepState) {
  // Only the installed flag is dropped here; keepState is not looked at, and recorded failures and
  // locks stay.
  if (!p) {
    std::lock_guard<std::mutex> hold(g_mutex);
    g_installed = false;
    return 0;
  }
  int rc = validate_new_settings(p);
  if (rc != 0) return rc;
  std::lock_guard<std::mutex> hold(g_mutex);
  Settings s;
  s.on = p->pwdPolicyOn != 0;
  s.lockout = p->pwdLockout != 0;
  s.lockoutDuration = p->pwdLockoutDuration;
  s.maxFailure = p->pwdMaxFailure;
  s.failureInterval = p->pwdFailureCountInterval;
  s.minLength = p->pwdMinLength;
  s.minAlpha = p->minAlpha;
  s.minOther = p->minOther;
  s.maxRepeat = p->maxRepeated;
  s.minDiff = p->minDiff;
  g_installedSettings = s;
  g_installed = true;
  // The records are reset in place, not erased, because callers may hold pointers to them from
  // findAdminPWDPAttrib.
  if (!keepState)
    for (auto& [k, st] : g_states) *st = pwdAdminState{};
  return 0;
}

extern "C" int pwdpolicy_add_admin_group_member(const char* dn, int, int) {
  if (!dn || !*dn) return 89;
  try {
    const std::string k = key(dn);
    std::lock_guard<std::mutex> hold(g_mutex);
    // Registering an identity again leaves its failures and lock as they are.
    auto& slot = g_states[k];
    if (!slot) slot = std::make_unique<pwdAdminState>();
  } catch (const std::bad_alloc&) {
    return 90;
  }
  return 0;
}

extern "C" int pwdAdminBindProcessing(const char* dn, int* result, Connection*, Operation*) {
  if (!dn || !result) return 89;
  const std::string k = key(dn);
  std::lock_guard<std::mutex> hold(g_mutex);
  auto it = g_states.find(k);
  // Tested before the policy switch, so an unregistered identity gets 32 even when the policy is
  // off.
  if (it == g_states.end()) return 32;
  const Settings& s = current();
  if (!s.on) return 0;
  pwdAdminState& st = *it->second;
  const time_t t = now();
  // While the lock holds, the right password is refused too, and *result is left as the caller set
  // it.
  if (s.lockout && lockedNow(st, s, t)) {
    if (*result != 0) countFailure(st, s);
    return 53;
  }
  // Past the check above, a remaining lockedAt belongs to a lock that has expired or to a policy
  // whose lockout has since been switched off.
  const bool lockEnded = st.lockedAt != 0;
  if (*result != 0) {
    // The failures that led to the old lock are forgotten before this one is counted. Otherwise,
    // with no failure interval, they would still reach the maximum and a single wrong password
    // would lock again.
    if (lockEnded) {
      st.lockedAt = 0;
      st.failures.clear();
    }
    countFailure(st, s);
    return 0;
  }
  // A success wipes the count, so only failures since the last good bind add up to a lock.
  st.failures.clear();
  if (lockEnded) {
    st.lockedAt = 0;
    *result = 4;
  }
  return 0;
}

// Times already recorded are not converted, so existing failures and locks are judged against the
// new clock from the next call on.
extern "C" void pwdAdminSetClock(time_t (*clock)(void)) {
  std::lock_guard<std::mutex> hold(g_mutex);
  g_clock = clock;
}

extern "C" int verify_minalpha(const char* pw, int len, int minAlpha) {
  if (!pw) return 89;
  return countLetters(charactersOf(pw, len)) >= minAlpha ? 0 : 19;
}

extern "C" int verify_minother(const char* pw, int len, int minOther) {
  if (!pw) return 89;
  const std::vector<std::string> chars = charactersOf(pw, len);
  return static_cast<long>(chars.size()) - countLetters(chars) >= minOther ? 0 : 19;
}

extern "C" int verify_maxrepeated(const char* pw, int len, int maxRepeated) {
  if (!pw) return 89;
  return maxRepeated <= 0 || longestRun(charactersOf(pw, len)) <= maxRepeated ? 0 : 19;
}

// With no old text or no minimum there is nothing to compare, and the password passes.
extern "C" int verify_mindiff(const char* pw, int len, const char* old, int oldLen, int minDiff) {
  if (!pw) return 89;
  if (!old || minDiff <= 0) return 0;
  return countNew(charactersOf(pw, len), charactersOf(old, oldLen)) >= minDiff ? 0 : 19;
}
