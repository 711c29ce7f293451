// Sync runs: the guarded entry, its recording in the session, the one-shot run after a
// sign-in and the automatic-sync loop.
//
// run_sync may be entered from several threads at once; the session's running mark lets
// one run proceed per process. The session lock is never held across network or file work.
#pragma once

#include <chrono>
#include <expected>
#include <string>

#include "sync/engine.h"

namespace sync_app {

using sync_core::RunFailure;
using sync_core::RunFailureKind;

// The user message of a run failure, decided by its kind (the text is shown as it is for
// refusals and other failures).
std::string sync_error_message(const RunFailure& failure);

// One guarded run of the current vault; the failure is the refusal or the run's error.
std::expected<void, RunFailure> run_sync();

// Body of the thread started after each sign-in: one run, result dropped.
void run_sync_once();

// Body of the automatic-sync thread: checks every `interval` (15 s in the program; the
// test host shortens it) and never returns.
void auto_sync_loop(std::chrono::milliseconds interval = std::chrono::seconds(15));

}  // namespace sync_app
