// stand_in.h - a back-end server stand-in for the routing tests, and the
// entries their answers carry.
#ifndef WEV_PROXY_ROUTING_TESTS_STAND_IN_H
#define WEV_PROXY_ROUTING_TESTS_STAND_IN_H

#include <string>
#include <utility>
#include <vector>

#include "platform/host/include/srvutil.h"
#include "proxy/pipeline/include/pxy_server.h"

namespace pxytest {

using namespace ProxyBackend;

// A server that records what it is asked to send and answers with its
// programmed code (81 marks it as found down, as the real one does not).
class StandIn : public IBackendServer {
 public:
  StandIn(std::string name, std::vector<std::string>* log) : name_(std::move(name)), log_(log) {}
  int execute(LDAPOperation& op) override {
    log_->push_back(name_);
    op.setServer(name_.c_str());
    return answer;
  }
  BackendServerState getState(bool) override { return state; }
  void setState(BackendServerState s) override { state = s; }
  const char* getName() const override { return name_.c_str(); }
  int getPort() const override { return 389; }
  const char* getServerId() override { return id.c_str(); }
  void checkConnections() override { ++checks; }
  void notFirstAttempt() override {}

  BackendServerState state = SERVER_CONNECTED;
  int answer = 0;
  int checks = 0;  // connection checks asked of it
  std::string id;

 private:
  std::string name_;
  std::vector<std::string>* log_;
};

// An entry of dn with the values, in order (the caller frees it).
inline entry* makeEntry(const std::string& dn, const std::vector<std::pair<std::string, std::string>>& values) {
  entry* e = slapi_entry_alloc();
  slapi_entry_set_dn(e, dn.c_str());
  for (const auto& [type, value] : values) {
    berval v{static_cast<ber_len_t>(value.size()), const_cast<char*>(value.c_str())};
    berval* vals[] = {&v, nullptr};
    slapi_entry_attr_merge(e, type.c_str(), vals);
  }
  return e;
}

}  // namespace pxytest

#endif  // WEV_PROXY_ROUTING_TESTS_STAND_IN_H
