/*
 * Turns shortcut text into a key combination, binds it through the installed registrar and keeps
 * the chosen text in a file. Registering parses first, then swaps the binding, then saves, so text
 * that fails to parse or bind is not written. The start-up path reads the file and uses the same
 * parser, but writes nothing. The registrar and the combination in force are shared state without
 * a lock: set_registrar must come before the calls that bind, and a combination is recorded as in
 * force only after its bind succeeded.
 */
#include "app/hotkey.h"

#include <array>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include "vault/atomic_file.h"
#include "vault/registry.h"

namespace app::hotkey {
namespace {

std::unique_ptr<Registrar> g_registrar;
// Empty when nothing is bound; otherwise the combination to hand to unbind() before another is
// bound.
std::optional<Combination> g_in_force;

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

// Browser key names that are not one character, with their keysyms.
constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kNamedKeys{{
    {"Space", "space"},       {"Enter", "Return"},       {"Tab", "Tab"},
    {"Escape", "Escape"},     {"Backspace", "BackSpace"}, {"Delete", "Delete"},
    {"Insert", "Insert"},     {"Home", "Home"},          {"End", "End"},
    {"PageUp", "Page_Up"},    {"PageDown", "Page_Down"}, {"ArrowUp", "Up"},
    {"ArrowDown", "Down"},    {"ArrowLeft", "Left"},     {"ArrowRight", "Right"},
    {"PrintScreen", "Print"}, {"Pause", "Pause"},        {"ScrollLock", "Scroll_Lock"},
    {"ContextMenu", "Menu"},  {"NumLock", "Num_Lock"},
}};

// ASCII punctuation and its keysym names.
constexpr std::string_view kPunctuation = "`-=[]\\;',./!@#$%^&*()_+{}|:\"<>?~";
// Matched to kPunctuation by index: '-' is at 1 in both, which gives "minus". A new character
// needs its name at the same position; too few names would still compile and leave empty ones at
// the end.
constexpr std::array<std::string_view, kPunctuation.size()> kPunctuationNames{
    "grave",      "minus",     "equal",     "bracketleft", "bracketright", "backslash", "semicolon",
    "apostrophe", "comma",     "period",    "slash",       "exclam",       "at",        "numbersign",
    "dollar",     "percent",   "asciicircum", "ampersand", "asterisk",     "parenleft", "parenright",
    "underscore", "plus",      "braceleft", "braceright",  "bar",          "colon",     "quotedbl",
    "less",       "greater",   "question",  "asciitilde"};

// F1..F24: the number, else 0.
int function_key_number(std::string_view key) {
  if (key.size() < 2 || key.size() > 3 || (key[0] != 'F' && key[0] != 'f')) return 0;
  int n = 0;
  for (char c : key.substr(1)) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  // Without this "F05" would count as F5.
  if (key[1] == '0') return 0;
  return n >= 1 && n <= 24 ? n : 0;
}

std::optional<std::string> keysym_of(std::string_view key) {
  if (key.size() == 1) {
    char c = key[0];
    // Letters are lowered because Shift is a flag of its own: "H" and "h" give the same keysym.
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return std::string(1, ascii_lower(c));
    auto at = kPunctuation.find(c);
    if (at != std::string_view::npos) return std::string(kPunctuationNames[at]);
    return std::nullopt;
  }
  if (int n = function_key_number(key)) return "F" + std::to_string(n);
  for (const auto& [name, keysym] : kNamedKeys)
    if (equals_ignoring_case(name, key)) return std::string(keysym);
  return std::nullopt;
}

base::Status write_saved(std::string_view shortcut) {
  const auto path = hotkey_file_path();
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return base::fail(ec.message());
  return vault::write_file_atomic(path, shortcut);
}

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    // The lead byte gives the sequence length: 0xC3 starts with the bits 110, so need is 2. A
    // stray continuation byte such as 0x80 fits no pattern and gives 0.
    std::size_t need = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    // Also refused are a sequence cut off by the end of the text, and 0xC0 or 0xC1, which could
    // only spell ASCII in two bytes.
    if (need == 0 || i + need > s.size() || (need == 2 && b < 0xC2)) return false;
    for (std::size_t k = 1; k < need; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 0x2) return false;
    i += need;
  }
  return true;
}

}  // namespace

std::string Combination::accelerator() const {
  std::string out;
  if (ctrl) out += "<Ctrl>";
  if (alt) out += "<Alt>";
  if (shift) out += "<Shift>";
  return out + keysym;
}

