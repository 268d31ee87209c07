// cleanup.cpp - what the step into the new instance's own file does to a
// working copy first (the old instance's database and change-log settings
// taken out, or its change-log plug-in lines re-pointed at the current
// ones), and the copy of the administrator's included schema files.
#include "admin/confmigrate/cm_internal.h"

#include "admin/confadmin/include/cfgadmin.h"
#include "ossupport/include/osfiles.h"

#include <cstring>
#include <string>
#include <sys/stat.h>

using namespace confmigrate;

namespace {

constexpr char kSetenv[] = "orv-slapdSetenv";
// The database code-page setting the database set-up writes.
constexpr char kCodePageVar[] = "QX7CODEPAGE=";

bool isCodePageSetting(const char *value) {
  return value && strncmp(value, kCodePageVar, sizeof kCodePageVar - 1) == 0;
}

} // namespace

int ConfigFile::removeDBInfo() {
  CM_SCOPE(0x22);
  int rc = 0;
  for (const char *attr :
       {"orv-slapdDbName", "orv-slapdDbAlias", "orv-slapdDbUserID", "orv-slapdDbUserPW", "orv-slapdDbLocation"}) {
    CStr v;
    rc = m_cfgUtils.getParamValueInfo(kRdbmDn, attr, &v.p);
    if (rc != 0)
      continue;
    rc = deleteOne(this, kRdbmDn, attr, v.p);
    if (rc != 0) {
      CM_ERROR("removeDBInfo: delValue for %s returned rc=%d\n", attr, rc);
      CM_RETURN_INT(rc);
    }
  }
  // Of the front end's environment settings only the database's code page
  // belongs to the database; the administrator's other settings stay.
  Values env(this);
  rc = env.read(this, kFrontEndDn, kSetenv);
  if (rc == 0) {
    for (int i = 0; i < env.count; ++i) {
      if (!isCodePageSetting(env.list[i]))
        continue;
      rc = deleteOne(this, kFrontEndDn, kSetenv, env.list[i]);
      if (rc != 0) {
        CM_ERROR("removeDBInfo: delValue for %s returned rc=%d\n", kSetenv, rc);
        CM_RETURN_INT(rc);
      }
    }
  }
  CM_RETURN_INT(rc);
}

int ConfigFile::removeDBInstInfo() {
  CM_SCOPE(0x25);
  CStr v;
  int rc = m_cfgUtils.getParamValueInfo(kRdbmDn, "orv-slapdDbInstance", &v.p);
  if (rc != 0)
    CM_RETURN_INT(rc);
  rc = deleteOne(this, kRdbmDn, "orv-slapdDbInstance", v.p);
  if (rc != 0) {
    CM_ERROR("removeDBInstInfo: delValue for %s returned rc=%d\n", "orv-slapdDbInstance", rc);
    CM_RETURN_INT(rc);
  }
  CM_RETURN_INT(0);
}

int ConfigFile::removeCLInfo() {
  CM_SCOPE(0x23);
  int rc = m_cfgUtils.removeEntry(kChangeLogDn);
  if (rc != 0) {
    CM_ERROR("removeCLInfo: removeEntry for %s returned rc=%d\n", kChangeLogDn, rc);
    CM_RETURN_INT(rc);
  }
  // The entry is gone from the file: a later merge must not look for it.
  removeDn(const_cast<char *>(kChangeLogDn));
  // Every change-log line goes: one left behind would load a plug-in
  // without its back end.
  for (const char *dn : {kSchemaDbDn, kRdbmDn}) {
    Values v(this);
    rc = v.read(this, dn, kPlugin);
    if (rc != 0) {
      if (dn == kRdbmDn)
        CM_RETURN_INT(rc);
      continue;
    }
    for (int i = 0; i < v.count; ++i) {
      if (v.list[i] == nullptr || strstr(v.list[i], "CLInit") == nullptr)
        continue;
      rc = deleteOne(this, dn, kPlugin, v.list[i]);
      if (rc != 0) {
        CM_ERROR("removeCLInfo: delValue for %s returned rc=%d, i=%d\n", kPlugin, rc, i);
        CM_RETURN_INT(rc);
      }
    }
  }
  CM_RETURN_INT(rc);
}

