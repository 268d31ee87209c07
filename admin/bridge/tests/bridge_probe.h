// bridge_probe.h - the Java probes of libconfbridge run from a test: their
// "name<TAB>result<TAB>value" lines, and what the libraries say of the
// same instance in that form, to compare one with the other.
#ifndef WEV_BRIDGE_TESTS_BRIDGE_PROBE_H
#define WEV_BRIDGE_TESTS_BRIDGE_PROBE_H

#include <map>
#include <string>
#include <vector>

namespace bridgetest {

struct Answer {
  std::string rc, value;
};
using Answers = std::multimap<std::string, Answer>;

// Runs com.orv.ldap.cfg.<program> under -Xcheck:jni with args; its answers
// by native name, and in all the whole output with the exit status.
Answers probe(const std::vector<std::string>& args, std::string& all, const char* program = "InstanceProbe");

// The first answer of name, or "<missing>".
const Answer& one(const Answers& answers, const std::string& name);

// "|"-joined list of count names.
std::string joined(char** list, int count);

// What the instance and repository libraries give for the instance's
// getters, as InstanceProbe's "read" mode prints them (a StringBuffer's
// text after "<", a Vector "|"-joined).
std::map<std::string, Answer> libraryAnswers(const std::string& instance);

// Every answer of want found alike in got.
void expectAgree(const std::map<std::string, Answer>& want, const Answers& got, const std::string& all);

// InstanceProbe's "set" mode on the instance: each setter read back
// through the bridge and through the library, over-long values refused
// with nothing stored, and every value put back as it was (want: the
// instance's libraryAnswers).
void checkSetters(const std::string& instance, const std::map<std::string, Answer>& want);

}  // namespace bridgetest

#endif
