// instutils.cpp - ServerInstanceRepository: the instance repository file,
// its container and one entry per instance, read and changed through a
// CfgUtils object on the file (no key data: the file holds no password).
//
// Every operation that reaches the file first makes sure the constructor
// got as far as the access object; an object whose constructor stopped
// early answers 1 (doesInstanceExist: false) and changes nothing.
#include "admin/instance/include/instutils.h"

#include "admin/confutil/include/cfgutils.h"
#include "admin/instance/inst_internal.h"
#include "admin/instance/inst_trace.h"
#include "ossupport/include/osusers.h"
#include "support/include/strfmt.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace WEVInstanceUtils {

namespace {

// Parent of every instance entry: addServerInstance and constructInstanceDN append it to "cn=" and
// the name, so "inst1" becomes "cn=inst1,CN=WEV INSTANCES", and the listing searches below it.
// Changing it would leave existing entries out of reach.
const char kContainerDn[] = "CN=WEV INSTANCES";
const char kContainerCn[] = "WEV INSTANCES";
const char kLocationAttr[] = "wev-instanceLocation";
const char kVersionAttr[] = "wev-instanceVersion";
const char kDescriptionAttr[] = "wev-instanceDesc";

// One trailing "/" or "\" off a location, in place.
void cutSeparator(char *location) {
  // An empty text must leave here, because n - 1 below would wrap around and index far outside the
  // buffer.
  if (location == nullptr || *location == '\0')
    return;
  // Exactly one character goes: "/home/a/" becomes "/home/a", "/home/a//" keeps one slash, and "/"
  // alone becomes empty.
  size_t n = strlen(location);
  if (location[n - 1] == '/' || location[n - 1] == '\\')
    location[n - 1] = '\0';
}

// The attribute family: the name checked, the entry's DN built, the call
// made on it.
template <typename Scope, typename Call>
int onInstanceEntry(ServerInstanceRepository *repo, Scope &iuScope, const char *op,
                    const char *name, Call call) {
  // With a missing name refused here, a null DN from constructInstanceDN below can only mean that
  // memory ran out, so 89 and 90 stay distinct.
  if (wevinst::missing(name)) {
    IU_DEBUG("ServerInstanceRepository::%s passed invalid parameter.\n", op);
    return 89;
  }
  char *dn = repo->constructInstanceDN(name);
  if (dn == nullptr) {
    IU_DEBUG("ServerInstanceRepository::%s ran out of memory.\n", op);
    return 90;
  }
  // The DN lives only for the length of this call, so the callable must not keep the pointer.
  int rc = call(dn);
  free(dn);
  return rc;
}

// Gives back one record with the DN and strings it owns. All of them are released with free(), so
// whatever fills a record must come from malloc, calloc or strdup, not from new. Fields still null
// are harmless.
void freeRecord(ServerInstanceRepository::_InstanceEntry *e) {
  if (e == nullptr)
    return;
  free(e->dn);
  free(e->name);
  free(e->location);
  free(e->version);
  free(e->description);
  free(e);
}

} // namespace

// Leaves the calling method with 1 when there is no access object. Use it after the trace line, as
// IU_RETURN is used elsewhere, and pass op as a string literal, since it is pasted into the
// message at compile time.
#define IU_NEED_ACCESS(op)                                                                   \
  do {                                                                                       \
    if (m_configUtils == nullptr) {                                                          \
      IU_DEBUG("ServerInstanceRepository::" op " ConfigUtils object is null.\n");          \
      IU_RETURN(1);                                                                          \
    }                                                                                        \
  } while (0)

