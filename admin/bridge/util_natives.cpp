// util_natives.cpp - LibCmdUtils, LibOSUtils and LibPwdUtils: the checks
// the configuration tool makes before it creates or configures an instance.
#include <jni.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "admin/bridge/bridge_frame.h"
#include "admin/cmdtools/include/cmdtools.h"
#include "admin/cmdtools/include/instconflict.h"
#include "include/wev_export.h"
#include "ossupport/include/osdirs.h"
#include "ossupport/include/osipaddr.h"
#include "ossupport/include/ospaths.h"
#include "ossupport/include/osusers.h"
#include "platform/pwtools/include/pwtools.h"
#include "security/include/aes_keygen.h"
#include "support/include/strfmt.h"

using confbridge::Utf;
using WEVInstConflictResolution::InstConflictResolution;

namespace {

constexpr int kSeed = 0, kSalt = 1;

jboolean cryptoStringValid(JNIEnv* env, jstring value, int type) {
  Utf v(env, value);
  if (!v.get()) return JNI_FALSE;
  char* copy = nullptr;
  if (wev_asprintf(&copy, "%s", v.get()) < 0 || !copy) return JNI_FALSE;
  bool ok = validateCryptoString(copy, type) == 0;
  free(copy);
  return ok ? JNI_TRUE : JNI_FALSE;
}

jstring textOrEmpty(JNIEnv* env, char* owned) {
  jstring s = env->NewStringUTF(owned ? owned : "");
  free(owned);
  return s;
}

jboolean predicate(JNIEnv* env, jstring arg, bool (*ask)(const char*)) {
  Utf v(env, arg);
  return v.get() && ask(v.get()) ? JNI_TRUE : JNI_FALSE;
}

}  // namespace

#define CMD(name) Java_com_orv_ldap_cfg_LibCmdUtils_##name
#define OS(name) Java_com_orv_ldap_cfg_LibOSUtils_##name
#define PWD(name) Java_com_orv_ldap_cfg_LibPwdUtils_##name

