// The sync and account commands of the table: task commands whose blocking bodies live in
// sync_app and run on the blocking pool.
#include "app/command_groups.h"
#include "sync_app/account_commands.h"
#include "sync_app/commands.h"

namespace app {
namespace {

// Only a JSON boolean passes. The text "true" is refused before the handler runs, with: invalid
// type: string "true", expected a boolean.
constexpr ArgSpec kEnabled[] = {{"enabled", ArgType::Bool}};

// Each body runs inside run_blocking, and its result becomes the reply without further mapping
// here.
const Command kSyncCommands[] = {
    {"sync_now", {}, Runs::TaskPool, [](Args&) -> CommandResult { return sync_app::sync_now_blocking(); }},
    {"sync_status", {}, Runs::TaskPool, [](Args&) -> CommandResult { return sync_app::sync_status_blocking(); }},
    {"sync_set_auto", kEnabled, Runs::TaskPool,
     [](Args& a) -> CommandResult { return sync_app::sync_set_auto_blocking(a.flag(0)); }},
};


// Shared by sync_sign_up and sync_log_in, so a change here affects both handlers.
constexpr ArgSpec kEmailPassword[] = {{"email", ArgType::Text}, {"password", ArgType::Secret}};
// A single Secret entry is enough for takes_secret to choose the wiping parse, which then covers
// the whole argument object, including its plain texts.
constexpr ArgSpec kCode[] = {{"code", ArgType::Secret}};
// The accessor must match the type given here: text(1) on the password would compile but throw
// when called, and the page would get a failure.
constexpr ArgSpec kVerifyAndLogIn[] = {{"email", ArgType::Text}, {"password", ArgType::Secret}, {"code", ArgType::Secret}};
// A missing key and an explicit null both reach the handler as nullopt; a value of another type,
// such as a number, is still refused.
constexpr ArgSpec kOptionalEmail[] = {{"email", ArgType::OptionalText}};
constexpr ArgSpec kEmail[] = {{"email", ArgType::Text}};
// Both passwords are Secrets, so swapping the entries would compile and decode without complaint
// while the handler took the new password for the current one.
constexpr ArgSpec kChangePassword[] = {
    {"current", ArgType::Secret}, {"newPassword", ArgType::Secret}, {"signOutOthers", ArgType::Bool}};
// Shared by sync_new_recovery_key and sync_delete_account.
constexpr ArgSpec kPassword[] = {{"password", ArgType::Secret}};
constexpr ArgSpec kReset[] = {{"code", ArgType::Secret}, {"newPassword", ArgType::Secret}};
// The code is secret(1) and the Recovery Key secret(2); as in kChangePassword, equal types mean
// that nothing but the order tells them apart.
constexpr ArgSpec kUnlock[] = {{"email", ArgType::Text}, {"code", ArgType::Secret}, {"recoveryKey", ArgType::Secret}};
constexpr ArgSpec kNewPassword[] = {{"newPassword", ArgType::Secret}};
constexpr ArgSpec kId[] = {{"id", ArgType::Text}};
// Decoding accepts any string, so the choice of page is left entirely to open_legal_page_blocking.
constexpr ArgSpec kWhich[] = {{"which", ArgType::Text}};

namespace sa = sync_app;

// The arguments belong to the task and are cleared as soon as the handler returns, so a body must
// not leave behind a reference into them for later work.
const Command kAccountCommands[] = {
    {"sync_sign_up", kEmailPassword, Runs::TaskPool,
     [](Args& a) -> CommandResult { return sa::sync_sign_up_blocking(a.text(0), a.secret(1)); }},
    {"sync_verify_email", kCode, Runs::TaskPool,
     [](Args& a) -> CommandResult { return sa::sync_verify_email_blocking(a.secret(0)); }},
    {"sync_verify_and_log_in", kVerifyAndLogIn, Runs::TaskPool,
     [](Args& a) -> CommandResult { return sa::sync_verify_and_log_in_blocking(a.text(0), a.secret(1), a.secret(2)); }},
    {"sync_resend_code", kOptionalEmail, Runs::TaskPool,
     [](Args& a) -> CommandResult { return sa::sync_resend_code_blocking(a.optional_text(0)); }},
    {"sync_cancel_signup", {}, Runs::TaskPool, [](Args&) -> CommandResult { return sa::sync_cancel_signup_blocking(); }},
    {"sync_log_in", kEmailPassword, Runs::TaskPool,
     [](Args& a) -> CommandResult { return sa::sync_log_in_blocking(a.text(0), a.secret(1)); }},
    {"sync_log_out", {}, Runs::TaskPool, [](Args&) -> CommandResult { return sa::sync_log_out_blocking(); }},
    {"sync_change_password", kChangePassword, Runs::TaskPool,
     [](Args& a) -> CommandResult {
       return sa::sync_change_password_blocking(a.secret(0), a.secret(1), a.flag(2));
     }},
    {"sync_new_recovery_key", kPassword, Runs::TaskPool,
     [](Args& a) -> CommandResult { return sa::sync_new_recovery_key_blocking(a.secret(0)); }},
    {"sync_reset_start", {}, Runs::TaskPool, [](Args&) -> CommandResult { return sa::sync_reset_start_blocking(); }},
    {"sync_reset", kReset, Runs::TaskPool,
     [](Args& a) -> CommandResult { return sa::sync_reset_blocking(a.secret(0), a.secret(1)); }},
    {"sync_recover_start", kEmail, Runs::TaskPool,
     [](Args& a) -> CommandResult { return sa::sync_recover_start_blocking(a.text(0)); }},
    {"sync_recover_unlock", kUnlock, Runs::TaskPool,
     [](Args& a) -> CommandResult { return sa::sync_recover_unlock_blocking(a.text(0), a.secret(1), a.secret(2)); }},
    {"sync_recover_finish", kNewPassword, Runs::TaskPool,
     [](Args& a) -> CommandResult { return sa::sync_recover_finish_blocking(a.secret(0)); }},
    {"sync_recover_cancel", {}, Runs::TaskPool, [](Args&) -> CommandResult { return sa::sync_recover_cancel_blocking(); }},
    {"sync_account_info", {}, Runs::TaskPool, [](Args&) -> CommandResult { return sa::sync_account_info_blocking(); }},
    {"sync_remove_device", kId, Runs::TaskPool,
     [](Args& a) -> CommandResult { return sa::sync_remove_device_blocking(a.text(0)); }},
    {"sync_export_account", {}, Runs::TaskPool, [](Args&) -> CommandResult { return sa::sync_export_account_blocking(); }},
    {"sync_delete_account", kPassword, Runs::TaskPool,
     [](Args& a) -> CommandResult { return sa::sync_delete_account_blocking(a.secret(0)); }},
    {"open_legal_page", kWhich, Runs::TaskPool,
     [](Args& a) -> CommandResult { return sa::open_legal_page_blocking(a.text(0)); }},
};

}  // namespace

// The two tables stay separate spans that build_index merges, so their order, and which of them
// holds a command, makes no difference to lookup.
std::span<const Command> sync_commands() { return kSyncCommands; }
std::span<const Command> account_commands() { return kAccountCommands; }

}  // namespace app
