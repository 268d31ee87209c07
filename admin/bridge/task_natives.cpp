// task_natives.cpp - the task data of ProxyData and the ending of a task
// the tool started (CfgProxy).
#include <jni.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "admin/bridge/bridge_frame.h"
#include "client/include/ldap_xlate.h"
#include "include/wev_export.h"
#include "platform/progexec/include/progexec.h"

using confbridge::Utf;

namespace {

// File names of the program runner fit a 511-byte buffer with its zero.
constexpr size_t kFileNameSize = 511;

struct TaskFields {
  jfieldID command, pid, taskPid, startTime, stopTime, returnCode;
};

// False (with the VM's NoSuchFieldError pending) when a field is missing.
bool lookUpFields(JNIEnv* env, jclass cls, TaskFields& f) {
  return (f.command = env->GetFieldID(cls, "TaskCommand", "Ljava/lang/String;")) &&
         (f.pid = env->GetFieldID(cls, "PID", "I")) && (f.taskPid = env->GetFieldID(cls, "TaskPID", "I")) &&
         (f.startTime = env->GetFieldID(cls, "StartTime", "J")) &&
         (f.stopTime = env->GetFieldID(cls, "StopTime", "J")) &&
         (f.returnCode = env->GetFieldID(cls, "ReturnCode", "I"));
}

// How readData and writeData begin: the file name copied whole into the
// runner's buffer (the conversion locale set from the environment first),
// the object's class and its task fields. False when the name is null or
// too long, or a field is missing (the VM's error pending).
bool beginTaskCall(JNIEnv* env, jobject self, jstring fileName, char (&file)[kFileNameSize], jclass& cls,
                   TaskFields& f) {
  Utf name(env, fileName);
  if (!name.get()) return false;
  ldap_set_locale("");
  if (!confbridge::copyWhole(file, sizeof file, name.get())) return false;
  cls = env->GetObjectClass(self);
  return lookUpFields(env, cls, f);
}

// The parent of pid and its owner from /proc, or false when it is gone.
bool parentAndOwner(pid_t pid, pid_t& parent, uid_t& owner) {
  std::string dir = "/proc/" + std::to_string(pid);
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0) return false;
  owner = st.st_uid;
  std::ifstream in(dir + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name in parentheses may itself hold ") ", so read after
  // the last one: " S ppid ...".
  size_t close = text.rfind(')');
  if (close == std::string::npos) return false;
  char state = 0;
  int ppid = 0;
  if (sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid) != 2) return false;
  parent = ppid;
  return true;
}

// A process the tool itself started (at any depth) and that still runs as
// the tool's own user: the only kind killTask may end.
bool isOwnDescendant(pid_t pid) {
  const pid_t self = getpid();
  const uid_t me = geteuid();
  pid_t cur = pid, parent = 0;
  uid_t owner = 0;
  if (!parentAndOwner(cur, parent, owner) || owner != me) return false;
  for (int depth = 0; depth < 4096; ++depth) {
    if (parent == self) return true;
    if (parent <= 1) return false;  // reached the top without meeting the tool
    cur = parent;
    uid_t ignored = 0;
    if (!parentAndOwner(cur, parent, ignored)) return false;
  }
  return false;
}

}  // namespace

