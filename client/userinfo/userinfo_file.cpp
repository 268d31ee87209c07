// userinfo_file.cpp - reading and rewriting the user-information file and
// the six per-user calls on it.
//
// Every call reads the whole file, and every setter writes it anew,
// replacing it whole (replaceFile, mode 0600), so a failed write leaves the
// old file and other users' records intact. The file
// holds a password, so a file that its group or others may read or write,
// a file of another user and a symbolic link are refused rather than used. Records are read in the width the file is
// recognised as, and written with four-byte lengths.
#include "client/common/debug.h"
#include "client/include/ldap_userinfo.h"
#include "client/userinfo/file_replace.h"
#include "client/userinfo/protect.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

using namespace dirclient;

namespace {

// Keeps a default DN, a domain and a protected password per user name in one file. A getter finds
// the user and path, reads all records into a UserList and copies out one value; a setter changes
// one value in that list and writes the whole list back. Passwords pass through protect before
// they are stored and through recover after they are read, so the list holds only blobs. Nothing
// here locks the file between reading and replacing it. Results are the numeric codes below, 0 for
// success.
constexpr int kDamaged = 21;
constexpr int kNoSuchObject = 32;
constexpr int kNotPrivate = 50;
constexpr int kUnwilling = 53;
constexpr int kLocalError = 82;
constexpr int kParamError = 89;
constexpr int kNoMemory = 90;

// These number the slots of UserRecord::value, where slot 0 stays unused; the order in the file is
// kFileOrder's.
enum Kind { kDefaultDn = 1, kPassword = 2, kDomain = 3 };
// The order of the values inside a record.
constexpr Kind kFileOrder[3] = {kDomain, kDefaultDn, kPassword};

struct UserRecord {
  std::string name;
  std::optional<std::string> value[4]; // indexed by Kind
  // An empty string counts as a value; only an unset one is absent.
  bool hasValues() const { return value[1] || value[2] || value[3]; }
};

void wipe(std::string &s) {
  volatile char *p = s.data();
  for (size_t i = 0; i < s.size(); ++i)
    p[i] = 0;
}

struct UserList {
  std::vector<UserRecord> records;
  // Runs on every return path, so callers need not wipe the stored blobs themselves.
  ~UserList() {
    for (auto &r : records)
      if (r.value[kPassword])
        wipe(*r.value[kPassword]);
  }
};

// The user running the process and the file to use: 0 or 82.
int lookUpUser(const char *file, std::string *user, std::string *path) {
  // The strings in pw point into this buffer, so the results must be copied out before it goes. It
  // doubles from 1 KiB up to 1 MiB while the entry does not fit.
  std::vector<char> work(1024);
  passwd pw{}, *found = nullptr;
  int rc;
  while ((rc = getpwuid_r(getuid(), &pw, work.data(), work.size(), &found)) == ERANGE &&
         work.size() < (1u << 20))
    work.resize(work.size() * 2);
  if (rc != 0 || !found)
    return kLocalError;
  *user = pw.pw_name;
  // An explicit path replaces only the file; the user name is still needed to find the record.
  if (file) {
    *path = file;
    return 0;
  }
  if (!pw.pw_dir || !*pw.pw_dir)
    return kLocalError;
  char buf[1024];
  int n = std::snprintf(buf, sizeof buf, "%s/ldap_user_info", pw.pw_dir);
  // snprintf returns the full length it wanted, so a path of 1024 characters or more is refused
  // rather than used cut short.
  if (n < 0 || static_cast<size_t>(n) >= sizeof buf)
    return kLocalError;
  *path = buf;
  return 0;
}

int readUserInfoFile(const std::string &path, UserList &list) {
  list.records.clear();
  // Never through a symbolic link: the file holds a password, and a link
  // would let another user choose what is read and then rewritten.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    // A missing file is an empty list: getters then report 32, and a setter creates the file.
    if (errno == ENOENT)
      return 0;
    if (errno == ELOOP) {
      CL_DEBUG(kLevelError, "readUserInfoFile: %s is a symbolic link\n", path.c_str());
      return kNotPrivate;
    }
    CL_DEBUG(kLevelError, "readUserInfoFile: Can't open %s: rc = %d\n", path.c_str(), errno);
    return kLocalError; // unreadable is not empty: a rewrite would lose its records
  }
  struct stat st;
  // Examined through the open descriptor, so the checks apply to the very file that is read, even
  // if the path is replaced meanwhile.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    CL_DEBUG(kLevelError, "readUserInfoFile: %s is not a regular file\n", path.c_str());
    return kLocalError;
  }
  if (st.st_uid != getuid()) {
    close(fd);
    CL_DEBUG(kLevelError, "readUserInfoFile: %s belongs to user %ld, not to the user running this program\n",
             path.c_str(), static_cast<long>(st.st_uid));
    return kNotPrivate;
  }
  // Any group or other bit refuses the file: 0640 leaves 040, while 0600 and 0400 leave 0.
  if (st.st_mode & 077) {
    close(fd);
    CL_DEBUG(kLevelError,
             "readUserInfoFile: %s may be read or written by others (mode %03o); "
             "it must be private to its owner (mode 600)\n",
             path.c_str(), static_cast<unsigned>(st.st_mode & 0777));
    return kNotPrivate;
  }
  // From here the stream owns fd, and fclose closes both.
  FILE *f = fdopen(fd, "rb");
  if (!f) {
    close(fd);
    return kNoMemory;
  }
  // Scans the file and rewinds it, so it has to run before the first record is read. A result of 0
  // makes the values below be read with eight-byte lengths.
  int four = is_32bit_UserInfoFile(f);
  int rc = 0;
  while (rc == 0) {
    int nl = std::fgetc(f);
    // The end of the file is acceptable only here, between records; a read error looks the same
    // and is told apart by ferror after the loop.
    if (nl == EOF)
      break;
    UserRecord r;
    r.name.resize(static_cast<size_t>(nl));
    if (nl && std::fread(r.name.data(), 1, r.name.size(), f) != r.name.size()) {
      rc = kDamaged;
      break;
    }
    for (Kind k : kFileOrder) {
      unsigned len = 0;
      char *v = nullptr;
      rc = readUserInfoValue(f, four, &len, &v);
      // An absent value leaves v null, while an empty one has storage, which keeps the two
      // distinct.
      if (rc == 0 && v)
        r.value[k] = std::string(v, len);
      // Outside the success test because a value cut short returns 21 with its storage already
      // allocated.
      if (v) {
        std::memset(v, 0, len);
        std::free(v);
      }
      if (rc != 0)
        break;
    }
    if (rc == 0)
      list.records.push_back(std::move(r));
  }
  if (rc == 0 && std::ferror(f))
    rc = kDamaged;
  std::fclose(f);
  // No partial list is handed back, so a damaged file cannot be rewritten with only its readable
  // records.
  if (rc != 0)
    list.records.clear();
  return rc;
}

