// bridge_frame.h - what every native of libconfbridge shares: the UTF-8
// form of a Java string held for the length of a call, and the refusal of
// values that do not fit the buffer a library gives them.
#ifndef WEV_BRIDGE_FRAME_H
#define WEV_BRIDGE_FRAME_H

#include <jni.h>

#include <cstddef>
#include <string>

namespace confbridge {

// The modified UTF-8 form of a Java string, released when it goes out of
// scope; get() is null for a null string or when the VM ran out of memory.
class Utf {
 public:
  Utf(JNIEnv* env, jstring s) : env_(env), s_(s), p_(s ? env->GetStringUTFChars(s, nullptr) : nullptr) {}
  ~Utf() {
    if (p_) env_->ReleaseStringUTFChars(s_, p_);
  }
  Utf(const Utf&) = delete;
  Utf& operator=(const Utf&) = delete;
  const char* get() const { return p_; }
  // "" in place of a null string, for values where null means empty.
  const char* orEmpty() const { return p_ ? p_ : ""; }

 private:
  JNIEnv* env_;
  jstring s_;
  const char* p_;
};

// The append method of a StringBuffer-like output object, or null (with
// the VM's error pending when the method is missing) for a null object.
jmethodID appendOf(JNIEnv* env, jobject out);
// The addElement method of a Vector-like output object, or null.
jmethodID addElementOf(JNIEnv* env, jobject out);
// Calls out.append(text) / out.addElement(text) once; false when the
// string could not be made or the call threw.
bool appendText(JNIEnv* env, jobject out, jmethodID append, const char* text);
bool addText(JNIEnv* env, jobject out, jmethodID addElement, const char* text);

// A library's value in UTF-8 of at most limit bytes (cut at a character
// boundary, so the VM gets well-formed text); the conversion locale is
// set from the environment first.
std::string toUtf8(const char* local, size_t limit);
// A Java value in the local code page for a library buffer of limit bytes
// and its zero; false when it does not fit, since a value cut short (a
// password, a DN) would be stored as though it were the whole one.
bool toLocal(const char* utf8, size_t limit, std::string& out);

// Copies src into the zero-filled buffer dst of size bytes; false (and dst
// left empty) when src does not fit with its terminating zero. A value cut
// short would be stored as though it were the whole one.
bool copyWhole(char* dst, size_t size, const char* src);

}  // namespace confbridge

#endif  // WEV_BRIDGE_FRAME_H