// Builds the path, makes sure the file is there, opens the access object on it and then looks for
// the container; each step needs the one before. Nothing is reported to the caller directly: an
// early return leaves m_configUtils null, which the other methods test for.
ServerInstanceRepository::ServerInstanceRepository()
    : m_repositoryPath(nullptr), m_bindStatus(0), m_configUtils(nullptr) {
  char *base = strdup(wevinst::kRepositoryBase);
  if (base == nullptr) {
    IU_DEBUG_GLOBAL("ServerInstanceRepository::ServerInstanceRepository Error in getting install path\n");
    return;
  }
  // Yields the base directory followed by "/wevinstinfo/wevinstances.ldif". After a failure the
  // member is set back to null, so that the destructor's free() and getRepositoryPath never meet a
  // stray pointer.
  if (wev_asprintf(&m_repositoryPath, "%s%s%s%s%s", base, "/", "wevinstinfo", "/",
                   "wevinstances.ldif") < 0) {
    m_repositoryPath = nullptr;
    free(base);
    return;
  }
  if (m_repositoryPath == nullptr) {
    IU_DEBUG_GLOBAL("ServerInstanceRepository::ServerInstanceRepository Error ran out of memory\n");
    free(base);
    return;
  }
  // Not just a check: a missing file is created here, together with its directory if only that one
  // level is missing. It therefore has to come before the access object is made on the path.
  if (checkFileStatus(m_repositoryPath) != 0) {
    IU_DEBUG_GLOBAL("ServerInstanceRepository::ServerInstanceRepository Problems with instance repository file\n");
    free(base);
    return;
  }
  // A failed allocation gives null instead of an exception, which leaves the object in the same
  // state as the early returns above.
  m_configUtils = new (std::nothrow) WEVConfigUtils::CfgUtils(m_repositoryPath, nullptr);
  if (m_configUtils != nullptr) {
    m_bindStatus = m_configUtils->getBindStatus();
    // A file that cannot be bound shows no container either; the add then
    // fails on the bind and changes nothing.
    if (!m_configUtils->doesEntryExists(kContainerDn) && createContainerEntry() != 0)
      IU_DEBUG_GLOBAL("ServerInstanceRepository::ServerInstanceRepository Error while creating container entry\n");
  }
  free(base);
}

// The access object was constructed with m_repositoryPath, so it is deleted before that text is
// freed.
ServerInstanceRepository::~ServerInstanceRepository() {
  delete m_configUtils;
  m_configUtils = nullptr;
  free(m_repositoryPath);
  m_repositoryPath = nullptr;
}

// The status is the one taken once in the constructor; later operations do not refresh it. It is
// also 0 when the constructor stopped before the access object existed, so 0 alone does not show
// that the repository can be used.
int ServerInstanceRepository::getBindStatus() { return m_bindStatus; }

char *ServerInstanceRepository::getRepositoryPath() {
  ldtr_function_local<0x43011A00, 33, 0x1000> iuScope(this);
  // The caller gets its own copy and frees it. Null means the path was not built or the copy
  // failed; a path can be returned even though the file check failed, since the constructor keeps
  // it then.
  return m_repositoryPath ? strdup(m_repositoryPath) : nullptr;
}

bool ServerInstanceRepository::isValidInstanceName(const char *name) {
  IU_TRACE(0x43010200);
  bool valid = isValidName(name);
  iuScope.rc = valid;
  return valid;
}

// Returns a new text that the caller must free. Null stands both for a missing name and for lack
// of memory, so a caller that wants to tell them apart checks the name first, as
// removeServerInstance does.
char *ServerInstanceRepository::constructInstanceDN(const char *name) {
  IU_TRACE43(0x43011700);
  if (wevinst::missing(name)) {
    IU_DEBUG("ServerInstanceRepository::constructInstanceDN passed invalid parameter.\n");
    return nullptr;
  }
  char *dn = nullptr;
  if (wev_asprintf(&dn, "%s%s%s%s", "cn=", name, ",", kContainerDn) < 0)
    return nullptr;
  return dn;
}

// False has several causes: no such entry, a missing name, no access object or no memory. Callers
// such as startInstance turn each of them into 32, so only true is a firm answer.
bool ServerInstanceRepository::doesInstanceExist(const char *name) {
  IU_TRACE(0x43010100);
  if (m_configUtils == nullptr) {
    IU_DEBUG("ServerInstanceRepository::doesInstanceExist ConfigUtils object is null.\n");
    return false;
  }
  char *dn = constructInstanceDN(name);
  if (dn == nullptr) {
    IU_DEBUG("ServerInstanceRepository::constructInstanceDN ran out of memory.\n");
    return false;
  }
  bool exists = m_configUtils->doesEntryExists(dn);
  free(dn);
  if (exists)
    IU_DEBUG("ServerInstanceRepository::doesInstanceExist Instance exists.\n");
  iuScope.rc = exists;
  return exists;
}

