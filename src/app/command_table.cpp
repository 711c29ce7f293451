/*
 * Turns a named request into one reply. An index merged from the four command groups finds the
 * command, its ArgSpec list drives the decoding of the JSON arguments, and its Runs value decides
 * whether the handler is called on the caller's thread, in a task, or in a task that waits for the
 * blocking pool. Both JSON types share one decoder template, so wiped and ordinary arguments
 * follow the same rules. Decoding failures, handler errors and exceptions thrown by a handler all
 * end as a failed Reply carrying plain text.
 */
#include "app/command_table.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

#include "app/command_groups.h"
#include "app/task_runtime.h"
#include "base/secret_json.h"

namespace app {
namespace {

// Upper bound for a command name in bytes. A longer name in a group would be indexed but not
// found, because find_command turns such lengths away first; the longest now,
// read_attachment_as_data_url, has 27.
constexpr std::size_t kMaxNameLength = 32;

// The merged table, sorted by name length and then bytes, with the start of each length.
struct Index {
  // Points into the groups' own arrays, so those must have static storage.
  std::vector<const Command*> sorted;
  // Slot n holds the position of the first name with at least n bytes. The two extra slots cover
  // length 0 and the end of the longest bucket, which find_command reads as start[size + 1].
  std::array<std::uint16_t, kMaxNameLength + 2> start{};
};

Index build_index() {
  Index index;
  for (auto group : {vault_commands(), sync_commands(), account_commands(), desktop_commands()})
    for (const Command& c : group) index.sorted.push_back(&c);
  std::sort(index.sorted.begin(), index.sorted.end(), [](const Command* a, const Command* b) {
    if (a->name.size() != b->name.size()) return a->name.size() < b->name.size();
    return a->name < b->name;
  });
  std::size_t i = 0;
  // One forward pass fills every slot, since i never moves back. With mkdir_p (7 bytes) first,
  // then list_dir and sync_now (8 each), start[7] is 0, start[8] is 1 and start[9] is 3, so an
  // 8-byte name is compared with entries 1 and 2 only.
  for (std::size_t len = 0; len <= kMaxNameLength + 1; ++len) {
    while (i < index.sorted.size() && index.sorted[i]->name.size() < len) ++i;
    // Positions are stored in 16 bits, so the merged table must stay below 65536 commands.
    index.start[len] = static_cast<std::uint16_t>(i);
  }
  return index;
}

// The first call builds the index, and concurrent first calls wait for that one build.
const Index& index() {
  static const Index built = build_index();
  return built;
}

// Not owned: the array behind it must outlive the lookups and any task started from them, because
// tasks keep a Command pointer.
std::span<const Command> g_test_commands;

// Compact JSON text of a value of either JSON type.
template <typename Json>
std::string dump_text(const Json& v) {
  // The replace handler puts a substitute character in place of invalid UTF-8; the default one
  // would throw while a failure text is being built.
  auto text = v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return std::string(text.begin(), text.end());
}

template <typename Json>
std::string describe_value(const Json& v) {
  using json = Json;
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (v.template get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer `" + dump_text(v) + "`";
    case json::value_t::number_float: return "floating point `" + dump_text(v) + "`";
    case json::value_t::string: return "string " + dump_text(v);
    // Arrays and objects are named by kind only, so their contents stay out of the failure text.
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "unexpected value";
  }
}

// A list given where a text is wanted reads: invalid type: sequence, expected a string.
template <typename Json>
std::string mismatch(const Json& v, std::string_view expected) {
  return "invalid type: " + describe_value(v) + ", expected " + std::string(expected);
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  std::string out = "invalid args `";
  out.append(key).append("` for command `").append(command).append("`: ").append(reason);
  return out;
}

void respond_result(const Command& command, Responder& respond, CommandResult&& result) {
  // The flag alone is not enough: a flagged command may still answer null, which is not a string
  // and so is serialised below like any other value.
  if (result && command.replies_json_text && result->is_string()) respond(Reply{true, result->get<std::string>()});
  else if (result) respond(Reply{true, base::dump_json(*result)});
  else respond(Reply{false, std::move(result).error()});
}

// Handlers fail by value; an exception that escapes one still becomes its single reply.
CommandResult call_handler(const Command& command, Args& args) {
  // Handlers read arguments through std::get, so one that asks for another type than its ArgSpec
  // declares throws bad_variant_access and is answered here as a failure.
  try {
    return command.handler(args);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  } catch (...) {
    // Anything else would escape the main loop or a worker and end the process unanswered.
    return std::unexpected(std::string("The command ") + std::string(command.name) + " failed unexpectedly.");
  }
}

}  // namespace

// Test commands are searched first and so hide a table command of the same name.
const Command* find_command(std::string_view name) {
  for (const Command& c : g_test_commands)
    if (c.name == name) return &c;
  // Keeps the two start[] reads below inside the array.
  if (name.size() > kMaxNameLength) return nullptr;
  const Index& ix = index();
  for (std::size_t i = ix.start[name.size()]; i < ix.start[name.size() + 1]; ++i)
    if (ix.sorted[i]->name == name) return ix.sorted[i];
  return nullptr;
}

std::string not_found_text(std::string_view name) {
  std::string out = "Command ";
  out.append(name).append(" not found");
  return out;
}

namespace {

// Appends exactly one value per ArgSpec, in order, so the position in the spec list is the index a
// handler passes to text(), secret() and the rest. The first bad argument ends decoding, and keys
// the command does not declare are ignored.
template <typename Json>
std::expected<Args, std::string> decode_args_of(const Command& command, const Json& args_json) {
  static const Json kEmpty = Json::object();
  const Json& obj = args_json.is_object() ? args_json : kEmpty;
  Args args;
  args.values.reserve(command.args.size());
  for (const ArgSpec& spec : command.args) {
    auto it = obj.find(spec.key);
    if (it == obj.end()) {
      // An absent optional still takes a slot; without it every later argument would move down by
      // one.
      if (spec.type == ArgType::OptionalText) {
        args.values.emplace_back(std::monostate{});
        continue;
      }
      std::string reason = "command ";
      reason.append(command.name).append(" missing required key ").append(spec.key);
      return std::unexpected(invalid_args(spec.key, command.name, reason));
    }
    const Json& v = *it;
    switch (spec.type) {
      case ArgType::Text:
        if (!v.is_string()) return std::unexpected(invalid_args(spec.key, command.name, mismatch(v, "a string")));
        args.values.emplace_back(std::string(v.template get_ref<const typename Json::string_t&>()));
        break;
      case ArgType::Secret: {
        if (!v.is_string()) return std::unexpected(invalid_args(spec.key, command.name, mismatch(v, "a string")));
        // Read by reference, so the secret goes from the parsed value straight into the
        // SecureBuffer without an ordinary string in between.
        const auto& text = v.template get_ref<const typename Json::string_t&>();
        args.values.emplace_back(crypto::SecureBuffer::from_text(std::string_view(text.data(), text.size())));
        break;
      }
      case ArgType::OptionalText:
        if (v.is_null()) args.values.emplace_back(std::monostate{});
        else if (v.is_string()) args.values.emplace_back(std::string(v.template get_ref<const typename Json::string_t&>()));
        else return std::unexpected(invalid_args(spec.key, command.name, mismatch(v, "a string")));
        break;
      case ArgType::Bool:
        if (!v.is_boolean()) return std::unexpected(invalid_args(spec.key, command.name, mismatch(v, "a boolean")));
        args.values.emplace_back(v.template get<bool>());
        break;
      case ArgType::TextList: {
        if (!v.is_array()) return std::unexpected(invalid_args(spec.key, command.name, mismatch(v, "a sequence")));
        std::vector<std::string> list;
        list.reserve(v.size());
        // One item that is not a string rejects the whole list, and the text describes that item
        // rather than the list.
        for (const auto& item : v) {
          if (!item.is_string())
            return std::unexpected(invalid_args(spec.key, command.name, mismatch(item, "a string")));
          list.push_back(std::string(item.template get_ref<const typename Json::string_t&>()));
        }
        args.values.emplace_back(std::move(list));
        break;
      }
    }
  }
  return args;
}

bool takes_secret(const Command& command) {
  for (const ArgSpec& spec : command.args)
    if (spec.type == ArgType::Secret) return true;
  return false;
}

void run_decoded(const Command& command, std::expected<Args, std::string> args, Responder respond);

}  // namespace

std::expected<Args, std::string> decode_args(const Command& command, const base::json& args_json) {
  return decode_args_of(command, args_json);
}

namespace {

// The command must outlive the call, since a task keeps its address. Failed decoding is answered
// at once on the calling thread, even for task commands.
void run_decoded(const Command& command_ref, std::expected<Args, std::string> args, Responder respond) {
  const Command* command = &command_ref;
  if (!args) {
    respond(Reply{false, std::move(args).error()});
    return;
  }
  switch (command->runs) {
    case Runs::Plain:
      respond_result(*command, respond, call_handler(*command, *args));
      break;
    case Runs::Task:
    case Runs::TaskPool: {
      // The task owns its arguments and responder; it replies once when the body ends.
      auto state = std::make_shared<std::pair<Args, Responder>>(std::move(*args), std::move(respond));
      // The lambda holds a shared pointer, so copying it copies neither the arguments nor the
      // responder.
      submit_task([command, state] {
        auto& [task_args, task_respond] = *state;
        if (command->runs == Runs::Task) {
          respond_result(*command, task_respond, call_handler(*command, task_args));
          return;
        }
        std::optional<CommandResult> result;
        // The body writes to a local of this task, and the result is read right afterwards, so
        // this relies on run_blocking returning only once the body has finished.
        run_blocking([&] { result.emplace(call_handler(*command, task_args)); });
        // Secrets in the arguments are wiped now, not when the last reference goes.
        task_args.values.clear();
        respond_result(*command, task_respond, std::move(*result));
      });
      break;
    }
  }
}

}  // namespace

// True means the request was answered or handed to a task, not that it succeeded: rejected
// arguments also return true.
bool invoke_handler(std::string_view name, const base::json& args_json, Responder respond) {
  const Command* command = find_command(name);
  if (!command) return false;
  run_decoded(*command, decode_args(*command, args_json), std::move(respond));
  return true;
}

void invoke_handler_entry(std::string_view name, const base::json& args_json, Responder respond) {
  // Checked before respond is moved away, because invoke_handler returns false without replying.
  if (!find_command(name)) {
    respond(Reply{false, not_found_text(name)});
    return;
  }
  invoke_handler(name, args_json, std::move(respond));
}

// Malformed JSON counts as an empty object, so the page is told about the first missing required
// key, not about a syntax error. The parsed arguments can go when this returns, as the decoded
// values are copies that a later task owns.
void invoke_handler_entry(std::string_view name, std::string_view args_json_text, Responder respond) {
  const Command* command = find_command(name);
  if (!command) {
    respond(Reply{false, not_found_text(name)});
    return;
  }
  if (takes_secret(*command)) {
    // Every block of this parse is wiped when released: the text holds a password or code.
    base::secret_json args = base::parse_secret_json(args_json_text).value_or(base::secret_json::object());
    run_decoded(*command, decode_args_of(*command, args), std::move(respond));
    return;
  }
  base::json args = base::json::parse(args_json_text, nullptr, /*allow_exceptions=*/false);
  if (args.is_discarded()) args = base::json::object();
  run_decoded(*command, decode_args(*command, args), std::move(respond));
}

// Copies of the indexed commands, made once. Their addresses differ from those find_command
// returns, and test commands are not among them.
std::span<const Command> all_commands() {
  static const std::vector<Command> flat = [] {
    std::vector<Command> out;
    for (const Command* c : index().sorted) out.push_back(*c);
    return out;
  }();
  return flat;
}

void set_test_commands(std::span<const Command> commands) { g_test_commands = commands; }

}  // namespace app
