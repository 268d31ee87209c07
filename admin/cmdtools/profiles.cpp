// profiles.cpp - the instance's profile script (from the shipped template)
// and the five-line block in the owner's login profile that reads it in.
//
// The owner's home and its .profile belong to the owner: a root tool reads
// and rewrites them with the owner's file identity and never through a
// link, and its copy .profile.wevsave is made anew, so a link or file the
// owner planted there gets neither root's rights nor another file's content.
#include "admin/cmdtools/include/instsetup.h"

#include "admin/cmdtools/cmd_trace.h"
#include "admin/cmdtools/include/instfiles.h"
#include "admin/cmdtools/owner_files.h"
#include "admin/cmdtools/templates.h"
#include "ossupport/include/osfiles.h"
#include "ossupport/include/ospaths.h"
#include "ossupport/include/osusers.h"
#include "support/include/catmsg.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using wevcmd::OwnerFiles;

namespace {

const char *text(const char *s) { return s != nullptr ? s : ""; }

const char kComment1[] = "# The following four lines have been added by ORV Melvar Directory Server Instance V6.0\n";
const char kComment2[] = "# DO NOT MODIFY these lines\n";

std::string homeOf(const char *location, const char *name) {
  return std::string(location) + "/" + "wevslapd-" + name;
}

struct Block {
  std::string line3, line4, line5;
  explicit Block(const std::string &script)
      : line3("if [ -f " + script + " ]; then\n"), line4(std::string("\t") + ". " + script + "\n"), line5("fi\n") {}
};

bool blank(const std::string &line) {
  for (char c : line)
    if (!isspace(static_cast<unsigned char>(c))) return false;
  return true;
}

// The lines of an open descriptor, each with its line feed (the last one
// may lack it).
std::vector<std::string> readLines(int fd) {
  std::string all;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) all.append(buf, static_cast<size_t>(n));
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < all.size()) {
    const size_t end = all.find('\n', at);
    const size_t stop = end == std::string::npos ? all.size() : end + 1;
    lines.push_back(all.substr(at, stop - at));
    at = stop;
  }
  return lines;
}

