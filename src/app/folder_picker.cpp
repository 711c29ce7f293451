#include "app/folder_picker.h"

#include <memory>
#include <mutex>

namespace app {
namespace {

std::mutex g_picker_mutex;
std::shared_ptr<const FolderPicker> g_picker;

}  // namespace

void set_folder_picker(FolderPicker picker) {
  auto next = picker ? std::make_shared<const FolderPicker>(std::move(picker)) : nullptr;
  std::lock_guard lock(g_picker_mutex);
  g_picker = std::move(next);
}

std::optional<std::string> pick_folder(std::string_view title) {
  std::shared_ptr<const FolderPicker> picker;
  {
    std::lock_guard lock(g_picker_mutex);
    picker = g_picker;
  }
  // Called outside the lock: the dialog may stay open for minutes.
  if (!picker) return std::nullopt;
  return (*picker)(title);
}

}  // namespace app
