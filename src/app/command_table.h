// The command table: routes each named command from the page to its handler.
//
// Names match exactly (case-sensitive). Arguments are decoded in the table's order before
// the handler runs; a missing key or a wrong type is rejected with the bridge's texts.
// Plain commands run to completion on the calling (main) thread; task commands run on the
// task runtime, and "pool" tasks hand their work to the blocking pool. Every accepted
// request gets exactly one reply through its responder, possibly from another thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.h"
#include "crypto/secure_buffer.h"

namespace app {

// Secret: a text that is a password, code or Recovery Key. It is decoded into a zeroing
// buffer, and the parsed argument JSON of a command that takes one is wiped.
enum class ArgType : std::uint8_t { Text, Bool, TextList, OptionalText, Secret };

struct ArgSpec {
  std::string_view key;
  ArgType type;
};

// One decoded argument: text, bool, list of texts, a secret, or none (an absent or null
// optional text).
using ArgValue = std::variant<std::monostate, std::string, bool, std::vector<std::string>, crypto::SecureBuffer>;

// The decoded arguments, in the table's order.
struct Args {
  std::vector<ArgValue> values;

  std::string& text(std::size_t i) { return std::get<std::string>(values[i]); }
  bool flag(std::size_t i) const { return std::get<bool>(values[i]); }
  std::vector<std::string>& list(std::size_t i) { return std::get<std::vector<std::string>>(values[i]); }
  crypto::SecureBuffer& secret(std::size_t i) { return std::get<crypto::SecureBuffer>(values[i]); }
  std::optional<std::string> optional_text(std::size_t i) const {
    if (auto* s = std::get_if<std::string>(&values[i])) return *s;
    return std::nullopt;
  }
};

// A handler's result: a JSON value, or the one plain-text failure the page sees.
// Ordered, so objects whose key order is part of their contract keep it; base::json values
// convert (their keys come out sorted, as before).
using CommandResult = std::expected<base::ordered_json, std::string>;
using Handler = CommandResult (*)(Args&);

enum class Runs : std::uint8_t { Plain, Task, TaskPool };

struct Command {
  std::string_view name;
  std::span<const ArgSpec> args;
  Runs runs;
  Handler handler;
  // The handler's success value is a JSON text (a string) sent as it is: for a reply whose
  // keys keep an order of their own.
  bool replies_json_text = false;
};

// The reply to one request: on success `text` is JSON, on failure the plain failure text.
struct Reply {
  bool ok;
  std::string text;
};

using Responder = std::function<void(Reply)>;

// Looks a name up without allocating; nullptr when the table has no such command.
const Command* find_command(std::string_view name);

// The "Command {name} not found" text.
std::string not_found_text(std::string_view name);

// Decodes `args_json` (an object; anything else counts as {}) by the command's table.
// The error is the bridge's "invalid args ..." text.
std::expected<Args, std::string> decode_args(const Command& command, const base::json& args_json);

// Runs one request. False (and no reply) when the name is unknown; otherwise true, and
// `respond` is called exactly once: before returning for plain commands, later for tasks.
bool invoke_handler(std::string_view name, const base::json& args_json, Responder respond);

// Like invoke_handler, but an unknown name is answered with the not-found text, so every
// request gets exactly one reply. This is what the bridges call.
void invoke_handler_entry(std::string_view name, const base::json& args_json, Responder respond);

// Same, with the arguments still as JSON text (the page sends JSON.stringify(args)). The text
// is parsed into wiping storage; the caller wipes its own copy of the text afterwards.
void invoke_handler_entry(std::string_view name, std::string_view args_json_text, Responder respond);

// All commands of the table, in name-length order (for tests and the benchmark).
std::span<const Command> all_commands();

// Test binaries may put extra commands in front of the real table; never used by the program.
void set_test_commands(std::span<const Command> commands);

}  // namespace app
