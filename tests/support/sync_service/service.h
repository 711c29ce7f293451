// The loopback sync service used by the sync and account tests: the whole wire protocol of the
// real service with in-memory accounts, devices, blobs and change feeds, plus a `/_test/` API
// (mail outbox, request log, reset, settings, one-shot fault queue).
//
// Thread safety: every handler runs on one of the HTTP server's worker threads; all state sits
// behind one mutex, which is never held while a reply is stalled.
#pragma once

#include <httplib.h>

#include <memory>

namespace test_sync {

class ServiceState;

class Service {
 public:
  Service();
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Routes every request of `server` to this service.
  void install(httplib::Server& server);

 private:
  void handle(const httplib::Request& req, httplib::Response& res);

  std::unique_ptr<ServiceState> state_;
};

}  // namespace test_sync
