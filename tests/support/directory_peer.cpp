// directory_peer.cpp - the scripted directory server of the proxy's tests.
#include "tests/support/directory_peer.h"

#include "client/include/ber.h"
#include "tests/support/ldap_wire.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace wevtest {

namespace {

std::string flatten(BerElement *ber) {
  struct berval *bv = nullptr;
  fber_flatten(ber, &bv);
  std::string out = bv ? std::string(bv->bv_val, bv->bv_len) : std::string();
  ber_bvfree(bv);
  fber_free(ber);
  return out;
}

std::string result(long id, unsigned tag, int code) {
  BerElement *ber = fber_alloc();
  fber_printf(ber, "{it{ess}}", static_cast<int>(id), tag, code, "", "");
  return flatten(ber);
}

} // namespace

ScriptedDirectoryPeer::Attributes ScriptedDirectoryPeer::ourRootDse() {
  return {
      {"namingcontexts", "o=example"},
      {"namingcontexts", "cn=localhost"},
      {"orv-serverId", "11111111-2222-3333-4444-555555555555"},
      {"orv-slapdisconfigurationmode", "FALSE"},
      {"supportedcontrol", "1.3.6.1.4.1.32473.1.10.25"},
      {"supportedcontrol", "1.3.6.1.4.1.32473.1.10.26"},
      {"supportedcontrol", "1.3.6.1.4.1.32473.1.10.22"},
      {"supportedcontrol", "1.3.6.1.4.1.32473.1.10.21"},
      {"supportedcontrol", "2.16.840.1.113730.3.4.18"},
      {"supportedextension", "1.3.6.1.4.1.32473.1.12.50"},
      {"supportedextension", "1.3.6.1.4.1.32473.1.12.58"},
      {"supportedextension", "1.3.6.1.4.1.32473.1.12.37"},
      {"orv-supportedcapabilities", "1.3.6.1.4.1.32473.1.32.38"},
      {"orv-supportedcapabilities", "1.3.6.1.4.1.32473.1.32.27"},
      {"orv-supportedcapabilities", "1.3.6.1.4.1.32473.1.32.18"},
      {"orv-supportedcapabilities", "1.3.6.1.4.1.32473.1.32.31"},
      {"orv-supportedcapabilities", "1.3.6.1.4.1.32473.1.32.54"},
      {"orv-supportedcapabilities", "1.3.6.1.4.1.32473.1.32.8"},
  };
}

ScriptedDirectoryPeer::ScriptedDirectoryPeer(Attributes rootDse) : rootDse_(std::move(rootDse)) {
  listener_ = listenOnLoopback(8, &port_);
  if (listener_ < 0)
    return;
  thread_ = std::thread([this] { serve(); });
}

ScriptedDirectoryPeer::~ScriptedDirectoryPeer() {
  stop_ = true;
  if (thread_.joinable())
    thread_.join();
  for (std::thread &t : sessions_)
    t.join();
  if (listener_ >= 0)
    ::close(listener_);
}

std::vector<std::string> ScriptedDirectoryPeer::requests() const {
  std::lock_guard<std::mutex> g(mutex_);
  return requests_;
}

void ScriptedDirectoryPeer::serve() {
  acceptEach(listener_, stop_, [this](int fd) { sessions_.emplace_back([this, fd] { serveConnection(fd); }); });
}

void ScriptedDirectoryPeer::serveConnection(int fd) {
  serveSession(fd, stop_, [this](const std::string &msg) { return answer(msg); });
}

std::string ScriptedDirectoryPeer::answer(const std::string &request) {
  struct berval in = {static_cast<ber_len_t>(request.size()), const_cast<char *>(request.data())};
  BerElement *ber = fber_init2(&in);
  long id = 0;
  ber_len_t len = 0;
  std::string reply;
  if (!ber || fber_scanf(ber, "{i", &id) == LBER_DEFAULT) {
    fber_free(ber);
    return reply;
  }
  const ber_tag_t tag = fber_peek_tag(ber, &len);
  char *text = nullptr;
  std::string logged;
  if (tag == 0x60) {
    long version = 0;
    fber_scanf(ber, "{ia", &version, &text);
    logged = std::string("bind ") + (text ? text : "");
    reply = result(id, 0x61u, bindCode.load());
  } else if (tag == 0x63 && fber_scanf(ber, "{a", &text) != LBER_DEFAULT) {
    const std::string base = text ? text : "";
    logged = "search " + base;
    if (base.empty()) {
      BerElement *entry = fber_alloc();
      fber_printf(entry, "{it{s{", static_cast<int>(id), 0x64u, "");
      // One attribute per type, its values in the table's order.
      std::vector<std::string> types;
      for (const auto &tv : rootDse_)
        if (std::find(types.begin(), types.end(), tv.first) == types.end())
          types.push_back(tv.first);
      for (const std::string &type : types) {
        fber_printf(entry, "{s[", type.c_str());
        for (const auto &[t, value] : rootDse_)
          if (t == type)
            fber_printf(entry, "s", value.c_str());
        fber_printf(entry, "]}");
      }
      fber_printf(entry, "}}}");
      reply = flatten(entry) + result(id, 0x65u, 0);
    } else {
      reply = result(id, 0x65u, searchCode.load());
    }
  } else if (tag == 0x77 && fber_scanf(ber, "{a", &text) != LBER_DEFAULT) {
    const std::string oid = text ? text : "";
    logged = "ext " + oid;
    BerElement *out = fber_alloc();
    if (oid == "1.3.6.1.4.1.32473.1.12.37") {
      {
        std::lock_guard<std::mutex> g(mutex_);
        requests_.push_back(logged + " (held)");
      }
      while (holdUserType && !stop_)
        ::usleep(10000);
      BerElement *value = fber_alloc();
      char *roles[] = {nullptr};
      fber_printf(value, "{si{v}}", userType.c_str(), 0, roles);
      const std::string v = flatten(value);
      fber_printf(out, "{it{essto}}", static_cast<int>(id), 0x78u, 0, "", "", 0x8Bu, v.data(),
                  static_cast<ber_len_t>(v.size()));
    } else if (oid == "1.3.6.1.4.1.32473.1.12.58") {
      BerElement *value = fber_alloc();
      fber_printf(value, "{e}", 0);
      const std::string v = flatten(value);
      fber_printf(out, "{it{essto}}", static_cast<int>(id), 0x78u, 0, "", "", 0x8Bu, v.data(),
                  static_cast<ber_len_t>(v.size()));
    } else {
      fber_printf(out, "{it{ess}}", static_cast<int>(id), 0x78u, 53, "", "");
    }
    reply = flatten(out);
  }
  std::free(text);
  fber_free(ber);
  if (!logged.empty()) {
    std::lock_guard<std::mutex> g(mutex_);
    requests_.push_back(logged);
  }
  return reply;
}

} // namespace wevtest
