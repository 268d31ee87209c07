// cfgutils.cpp - WEVConfigUtils::CfgUtils: entries and values of one
// configuration file through the cfg_ interface.
//
// The object holds its own copies of the path and the key data; the handle
// points at that key data, so the handle goes first on destruction. Every
// operation but getEntry binds first when the object is unbound, so a file
// that could not be opened is tried again at each call. Debug texts are
// formatted only while the trace's debug bit is on; none shows a value.
#include "admin/confutil/include/cfgutils.h"

#include "client/include/ldap_records.h"
#include "trace/include/traceapi.h"
#include "trace/include/trcbuf.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

namespace {

constexpr unsigned kDebugLevel = 0xC8010000u;
constexpr unsigned long kDebugWord = 0x03400000UL;
// LDAP's number for simple authentication. cfgBind passes it with a null name and a null password.
constexpr int kAuthSimple = 128;
// Every LDAP entry has an object class, so this filter matches whatever the base and scope select.
// With base scope the search simply tells whether the entry is there.
const char kAllEntries[] = "objectclass=*";
// The one attribute for which delOneValue compares loosely.
const char kSuffixAttr[] = "orv-slapdSuffix";

// Treats null and empty text alike. Operations that test for null alone, such as removeEntry and
// getParamValueInfo, let an empty DN through to the cfg_ interface.
bool missing(const char *text) { return text == nullptr || *text == '\0'; }

// The text with every white-space character removed.
std::string withoutBlanks(const char *text) {
  std::string out;
  // The text must not be null. The cast is needed because isspace is undefined for negative
  // values, which a plain char can hold for bytes above 127.
  for (const char *p = text; *p; ++p)
    if (!isspace(static_cast<unsigned char>(*p)))
      out.push_back(*p);
  return out;
}

// Accepts null, which delOneValue relies on when its read gave no list. A list must end in a null
// pointer, since that is what stops the loop.
void freeList(char **list) {
  if (!list)
    return;
  for (char **p = list; *p; ++p)
    free(*p);
  free(list);
}

} // namespace

// Each operation opens one scope; 33 for the ordinary members, 43 for the
// getEntry and walk members. Debug texts go through the scope's formatter.
#define CU_TRACE(id) ldtr_function_local<(id), 33, 0x1000> cuScope(this)
#define CU_TRACE43(id) ldtr_function_local<(id), 43, 0x10000> cuScope(this)
// Stores the code in the trace scope on the way out, so the function must have opened cuScope
// first. The result is an int; in a function returning bool any nonzero code would turn into true.
#define CU_RETURN(v) return static_cast<int>(cuScope.rc = (v))
// The arguments are evaluated only when the debug bit is on, so they must have no side effects the
// operation needs. The do-while form makes the macro one statement, which the unbraced ifs below
// depend on.
#define CU_DEBUG(...)                                                                         \
  do {                                                                                        \
    if (trcEventsOn(0x4000000))                                                               \
      ldtr_formater_local(cuScope.traceId(), kDebugWord, this).debug(kDebugLevel, __VA_ARGS__); \
  } while (0)
// The constructor's texts go through the process-wide formatter.
#define CU_DEBUG_GLOBAL(...)                                                                  \
  do {                                                                                        \
    if (trcEventsOn(0x4000000))                                                               \
      ldtr_formater_global(kDebugWord).debug(kDebugLevel, __VA_ARGS__);                       \
  } while (0)
// Bind when unbound; a failed bind ends the operation with its code.
#define CU_BIND_IF_NEEDED()                                                                   \
  do {                                                                                        \
    if (m_cfgHandle == nullptr) {                                                             \
      int bindRc = cfgBind();                                                                 \
      if (bindRc != 0)                                                                        \
        CU_RETURN(bindRc);                                                                    \
    }                                                                                         \
  } while (0)

