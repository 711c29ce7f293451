#include "app/window_module.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

// Debian 12's headers predate the flag (Linux 6.3); older kernels refuse it with EINVAL.
#ifndef MFD_EXEC
#define MFD_EXEC 0x0010U
#endif

namespace app {
namespace {

std::string system_error(std::string_view what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// A descriptor closed when this goes out of scope unless released.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

}  // namespace

base::Result<int> sealed_memory_file(std::string_view name, std::span<const std::uint8_t> bytes) {
  const std::string label(name);
  // The file is mapped executable, which a kernel that knows MFD_EXEC wants said out loud.
  Fd file{::memfd_create(label.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING | MFD_EXEC)};
  if (file.fd < 0 && errno == EINVAL) file.fd = ::memfd_create(label.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (file.fd < 0) return base::fail(system_error("memfd_create"));
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t wrote = ::write(file.fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return base::fail(system_error("write"));
    done += static_cast<std::size_t>(wrote);
  }
  // From here on nobody, not even a thread or process holding the descriptor, can change
  // the code that is about to be mapped.
  if (::fcntl(file.fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
    return base::fail(system_error("sealing"));
  return file.release();
}

base::Result<WindowEntry> load_window_module(std::span<const std::uint8_t> module) {
  Fd file{TRY(sealed_memory_file("tovalmere-window", module))};
  const std::string path = "/proc/self/fd/" + std::to_string(file.fd);
  // RTLD_LOCAL: nothing of the module is seen by any other object of the process.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    return base::fail(why ? why : "dlopen failed");
  }
  // The mapping keeps the file alive; the descriptor is not needed any more.
  void* entry = ::dlsym(handle, kWindowEntry);
  if (!entry) return base::fail(std::string("the module has no ") + kWindowEntry);
  return reinterpret_cast<WindowEntry>(entry);
}

void run_window_module(std::span<const std::uint8_t> module, int argc, char** argv,
                       const std::function<void()>& loaded) {
  auto entry = load_window_module(module);
  if (!entry) {
    const std::string line = "error while running Tovalmere Notes: cannot load the window module: " + entry.error() + "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    _exit(1);
  }
  if (loaded) loaded();
  (*entry)(argc, argv);
  _exit(0);  // the entry never returns; should it, nothing of the window is left to run
}

}  // namespace app
