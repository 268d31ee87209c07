// iconv_ref.h - the C library's iconv as the reference the translation
// tests compare against.
#ifndef WEV_CLIENT_TESTS_ICONV_REF_H
#define WEV_CLIENT_TESTS_ICONV_REF_H

#include <iconv.h>

#include <string>

// The whole of `in` converted, or a marker text that no conversion gives.
inline std::string iconvAll(const std::string &to, const std::string &from, const std::string &in) {
  iconv_t cd = iconv_open(to.c_str(), from.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1))
    return "<no converter>";
  std::string out(in.size() * 4 + 4, '\0');
  char *ip = const_cast<char *>(in.data()), *op = &out[0];
  size_t il = in.size(), ol = out.size();
  size_t r = iconv(cd, &ip, &il, &op, &ol);
  iconv_close(cd);
  if (r == static_cast<size_t>(-1))
    return "<iconv failed>";
  out.resize(out.size() - ol);
  return out;
}

#endif
