/*
 * Stands in for the desktop so that tests need no real hot keys and cause no restart.
 * set_up_desktop installs a registrar that keeps combinations in a set, applies the update
 * options, and only then registers the saved hot key. hotkeys_in_force later reads that same set
 * through a global pointer.
 */
#include "test_host_desktop.h"

#include <cstdio>
#include <set>

#include "app/hotkey.h"
#include "app/updater.h"

namespace test_host {
namespace {

// Holds what the program registered; refuses the one combination "another program" holds.
class StandInRegistrar final : public app::hotkey::Registrar {
 public:
  StandInRegistrar(std::optional<std::string> taken, bool unavailable) : unavailable_(unavailable) {
    // The taken combination is put in accelerator form so that bind compares like with like,
    // however the option spelled it. Text that does not parse is kept as given.
    if (taken) {
      auto c = app::hotkey::parse_shortcut(*taken);
      taken_ = c ? c->accelerator() : *taken;
    }
  }
  bool available() const override { return !unavailable_; }
  bool bind(const app::hotkey::Combination& c) override {
    if (unavailable_ || (taken_ && *taken_ == c.accelerator())) return false;
    bound_.insert(c.accelerator());
    return true;
  }
  void unbind(const app::hotkey::Combination& c) override { bound_.erase(c.accelerator()); }
  const std::set<std::string>& bound() const { return bound_; }

 private:
  bool unavailable_;
  std::optional<std::string> taken_;
  std::set<std::string> bound_;
};

StandInRegistrar* g_registrar = nullptr;

}  // namespace

void set_up_desktop(const Settings& settings) {
  auto registrar = std::make_unique<StandInRegistrar>(settings.hotkey_taken, settings.hotkey_unavailable);
  // Taken before the move: ownership goes to the hotkey module, while the object stays at the same
  // address and this pointer only observes it.
  g_registrar = registrar.get();
  app::hotkey::set_registrar(std::move(registrar));

  // Starts from the built-in settings, so an option that was not given leaves its value unchanged.
  app::update::Settings update = app::update::build_settings();
  if (settings.update_endpoint) update.endpoint = *settings.update_endpoint;
  if (settings.update_key) update.public_key = *settings.update_key;
  if (settings.update_target) update.target = *settings.update_target;
  if (settings.stall_timeout_ms) update.stall_timeout = std::chrono::milliseconds(*settings.stall_timeout_ms);
  app::update::set_settings(std::move(update));
  app::update::set_restarter([](const std::filesystem::path&) -> base::Status {
    std::printf("restart requested\n");
    std::fflush(stdout);
    return {};
  });

  app::hotkey::register_saved_hotkey();
}

app::CommandResult hotkeys_in_force(app::Args&) {
  base::json out = base::json::array();
  if (g_registrar)
    for (const auto& accel : g_registrar->bound()) out.push_back(accel);
  return out;
}

}  // namespace test_host
