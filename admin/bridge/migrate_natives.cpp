// migrate_natives.cpp - LibMigrate: the values of a backed-up configuration
// of an earlier release, read through the migration library.
#include <jni.h>

#include <cstdlib>
#include <string>

#include "admin/bridge/bridge_frame.h"
#include "admin/cmdtools/include/cmdtools.h"
#include "admin/upgrade/include/upgrade.h"
#include "include/wev_export.h"
#include "security/include/aes_keydata.h"

using confbridge::Utf;

namespace {

// Releases from this code on keep their configuration's secrets encrypted
// with an instance's key data.
constexpr int kFirstKeyedRelease = 4;

// No value could be read from the backup (the ports read are still given).
constexpr int kPortsNotRead = 80;

using Getter = int (*)(const char* file, aes_key_data* key, char** value, int release);

jint migString(JNIEnv* env, jobject out, jstring configFile, jint release, jstring keyInstance, size_t limit,
               Getter get) {
  if (!out || !configFile) return -1;
  jmethodID append = confbridge::appendOf(env, out);
  if (!append) return -1;
  Utf file(env, configFile), keyInst(env, keyInstance);
  if (!file.get()) return -1;
  aes_key_data* key = nullptr;
  if (keyInst.get() && release >= kFirstKeyedRelease) {
    int rc = loadCfgKeyStashfile(keyInst.get(), &key);
    if (rc != 0) return rc;
  }
  char* value = nullptr;
  int rc = get(file.get(), key, &value, release);
  if (rc == 0 && value) confbridge::appendText(env, out, append, confbridge::toUtf8(value, limit).c_str());
  free(value);
  if (key) freeAesKeyData(key);
  return rc;
}

int adminDN(const char* file, aes_key_data* key, char** value, int) { return getAdminDN(file, key, value); }
int adminPW(const char* file, aes_key_data* key, char** value, int) { return getAdminPW(file, key, value); }

}  // namespace

#define MIG(name) Java_com_orv_ldap_cfg_LibMigrate_##name

extern "C" {

WEV_EXPORT jboolean JNICALL MIG(verifyBackupDir)(JNIEnv* env, jclass, jstring backupDir, jobject missing) {
  if (!backupDir || !missing) return JNI_FALSE;
  jmethodID append = confbridge::appendOf(env, missing);
  if (!append) return JNI_FALSE;
  Utf dir(env, backupDir);
  if (!dir.get()) return JNI_FALSE;
  char* path = nullptr;
  bool ok = verifyBackupDir(dir.get(), &path, false);
  if (!ok && path) confbridge::appendText(env, missing, append, confbridge::toUtf8(path, 1023).c_str());
  free(path);
  return ok ? JNI_TRUE : JNI_FALSE;
}

WEV_EXPORT jint JNICALL MIG(migGetDBInstance)(JNIEnv* env, jclass, jobject out, jstring file, jint release,
                                              jstring keyInstance) {
  return migString(env, out, file, release, keyInstance, 255, getDBInstance);
}
WEV_EXPORT jint JNICALL MIG(migGetDBName)(JNIEnv* env, jclass, jobject out, jstring file, jint release,
                                          jstring keyInstance) {
  return migString(env, out, file, release, keyInstance, 255, getDBName);
}
WEV_EXPORT jint JNICALL MIG(migGetDBUserName)(JNIEnv* env, jclass, jobject out, jstring file, jint release,
                                              jstring keyInstance) {
  return migString(env, out, file, release, keyInstance, 1023, getDBUser);
}
WEV_EXPORT jint JNICALL MIG(migGetDBUserPwd)(JNIEnv* env, jclass, jobject out, jstring file, jint release,
                                             jstring keyInstance) {
  return migString(env, out, file, release, keyInstance, 255, getDBUserPwd);
}
WEV_EXPORT jint JNICALL MIG(migGetAdminDN)(JNIEnv* env, jclass, jobject out, jstring file, jint release,
                                           jstring keyInstance) {
  return migString(env, out, file, release, keyInstance, 1023, adminDN);
}
WEV_EXPORT jint JNICALL MIG(migGetAdminPW)(JNIEnv* env, jclass, jobject out, jstring file, jint release,
                                           jstring keyInstance) {
  return migString(env, out, file, release, keyInstance, 255, adminPW);
}

WEV_EXPORT jint JNICALL MIG(migGetMigPorts)(JNIEnv* env, jclass, jstring backupDir, jstring release,
                                            jintArray ports) {
  if (!backupDir || !release || !ports || env->GetArrayLength(ports) < 4) return -1;
  Utf dir(env, backupDir), rel(env, release);
  if (!dir.get() || !rel.get()) return -1;
  int p[4] = {-1, -1, -1, -1};
  int done = getPreviousPorts(dir.get(), rel.get(), &p[0], &p[1], &p[2], &p[3]);
  jint values[4] = {p[0], p[1], p[2], p[3]};
  env->SetIntArrayRegion(ports, 0, 4, values);
  // A failed lookup is reported, not passed off as ports that were read.
  return done == 1 ? 0 : kPortsNotRead;
}

WEV_EXPORT jint JNICALL MIG(migGetQRLSVersion)(JNIEnv* env, jclass, jstring backupDir, jobject out) {
  if (!backupDir || !out) return -1;
  jmethodID append = confbridge::appendOf(env, out);
  if (!append) return -1;
  Utf dir(env, backupDir);
  if (!dir.get()) return -1;
  char* version = nullptr;
  int rc = validateMigVersion(dir.get(), &version);
  if (rc == 0 && version) confbridge::appendText(env, out, append, confbridge::toUtf8(version, 255).c_str());
  free(version);
  return rc;
}

}  // extern "C"