// Adds the entry first and then its three values, taking the entry out again if a value fails.
// Unlike the other texts, description is not checked and goes to addValue as given. The location
// is stored as passed, even with a trailing separator; getInstanceLocation cuts that off when
// reading.
int ServerInstanceRepository::addServerInstance(const char *name, const char *location,
                                                const char *version, const char *description) {
  IU_TRACE(0x43010E00);
  IU_NEED_ACCESS("addServerInstance");
  if (wevinst::missing(name) || wevinst::missing(location) || wevinst::missing(version)) {
    IU_DEBUG("ServerInstanceRepository::addServerInstance passed a null pointer.\n");
    IU_RETURN(89);
  }
  char *rdn = nullptr;
  if (wev_asprintf(&rdn, "%s%s", "cn=", name) < 0 || rdn == nullptr)
    IU_RETURN(90);
  char *dn = nullptr;
  int made = wev_asprintf(&dn, "%s%s%s", rdn, ",", kContainerDn);
  free(rdn);
  if (made < 0 || dn == nullptr)
    IU_RETURN(90);
  // Looked up beforehand so that a name already taken gets its own answer, 68, and the existing
  // entry is not touched by the clean-up below.
  if (m_configUtils->doesEntryExists(dn)) {
    IU_DEBUG("ServerInstanceRepository::addServerInstance Error entry already exists.\n");
    free(dn);
    IU_RETURN(68);
  }
  int rc = m_configUtils->addEntry(dn, name, "TOP", "wev-instance");
  if (rc != 0) {
    IU_DEBUG("ServerInstanceRepository::addServerInstance Error while adding entry %s.\n", dn);
    free(dn);
    IU_RETURN(rc);
  }
  const char *attrs[] = {kLocationAttr, kVersionAttr, kDescriptionAttr};
  // Paired with attrs by position, and the loop below counts to a fixed 3, so a new attribute
  // needs a change in all three places.
  const char *values[] = {location, version, description};
  for (int i = 0; i < 3; ++i) {
    rc = m_configUtils->addValue(dn, attrs[i], values[i]);
    if (rc != 0) {
      IU_DEBUG("ServerInstanceRepository::addServerInstance Error while adding entry %s.\n", dn);
      // Without this a half-filled instance would stay behind and block the next attempt with 68.
      // The result of the removal is only logged; the caller gets the code of the value that
      // failed.
      if (m_configUtils->removeEntry(dn) != 0)
        IU_DEBUG("ServerInstanceRepository::addServerInstance Error while removing left-over entry %s.\n", dn);
      free(dn);
      IU_RETURN(rc);
    }
  }
  free(dn);
  IU_RETURN(0);
}

// Takes out the repository entry only after the name and access checks. It does not ask whether
// the instance exists or stop its programs; the caller gets removeEntry's own code.
int ServerInstanceRepository::removeServerInstance(const char *name) {
  IU_TRACE(0x43010F00);
  IU_NEED_ACCESS("removeServerInstance");
  if (wevinst::missing(name)) {
    IU_DEBUG("ServerInstanceRepository::removeServerInstance passed invalid parameter.\n");
    IU_RETURN(89);
  }
  char *dn = constructInstanceDN(name);
  if (dn == nullptr) {
    IU_DEBUG("ServerInstanceRepository::removeServerInstance ran out of memory.\n");
    IU_RETURN(90);
  }
  int rc = m_configUtils->removeEntry(dn);
  if (rc != 0)
    IU_DEBUG("ServerInstanceRepository::removeServerInstance Could not delete instance %s", dn);
  free(dn);
  IU_RETURN(rc);
}

