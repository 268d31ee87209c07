// instance_natives.cpp - LibInstUtils: the instance repository and one
// instance's configuration file, one library call per native.
#include <jni.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "admin/bridge/bridge_frame.h"
#include "admin/instance/include/cfginst.h"
#include "admin/instance/include/instutils.h"
#include "include/wev_export.h"

using confbridge::Utf;
using WEVInstanceUtils::CfgInst;
using WEVInstanceUtils::ServerInstanceRepository;

namespace {

// "No conversion" in the tables: the value passes as the library holds it.
constexpr size_t kAsIs = 0;

// A string value of the instance's configuration, appended to out on 0.
template <typename Get>
jint stringOut(JNIEnv* env, jobject out, jstring instance, size_t limit, Get get) {
  jmethodID append = confbridge::appendOf(env, out);
  if (!append) return -1;
  Utf name(env, instance);
  if (!name.get()) return -1;
  char* value = nullptr;
  int rc = get(name.get(), &value);
  if (rc == 0 && value) {
    if (limit == kAsIs)
      confbridge::appendText(env, out, append, value);
    else
      confbridge::appendText(env, out, append, confbridge::toUtf8(value, limit).c_str());
  }
  free(value);
  return rc;
}

template <typename Get>
jint cfgString(JNIEnv* env, jobject out, jstring instance, size_t limit, Get get) {
  return stringOut(env, out, instance, limit, [&](const char* name, char** value) {
    CfgInst cfg(name, nullptr, true);
    return get(cfg, value);
  });
}

template <typename Get>
jint repoString(JNIEnv* env, jobject out, jstring instance, size_t limit, Get get) {
  return stringOut(env, out, instance, limit, [&](const char* name, char** value) {
    ServerInstanceRepository repo;
    return (repo.*get)(name, value);
  });
}

jint portOut(JNIEnv* env, jobject out, jstring instance, int (CfgInst::*get)(int*)) {
  jmethodID append = confbridge::appendOf(env, out);
  if (!append) return -1;
  Utf name(env, instance);
  if (!name.get()) return -1;
  int port = 0;
  int rc;
  {
    CfgInst cfg(name.get(), nullptr, true);
    rc = (cfg.*get)(&port);
  }
  if (rc == 0) confbridge::appendText(env, out, append, std::to_string(port).c_str());
  return rc;
}

void deliver(JNIEnv* env, jobject out, jmethodID add, char** list, int count, size_t limit) {
  for (int i = 0; list && i < count && list[i]; ++i)
    if (!confbridge::addText(env, out, add, confbridge::toUtf8(list[i], limit).c_str())) return;
}

void freeStrings(char** list, int count) {
  if (!list) return;
  for (int i = 0; i < count; ++i) free(list[i]);
  free(list);
}

template <typename Query>
jint cfgList(JNIEnv* env, jobject out, jstring instance, size_t limit, Query query,
             int (CfgInst::*release)(char**)) {
  jmethodID add = confbridge::addElementOf(env, out);
  if (!add) return -1;
  Utf name(env, instance);
  if (!name.get()) return -1;
  char** list = nullptr;
  int count = 0;
  CfgInst cfg(name.get(), nullptr, true);
  int rc = query(cfg, &list, &count);
  if (rc == 0) deliver(env, out, add, list, count, limit);
  if (list) {
    // The facade's release frees the names; the array is ours.
    if (release) {
      (cfg.*release)(list);
      free(list);
    } else {
      freeStrings(list, count);
    }
  }
  return rc;
}

// A value converted for the library (refused when too long), then the call.
template <typename Set>
jint cfgSet(JNIEnv* env, jstring value, jstring instance, size_t limit, Set set) {
  Utf v(env, value);
  Utf name(env, instance);
  if (!v.get() || !name.get()) return -1;
  std::string local;
  if (limit == kAsIs)
    local = v.get();
  else if (!confbridge::toLocal(v.get(), limit, local))
    return -1;
  CfgInst cfg(name.get(), nullptr, true);
  return set(cfg, local.data());
}

jint cfgNumber(JNIEnv* env, jstring instance, int (CfgInst::*get)(int*)) {
  Utf name(env, instance);
  if (!name.get()) return -1;
  CfgInst cfg(name.get(), nullptr, true);
  int value = 0;
  return (cfg.*get)(&value) == 0 ? value : -1;
}

jboolean cfgPredicate(JNIEnv* env, jstring instance, bool (CfgInst::*ask)()) {
  Utf name(env, instance);
  if (!name.get()) return JNI_FALSE;
  CfgInst cfg(name.get(), nullptr, true);
  return (cfg.*ask)() ? JNI_TRUE : JNI_FALSE;
}

int serverStatus(JNIEnv* env, jstring instance) {
  Utf name(env, instance);
  if (!name.get()) return 2;
  ServerInstanceRepository repo;
  return repo.statusInstance(name.get(), true);
}

}  // namespace

