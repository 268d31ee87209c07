// tls_server.h - an independent TLS peer for tests: `openssl s_server` on
// a free loopback port, started with the test's own arguments and stopped
// when the object goes. With "-rev" it answers each line it receives with
// the line reversed, which lets a test check both directions of a
// connection.
//
//   wevtest::TlsServer srv({"-cert", pki.serverCert(), "-key", pki.serverKey(), "-rev"});
//   if (!srv.ok()) FAIL() << srv.error();
//   connect to 127.0.0.1:srv.port()
#ifndef WEV_TESTS_SUPPORT_TLS_SERVER_H
#define WEV_TESTS_SUPPORT_TLS_SERVER_H

#include <string>
#include <vector>

namespace wevtest {

class TlsServer {
public:
  explicit TlsServer(const std::vector<std::string> &args);
  ~TlsServer();
  TlsServer(const TlsServer &) = delete;
  TlsServer &operator=(const TlsServer &) = delete;

  bool ok() const { return pid_ > 0; }
  const std::string &error() const { return error_; }
  int port() const { return port_; }
  // What the server wrote so far (its standard output and error).
  std::string log() const;

  // A TCP connection to the server (a blocking descriptor), or -1.
  int connect() const;

private:
  int pid_ = 0;
  int port_ = 0;
  std::string dir_, error_;
};

} // namespace wevtest

#endif