// Hands the DNs straight through from the access object. On success the caller owns the array and
// each text in it, and releases them with free(), as getServerInstDetailsList does.
int ServerInstanceRepository::getServerInstanceDNList(char ***dns, int *count) {
  IU_TRACE(0x43010300);
  IU_NEED_ACCESS("getServerInstanceDNList");
  int rc = m_configUtils->getSubordinates(kContainerDn, 1, dns, count);
  if (rc != 0)
    IU_DEBUG("ServerInstanceRepository::getServerInstanceDNList Error RC=%d in getting instance list.\n", rc);
  IU_RETURN(rc);
}

// Takes a DN, where the getters below take an instance name, so it does not go through
// onInstanceEntry. This is how a DN from the list is turned back into a name.
int ServerInstanceRepository::getInstanceCN(const char *dn, char **name) {
  IU_TRACE(0x43010600);
  if (wevinst::missing(dn)) {
    IU_DEBUG("ServerInstanceRepository::getInstanceCN passed invalid parameter.\n");
    IU_RETURN(89);
  }
  IU_RETURN(getInstAttribute(dn, "CN", name));
}

int ServerInstanceRepository::getInstanceLocation(const char *name, char **location) {
  IU_TRACE(0x43010700);
  IU_RETURN(onInstanceEntry(this, iuScope, "getInstanceLocation", name, [&](const char *dn) {
    int rc = getInstAttribute(dn, kLocationAttr, location);
    // The value is touched only after a successful read, because on failure *location may not have
    // been set.
    if (rc == 0 && location != nullptr)
      cutSeparator(*location);
    return rc;
  }));
}

int ServerInstanceRepository::setInstanceLocation(const char *name, char *location) {
  IU_TRACE(0x43010800);
  IU_RETURN(onInstanceEntry(this, iuScope, "setInstanceLocation", name, [&](const char *dn) {
    // Cuts the caller's own buffer, so location must be writable and not a string literal.
    // "/opt/x/" reads "/opt/x" for the caller afterwards, even if storing it then fails. A null
    // location passes through unchanged.
    cutSeparator(location);
    return setInstAttribute(dn, kLocationAttr, location);
  }));
}

int ServerInstanceRepository::getInstanceVersion(const char *name, char **version) {
  IU_TRACE(0x43010900);
  IU_RETURN(onInstanceEntry(this, iuScope, "getInstanceVersion", name,
                            [&](const char *dn) { return getInstAttribute(dn, kVersionAttr, version); }));
}

int ServerInstanceRepository::setInstanceVersion(const char *name, char *version) {
  IU_TRACE(0x43010A00);
  IU_RETURN(onInstanceEntry(this, iuScope, "setInstanceVersion", name,
                            [&](const char *dn) { return setInstAttribute(dn, kVersionAttr, version); }));
}

int ServerInstanceRepository::getInstanceDescription(const char *name, char **description) {
  IU_TRACE(0x43010B00);
  IU_RETURN(onInstanceEntry(this, iuScope, "getInstanceDescription", name, [&](const char *dn) {
    return getInstAttribute(dn, kDescriptionAttr, description);
  }));
}

int ServerInstanceRepository::setInstanceDescription(const char *name, char *description) {
  IU_TRACE(0x43010C00);
  IU_RETURN(onInstanceEntry(this, iuScope, "setInstanceDescription", name, [&](const char *dn) {
    return setInstAttribute(dn, kDescriptionAttr, description);
  }));
}

int ServerInstanceRepository::removeInstanceDescription(const char *name) {
  IU_TRACE(0x43010D00);
  IU_RETURN(onInstanceEntry(this, iuScope, "removeInstanceDescription", name,
                            [&](const char *dn) { return removeInstAttribute(dn, kDescriptionAttr); }));
}

