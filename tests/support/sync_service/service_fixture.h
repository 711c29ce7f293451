// A test suite against the loopback sync service: one service per suite, a fresh service state
// and a signed-in account for every test. A suite's own SetUp calls this one first and stops
// when it failed (`if (HasFatalFailure()) return;`).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "harness.h"

namespace test_sync {

class ServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto svc = ServiceProcess::start();
    ASSERT_TRUE(svc) << svc.error();
    service_ = std::move(*svc);
  }
  static void TearDownTestSuite() { service_.reset(); }

  void SetUp() override {
    ASSERT_TRUE(service_) << "the sync service did not start";
    api_ = std::make_unique<TestApi>(service_->base_url());
    ASSERT_TRUE(api_->reset());
    auto account = make_signed_in_account(service_->base_url(), "ann@example.com");
    ASSERT_TRUE(account) << account.error();
    account_ = *account;
  }

  // Polls the service's request log until it holds a request whose path contains path_part
  // (and whose method is method, unless empty); a stalled request is logged at once. The
  // deadline is for a request that never comes, not a measure of how long it takes.
  bool wait_for_request(std::string_view method, std::string_view path_part) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      if (auto log = api_->log())
        for (const auto& e : *log)
          if ((method.empty() || e["method"].get<std::string>() == method) &&
              e["path"].get<std::string>().find(path_part) != std::string::npos)
            return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }

  static inline std::unique_ptr<ServiceProcess> service_;
  std::unique_ptr<TestApi> api_;
  WireAccount account_;
};

}  // namespace test_sync
