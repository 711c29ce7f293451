#include "app/save_dialog.h"

#include <memory>
#include <mutex>

#include "vault/atomic_file.h"
#include "vault/text.h"

namespace app {
namespace {

std::mutex g_dialog_mutex;
std::shared_ptr<const SaveDialog> g_dialog;

}  // namespace

void set_save_dialog(SaveDialog dialog) {
  auto next = dialog ? std::make_shared<const SaveDialog>(std::move(dialog)) : nullptr;
  std::lock_guard lock(g_dialog_mutex);
  g_dialog = std::move(next);
}

std::optional<std::string> ask_save_path(std::string_view title, std::string_view default_name) {
  std::shared_ptr<const SaveDialog> dialog;
  {
    std::lock_guard lock(g_dialog_mutex);
    dialog = g_dialog;
  }
  // Called outside the lock: the dialog may stay open for minutes.
  if (!dialog) return std::nullopt;
  return (*dialog)(title, default_name);
}

base::Result<std::optional<std::string>> save_file_dialog(std::string_view default_name, std::string_view contents) {
  auto chosen = ask_save_path(kSaveHtmlTitle, default_name);
  if (!chosen) return std::optional<std::string>();
  // The reply is text: a lossy path would name another file than the one written.
  if (!vault::is_valid_utf8(*chosen)) return base::fail("The chosen file's path is not valid UTF-8 text.");
  if (auto written = vault::write_file_atomic(*chosen, contents); !written) return std::unexpected(written.error());
  return chosen;
}

}  // namespace app
