/*
 * Hands out the process-wide credential store, creating it on first use, and implements the
 * in-memory store. Callers normally go through open_credential_entry, whose entry keeps its own
 * shared pointer to the store.
 */
#include "crypto/credential_store.h"

namespace crypto {
namespace {

// Guards the g_store pointer only; calls on the store itself run outside this lock.
std::mutex g_store_mutex;
std::shared_ptr<CredentialStore> g_store;

constexpr char kUnavailable[] = "credential store unavailable";

}  // namespace

std::shared_ptr<CredentialStore> credential_store() {
  std::lock_guard lock(g_store_mutex);
  if (!g_store) g_store = make_secret_service_store();
  return g_store;
}

// Entries opened earlier keep using the old store. Passing null makes the next credential_store()
// call create the Secret Service store again.
void set_credential_store(std::shared_ptr<CredentialStore> store) {
  std::lock_guard lock(g_store_mutex);
  g_store = std::move(store);
}

base::Result<CredentialEntry> open_credential_entry(std::string_view account_id) {
  if (account_id.empty()) return base::fail("no account identifier for the credential entry");
  return CredentialEntry(credential_store(), "account:" + std::string(account_id));
}

base::Status MemoryCredentialStore::set_secret(std::string_view user, std::string_view secret) {
  std::lock_guard lock(mutex_);
  if (!available_) return base::fail(kUnavailable);
  auto it = entries_.find(user);
  if (it == entries_.end()) entries_.emplace(std::string(user), SecureBuffer::from_text(secret));
  else it->second = SecureBuffer::from_text(secret);
  return {};
}

base::Result<std::optional<SecureBuffer>> MemoryCredentialStore::get_secret(std::string_view user) {
  std::lock_guard lock(mutex_);
  if (!available_) return base::fail(kUnavailable);
  auto it = entries_.find(user);
  // No entry is a success holding nullopt; only an unavailable store is a failure.
  if (it == entries_.end()) return std::optional<SecureBuffer>();
  return std::optional<SecureBuffer>(it->second.clone());
}

base::Status MemoryCredentialStore::delete_secret(std::string_view user) {
  std::lock_guard lock(mutex_);
  if (!available_) return base::fail(kUnavailable);
  if (auto it = entries_.find(user); it != entries_.end()) entries_.erase(it);
  return {};
}

// Entries survive a spell of being unavailable and can be read again afterwards.
void MemoryCredentialStore::set_available(bool available) {
  std::lock_guard lock(mutex_);
  available_ = available;
}

std::size_t MemoryCredentialStore::entry_count() {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace crypto
