// The Secret Service store. Each call runs on a fresh GMainContext pushed as this thread's
// default, so replies are dispatched only here, and a timer cancels a call the service does not
// answer (a locked keyring waiting on a prompt no one sees).
#include <libsecret/secret.h>

#include <cstring>

#include "crypto/credential_store.h"

namespace crypto {
namespace {

const SecretSchema* tovalmere_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s;
    std::memset(&s, 0, sizeof s);
    s.name = "app.tovalmere.Notes";
    // Entries are found by service and user name alone, whoever wrote them.
    s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"username", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

// State shared by a call and its callbacks; the callback may outlive an abandoned call.
struct Call {
  int refs = 2;
  bool done = false;
  bool timed_out = false;
  GError* error = nullptr;
  gboolean ok = FALSE;
  gchar* secret = nullptr;  // libsecret's secure memory
  GCancellable* cancel = g_cancellable_new();
  void unref() {
    if (--refs > 0) return;
    if (secret) secret_password_free(secret);
    if (error) g_error_free(error);
    g_object_unref(cancel);
    delete this;
  }
};

GHashTable* attributes_for(const std::string& user) {
  GHashTable* attrs = g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free);
  g_hash_table_insert(attrs, const_cast<char*>("service"), g_strndup(kCredentialService.data(), kCredentialService.size()));
  g_hash_table_insert(attrs, const_cast<char*>("username"), g_strdup(user.c_str()));
  return attrs;
}

std::string failure_text(Call* call) {
  if (call->timed_out) return "credential store did not answer in time";
  std::string text = "credential store unavailable";
  if (call->error && call->error->message) text += std::string(": ") + call->error->message;
  return text;
}

// Runs start(call) on a private context until its callback marks the call done or the timeout
// cancels it; a call that ignores cancellation is abandoned after a grace period.
template <typename Start>
Call* run_call(std::chrono::milliseconds timeout, Start start) {
  GMainContext* ctx = g_main_context_new();
  g_main_context_push_thread_default(ctx);
  Call* call = new Call;
  start(call);
  auto deadline = g_get_monotonic_time() + static_cast<gint64>(timeout.count()) * 1000;
  gint64 abandon_at = 0;
  while (!call->done) {
    gint64 now = g_get_monotonic_time();
    if (!call->timed_out && now >= deadline) {
      call->timed_out = true;
      g_cancellable_cancel(call->cancel);
      abandon_at = now + 2 * G_USEC_PER_SEC;
    }
    if (call->timed_out && now >= abandon_at) break;
    // Wake at least every 50 ms to look at the clock.
    GSource* tick = g_timeout_source_new(50);
    g_source_set_callback(tick, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(tick, ctx);
    g_main_context_iteration(ctx, TRUE);
    g_source_destroy(tick);
    g_source_unref(tick);
  }
  g_main_context_pop_thread_default(ctx);
  g_main_context_unref(ctx);
  return call;
}

class SecretServiceStore final : public CredentialStore {
 public:
  explicit SecretServiceStore(std::chrono::milliseconds timeout) : timeout_(timeout) {}

  base::Status set_secret(std::string_view user, std::string_view secret) override {
    SecureBuffer text = SecureBuffer::from_text(secret);
    std::string name(user);
    std::string label = std::string(kCredentialService) + " (" + name + ")";
    Call* call = run_call(timeout_, [&](Call* c) {
      GHashTable* attrs = attributes_for(name);
      secret_password_storev(
          tovalmere_schema(), attrs, SECRET_COLLECTION_DEFAULT, label.c_str(), text.c_str(), c->cancel,
          [](GObject*, GAsyncResult* result, gpointer data) {
            auto* c = static_cast<Call*>(data);
            c->ok = secret_password_store_finish(result, &c->error);
            c->done = true;
            c->unref();
          },
          c);
      g_hash_table_unref(attrs);
    });
    return finish_status(call);
  }

  base::Result<std::optional<SecureBuffer>> get_secret(std::string_view user) override {
    std::string name(user);
    Call* call = run_call(timeout_, [&](Call* c) {
      GHashTable* attrs = attributes_for(name);
      secret_password_lookupv(
          tovalmere_schema(), attrs, c->cancel,
          [](GObject*, GAsyncResult* result, gpointer data) {
            auto* c = static_cast<Call*>(data);
            c->secret = secret_password_lookup_finish(result, &c->error);
            c->ok = c->error == nullptr;
            c->done = true;
            c->unref();
          },
          c);
      g_hash_table_unref(attrs);
    });
    base::Result<std::optional<SecureBuffer>> result;
    if (!call->done || !call->ok) result = base::fail(failure_text(call));
    else if (call->secret) result = std::optional<SecureBuffer>(SecureBuffer::from_text(call->secret));
    else result = std::optional<SecureBuffer>();
    call->unref();
    return result;
  }

  base::Status delete_secret(std::string_view user) override {
    std::string name(user);
    Call* call = run_call(timeout_, [&](Call* c) {
      GHashTable* attrs = attributes_for(name);
      secret_password_clearv(
          tovalmere_schema(), attrs, c->cancel,
          [](GObject*, GAsyncResult* result, gpointer data) {
            auto* c = static_cast<Call*>(data);
            secret_password_clear_finish(result, &c->error);
            c->ok = c->error == nullptr;  // nothing to delete is fine
            c->done = true;
            c->unref();
          },
          c);
      g_hash_table_unref(attrs);
    });
    return finish_status(call);
  }

 private:
  static base::Status finish_status(Call* call) {
    base::Status status;
    if (!call->done || !call->ok) status = base::fail(failure_text(call));
    call->unref();
    return status;
  }

  std::chrono::milliseconds timeout_;
};

}  // namespace

std::shared_ptr<CredentialStore> make_secret_service_store(std::chrono::milliseconds timeout) {
  return std::make_shared<SecretServiceStore>(timeout);
}

}  // namespace crypto