base::Result<Combination> parse_shortcut(std::string_view text) {
  auto unknown = [] { return base::fail(std::string(kUnknownCombination)); };
  if (text.empty()) return unknown();
  // The key itself may be "+": "CmdOrCtrl++" or a lone "+".
  std::string_view key;
  std::string_view mods;
  if (text == "+") {
    key = "+";
  } else if (text.ends_with("++")) {
    key = "+";
    // Drops the separator and the key together, so "CmdOrCtrl++" leaves "CmdOrCtrl".
    mods = text.substr(0, text.size() - 2);
  } else {
    // "Ctrl+Shift+H" splits at the last plus into "Ctrl+Shift" and "H". "Ctrl+" gives an empty
    // key, which keysym_of refuses.
    auto last = text.rfind('+');
    key = last == std::string_view::npos ? text : text.substr(last + 1);
    mods = last == std::string_view::npos ? std::string_view() : text.substr(0, last);
    if (last == 0) return unknown();  // "+H"
  }
  Combination c;
  while (!mods.empty()) {
    auto plus = mods.find('+');
    std::string_view part = mods.substr(0, plus);
    mods = plus == std::string_view::npos ? std::string_view() : mods.substr(plus + 1);
    if (plus != std::string_view::npos && mods.empty()) return unknown();  // "Alt++H"
    bool* flag = nullptr;
    if (equals_ignoring_case(part, "CmdOrCtrl") || equals_ignoring_case(part, "Ctrl") || equals_ignoring_case(part, "Control"))
      flag = &c.ctrl;
    else if (equals_ignoring_case(part, "Alt"))
      flag = &c.alt;
    else if (equals_ignoring_case(part, "Shift"))
      flag = &c.shift;
    // "Ctrl+Control+H" is refused here, since both names point at c.ctrl.
    if (!flag || *flag) return unknown();
    *flag = true;
  }
  auto keysym = keysym_of(key);
  if (!keysym) return unknown();
  c.keysym = std::move(*keysym);
  // A bare letter or Space would be taken away from every other program.
  if (!c.ctrl && !c.alt && !function_key_number(key)) return base::fail(std::string(kNeedsModifier));
  return c;
}

void set_registrar(std::unique_ptr<Registrar> registrar) {
  g_registrar = std::move(registrar);
  // The old combination belonged to the replaced registrar, so it is forgotten without an unbind.
  g_in_force.reset();
}

std::filesystem::path hotkey_file_path() { return vault::app_data_dir() / "global_hotkey.txt"; }

std::optional<std::string> read_saved_hotkey() {
  std::ifstream in(hotkey_file_path(), std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || !valid_utf8(text)) return std::nullopt;
  auto blank = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v'; };
  std::size_t b = 0, e = text.size();
  while (b < e && blank(text[b])) ++b;
  while (e > b && blank(text[e - 1])) --e;
  if (b == e) return std::nullopt;
  return text.substr(b, e - b);
}

base::Status register_global_hotkey(std::string_view shortcut) {
  auto refused = [&](std::string_view why) {
    return base::fail("Could not register '" + std::string(shortcut) + "': " + std::string(why));
  };
  auto combination = parse_shortcut(shortcut);
  if (!combination) return refused(combination.error());
  if (!g_registrar || !g_registrar->available()) return refused(kNeedsX11);
  std::optional<Combination> previous = std::exchange(g_in_force, std::nullopt);
  // The old keys are released before the new ones are bound, so choosing the same combination
  // again does not meet its own earlier binding.
  if (previous) g_registrar->unbind(*previous);
  if (!g_registrar->bind(*combination)) {
    // The saved text and the keys in force keep agreeing: the old one comes back.
    if (previous && g_registrar->bind(*previous)) g_in_force = previous;
    return refused(kInUse);
  }
  g_in_force = std::move(*combination);
  // Saved last, and as the caller wrote it rather than in accelerator form, so start-up can parse
  // it again.
  return write_saved(shortcut);
}

base::Status unregister_global_hotkey() {
  if (g_in_force && g_registrar) g_registrar->unbind(*g_in_force);
  g_in_force.reset();
  std::error_code ec;
  std::filesystem::remove(hotkey_file_path(), ec);
  return {};
}

void register_saved_hotkey() {
  auto saved = read_saved_hotkey();
  if (!saved || !g_registrar || !g_registrar->available()) return;
  auto combination = parse_shortcut(*saved);
  if (!combination) return;
  // Binds directly, because register_global_hotkey would write the file again.
  if (g_registrar->bind(*combination)) g_in_force = std::move(*combination);
}

}  // namespace app::hotkey