// "corp" is written as 01 00 00 00 04 and its four letters, an empty value as 01 and four zero
// bytes, an absent one as a single zero byte.
void putValue(std::string &out, const std::optional<std::string> &v) {
  if (!v) {
    out += '\0';
    return;
  }
  uint32_t n = static_cast<uint32_t>(v->size());
  out += '\x01';
  for (int s = 24; s >= 0; s -= 8)
    out += static_cast<char>(n >> s);
  out += *v;
}

int writeUserInfoFile(const std::string &path, const UserList &list) {
  std::string bytes;
  for (const UserRecord &r : list.records) {
    // Removing a user's last value thus removes the record.
    if (!r.hasValues())
      continue;
    // One byte holds the length: names read from a file fit by construction, and setFileValue
    // refuses a new one above 255.
    bytes += static_cast<char>(r.name.size());
    bytes += r.name;
    for (Kind k : kFileOrder)
      putValue(bytes, r.value[k]);
  }
  int err = replaceFile(path, bytes, 0600);
  wipe(bytes);
  if (err != 0) {
    CL_DEBUG(kLevelError, "writeUserInfoFile: Can't create %s: rc = %d\n", path.c_str(), err);
    return kUnwilling;
  }
  return 0;
}

int getFileValue(const char *file, Kind kind, std::string *out) {
  std::string user, path;
  if (lookUpUser(file, &user, &path) != 0)
    return kLocalError;
  UserList list;
  if (int rc = readUserInfoFile(path, list))
    return rc;
  for (const UserRecord &r : list.records) {
    if (r.name != user)
      continue;
    if (!r.value[kind])
      return kNoSuchObject;
    *out = *r.value[kind];
    return 0;
  }
  return kNoSuchObject;
}

