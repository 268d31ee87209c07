// bridge_frame.cpp - the shared parts of the natives.
#include "admin/bridge/bridge_frame.h"

#include <cstring>

#include "client/include/ldap_xlate.h"
#include "support/include/strfmt.h"

namespace confbridge {

bool copyWhole(char* dst, size_t size, const char* src) {
  memset(dst, 0, size);
  if (wev_strlcpy(dst, src, size) >= size) {
    memset(dst, 0, size);
    return false;
  }
  return true;
}

}  // namespace confbridge

namespace confbridge {

jmethodID appendOf(JNIEnv* env, jobject out) {
  if (!out) return nullptr;
  jclass cls = env->GetObjectClass(out);
  jmethodID m = env->GetMethodID(cls, "append", "(Ljava/lang/String;)Ljava/lang/StringBuffer;");
  env->DeleteLocalRef(cls);
  return m;
}

jmethodID addElementOf(JNIEnv* env, jobject out) {
  if (!out) return nullptr;
  jclass cls = env->GetObjectClass(out);
  jmethodID m = env->GetMethodID(cls, "addElement", "(Ljava/lang/Object;)V");
  env->DeleteLocalRef(cls);
  return m;
}

bool appendText(JNIEnv* env, jobject out, jmethodID append, const char* text) {
  jstring s = env->NewStringUTF(text ? text : "");
  if (!s) return false;
  jobject self = env->CallObjectMethod(out, append, s);
  env->DeleteLocalRef(s);
  if (self) env->DeleteLocalRef(self);
  return !env->ExceptionCheck();
}

bool addText(JNIEnv* env, jobject out, jmethodID addElement, const char* text) {
  jstring s = env->NewStringUTF(text ? text : "");
  if (!s) return false;
  env->CallVoidMethod(out, addElement, s);
  env->DeleteLocalRef(s);
  return !env->ExceptionCheck();
}

namespace {

// Drops a last UTF-8 sequence that a cut left incomplete.
void trimPartial(std::string& s) {
  size_t i = s.size();
  size_t back = 0;
  while (i > 0 && back < 4 && (static_cast<unsigned char>(s[i - 1]) & 0xC0) == 0x80) {
    --i;
    ++back;
  }
  if (i == 0) return;
  unsigned char lead = static_cast<unsigned char>(s[i - 1]);
  size_t need = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
  if (lead >= 0xC0 && back < need) s.resize(i - 1);
}

}  // namespace

std::string toUtf8(const char* local, size_t limit) {
  if (!local) return std::string();
  ldap_set_locale("");
  std::string buf(limit + 1, '\0');
  size_t inlen = strlen(local), space = limit;
  ldap_xlate_local_to_utf8(const_cast<char*>(local), &inlen, buf.data(), &space);
  std::string out(buf.c_str());
  if (out.size() > limit) out.resize(limit);
  trimPartial(out);
  return out;
}

bool toLocal(const char* utf8, size_t limit, std::string& out) {
  out.clear();
  if (!utf8) return false;
  ldap_set_locale("");
  // One byte of room more than the limit tells a value that fits from one
  // that was cut.
  std::string buf(limit + 2, '\0');
  size_t inlen = strlen(utf8), space = limit + 1;
  ldap_xlate_utf8_to_local(const_cast<char*>(utf8), &inlen, buf.data(), &space);
  out.assign(buf.c_str());
  if (inlen != 0 || out.size() > limit) {
    out.clear();
    return false;
  }
  return true;
}

}  // namespace confbridge
