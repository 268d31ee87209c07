// credentials.cpp - copying and releasing a server's credential record.
#include "proxy/pipeline/include/pxy_credentials.h"

#include <stdlib.h>
#include <string.h>

namespace ProxyBackend {

namespace {

// A copy of s, or null for null (or when no memory is left: the field then
// stays unset, as an unset field would).
char* dupOrNull(const char* s) { return s ? strdup(s) : nullptr; }

void freeText(char*& s) {
  free(s);
  s = nullptr;
}

// Secrets do not linger in freed memory.
void freeSecret(char*& s) {
  if (s) explicit_bzero(s, strlen(s));
  freeText(s);
}

}  // namespace

ServerCredentials::ServerCredentials(const ServerCredentials& source) { copyFrom(source); }

ServerCredentials& ServerCredentials::operator=(const ServerCredentials& source) {
  if (this != &source) {
    release();
    copyFrom(source);
  }
  return *this;
}

ServerCredentials::~ServerCredentials() { release(); }

void ServerCredentials::copyFrom(const ServerCredentials& source) {
  keyDatabase = dupOrNull(source.keyDatabase);
  keyDatabasePassword = dupOrNull(source.keyDatabasePassword);
  bindDn = dupOrNull(source.bindDn);
  bindPassword = dupOrNull(source.bindPassword);
  serverId = dupOrNull(source.serverId);
  useSsl = source.useSsl;
  digestUserName = dupOrNull(source.digestUserName);
  bindMethod = source.bindMethod;
}

void ServerCredentials::release() {
  freeText(keyDatabase);
  freeSecret(keyDatabasePassword);
  freeText(bindDn);
  freeSecret(bindPassword);
  freeText(serverId);
  freeText(digestUserName);
  useSsl = false;
  bindMethod = kSimple;
}

}  // namespace ProxyBackend
