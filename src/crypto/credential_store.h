// The credential store: one secret text per account under service "Tovalmere Notes" and user
// "account:<account_id>". The process uses the Secret Service (libsecret) unless a test installs
// another store. Every call may come from any thread; a store that is missing, locked or slow is an
// ordinary failure (a message), never a hang.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "crypto/secure_buffer.h"

namespace crypto {

inline constexpr std::string_view kCredentialService = "Tovalmere Notes";

// A place that keeps secret texts by user name.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual base::Status set_secret(std::string_view user, std::string_view secret) = 0;
  // nullopt when there is no entry.
  virtual base::Result<std::optional<SecureBuffer>> get_secret(std::string_view user) = 0;
  // Succeeds also when there was no entry.
  virtual base::Status delete_secret(std::string_view user) = 0;
};

// One account's entry.
class CredentialEntry {
 public:
  CredentialEntry(std::shared_ptr<CredentialStore> store, std::string user)
      : store_(std::move(store)), user_(std::move(user)) {}
  const std::string& user_name() const { return user_; }
  base::Status set_secret(std::string_view secret) { return store_->set_secret(user_, secret); }
  base::Result<std::optional<SecureBuffer>> get_secret() { return store_->get_secret(user_); }
  base::Status delete_entry() { return store_->delete_secret(user_); }

 private:
  std::shared_ptr<CredentialStore> store_;
  std::string user_;
};

// The entry "account:<account_id>" in the process's store.
base::Result<CredentialEntry> open_credential_entry(std::string_view account_id);

// The process's store (the Secret Service until replaced) and its replacement, for tests.
std::shared_ptr<CredentialStore> credential_store();
void set_credential_store(std::shared_ptr<CredentialStore> store);

// The Secret Service over libsecret's asynchronous calls, each on a main context of its own and
// cancelled after the timeout.
std::shared_ptr<CredentialStore> make_secret_service_store(
    std::chrono::milliseconds timeout = std::chrono::seconds(30));

// An in-memory store for tests of other subsystems; it can pretend to be unavailable.
class MemoryCredentialStore : public CredentialStore {
 public:
  base::Status set_secret(std::string_view user, std::string_view secret) override;
  base::Result<std::optional<SecureBuffer>> get_secret(std::string_view user) override;
  base::Status delete_secret(std::string_view user) override;
  void set_available(bool available);
  std::size_t entry_count();

 private:
  std::mutex mutex_;
  bool available_ = true;
  std::map<std::string, SecureBuffer, std::less<>> entries_;
};

}  // namespace crypto