// Reads the four values one after another, each with its own query. Name, location and version are
// required, and the first failure among them ends the call. What was read before stays in the
// outputs: if the version fails, cn and location already hold texts that the caller must free.
int ServerInstanceRepository::getServerInstanceDetails(const char *name, char **cn, char **location,
                                                       char **version, char **description) {
  IU_TRACE(0x43010400);
  IU_NEED_ACCESS("getServerInstanceDetails");
  if (wevinst::missing(name) || !cn || !location || !version || !description) {
    IU_DEBUG("ServerInstanceRepository::getServerInstanceDetails passed invalid parameter.\n");
    IU_RETURN(89);
  }
  *cn = *location = *version = *description = nullptr;
  // The outputs are null by now, so from here on a caller may free all four whatever the result.
  // Returns 1 and 89 above leave them untouched, so a caller should start them at null itself.
  if (!doesInstanceExist(name)) {
    IU_DEBUG("ServerInstanceRepository::getServerInstanceDetails instance %s does not exists.\n", name);
    IU_RETURN(32);
  }
  char *dn = constructInstanceDN(name);
  if (dn == nullptr) {
    IU_DEBUG("ServerInstanceRepository::getServerInstanceDetails ran out of memory.\n");
    IU_RETURN(90);
  }
  int rc = getInstanceCN(dn, cn);
  free(dn);
  if (rc == 0)
    rc = getInstanceLocation(name, location);
  if (rc == 0)
    rc = getInstanceVersion(name, version);
  if (rc != 0) {
    IU_DEBUG("ServerInstanceRepository::getServerInstanceDetails Error RC=%d while querying for       attributes.\n", rc);
    IU_RETURN(rc);
  }
  // An instance without description has a null one.
  if (getInstanceDescription(name, description) != 0)
    *description = nullptr;
  IU_RETURN(0);
}

// Builds one record per DN, all or nothing. With no instances it returns 0 and a count of 0 but
// leaves *list unset, so look at the count before using or freeing the list.
int ServerInstanceRepository::getServerInstDetailsList(_InstanceEntry ***list, int *count) {
  IU_TRACE(0x43010500);
  // Set before any check can return, so that a failed call also leaves a count of 0.
  if (count)
    *count = 0;
  IU_NEED_ACCESS("getServerInstDetailsList");
  if (list == nullptr || count == nullptr)
    IU_RETURN(89);
  char **dns = nullptr;
  int n = 0;
  int rc = getServerInstanceDNList(&dns, &n);
  if (rc != 0) {
    IU_DEBUG("ServerInstanceRepository::getServerInstDetailsList Error RC=%d while querying for DNs.\n", rc);
    IU_RETURN(rc);
  }
  if (n == 0 || dns == nullptr) {
    IU_DEBUG("ServerInstanceRepository::getServerInstDetailsList No entries exist.\n");
    IU_RETURN(0);
  }
  // Room for all n records, while made counts those really filled; only the first made places may
  // be used or freed.
  auto **records = static_cast<_InstanceEntry **>(calloc(static_cast<size_t>(n), sizeof(_InstanceEntry *)));
  int made = 0;
  if (records == nullptr) {
    IU_DEBUG("ServerInstanceRepository::getServerInstDetailsList Error ran out of memory\n");
    // No return here: a set rc skips the loop and still reaches the code that frees the DNs.
    rc = 90;
  }
  for (int i = 0; i < n && rc == 0; ++i) {
    char *name = nullptr;
    rc = getInstanceCN(dns[i], &name);
    if (rc != 0) {
      IU_DEBUG("ServerInstanceRepository::getServerInstDetailsList Error while querying cn for %s\n", dns[i]);
      break;
    }
    char *cn = nullptr, *location = nullptr, *version = nullptr, *description = nullptr;
    // Looks the instance up again by name, with the DN rebuilt from it, so an entry whose CN does
    // not lead back to it ends the whole listing with an error.
    rc = getServerInstanceDetails(name, &cn, &location, &version, &description);
    free(name);
    auto *record = rc == 0 ? static_cast<_InstanceEntry *>(calloc(1, sizeof(_InstanceEntry))) : nullptr;
    if (rc == 0 && record == nullptr)
      rc = 90;
    // These strings belong to no record yet and are freed on the spot, which works because
    // getServerInstanceDetails leaves null or an owned text in each. With three DNs and a failure
    // on the second, made is 1: the second and third DN go in the loop below, and the first record
    // is released with its own DN.
    if (rc != 0) {
      if (rc != 90)
        IU_DEBUG("ServerInstanceRepository::getServerInstDetailsList Error while querying for %s\n", dns[i]);
      free(cn);
      free(location);
      free(version);
      free(description);
      break;
    }
    // The record takes over the DN and the strings already copied for it.
    record->dn = dns[i];
    // Marks the DN as handed over. Otherwise the clean-up loop would free it while the record
    // still points to it.
    dns[i] = nullptr;
    record->name = cn;
    record->location = location;
    record->version = version;
    record->description = description;
    records[made++] = record;
  }
  for (int i = 0; i < n; ++i)
    free(dns[i]);
  free(dns);
  // A partial list is not given out: the finished records are released, and *list stays as the
  // caller left it.
  if (rc != 0) {
    for (int i = 0; i < made; ++i)
      freeRecord(records[i]);
    free(records);
    IU_RETURN(rc);
  }
  *list = records;
  *count = made;
  IU_RETURN(0);
}