namespace WEVConfigUtils {

namespace {
// The interface's text of the handle's last failure, for debug texts.
const char *exceptionText(_CFG *h) {
  // Gives an empty text in place of null, since the result goes straight into a %s.
  const char *text = h ? cfg_dump_exception(h) : nullptr;
  return text ? text : "";
}

// The values of one attribute of an entry, read through getEntry and
// released with the object. fetch gives the search's code, 1 when the
// entry cannot be had (failed set for both), or else the handle's code
// after the values were read; values is null when the entry has none.
struct AttrValues {
  _CFGMessage *chain = nullptr;
  char **values = nullptr;
  bool failed = false;
  // Copying is ruled out because two objects would release the same chain and values.
  AttrValues() = default;
  AttrValues(const AttrValues &) = delete;
  AttrValues &operator=(const AttrValues &) = delete;
  ~AttrValues() {
    cfg_value_free(values);
    cfg_msgfree(chain);
  }
  // The handle must be bound already: getEntry does not bind, and h has to be the handle that
  // utils holds, because the chain found through one is read through the other.
  int fetch(CfgUtils &utils, _CFG *h, const char *dn, const char *attr) {
    const int rc = utils.getEntry(dn, attr, &chain);
    // Set before any test and cleared once an entry is in hand, so both early returns report a
    // failure.
    failed = true;
    if (rc != 0)
      return rc;
    _CFGMessage *entry = cfg_first_entry(h, chain);
    if (cfg_get_errno(h) != 0)
      return 1;
    failed = false;
    values = cfg_get_values(h, entry, attr);
    // A nonzero code here comes with failed still false. The callers then carry on, fill their
    // outputs from values and return this code along with them.
    return cfg_get_errno(h);
  }
};
} // namespace

// A constructor cannot return a code, so the outcome is kept for getBindStatus: 19 when the key
// data cannot be copied, otherwise the result of cfgBind. A path that is null or could not be
// copied leaves m_configFile null, which cfgBind answers with 89.
CfgUtils::CfgUtils(const char *configFile, aes_key_data *keyData)
    : m_configFile(nullptr), m_keyData(nullptr), m_cfgHandle(nullptr), m_bindStatus(0) {
  ldtr_function_local<0x3F010300, 33, 0x1000> cuScope(this);
  if (configFile == nullptr) {
    CU_DEBUG_GLOBAL("CfgUtils::CfgUtils passed a NULL pointer.\n");
  } else {
    m_configFile = strdup(configFile);
    if (m_configFile == nullptr)
      CU_DEBUG_GLOBAL("CfgUtils::CfgUtils ran out of memory.\n");
  }
  // Null key data is allowed: nothing is copied and cfgBind leaves out the key option.
  if (keyData != nullptr && copyAesKeyData(keyData, &m_keyData) != 0) {
    CU_DEBUG_GLOBAL("CfgUtils::CfgUtils copyAesKeyData failed.\n");
    m_keyData = nullptr;
    m_bindStatus = 19;
    cuScope.rc = m_bindStatus;
    return;
  }
  m_bindStatus = cfgBind();
  if (m_bindStatus != 0)
    CU_DEBUG_GLOBAL("CfgUtils::CfgUtils cannot open the configration file.\n.");
  cuScope.rc = m_bindStatus;
}

CfgUtils::~CfgUtils() {
  cfgUnbind();
  free(m_configFile);
  m_configFile = nullptr;
  freeAesKeyData(m_keyData);
  m_keyData = nullptr;
}

int CfgUtils::cfgBind() {
  CU_TRACE(0x3F010300);
  // A handle left from an earlier try (no path) is replaced, not leaked.
  cfgUnbind();
  _CFG *h = cfg_init();
  if (h == nullptr) {
    CU_DEBUG("CfgUtils::cfgBind ran out of memory.\n.");
    CU_RETURN(90);
  }
  // The handle is stored before the path is tested. A return with 89 therefore leaves it in the
  // object, and the next cfgBind or the destructor releases it.
  m_cfgHandle = h;
  if (m_configFile == nullptr) {
    CU_DEBUG("CfgUtils::cfgBind passed a null pointer.\n.");
    CU_RETURN(89);
  }
  // The path and the key are set before the bind, which takes no file argument of its own and has
  // to find them in the handle.
  cfg_set_option(h, CFG_OPT_CONFIG_FILE, m_configFile);
  if (m_keyData != nullptr)
    cfg_set_option(h, CFG_OPT_KEY_DATA, m_keyData);
  int rc = cfg_bind_s(h, nullptr, nullptr, kAuthSimple);
  if (rc != 0) {
    CU_DEBUG("CfgUtils::cfgBind cfg_bind_s exception: %s.\n", exceptionText(h));
    // The failure text above is read from the handle, so the handle is released after it. Clearing
    // the member is also what makes the next operation try the bind again.
    cfgUnbind();
  }
  CU_RETURN(rc);
}

// Can be called at any time and repeatedly, since the member is cleared once the handle is gone.
// cfgBind uses this to start afresh.
void CfgUtils::cfgUnbind() {
  if (m_cfgHandle != nullptr) {
    cfg_unbind(m_cfgHandle);
    m_cfgHandle = nullptr;
  }
}

// Tells how the constructor fared. A later bind made by an operation returns its code to that
// operation and does not change this value.
int CfgUtils::getBindStatus() { return m_bindStatus; }

// Reads one attribute of exactly the entry named, without its children. It uses the handle as it
// is, so callers bind first, and the chain in result is theirs to release; AttrValues does so in
// its destructor.
int CfgUtils::getEntry(const char *dn, const char *attr, _CFGMessage **result) {
  CU_TRACE43(0x3F010800);
  char *attrs[] = {const_cast<char *>(attr), nullptr};
  int rc = cfg_search_s(m_cfgHandle, dn, CFG_SCOPE_BASE, kAllEntries, attrs, 0, result);
  if (rc != 0)
    CU_DEBUG("CfgUtils::getEntry cfg_search_s exception: %s.\n", exceptionText(m_cfgHandle));
  CU_RETURN(rc);
}

int CfgUtils::removeEntry(const char *dn) {
  CU_TRACE(0x3F010900);
  if (dn == nullptr) {
    CU_DEBUG("CfgUtils::removeEntry passed a null pointer.\n.");
    CU_RETURN(89);
  }
  CU_BIND_IF_NEEDED();
  CU_RETURN(cfg_delete_s(m_cfgHandle, dn));
}

// Hands out a copy of the first value, which the caller must free; further values are ignored. An
// attribute without values gives null. On a bad parameter, a failed bind or a failed search *value
// is not touched, so callers should set it to null beforehand.
int CfgUtils::getParamValueInfo(const char *dn, const char *attr, char **value) {
  CU_TRACE(0x3F010600);
  if (dn == nullptr || attr == nullptr || value == nullptr) {
    CU_DEBUG("CfgUtils::getParamValueInfo passed a null pointer.\n.");
    CU_RETURN(89);
  }
  CU_BIND_IF_NEEDED();
  AttrValues read;
  int rc = read.fetch(*this, m_cfgHandle, dn, attr);
  if (read.failed)
    CU_RETURN(rc);
  char **values = read.values;
  if (values == nullptr || values[0] == nullptr) {
    *value = nullptr;
  } else {
    *value = strdup(values[0]);
    if (*value == nullptr) {
      CU_DEBUG("CfgUtils::getParamValueInfo ran out of memory.\n");
      rc = 90;
    }
  }
  CU_RETURN(rc);
}

// Hands out copies of the values in a list ending in null, which the caller frees string by
// string. Both outputs are cleared before the parameter test, each under its own check because
// either may be null. The count is set before the copying, so walk the list only when the code is
// 0.
int CfgUtils::getParamArrayValueInfo(const char *dn, const char *attr, char ***values, int *count) {
  CU_TRACE(0x3F010700);
  if (values)
    *values = nullptr;
  if (count)
    *count = 0;
  if (dn == nullptr || attr == nullptr || values == nullptr || count == nullptr) {
    CU_DEBUG("CfgUtils::getParamArrayValueInfo passed a null pointer.\n.");
    CU_RETURN(89);
  }
  CU_BIND_IF_NEEDED();
  AttrValues read;
  int rc = read.fetch(*this, m_cfgHandle, dn, attr);
  if (read.failed)
    CU_RETURN(rc);
  char **found = read.values;
  if (found != nullptr && found[0] != nullptr) {
    int n = cfg_count_values(found);
    *count = n;
    // The extra slot is the closing null, and calloc clears the rest. If the second of three
    // copies fails, freeList releases the first, meets the null in slot 1 and stops.
    char **list = static_cast<char **>(calloc(static_cast<size_t>(n) + 1, sizeof(char *)));
    if (list == nullptr) {
      rc = 90;
    } else {
      for (int i = 0; i < n && rc == 0; ++i) {
        list[i] = strdup(found[i]);
        if (list[i] == nullptr) {
          CU_DEBUG("CfgUtils::getParamArrayValueInfo ran out of memory.\n");
          freeList(list);
          list = nullptr;
          rc = 90;
        }
      }
      *values = list;
    }
  }
  CU_RETURN(rc);
}

// The value is not tested like the name and the attribute: null is let through and makes an empty
// list, for which delValue deletes the whole attribute.
int CfgUtils::setValue(const char *dn, const char *attr, const char *value) {
  CU_TRACE(0x3F010A00);
  if (missing(dn) || missing(attr)) {
    CU_DEBUG("CfgUtils::setValue passed a null pointer.\n.");
    CU_RETURN(89);
  }
  CU_BIND_IF_NEEDED();
  char *values[] = {const_cast<char *>(value), nullptr};
  // The result is ignored on purpose of the call order: the value may well not be stored yet, and
  // the code the caller gets is that of the replace below.
  delValue(dn, attr, values);
  LDAPMod mod{};
  mod.mod_op = LDAP_MOD_REPLACE;
  mod.mod_type = const_cast<char *>(attr);
  mod.mod_values = values;
  LDAPMod *mods[] = {&mod, nullptr};
  CU_RETURN(cfg_modify_s(m_cfgHandle, dn, mods));
}

// Adds the value beside those already stored, where setValue replaces them. An empty value is
// refused here, and the code of the modify call is returned as it is.
int CfgUtils::addValue(const char *dn, const char *attr, const char *value) {
  CU_TRACE(0x3F010200);
  if (missing(dn) || missing(attr) || missing(value)) {
    CU_DEBUG("CfgUtils::addValue passed a null pointer.\n.");
    CU_RETURN(89);
  }
  CU_BIND_IF_NEEDED();
  char *values[] = {const_cast<char *>(value), nullptr};
  LDAPMod mod{};
  mod.mod_op = LDAP_MOD_ADD;
  mod.mod_type = const_cast<char *>(attr);
  mod.mod_values = values;
  LDAPMod *mods[] = {&mod, nullptr};
  CU_RETURN(cfg_modify_s(m_cfgHandle, dn, mods));
}

// Creates an entry with a cn and exactly two object classes. The cn is passed separately from the
// DN, and nothing here compares it with the DN's first part, so callers must keep the two in step.
int CfgUtils::addEntry(const char *dn, const char *cn, const char *objectClass1,
                       const char *objectClass2) {
  CU_TRACE(0x3F010100);
  if (missing(dn) || missing(cn) || missing(objectClass1) || missing(objectClass2)) {
    CU_DEBUG("CfgUtils::addEntry passed a null pointer.\n.");
    CU_RETURN(89);
  }
  CU_BIND_IF_NEEDED();
  char *cnValues[] = {const_cast<char *>(cn), nullptr};
  char *classValues[] = {const_cast<char *>(objectClass1), const_cast<char *>(objectClass2), nullptr};
  LDAPMod cnMod{};
  cnMod.mod_op = LDAP_MOD_ADD;
  cnMod.mod_type = const_cast<char *>("cn");
  cnMod.mod_values = cnValues;
  LDAPMod classMod{};
  classMod.mod_op = LDAP_MOD_ADD;
  classMod.mod_type = const_cast<char *>("objectClass");
  classMod.mod_values = classValues;
  LDAPMod *mods[] = {&cnMod, &classMod, nullptr};
  CU_RETURN(cfg_add_s(m_cfgHandle, dn, mods));
}

// Deletes the listed values, or the whole attribute when the list is null or empty. Callers that
// build the list from a single pointer must bear in mind that a null pointer widens the deletion.
int CfgUtils::delValue(const char *dn, const char *attr, char **values) {
  CU_TRACE(0x3F010500);
  if (missing(dn) || missing(attr)) {
    CU_DEBUG("CfgUtils::delValue passed a null pointer.\n.");
    CU_RETURN(89);
  }
  CU_BIND_IF_NEEDED();
  LDAPMod mod{};
  mod.mod_op = LDAP_MOD_DELETE;
  mod.mod_type = const_cast<char *>(attr);
  // No value listed: the whole attribute goes.
  mod.mod_values = (values != nullptr && values[0] != nullptr) ? values : nullptr;
  LDAPMod *mods[] = {&mod, nullptr};
  CU_RETURN(cfg_modify_s(m_cfgHandle, dn, mods));
}

// Collects the DNs a search below base finds; the caller frees the strings and the list. Base
// scope is refused. Just the count is reset at the start: with no entries the code is 0 and *dns
// stays as it was, so look at the count before using the list.
int CfgUtils::getSubordinates(const char *base, const int scope, char ***dns, int *count) {
  CU_TRACE(0x3F010B00);
  if (count)
    *count = 0;
  if (missing(base) || scope == CFG_SCOPE_BASE || dns == nullptr || count == nullptr) {
    CU_DEBUG("CfgUtils::getSubordinates passed a bad parameter.\n.");
    CU_RETURN(89);
  }
  CU_BIND_IF_NEEDED();
  char *noAttrs[] = {nullptr};
  _CFGMessage *chain = nullptr;
  int rc = cfg_search_s(m_cfgHandle, base, scope, kAllEntries, noAttrs, 0, &chain);
  if (rc != 0) {
    CU_DEBUG("CfgUtils::getSubordinates cfg_search_s exception: %s.\n", exceptionText(m_cfgHandle));
    cfg_msgfree(chain);
    CU_RETURN(rc);
  }
  int n = cfg_count_entries(m_cfgHandle, chain);
  if (n < 1) {
    cfg_msgfree(chain);
    CU_RETURN(0);
  }
  char **list = static_cast<char **>(calloc(static_cast<size_t>(n) + 2, sizeof(char *)));
  if (list == nullptr) {
    cfg_msgfree(chain);
    CU_RETURN(90);
  }
  int found = 0;
  bool failed = false;
  // Each DN belongs to this function once fetched: it goes into the list or is freed at once when
  // the list is full. The limit of n keeps the last slots null as the end mark.
  for (_CFGMessage *e = cfg_first_entry(m_cfgHandle, chain); e != nullptr && !failed;
       e = cfg_next_entry(m_cfgHandle, e)) {
    char *dn = cfg_get_dn(m_cfgHandle, e);
    if (dn != nullptr && found < n)
      list[found++] = dn;
    else if (dn != nullptr)
      free(dn);
    // An entry without DN (89) is skipped; any other failure ends the walk.
    else if (cfg_get_errno(m_cfgHandle) != 0 && cfg_get_errno(m_cfgHandle) != 89)
      failed = true;
  }
  cfg_msgfree(chain);
  // A walk that broke off gives no partial result: the DNs gathered so far are freed, and the
  // outputs keep a count of 0.
  if (failed) {
    freeList(list);
    CU_RETURN(1);
  }
  list[found] = nullptr;
  *count = found;
  *dns = list;
  CU_RETURN(0);
}

bool CfgUtils::doesEntryExists(const char *dn) {
  CU_TRACE(0x3F010C00);
  // Neither a missing DN nor a file that cannot be read shows an entry:
  // an answer of "there" would turn every add into "already exists".
  if (dn == nullptr) {
    CU_DEBUG("CfgUtils::doesEntryExists passed a bad parameter.\n");
    return false;
  }
  // Binds by hand because CU_BIND_IF_NEEDED would return the failure code, and a nonzero code
  // converted to bool would say that the entry exists.
  if (m_cfgHandle == nullptr && cfgBind() != 0)
    return false;
  _CFGMessage *chain = nullptr;
  int rc = cfg_search_s(m_cfgHandle, dn, CFG_SCOPE_BASE, kAllEntries, nullptr, 0, &chain);
  cfg_msgfree(chain);
  if (rc != 0) {
    CU_DEBUG("CfgUtils::doesEntryExists cfg_search_s exception: %s.\n", exceptionText(m_cfgHandle));
    return false;
  }
  cuScope.rc = 1;
  return true;
}

int CfgUtils::delOneValue(const char *dn, const char *attr, const char *value) {
  CU_TRACE(0x3F010400);
  // Other attributes go straight to delValue with the value as given. A null value makes an empty
  // list there, which deletes the whole attribute.
  if (attr == nullptr || strcasecmp(attr, kSuffixAttr) != 0) {
    char *values[] = {const_cast<char *>(value), nullptr};
    CU_RETURN(delValue(dn, attr, values));
  }
  // Suffixes compare without regard to case and blanks; the loose match
  // needs a value, and a missing one must not delete every suffix.
  if (value == nullptr) {
    CU_DEBUG("CfgUtils::delOneValue passed a null pointer.\n.");
    CU_RETURN(89);
  }
  char **stored = nullptr;
  int count = 0;
  int rc = getParamArrayValueInfo(dn, attr, &stored, &count);
  if (rc == 0 && count > 0) {
    const std::string wanted = withoutBlanks(value);
    for (int i = 0; i < count; ++i) {
      // Case is ignored by strcasecmp and blanks are already gone, so a request for "O=sample"
      // matches a stored "o = Sample". The first match ends the search.
      if (strcasecmp(withoutBlanks(stored[i]).c_str(), wanted.c_str()) == 0) {
        // The spelling the file holds is the one that can be deleted.
        char *values[] = {stored[i], nullptr};
        rc = delValue(dn, attr, values);
        freeList(stored);
        CU_RETURN(rc);
      }
    }
  }
  freeList(stored);
  CU_DEBUG("CfgUtils::delOneValue Specified dn/attribute NOT FOUND in the config file.\n");
  // A failed read ends here as well as a value that is not in the list, so 68 does not tell the
  // two apart.
  CU_RETURN(68);
}

// On success the chain is not freed, because the entry handed out is part of it. A search that
// yields no entry ends with 32, whatever code the search itself gave.
int CfgUtils::getFirstEntry(const char *dn, _CFGMessage **entry) {
  CU_TRACE43(0x3F010D00);
  if (entry)
    *entry = nullptr;
  if (missing(dn) || entry == nullptr)
    CU_RETURN(89);
  CU_BIND_IF_NEEDED();
  _CFGMessage *chain = nullptr;
  int rc = cfg_search_s(m_cfgHandle, dn, CFG_SCOPE_BASE, kAllEntries, nullptr, 0, &chain);
  if (rc != 0)
    CU_DEBUG("CfgUtils::getFirstEntry cfg_search_s exception: %s.\n", exceptionText(m_cfgHandle));
  *entry = cfg_first_entry(m_cfgHandle, chain);
  if (*entry == nullptr) {
    cfg_msgfree(chain);
    CU_DEBUG("CfgUtils::getFirstEntry no entry found.\n");
    CU_RETURN(32);
  }
  CU_RETURN(rc);
}

// Starts a walk over an entry's attributes. It takes the address of the caller's cursor, while
// getNextAttribute takes the cursor itself. The code is 0 whatever the interface returned, so the
// end of the walk has to be seen from the name.
int CfgUtils::getFirstAttribute(_CFGMessage *entry, char **name, char ****position) {
  CU_TRACE43(0x3F010E00);
  if (entry == nullptr || name == nullptr || position == nullptr) {
    CU_DEBUG("CfgUtils::getFirstAttribute passed a bad parameter.\n");
    CU_RETURN(89);
  }
  CU_BIND_IF_NEEDED();
  *name = cfg_first_attribute(m_cfgHandle, entry, reinterpret_cast<void **>(position));
  CU_RETURN(0);
}

// Needs the cursor that getFirstAttribute filled for the same entry. The cursor is not tested
// here, unlike the entry and the name.
int CfgUtils::getNextAttribute(_CFGMessage *entry, char **name, char ***position) {
  CU_TRACE43(0x3F010F00);
  if (entry == nullptr || name == nullptr) {
    CU_DEBUG("CfgUtils::getNextAttribute passed a bad parameter.\n");
    CU_RETURN(89);
  }
  CU_BIND_IF_NEEDED();
  *name = cfg_next_attribute(m_cfgHandle, entry, position);
  CU_RETURN(0);
}

} // namespace WEVConfigUtils
