/*
 * pxy_credentials.h - ServerCredentials, what the proxy back end needs to
 * authenticate to one back-end server and to secure the connection to it.
 *
 * The configuration step fills one record per configured server; the
 * server object keeps its own copy and its connections read it when they
 * connect and bind. The record owns its six strings (heap copies, null when
 * not configured) and never checks its values. The two passwords are wiped
 * before their memory is released.
 */
#ifndef WEV_PROXY_PXY_CREDENTIALS_H
#define WEV_PROXY_PXY_CREDENTIALS_H

namespace ProxyBackend {

class ServerCredentials {
 public:
  // Bind methods.
  static constexpr int kDigest = 0;
  static constexpr int kKerberos = 1;
  static constexpr int kSimple = 2;

  ServerCredentials() = default;
  ServerCredentials(const ServerCredentials& source);
  // Makes this record a full copy of source (a string source lacks becomes
  // null here too); assigning a record to itself changes nothing.
  ServerCredentials& operator=(const ServerCredentials& source);
  virtual ~ServerCredentials();

  char* keyDatabase = nullptr;          // SSL key database path
  char* keyDatabasePassword = nullptr;  // opens the key database
  char* bindDn = nullptr;
  char* bindPassword = nullptr;
  char* serverId = nullptr;
  bool useSsl = false;
  char* digestUserName = nullptr;
  int bindMethod = kSimple;

 private:
  void copyFrom(const ServerCredentials& source);
  void release();
};

}  // namespace ProxyBackend

#endif  // WEV_PROXY_PXY_CREDENTIALS_H