int setFileValue(const char *file, Kind kind, const void *bytes, size_t length) {
  // Null bytes mean removal, so the length matters only when there is a value.
  if (bytes && length > USERINFO_MAX_VALUE)
    return kParamError; // the file cannot hold it
  std::string user, path;
  if (lookUpUser(file, &user, &path) != 0)
    return kLocalError;
  if (user.size() > 255)
    return kParamError;
  UserList list;
  if (int rc = readUserInfoFile(path, list))
    return rc;
  UserRecord *mine = nullptr;
  for (UserRecord &r : list.records)
    if (r.name == user)
      mine = &r;
  if (!mine) {
    list.records.push_back(UserRecord{});
    // Taken after the push_back, which may move the records.
    mine = &list.records.back();
    mine->name = user;
  }
  // Wiped first, since the assignment or reset below may release the old storage.
  if (mine->value[kind] && kind == kPassword)
    wipe(*mine->value[kind]);
  if (bytes)
    mine->value[kind] = std::string(static_cast<const char *>(bytes), length);
  else
    mine->value[kind].reset();
  return writeUserInfoFile(path, list);
}

// Clears *out before anything can fail, so the caller may free it whatever the result. The copy
// ends in a zero byte that v.size() does not count.
int getText(Kind kind, char **out, const char *file) {
  if (!out)
    return kParamError;
  *out = nullptr;
  std::string v;
  if (int rc = getFileValue(file, kind, &v))
    return rc;
  char *t = static_cast<char *>(std::malloc(v.size() + 1));
  if (!t)
    return kNoMemory;
  std::memcpy(t, v.data(), v.size());
  t[v.size()] = '\0';
  *out = t;
  return 0;
}

// Turns a failed allocation into 90, so that std::bad_alloc does not leave the C functions below.
template <class F> int guarded(F f) {
  try {
    return f();
  } catch (const std::bad_alloc &) {
    return kNoMemory;
  }
}

} // namespace

extern "C" {

int ldap_default_dn_set(const char *dn, const char *file) {
  // A null dn removes the value, while "" stores an empty one.
  return guarded([&] { return setFileValue(file, kDefaultDn, dn, dn ? std::strlen(dn) : 0); });
}

int ldap_default_dn_get(char **dn, const char *file) {
  return guarded([&] { return getText(kDefaultDn, dn, file); });
}

int ldap_enetwork_domain_set(const char *domain, const char *file) {
  return guarded(
      [&] { return setFileValue(file, kDomain, domain, domain ? std::strlen(domain) : 0); });
}

int ldap_enetwork_domain_get(char **domain, const char *file) {
  return guarded([&] { return getText(kDomain, domain, file); });
}

int ldap_password_set(const char *pass_phrase, const void *password, unsigned int length,
                      const char *file) {
  return guarded([&] {
    // Tested before the pass phrase, because removing a password needs none.
    if (!password)
      return setFileValue(file, kPassword, nullptr, 0);
    if (!pass_phrase)
      return kParamError;
    unsigned char *blob = nullptr;
    unsigned blobLen = 0;
    if (int rc = protect(password, length, pass_phrase, &blob, &blobLen))
      return rc;
    int rc = setFileValue(file, kPassword, blob, blobLen);
    std::memset(blob, 0, blobLen);
    std::free(blob);
    return rc;
  });
}

int ldap_password_get(const char *pass_phrase, char **password, unsigned int *length,
                      const char *file) {
  return guarded([&] {
    if (!password || !length)
      return kParamError;
    *password = nullptr;
    *length = 0;
    // Comes after the outputs are cleared, so a missing phrase still leaves a null password and
    // length 0.
    if (!pass_phrase)
      return kParamError;
    std::string blob;
    if (int rc = getFileValue(file, kPassword, &blob))
      return rc;
    // A wrong phrase also returns 0, with a decoy in *password; callers cannot tell it from the
    // stored password by the result.
    int rc = recover(reinterpret_cast<const unsigned char *>(blob.data()),
                     static_cast<unsigned>(blob.size()), pass_phrase, password, length);
    wipe(blob);
    return rc;
  });
}

} // extern "C"
