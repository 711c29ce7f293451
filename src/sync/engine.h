// One sync run of a vault folder without the guard: keys, sync state, and up to four passes
// of scan, pull, scan, push and deletions.
//
// Runs on the calling thread; touches the session only through the commit gate.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "sync/account_config.h"
#include "sync_api/client.h"

namespace sync_core {

enum class RunFailureKind { Refusal, NotSignedIn, Network, StorageFull, Other };

// A run-ending failure: its kind decides what the app does; the text is what the user reads.
struct RunFailure {
  RunFailureKind kind = RunFailureKind::Other;
  std::string text;
};

struct RunReport {
  std::vector<std::string> notices;
  std::vector<std::string> errors;
  std::uint32_t pulled = 0;
  std::uint32_t pushed = 0;
  std::uint32_t deleted_local = 0;
  std::uint32_t deleted_remote = 0;
  std::uint32_t conflicts = 0;
};

// Called right before each sync.json rename with the rename to do: it runs `rename` (under
// the session lock) only while the run still owns the session, and answers whether it did.
using CommitGate = std::function<bool(const std::function<void()>& rename)>;

// The text a run stops with when the session changed under it.
inline constexpr std::string_view kSessionChangedText = "the sync account changed during the run";

std::expected<RunReport, RunFailure> sync_vault(const std::filesystem::path& vault_folder,
                                                const sync_api::SyncClient& client, const AccountConfig& config,
                                                std::span<const std::uint8_t> vault_key,
                                                const CommitGate& gate = {});

}  // namespace sync_core
