// qx7set - the instance registry (cfg/registry of QX7INSTANCE):
// qx7set NAME=VALUE, qx7set -null NAME, qx7set (list).
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/qx7/admin/src/instance.h"

namespace {
// The name is already in upper case when main asks, so ab_1 arrives here as AB_1. Empty names and
// names over 64 characters are refused.
bool validName(const std::string& n) {
  if (n.empty() || n.size() > 64) return false;
  for (unsigned char c : n)
    if (!(isalnum(c) || c == '_')) return false;
  return true;
}
// One word: the registry file and its readers split at blanks.
bool validValue(const std::string& v) {
  // Bytes from 0x80 up pass, so UTF-8 text is accepted, and so is an empty value: NAME= stores
  // one.
  for (unsigned char c : v)
    if (c <= 0x20 || c == 0x7f) return false;
  return v.size() <= 255;
}
}  // namespace

int main(int argc, char** argv) {
  qx7adm::Instance in;
  std::string err;
  if (!qx7adm::currentInstance(in, err)) {
    fprintf(stderr, "qx7set: %s\n", err.c_str());
    return 1;
  }
  const std::string path = in.qxhome + "/cfg/registry";
  auto reg = qx7adm::readSettings(path);
  if (argc == 1) {
    for (const auto& kv : reg) printf("%s=%s\n", kv.first.c_str(), kv.second.c_str());
    return 0;
  }
  std::string name, value;
  bool remove = false;
  if (argc == 3 && !strcmp(argv[1], "-null")) {
    remove = true;
    name = argv[2];
  } else if (argc == 2 && strchr(argv[1], '=')) {
    // The first '=' splits the word, so A=b=c sets A to b=c, and =x gives an empty name that
    // validName refuses.
    name = std::string(argv[1], strchr(argv[1], '='));
    value = strchr(argv[1], '=') + 1;
  } else {
    fprintf(stderr, "qx7set: usage: qx7set [NAME=value | -null NAME]\n");
    return 1;
  }
  for (char& c : name) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  if (!validName(name) || !validValue(value)) {
    fprintf(stderr, "qx7set: bad name or value\n");
    return 1;
  }
  // With -null the value stayed empty and passed the check above. Erasing a name that is not there
  // is no error.
  if (remove) reg.erase(name);
  else reg[name] = value;
  if (!qx7adm::writeSettings(in, path, reg)) {
    fprintf(stderr, "qx7set: cannot write %s\n", path.c_str());
    return 1;
  }
  return 0;
}