extern "C" {

WEV_EXPORT jboolean JNICALL CMD(isDBInstanceAvailable)(JNIEnv* env, jclass, jstring dbInstance) {
  Utf db(env, dbInstance);
  if (!db.get()) return JNI_FALSE;
  InstConflictResolution conflicts;
  if (conflicts.loadConfigurationData() != 0) return JNI_FALSE;
  // Under a name no instance has, every registered instance is compared.
  return conflicts.isDBInstanceAvailable("dummyname", db.get()) ? JNI_TRUE : JNI_FALSE;
}

WEV_EXPORT jboolean JNICALL CMD(isValidateSaltValue)(JNIEnv* env, jclass, jstring salt) {
  return cryptoStringValid(env, salt, kSalt);
}

WEV_EXPORT jboolean JNICALL CMD(isValidEncryptionSeed)(JNIEnv* env, jclass, jstring seed) {
  return cryptoStringValid(env, seed, kSeed);
}

WEV_EXPORT jboolean JNICALL CMD(isPortAvailable)(JNIEnv* env, jclass, jstring instance, jint port, jboolean secure,
                                                jboolean admin, jobjectArray listenAddresses) {
  Utf name(env, instance);
  if (!name.get()) return JNI_FALSE;
  std::vector<std::string> copies;
  jsize n = listenAddresses ? env->GetArrayLength(listenAddresses) : 0;
  for (jsize i = 0; i < n; ++i) {
    jstring a = static_cast<jstring>(env->GetObjectArrayElement(listenAddresses, i));
    {
      Utf u(env, a);
      copies.emplace_back(u.orEmpty());
    }
    if (a) env->DeleteLocalRef(a);
  }
  std::vector<char*> list;
  for (std::string& c : copies) list.push_back(c.data());
  list.push_back(nullptr);
  InstConflictResolution conflicts;
  if (conflicts.loadConfigurationData() != 0) return JNI_FALSE;
  // An empty array means all addresses, as a null one does.
  char** addresses = copies.empty() ? nullptr : list.data();
  return conflicts.isPortAvailable(name.get(), port, secure, admin, addresses) ? JNI_TRUE : JNI_FALSE;
}

WEV_EXPORT jint JNICALL CMD(generatePorts)(JNIEnv* env, jclass, jintArray ports) {
  if (!ports || env->GetArrayLength(ports) < 4) return -1;
  InstConflictResolution conflicts;
  if (conflicts.loadConfigurationData() != 0) return -1;
  jint values[4] = {-1, -1, -1, -1};
  int p[4] = {-1, -1, -1, -1};
  conflicts.generatePorts(&p[0], &p[1], &p[2], &p[3]);
  for (int i = 0; i < 4; ++i) values[i] = p[i];
  env->SetIntArrayRegion(ports, 0, 4, values);
  return 0;
}

WEV_EXPORT jboolean JNICALL CMD(canWriteToInstRepository)(JNIEnv*, jclass) {
  return canWriteInstRepository() ? JNI_TRUE : JNI_FALSE;
}

WEV_EXPORT jboolean JNICALL CMD(canReadInstRepository)(JNIEnv*, jclass) {
  return canReadInstRepository() ? JNI_TRUE : JNI_FALSE;
}

WEV_EXPORT jint JNICALL CMD(validateCmdUtility)(JNIEnv* env, jclass, jstring instance) {
  Utf name(env, instance);
  if (!name.get()) return 89;
  char* inst = strdup(name.get());
  if (!inst) return 90;
  char* configFile = nullptr;  // the checks find the instance's own file
  int rc = validateCmdUtility(&inst, &configFile, true, false, false, false);
  free(inst);
  free(configFile);
  return rc;
}

WEV_EXPORT jboolean JNICALL CMD(isCurrentProcessOwnerRoot)(JNIEnv*, jclass) {
  return isCurrentProcessOwner_Root() ? JNI_TRUE : JNI_FALSE;
}

WEV_EXPORT jboolean JNICALL OS(isRDBMComponentInstalled)(JNIEnv*, jclass) {
  return isRDBMComponentInstalled() ? JNI_TRUE : JNI_FALSE;
}

WEV_EXPORT jboolean JNICALL OS(isValidInstanceName)(JNIEnv* env, jclass, jstring name) {
  return predicate(env, name, isValidName);
}

WEV_EXPORT jint JNICALL OS(getAvailableIPAddresses)(JNIEnv* env, jclass, jobject out) {
  jmethodID add = confbridge::addElementOf(env, out);
  if (!add) return -1;
  char** list = nullptr;
  int count = 0;
  if (getAllIPAddresses(&list, &count) != 0) return -1;
  for (int i = 0; i < count; ++i) {
    if (!env->ExceptionCheck()) confbridge::addText(env, out, add, confbridge::toUtf8(list[i], 1023).c_str());
    free(list[i]);
  }
  free(list);
  return 0;
}

WEV_EXPORT jstring JNICALL OS(getWEVHome)(JNIEnv* env, jclass) { return textOrEmpty(env, getWEVInstallPath()); }

WEV_EXPORT jint JNICALL OS(isValidUser)(JNIEnv* env, jclass, jstring user, jstring password) {
  Utf u(env, user), p(env, password);
  if (!u.get() || !p.get()) return -1;
  std::string local;
  if (!confbridge::toLocal(p.get(), 255, local)) return -1;
  return isValidUser(u.get(), local.c_str());
}

WEV_EXPORT jboolean JNICALL OS(doesUserExist)(JNIEnv* env, jclass, jstring user) {
  return predicate(env, user, doesUserExist);
}

WEV_EXPORT jboolean JNICALL OS(isEnoughDriveSpace)(JNIEnv* env, jclass, jlong megabytes, jstring path) {
  Utf p(env, path);
  if (!p.get()) return JNI_FALSE;
  return isEnoughDriveSpace(static_cast<int>(megabytes), p.get()) ? JNI_TRUE : JNI_FALSE;
}

WEV_EXPORT jstring JNICALL OS(GetQX7Home)(JNIEnv* env, jclass) { return textOrEmpty(env, getQX7InstallPath()); }

// No drive letters and no administrators' group on this system.
WEV_EXPORT jstring JNICALL OS(GetLocalDrives)(JNIEnv* env, jclass) { return env->NewStringUTF(""); }
WEV_EXPORT jboolean JNICALL OS(isMemberOfWinAdminsGroup)(JNIEnv*, jclass) { return JNI_FALSE; }

WEV_EXPORT jboolean JNICALL OS(isMemberOfGroup)(JNIEnv* env, jclass, jstring user, jstring group) {
  Utf u(env, user), g(env, group);
  return u.get() && g.get() && isMemberOfGroup(u.get(), g.get()) ? JNI_TRUE : JNI_FALSE;
}

WEV_EXPORT jstring JNICALL OS(getUserHomeDirectory)(JNIEnv* env, jclass, jstring user) {
  Utf u(env, user);
  return textOrEmpty(env, u.get() ? getUserHomeDir(u.get()) : nullptr);
}

WEV_EXPORT jstring JNICALL OS(getUsersPrimaryGroup)(JNIEnv* env, jclass, jstring user) {
  Utf u(env, user);
  return textOrEmpty(env, u.get() ? getUsersPrimaryGroup(u.get()) : nullptr);
}

WEV_EXPORT jboolean JNICALL PWD(verifyMinAlphaChars)(JNIEnv* env, jclass, jstring password, jint minimum) {
  Utf p(env, password);
  return p.get() && verify_minalpha(p.get(), static_cast<int>(strlen(p.get())), minimum) == 0 ? JNI_TRUE : JNI_FALSE;
}

WEV_EXPORT jboolean JNICALL PWD(verifyMinOtherChars)(JNIEnv* env, jclass, jstring password, jint minimum) {
  Utf p(env, password);
  return p.get() && verify_minother(p.get(), static_cast<int>(strlen(p.get())), minimum) == 0 ? JNI_TRUE : JNI_FALSE;
}

WEV_EXPORT jboolean JNICALL PWD(verifyMaxRepeatedChars)(JNIEnv* env, jclass, jstring password, jint maximum) {
  Utf p(env, password);
  return p.get() && verify_maxrepeated(p.get(), static_cast<int>(strlen(p.get())), maximum) == 0 ? JNI_TRUE
                                                                                              : JNI_FALSE;
}

WEV_EXPORT jboolean JNICALL PWD(verifyMinDiffChars)(JNIEnv* env, jclass, jstring password, jstring oldPassword,
                                                   jint minimum) {
  Utf p(env, password), o(env, oldPassword);
  if (!p.get() || !o.get()) return JNI_FALSE;
  return verify_mindiff(p.get(), static_cast<int>(strlen(p.get())), o.get(), static_cast<int>(strlen(o.get())),
                        minimum) == 0
             ? JNI_TRUE
             : JNI_FALSE;
}

}  // extern "C"