extern "C" {

WEV_EXPORT jint JNICALL Java_com_orv_ldap_cfg_ProxyData_readData(JNIEnv* env, jobject self, jstring fileName) {
  char file[kFileNameSize];
  jclass cls = nullptr;
  TaskFields f{};
  if (!beginTaskCall(env, self, fileName, file, cls, f)) return -1;
  jmethodID setPair = env->GetMethodID(cls, "setNameValuePair", "(Ljava/lang/String;Ljava/lang/String;)V");
  if (!setPair) return -1;

  ProxyData* r = NewProxyData();
  if (!r) return -1;
  int rc = GetProxyData(file, &r);
  if (rc != 0) {
    jstring empty = env->NewStringUTF("");
    if (!empty) {
      FreeProxyData(&r);
      return -1;
    }
    env->SetObjectField(self, f.command, empty);
    env->DeleteLocalRef(empty);
    env->SetIntField(self, f.pid, 0);
    env->SetIntField(self, f.taskPid, 0);
    env->SetIntField(self, f.returnCode, 0);
    env->SetLongField(self, f.startTime, 0);
    env->SetLongField(self, f.stopTime, 0);
    FreeProxyData(&r);
    return rc;
  }
  jstring command = env->NewStringUTF(r->taskCmd ? r->taskCmd : "");
  if (!command) {
    FreeProxyData(&r);
    return -1;
  }
  env->SetObjectField(self, f.command, command);
  env->DeleteLocalRef(command);
  env->SetIntField(self, f.pid, r->pid);
  env->SetIntField(self, f.taskPid, r->taskPid);
  env->SetIntField(self, f.returnCode, r->returnCode);
  env->SetLongField(self, f.startTime, static_cast<jlong>(r->startTime));
  env->SetLongField(self, f.stopTime, static_cast<jlong>(r->stopTime));
  for (NameValuePair* p = r->pairs; p; p = p->next) {
    if (!p->name || !*p->name) continue;
    jstring n = env->NewStringUTF(p->name);
    jstring v = n ? env->NewStringUTF(p->value ? p->value : "") : nullptr;
    if (v) env->CallVoidMethod(self, setPair, n, v);
    if (n) env->DeleteLocalRef(n);
    if (v) env->DeleteLocalRef(v);
    if (env->ExceptionCheck()) break;  // the caller sees the VM's error
  }
  FreeProxyData(&r);
  return rc;
}

WEV_EXPORT jint JNICALL Java_com_orv_ldap_cfg_ProxyData_writeData(JNIEnv* env, jobject self, jstring fileName) {
  char file[kFileNameSize];
  jclass cls = nullptr;
  TaskFields f{};
  if (!beginTaskCall(env, self, fileName, file, cls, f)) return -1;
  jmethodID size = env->GetMethodID(cls, "getNameValuePairSize", "()I");
  jmethodID nameOf = size ? env->GetMethodID(cls, "getNameOfPair", "(I)Ljava/lang/String;") : nullptr;
  jmethodID valueOf = nameOf ? env->GetMethodID(cls, "getValueOfPair", "(I)Ljava/lang/String;") : nullptr;
  if (!valueOf) return -1;

  ProxyData* r = NewProxyData();
  if (!r) return -1;
  jstring command = static_cast<jstring>(env->GetObjectField(self, f.command));
  int stored = 0;
  {
    Utf text(env, command);  // a null command is written as an empty one
    stored = SetTaskCmd(r, text.orEmpty());
  }
  if (command) env->DeleteLocalRef(command);
  if (stored != 0) {
    FreeProxyData(&r);
    return -1;
  }
  r->pid = env->GetIntField(self, f.pid);
  r->taskPid = env->GetIntField(self, f.taskPid);
  r->returnCode = env->GetIntField(self, f.returnCode);
  r->startTime = static_cast<int32_t>(env->GetLongField(self, f.startTime));
  r->stopTime = static_cast<int32_t>(env->GetLongField(self, f.stopTime));

  jint count = env->CallIntMethod(self, size);
  NameValuePair** tail = &r->pairs;
  for (jint i = 0; i < count && !env->ExceptionCheck(); ++i) {
    jstring n = static_cast<jstring>(env->CallObjectMethod(self, nameOf, i));
    if (env->ExceptionCheck()) break;
    jstring v = static_cast<jstring>(env->CallObjectMethod(self, valueOf, i));
    if (env->ExceptionCheck()) {
      if (n) env->DeleteLocalRef(n);
      break;
    }
    NameValuePair* p = nullptr;
    {
      Utf nu(env, n), vu(env, v);
      p = NewNameValuePair(nu.orEmpty(), vu.orEmpty());
    }
    if (n) env->DeleteLocalRef(n);
    if (v) env->DeleteLocalRef(v);
    if (!p) {
      FreeProxyData(&r);
      return -1;
    }
    *tail = p;
    tail = &p->next;
  }
  if (env->ExceptionCheck()) {  // a pair accessor threw: write nothing
    FreeProxyData(&r);
    return -1;
  }
  int rc = SetProxyData(file, r);
  FreeProxyData(&r);
  return rc;
}

WEV_EXPORT void JNICALL Java_com_orv_ldap_cfg_CfgProxy_killTask(JNIEnv*, jclass, jint pid) {
  if (pid > 0 && isOwnDescendant(static_cast<pid_t>(pid))) kill(static_cast<pid_t>(pid), SIGTERM);
}

}  // extern "C"