// Counterpart of getServerInstDetailsList: pass the list and the count from the same call.
// Records, their texts and the array itself are gone afterwards. An empty result has nothing to
// free and would answer 89 here.
int ServerInstanceRepository::freeServerInstDetailsList(_InstanceEntry **list, int count) {
  IU_TRACE(0x43011300);
  if (list == nullptr || count < 1) {
    IU_DEBUG("ServerInstanceRepository::freeServerInstDetailsList passed invalid value.\n");
    IU_RETURN(89);
  }
  for (int i = 0; i < count; ++i)
    freeRecord(list[i]);
  free(list);
  IU_RETURN(0);
}

// The constructor calls this when it finds no container, and only after m_configUtils is set;
// called earlier it would stop at the access check.
int ServerInstanceRepository::createContainerEntry() {
  IU_TRACE43(0x43011400);
  IU_NEED_ACCESS("createContainerEntry");
  int rc = m_configUtils->addEntry(kContainerDn, kContainerCn, "TOP", "CONTAINER");
  if (rc != 0)
    IU_DEBUG("ServerInstanceRepository::createContainerEntry Error while adding entry %s.\n", kContainerCn);
  IU_RETURN(rc);
}

// All the getters end here, so the access check in this one place covers them. The result code
// comes from getParamValueInfo unchanged, and a text delivered in *value is the caller's to free.
int ServerInstanceRepository::getInstAttribute(const char *dn, const char *attr, char **value) {
  IU_TRACE43(0x43011000);
  IU_NEED_ACCESS("getInstAttribute");
  if (wevinst::missing(dn)) {
    IU_DEBUG("ServerInstanceRepository::getInstAttribute passed invalid DN.\n");
    IU_RETURN(89);
  }
  int rc = m_configUtils->getParamValueInfo(dn, attr, value);
  if (rc != 0)
    IU_DEBUG("ServerInstanceRepository::getInstAttribute Error '%d' querying '%s' from config file.\n", rc,
             attr ? attr : "");
  IU_RETURN(rc);
}

// The DN is not checked, unlike in getInstAttribute. The setters reach this through
// onInstanceEntry, which has already refused a missing name and a null DN; a new caller must do
// the same.
int ServerInstanceRepository::setInstAttribute(const char *dn, const char *attr, char *value) {
  IU_TRACE43(0x43011100);
  IU_NEED_ACCESS("setInstAttribute");
  int rc = m_configUtils->setValue(dn, attr, value);
  // Null texts are replaced by an empty one for the message, since a null argument for %s is
  // undefined.
  if (rc != 0)
    IU_DEBUG("ServerInstanceRepository: Error m_configUtils->setValue( %s='%s' ) returned RC='%d'.\n",
             attr ? attr : "", value ? value : "", rc);
  IU_RETURN(rc);
}

int ServerInstanceRepository::removeInstAttribute(const char *dn, const char *attr) {
  IU_TRACE43(0x43011200);
  IU_NEED_ACCESS("removeInstAttribute");
  // Only the attribute is named; the null stands in the place of a particular value, so the caller
  // need not know the present description.
  int rc = m_configUtils->delOneValue(dn, attr, nullptr);
  if (rc != 0)
    IU_DEBUG("ServerInstanceRepository::removeInstAttribute m_configUtils->delOneValue( '%s' ) returned rc = '%d'.\n",
             attr ? attr : "", rc);
  IU_RETURN(rc);
}

} // namespace WEVInstanceUtils