bool writeAll(int fd, const std::string &s) {
  size_t done = 0;
  while (done < s.size()) {
    const ssize_t n = write(fd, s.data() + done, s.size() - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The owner's profile may be used when it is a regular file (never a link)
// the owner can read and write: 0, or the code of checkFilePerms (50 for a
// link or anything else that is no file).
int usableProfile(const std::string &path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return 50;
  if (S_ISDIR(st.st_mode)) return 19;
  if (!S_ISREG(st.st_mode)) return 50;
  return checkFilePerms(path.c_str());
}

bool blockPresent(const std::vector<std::string> &lines, const Block &b) {
  int state = 0;
  for (const std::string &l : lines) {
    if (blank(l)) continue;
    const char *line = l.c_str();
    if (state == 0) {
      state = compareLines(line, b.line3.c_str()) ? 1 : 0;
    } else if (state == 1) {
      state = compareLines(line, b.line4.c_str()) ? 2 : 0;
    } else {
      if (compareLines(line, b.line5.c_str())) return true;
      state = 0;
    }
  }
  return false;
}

// The profile without its first complete block (and without the comment
// lines standing before the end of that block).
std::string filtered(const std::vector<std::string> &lines, const Block &b) {
  std::string out;
  std::vector<std::string> held;
  bool removed = false;
  for (const std::string &l : lines) {
    const char *line = l.c_str();
    if (removed || blank(l)) {
      out += l;
      continue;
    }
    if (compareLines(line, kComment1) || compareLines(line, kComment2)) continue;
    const size_t state = held.size();
    if (state == 0) {
      if (compareLines(line, b.line3.c_str()))
        held.push_back(l);
      else
        out += l;
    } else if (state == 1 && compareLines(line, b.line4.c_str())) {
      held.push_back(l);
    } else if (state == 2 && compareLines(line, b.line5.c_str())) {
      held.clear();
      removed = true;
    } else {
      for (const std::string &h : held) out += h;
      held.clear();
      out += l;
    }
  }
  for (const std::string &h : held) out += h;
  return out;
}

} // namespace

int createProfileScripts(const char *name, const char *location) {
  auto finish = [name](int rc) {
    if (rc == 0)
      PrintMessageCmdLine(17, 1, 47, 0, 1, text(name));
    else
      PrintMessageCmdLine(17, 1, 48, 1, 1, text(name));
    return rc;
  };
  if (name == nullptr || location == nullptr) return finish(89);
  PrintMessageCmdLine(17, 1, 46, 0, 1, name);
  char *install = getWEVInstallPath();
  if (install == nullptr) {
    CT_DEBUG("createProfileScripts:  Unable to get WEV_LDAP_HOME path.\n");
    return finish(0);
  }
  const std::string ldapHome = install;
  free(install);
  char *schema = getWEVBaseSchemaDirPath("6.0");
  if (schema == nullptr) {
    CT_DEBUG("createProfileScripts:  Unable to get source schema file path path.\n");
    return finish(0);
  }
  const std::string templ = std::string(schema) + "/" + "wevprofile";
  free(schema);
  const std::string home = homeOf(location, name);
  const std::string script = home + "/" + "wevprofile";
  const std::string user = home + "/" + "userprofile";
  OwnerFiles as(name);
  if (!createFilePrint(script.c_str(), name, nullptr, 0600)) {
    CT_DEBUG("createProfileScripts:  Failed to create file %s.\n", script.c_str());
    return finish(50);
  }
  const wevcmd::Placeholder marks[] = {
      {"<INSTANCE-NAME>", name}, {"<INSTANCE-BASEPATH>", location}, {"<LDAP-HOME>", ldapHome.c_str()}};
  std::string failed;
  // A failed creation takes its files away again: the undo of that step
  // does not reach them.
  if (!wevcmd::fillTemplate(templ, script, marks, 3, nullptr, &failed)) {
    CT_DEBUG("createProfileScripts Error in opening file %s\n", failed.c_str());
    unlink(script.c_str());
    return finish(50);
  }
  if (!createFilePrint(user.c_str(), name, nullptr, 0600)) {
    CT_DEBUG("createProfileScripts:  Failed to create file %s.\n", user.c_str());
    unlink(script.c_str());
    unlink(user.c_str());
    return finish(50);
  }
  return finish(0);
}

int destroyProfileScripts(const char *name, const char *location) {
  if (name == nullptr || location == nullptr) {
    PrintMessageCmdLine(18, 1, 22, 1, 1, text(name));
    return 89;
  }
  PrintMessageCmdLine(18, 1, 20, 0, 1, name);
  const std::string home = homeOf(location, name);
  int rc = 0;
  OwnerFiles as(name);
  for (const std::string &path : {home + "/" + "wevprofile", home + "/" + "userprofile"}) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    if (!deleteFilePrint(path.c_str())) {
      CT_DEBUG("destroyProfileScripts:  Unable to delete the file %s.\n", path.c_str());
      rc = 50;
    }
  }
  if (rc == 0)
    PrintMessageCmdLine(18, 1, 21, 0, 1, name);
  else
    PrintMessageCmdLine(18, 1, 22, 1, 1, name);
  return rc;
}

int addWEVProfileToUserProfile(const char *name, const char *location) {
  auto finish = [name](int rc) {
    if (rc == 0)
      PrintMessageCmdLine(17, 1, 104, 0, 1, text(name));
    else
      PrintMessageCmdLine(17, 1, 105, 1, 1, text(name));
    return rc;
  };
  if (name == nullptr || location == nullptr) return finish(89);
  char *userHome = getUserHomeDir(name);
  if (userHome == nullptr) {
    CT_DEBUG("addWEVProfileToUserProfile:  Unable to get home directory for user %s.\n", name);
    return finish(0);
  }
  const std::string profile = std::string(userHome) + "/" + ".profile";
  free(userHome);
  OwnerFiles as(name);
  struct stat st;
  if (lstat(profile.c_str(), &st) != 0) return 0;
  PrintMessageCmdLine(17, 1, 103, 0, 1, name);
  const std::string script = homeOf(location, name) + "/" + "wevprofile";
  const int usable = usableProfile(profile);
  if (usable != 0) {
    CT_DEBUG("addWEVProfileToUserProfile:  Cannot access .profile file for user %s.\n", name);
    return finish(usable);
  }
  const Block block(script);
  const int fd = open(profile.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    CT_DEBUG("addWEVProfileToUserProfile Error in opening file %s\n", profile.c_str());
    return finish(50);
  }
  const std::vector<std::string> lines = readLines(fd);
  int rc = 0;
  if (!blockPresent(lines, block)) {
    std::string add;
    // The block starts on a line of its own.
    if (!lines.empty() && lines.back().back() != '\n') add += "\n";
    add += std::string(kComment1) + kComment2 + block.line3 + block.line4 + block.line5;
    if (lseek(fd, 0, SEEK_END) < 0 || !writeAll(fd, add)) {
      CT_DEBUG("addWEVProfileToUserProfile Error in opening file %s\n", profile.c_str());
      rc = 50;
    }
  }
  close(fd);
  return finish(rc);
}

int removeWEVProfileFromUserProfile(const char *name, const char *location) {
  auto finish = [name](int rc) {
    if (rc == 0)
      PrintMessageCmdLine(18, 1, 58, 0, 1, text(name));
    else
      PrintMessageCmdLine(18, 1, 59, 1, 1, text(name));
    return rc;
  };
  if (name == nullptr || location == nullptr) return finish(89);
  char *userHome = getUserHomeDir(name);
  if (userHome == nullptr) {
    CT_DEBUG("removeWEVProfileFromUserProfile:  Unable to get home directory for user %s.\n", name);
    return finish(0);
  }
  const std::string profile = std::string(userHome) + "/" + ".profile";
  const std::string saved = std::string(userHome) + "/" + ".profile.wevsave";
  free(userHome);
  OwnerFiles as(name);
  struct stat st;
  if (lstat(profile.c_str(), &st) != 0) return 0;
  PrintMessageCmdLine(18, 1, 57, 0, 1, name);
  const std::string script = homeOf(location, name) + "/" + "wevprofile";
  const int usable = usableProfile(profile);
  if (usable != 0) {
    CT_DEBUG("removeWEVProfileFromUserProfile:  Cannot access .profile file for user %s.\n", name);
    return finish(usable);
  }
  const Block block(script);
  const int in = open(profile.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) {
    CT_DEBUG("removeWEVProfileFromUserProfile Error in opening file %s\n", profile.c_str());
    return finish(50);
  }
  const std::vector<std::string> lines = readLines(in);
  std::string before;
  for (const std::string &l : lines) before += l;
  // The copy is made new (never an existing file or a link there), so the
  // former content survives any failure below.
  const int copy = open(saved.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
  if (copy < 0 || !writeAll(copy, before) || fsync(copy) != 0) {
    CT_DEBUG("removeWEVProfileFromUserProfile:  Cannot create backup of %s.\n", profile.c_str());
    if (copy >= 0) {
      close(copy);
      unlink(saved.c_str());
    }
    close(in);
    return finish(50);
  }
  close(copy);
  const std::string after = filtered(lines, block);
  int rc = 0;
  if (after != before) {
    if (ftruncate(in, 0) != 0 || lseek(in, 0, SEEK_SET) != 0 || !writeAll(in, after)) {
      CT_DEBUG("removeWEVProfileFromUserProfile Error in opening file %s\n", profile.c_str());
      rc = 50;
    }
  }
  close(in);
  // On a failed rewrite the copy stays: it holds the former content.
  if (rc == 0) unlink(saved.c_str());
  return finish(rc);
}