int ConfigFile::editCLInfo() {
  CM_SCOPE(0x24);
  int rc = 0;
  // Each list is read once, before its entry changes; the current line is
  // added once per entry however many old lines it replaces.
  for (const char *dn : {kChangeLogDn, kSchemaDbDn, kRdbmDn}) {
    Values v(this);
    rc = v.read(this, dn, kPlugin);
    if (rc != 0) {
      if (dn == kRdbmDn)
        CM_RETURN_INT(rc);
      continue;
    }
    bool clogAdded = false, rdbmAdded = false;
    auto replace = [&](int i, const char *line, bool &added, bool failedDeleteEnds) {
      int r = deleteOne(this, dn, kPlugin, v.list[i]);
      if (r != 0) {
        CM_ERROR("editCLInfo: delValue for %s returned rc=%d, i=%d\n", kPlugin, r, i);
        if (failedDeleteEnds)
          return r;
      }
      if (added)
        return 0;
      r = m_cfgUtils.addValue(dn, kPlugin, line);
      if (r != 0) {
        CM_ERROR("editCLInfo: addValue for %s returned rc=%d, i=%d\n", kPlugin, r, i);
        return r;
      }
      added = true;
      return 0;
    };
    for (int i = 0; i < v.count; ++i) {
      if (v.list[i] == nullptr)
        continue;
      if (strstr(v.list[i], "CLInit")) {
        rc = replace(i, clogPlugInPath, clogAdded, true);
        if (rc != 0)
          CM_RETURN_INT(rc);
      } else if (dn == kChangeLogDn && strstr(v.list[i], "rdbm_backend_init")) {
        rc = replace(i, rdbmPlugInPath, rdbmAdded, false);
        if (rc != 0)
          CM_RETURN_INT(rc);
      }
    }
  }
  CM_RETURN_INT(rc);
}

int ConfigFile::checkSchemaFiles(char *sourceDir, const char *targetDir, const char *owner, char ***missing,
                                 char ***copied) {
  CM_SCOPE(0x26);
  if (sourceDir == nullptr || targetDir == nullptr || missing == nullptr || copied == nullptr)
    CM_RETURN_INT(89);
  const std::string etcDir = std::string(sourceDir) + "/" + "etc";
  Values v(this);
  if (v.read(this, kSchemasNodeDn, kIncludeSchema) != 0)
    CM_RETURN_INT(0);
  char **mFiles = static_cast<char **>(calloc(static_cast<size_t>(v.count) + 1, sizeof(char *)));
  if (mFiles == nullptr) {
    CM_ERROR("checkSchemaFiles: memory allocation failed for mFiles\n");
    CM_RETURN_INT(90);
  }
  char **cFiles = static_cast<char **>(calloc(static_cast<size_t>(v.count) + 1, sizeof(char *)));
  if (cFiles == nullptr) {
    CM_ERROR("checkSchemaFiles: memory allocation failed for cFiles\n");
    free(mFiles);
    CM_RETURN_INT(90);
  }
  int nMissing = 0, nCopied = 0;
  for (int i = 0; i < v.count; ++i) {
    const char *value = v.list[i];
    if (isWEVFile(value))
      continue;
    // The last path component; a value with backslashes only is a
    // Windows path, one with neither separator a bare file name.
    std::string path = value;
    if (path.find('/') == std::string::npos)
      for (char &c : path)
        if (c == '\\')
          c = '/';
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string src = etcDir + "/" + name;
    // Only a regular file of the backup is copied: a link there could
    // point the copy at any file of the machine.
    struct stat st {};
    if (name.empty() || lstat(src.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      CM_ERROR("checkSchemaFiles: Couldn't find file: %s.\n", src.c_str());
      mFiles[nMissing] = strdup(name.c_str());
      if (mFiles[nMissing] == nullptr)
        break;
      ++nMissing;
      continue;
    }
    CM_INFO("checkSchemaFiles: Found file: %s.\n", src.c_str());
    const std::string dst = std::string(targetDir) + "/" + name;
    if (!copyFile(src.c_str(), dst.c_str(), owner, nullptr, 0600)) {
      CM_ERROR("checkSchemaFiles: Couldn't copy %s to %s.\n", src.c_str(), dst.c_str());
      continue;
    }
    int rc = deleteOne(this, kSchemasNodeDn, kIncludeSchema, value);
    if (rc != 0) {
      CM_ERROR("checkSchemaFiles: delValue for %s returned rc=%d\n", kIncludeSchema, rc);
      break;
    }
    rc = m_cfgUtils.addValue(kSchemasNodeDn, kIncludeSchema, dst.c_str());
    if (rc != 0) {
      CM_ERROR("checkSchemaFiles: addValue for %s returned rc=%d\n", kIncludeSchema, rc);
      break;
    }
    cFiles[nCopied] = strdup(name.c_str());
    if (cFiles[nCopied] == nullptr) {
      CM_ERROR("checkSchemaFiles: memory allocation failed for cFiles[%d]\n", nCopied);
      break;
    }
    ++nCopied;
  }
  int result = 0;
  if (nMissing > 0) {
    *missing = mFiles;
    result = 32;
  } else {
    free(mFiles);
  }
  if (nCopied > 0)
    *copied = cFiles;
  else
    free(cFiles);
  CM_RETURN_INT(result);
}
