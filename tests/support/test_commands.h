// Commands that exist only in tovalmere-test-host (with --fixtures or --test-commands), never
// in the program: they let browser tests reach the bridge before the real commands exist.
//
//   test_echo {value}          -> value
//   test_emit {name, payload}  -> null; emits the event `name` with the JSON text `payload`
//   test_fail {}               -> the failure "test failure text"
//   test_log_append {value}    -> null; appends to the host's log (plain commands, in order)
//   test_log {}                -> {entries, allOnMainThread, maxConcurrent}
//   test_opened_addresses {}   -> the addresses the account commands asked the system to open
#pragma once

#include <span>
#include <string_view>
#include <thread>

#include "app/command_table.h"

namespace test_host {

std::span<const app::Command> test_commands();

// The thread that runs plain commands; test_log reports whether every entry ran there.
void set_main_thread(std::thread::id id);

// The test host's opener: records the address instead of opening it.
void record_opened_address(std::string_view uri);

}  // namespace test_host