#define INST(name) Java_com_orv_ldap_cfg_LibInstUtils_##name

extern "C" {

// String getters.
WEV_EXPORT jint JNICALL INST(getDBInstance)(JNIEnv* env, jclass, jobject out, jstring inst) {
  return cfgString(env, out, inst, 255, [](CfgInst& c, char** v) { return c.getDbInstance(v); });
}
WEV_EXPORT jint JNICALL INST(getDbInstance)(JNIEnv* env, jclass, jobject out, jstring inst) {
  return cfgString(env, out, inst, kAsIs, [](CfgInst& c, char** v) { return c.getDbInstance(v); });
}
WEV_EXPORT jint JNICALL INST(getDbName)(JNIEnv* env, jclass, jobject out, jstring inst) {
  return cfgString(env, out, inst, 1023, [](CfgInst& c, char** v) { return c.getDbName(v); });
}
WEV_EXPORT jint JNICALL INST(getDbUserId)(JNIEnv* env, jclass, jobject out, jstring inst) {
  return cfgString(env, out, inst, kAsIs, [](CfgInst& c, char** v) { return c.getDbUserId(v); });
}
WEV_EXPORT jint JNICALL INST(getAdminDN)(JNIEnv* env, jclass, jobject out, jstring inst) {
  return cfgString(env, out, inst, 1023, [](CfgInst& c, char** v) { return c.getAdminDN(v); });
}
WEV_EXPORT jint JNICALL INST(getAdminPW)(JNIEnv* env, jclass, jobject out, jstring inst) {
  return cfgString(env, out, inst, 255, [](CfgInst& c, char** v) { return c.getAdminPW(v); });
}
WEV_EXPORT jint JNICALL INST(getSchemaCheck)(JNIEnv* env, jclass, jobject out, jstring inst) {
  return cfgString(env, out, inst, kAsIs, [](CfgInst& c, char** v) { return c.getSchemaCheck(v); });
}
WEV_EXPORT jint JNICALL INST(getLogFile)(JNIEnv* env, jclass, jobject out, jint kind, jstring inst) {
  return cfgString(env, out, inst, kAsIs, [kind](CfgInst& c, char** v) { return c.getLogFile(v, kind); });
}
WEV_EXPORT jint JNICALL INST(getSlapdPort)(JNIEnv* env, jclass, jobject out, jstring inst) {
  return portOut(env, out, inst, &CfgInst::getSlapdPort);
}
WEV_EXPORT jint JNICALL INST(getSlapdSecurePort)(JNIEnv* env, jclass, jobject out, jstring inst) {
  return portOut(env, out, inst, &CfgInst::getSlapdSecurePort);
}
WEV_EXPORT jint JNICALL INST(getDaemonPort)(JNIEnv* env, jclass, jobject out, jstring inst) {
  return portOut(env, out, inst, &CfgInst::getDaemonPort);
}
WEV_EXPORT jint JNICALL INST(getDaemonSecurePort)(JNIEnv* env, jclass, jobject out, jstring inst) {
  return portOut(env, out, inst, &CfgInst::getDaemonSecurePort);
}
WEV_EXPORT jint JNICALL INST(getInstanceName)(JNIEnv* env, jclass, jobject out, jstring dn) {
  return repoString(env, out, dn, 255, &ServerInstanceRepository::getInstanceCN);
}
WEV_EXPORT jint JNICALL INST(getInstanceLocation)(JNIEnv* env, jclass, jobject out, jstring inst) {
  return repoString(env, out, inst, 1023, &ServerInstanceRepository::getInstanceLocation);
}
WEV_EXPORT jint JNICALL INST(getInstanceVersion)(JNIEnv* env, jclass, jobject out, jstring inst) {
  return repoString(env, out, inst, 63, &ServerInstanceRepository::getInstanceVersion);
}
WEV_EXPORT jint JNICALL INST(getInstanceDescription)(JNIEnv* env, jclass, jobject out, jstring inst) {
  return repoString(env, out, inst, 1023, &ServerInstanceRepository::getInstanceDescription);
}

// List getters.
WEV_EXPORT jint JNICALL INST(getServerInstanceList)(JNIEnv* env, jclass, jobject out) {
  jmethodID add = confbridge::addElementOf(env, out);
  if (!add) return -1;
  char** list = nullptr;
  int count = 0;
  int rc;
  {
    ServerInstanceRepository repo;
    rc = repo.getServerInstanceDNList(&list, &count);
  }
  if (rc == 0) deliver(env, out, add, list, count, 3069);
  freeStrings(list, count);
  return rc;
}
WEV_EXPORT jint JNICALL INST(getServerInstanceIPList)(JNIEnv* env, jclass, jobject out, jstring inst) {
  return cfgList(
      env, out, inst, 1023, [](CfgInst& c, char*** l, int* n) { return c.getSlapdIPAddresses(l, n); }, nullptr);
}
WEV_EXPORT jint JNICALL INST(querySuffixes)(JNIEnv* env, jclass, jobject out, jstring inst) {
  return cfgList(
      env, out, inst, 3069, [](CfgInst& c, char*** l, int* n) { return c.querySuffixes(l, n); },
      &CfgInst::freeSuffixes);
}
WEV_EXPORT jint JNICALL INST(querySchemaFiles)(JNIEnv* env, jclass, jint kind, jobject out, jstring inst) {
  return cfgList(
      env, out, inst, 511, [kind](CfgInst& c, char*** l, int* n) { return c.querySchemaFiles(kind, l, n); },
      &CfgInst::freeSchemaFiles);
}

// Setters.
WEV_EXPORT jint JNICALL INST(setAdminDN)(JNIEnv* env, jclass, jstring dn, jstring inst) {
  return cfgSet(env, dn, inst, 1023, [](CfgInst& c, char* v) { return c.setAdminDN(v); });
}
WEV_EXPORT jint JNICALL INST(setAdminPW)(JNIEnv* env, jclass, jstring pw, jstring inst) {
  return cfgSet(env, pw, inst, 255, [](CfgInst& c, char* v) { return c.setAdminPW(v); });
}
WEV_EXPORT jint JNICALL INST(addSuffix)(JNIEnv* env, jclass, jstring suffix, jstring inst) {
  return cfgSet(env, suffix, inst, 1023, [](CfgInst& c, char* v) { return c.addSuffix(v); });
}
WEV_EXPORT jint JNICALL INST(removeSuffix)(JNIEnv* env, jclass, jstring suffix, jstring inst) {
  return cfgSet(env, suffix, inst, 1023, [](CfgInst& c, char* v) { return c.removeSuffix(v); });
}
WEV_EXPORT jint JNICALL INST(addSchemaFile)(JNIEnv* env, jclass, jint kind, jstring file, jstring inst) {
  return cfgSet(env, file, inst, 511, [kind](CfgInst& c, char* v) { return c.addSchemaFile(kind, v); });
}
WEV_EXPORT jint JNICALL INST(removeSchemaFile)(JNIEnv* env, jclass, jint kind, jstring file, jstring inst) {
  return cfgSet(env, file, inst, 511, [kind](CfgInst& c, char* v) { return c.removeSchemaFile(kind, v); });
}
WEV_EXPORT jint JNICALL INST(setSchemaCheck)(JNIEnv* env, jclass, jstring value, jstring inst) {
  return cfgSet(env, value, inst, kAsIs, [](CfgInst& c, char* v) { return c.setSchemaCheck(v); });
}
WEV_EXPORT jint JNICALL INST(setLogFile)(JNIEnv* env, jclass, jstring path, jint kind, jstring inst) {
  return cfgSet(env, path, inst, kAsIs, [kind](CfgInst& c, char* v) { return c.setLogFile(v, kind); });
}
WEV_EXPORT jint JNICALL INST(setInstanceDescription)(JNIEnv* env, jclass, jstring description, jstring inst) {
  Utf d(env, description);
  Utf name(env, inst);
  if (!d.get() || !name.get()) return -1;
  std::string value = d.get();
  ServerInstanceRepository repo;
  return repo.setInstanceDescription(name.get(), value.data());
}

// Number getters: the number, or -1.
WEV_EXPORT jint JNICALL INST(getInstanceSlapdPort)(JNIEnv* env, jclass, jstring inst) {
  return cfgNumber(env, inst, &CfgInst::getSlapdPort);
}
WEV_EXPORT jint JNICALL INST(getInstanceSecureSlapdPort)(JNIEnv* env, jclass, jstring inst) {
  return cfgNumber(env, inst, &CfgInst::getSlapdSecurePort);
}
WEV_EXPORT jint JNICALL INST(getInstanceAdminPort)(JNIEnv* env, jclass, jstring inst) {
  return cfgNumber(env, inst, &CfgInst::getDaemonPort);
}
WEV_EXPORT jint JNICALL INST(getInstanceSecureAdminPort)(JNIEnv* env, jclass, jstring inst) {
  return cfgNumber(env, inst, &CfgInst::getDaemonSecurePort);
}
WEV_EXPORT jint JNICALL INST(getPwdMinLength)(JNIEnv* env, jclass, jstring inst) {
  return cfgNumber(env, inst, &CfgInst::getPwdMinLength);
}
WEV_EXPORT jint JNICALL INST(getPwdMinAlphaChars)(JNIEnv* env, jclass, jstring inst) {
  return cfgNumber(env, inst, &CfgInst::getPwdMinAlphaChars);
}
WEV_EXPORT jint JNICALL INST(getPwdMinOtherChars)(JNIEnv* env, jclass, jstring inst) {
  return cfgNumber(env, inst, &CfgInst::getPwdMinOtherChars);
}
WEV_EXPORT jint JNICALL INST(getPwdMaxRepeatedChars)(JNIEnv* env, jclass, jstring inst) {
  return cfgNumber(env, inst, &CfgInst::getPwdMaxRepeatedChars);
}
WEV_EXPORT jint JNICALL INST(getPwdMinDiffChars)(JNIEnv* env, jclass, jstring inst) {
  return cfgNumber(env, inst, &CfgInst::getPwdMinDiffChars);
}
WEV_EXPORT jint JNICALL INST(querySlapdStatus)(JNIEnv* env, jclass, jstring inst) {
  int status = serverStatus(env, inst);
  return status == 0 || status == 1 ? status : -1;
}

// Predicates.
WEV_EXPORT jboolean JNICALL INST(isProxyServer)(JNIEnv* env, jclass, jstring inst) {
  return cfgPredicate(env, inst, &CfgInst::isProxyServer);
}
WEV_EXPORT jboolean JNICALL INST(doesDirInstExist)(JNIEnv* env, jclass, jstring inst) {
  Utf name(env, inst);
  if (!name.get()) return JNI_FALSE;
  ServerInstanceRepository repo;
  return repo.doesInstanceExist(name.get()) ? JNI_TRUE : JNI_FALSE;
}
WEV_EXPORT jboolean JNICALL INST(isDirServerInstRunning)(JNIEnv* env, jclass, jstring inst) {
  return serverStatus(env, inst) == 1 ? JNI_TRUE : JNI_FALSE;
}
WEV_EXPORT jboolean JNICALL INST(isDatabaseConfigured)(JNIEnv* env, jclass, jstring inst) {
  return cfgPredicate(env, inst, &CfgInst::isDatabaseConfigured);
}
WEV_EXPORT jboolean JNICALL INST(isChangeLogConfigured)(JNIEnv* env, jclass, jstring inst) {
  return cfgPredicate(env, inst, &CfgInst::isChangeLogConfigured);
}
WEV_EXPORT jboolean JNICALL INST(isConfigPwdPolicyOn)(JNIEnv* env, jclass, jstring inst) {
  return cfgPredicate(env, inst, &CfgInst::isConfigPwdPolicyOn);
}

WEV_EXPORT jint JNICALL INST(queryChangeLogInfo)(JNIEnv* env, jclass, jobject dbInstance, jobject dbName,
                                                 jobject userId, jobject password, jobject maxEntries,
                                                 jobject maxAge, jstring inst) {
  jobject outs[6] = {dbInstance, dbName, userId, password, maxEntries, maxAge};
  jmethodID appends[6];
  for (int i = 0; i < 6; ++i)
    if (!(appends[i] = confbridge::appendOf(env, outs[i]))) return -1;
  Utf name(env, inst);
  if (!name.get()) return -1;
  char *instance = nullptr, *db = nullptr, *user = nullptr, *pw = nullptr;
  int entries = 0, age = 0;
  int rc;
  {
    CfgInst cfg(name.get(), nullptr, true);
    rc = cfg.queryChangeLogInfo(&instance, &db, &user, &pw, &entries, &age);
  }
  if (rc == 0) {
    std::string texts[6] = {instance ? instance : "", db ? db : "", user ? user : "",
                            confbridge::toUtf8(pw, 255), std::to_string(entries), std::to_string(age)};
    for (int i = 0; i < 6; ++i)
      if (!confbridge::appendText(env, outs[i], appends[i], texts[i].c_str())) break;
  }
  free(instance);
  free(db);
  free(user);
  free(pw);
  return rc;
}

WEV_EXPORT jobjectArray JNICALL INST(getReservedDNs)(JNIEnv* env, jclass) {
  char** dns = CfgInst::getReservedDNs();
  if (!dns) return nullptr;
  jsize count = 0;
  while (dns[count]) ++count;
  jclass stringClass = env->FindClass("java/lang/String");
  if (!stringClass) return nullptr;
  // The list's terminator goes along as a last, empty element.
  jobjectArray array = env->NewObjectArray(count + 1, stringClass, nullptr);
  env->DeleteLocalRef(stringClass);
  if (!array) return nullptr;
  for (jsize i = 0; i <= count; ++i) {
    jstring s = env->NewStringUTF(i < count ? dns[i] : "");
    if (!s) return nullptr;
    env->SetObjectArrayElement(array, i, s);
    env->DeleteLocalRef(s);
  }
  return array;
}

}  // extern "C"
