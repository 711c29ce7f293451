/*
 * Turns inotify events into batches of changed note paths. start() adds the watches and records a
 * stamp for the notes it finds on the caller's thread, then starts the thread that executes run().
 * There handle() updates the maps and fills pending_, and emit_due() passes the paths to the sink
 * once the window has ended. From then on the maps belong to that thread and need no lock; other
 * threads reach it through two atomic flags and the eventfd. The process's one watcher sits in a
 * slot behind its own mutex.
 */
#include "vault/watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>

namespace vault {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kDirMask = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE | IN_MOVED_FROM |
                                   IN_MOVED_TO | IN_DONT_FOLLOW | IN_ONLYDIR | IN_EXCL_UNLINK;

bool ends_with_md(std::string_view name) {
  if (name.size() < 3) return false;
  std::string_view ext = name.substr(name.size() - 3);
  return ext[0] == '.' && (ext[1] == 'm' || ext[1] == 'M') && (ext[2] == 'd' || ext[2] == 'D');
}

// Whether the note walk enters this vault-relative folder ("" is the vault itself).
// `.trash` is watched too (its notes are listed), but nothing below it.
bool is_watched_dir(std::string_view rel) {
  // `.trash` passes as a whole, but `.trash/old` goes to the loop, where its first part begins
  // with a dot. Every level counts: `a/attachments/b` is refused at its second part.
  if (rel.empty() || rel == ".trash") return true;
  std::size_t start = 0;
  for (;;) {
    auto slash = rel.find('/', start);
    std::string_view part = rel.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (part == "attachments" || part.starts_with(".")) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

std::string join(const std::string& dir, std::string_view name) {
  return dir.empty() ? std::string(name) : dir + "/" + std::string(name);
}

struct Stamp {
  std::int64_t mtime_ns = 0;
  std::int64_t size = 0;
  bool operator==(const Stamp&) const = default;
};

class InotifyWatcher final : public VaultWatcher {
 public:
  InotifyWatcher(fs::path root, ChangeSink sink, std::chrono::milliseconds window)
      : root_(std::move(root)), sink_(std::move(sink)), window_(window) {}

  ~InotifyWatcher() override {
    // A failed start() leaves no thread and perhaps no descriptors, hence the tests. stopping_ is
    // set before wake() so that the woken thread sees it; a batch still waiting is dropped. This
    // must not run on the watcher's own thread, which cannot join itself.
    if (thread_.joinable()) {
      stopping_ = true;
      wake();
      thread_.join();
    }
    if (inotify_fd_ >= 0) ::close(inotify_fd_);
    if (stop_fd_ >= 0) ::close(stop_fd_);
  }

  base::Status start() {
    inotify_fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_fd_ < 0) return base::fail(std::string("Failed to create file watcher: ") + std::strerror(errno));
    stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stop_fd_ < 0) return base::fail(std::string("Failed to create file watcher: ") + std::strerror(errno));
    // add_tree() passes over a folder it cannot watch, so the root is tried here first to report
    // the error. Adding it again there yields the same descriptor.
    if (::inotify_add_watch(inotify_fd_, root_.c_str(), kDirMask) < 0)
      return base::fail(std::string("Failed to watch vault folder: ") + std::strerror(errno));
    add_tree("", /*report=*/false);
    // Started last, so that the thread finds the maps filled and nobody else writes to them.
    thread_ = std::thread([this] { run(); });
    return {};
  }

  void request_rescan() { rescan_requested_ = true; wake(); }

 private:
  void wake() {
    std::uint64_t one = 1;
    (void)!::write(stop_fd_, &one, sizeof one);
  }

  std::optional<Stamp> stamp_of(const std::string& rel) {
    struct stat st{};
    if (::stat((root_ / rel).c_str(), &st) != 0) return std::nullopt;
    return Stamp{static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                 static_cast<std::int64_t>(st.st_size)};
  }

  void note_changed(const std::string& rel) {
    pending_.insert(rel);
    // Later changes do not extend the window: with 600 ms, changes at 0 and 500 leave together at
    // about 600, and one at 650 opens a new window.
    if (!window_end_) window_end_ = Clock::now() + window_;
  }

  // Watches a folder and everything the walk would enter below it; with `report`, every
  // note found is a change (a folder that appeared or moved in).
  void add_tree(const std::string& rel, bool report) {
    if (!is_watched_dir(rel)) return;
    fs::path dir = rel.empty() ? root_ : root_ / rel;
    // Watch first, list second: a note created between the two is then listed or raises an event,
    // perhaps both, which pending_ merges.
    int wd = ::inotify_add_watch(inotify_fd_, dir.c_str(), kDirMask);
    if (wd < 0) return;
    wd_dir_[wd] = rel;
    dir_wd_[rel] = wd;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      std::string name = it->path().filename().string();
      std::string child = join(rel, name);
      std::error_code type_ec;
      if (it->is_directory(type_ec) && !it->is_symlink(type_ec)) {
        if (rel != ".trash") add_tree(child, report);
      } else if (ends_with_md(name) && is_listed_note_path(child)) {
        if (auto s = stamp_of(child)) notes_[child] = *s;
        if (report) note_changed(child);
      }
    }
  }

  // A folder that went away or moved out: every note it held is a change.
  void remove_tree(const std::string& rel) {
    // The slash keeps `ab/x.md` out when `a` goes. Paths with a common prefix lie side by side in
    // the sorted map, so the loop can stop at the first mismatch.
    const std::string prefix = rel + "/";
    for (auto it = notes_.lower_bound(prefix); it != notes_.end() && it->first.starts_with(prefix);) {
      note_changed(it->first);
      it = notes_.erase(it);
    }
    // This map needs a full pass, because `a-b` sorts between `a` and `a/c`. A watch follows a
    // folder that is moved, so without its removal later events would be reported under the old
    // path.
    for (auto it = dir_wd_.begin(); it != dir_wd_.end();) {
      if (it->first == rel || it->first.starts_with(prefix)) {
        ::inotify_rm_watch(inotify_fd_, it->second);
        wd_dir_.erase(it->second);
        it = dir_wd_.erase(it);
      } else {
        ++it;
      }
    }
  }

  // After a lost event queue: compare the tree on disk with what was known.
  void rescan() {
    auto before = std::move(notes_);
    // A moved-from map has no promised content, and add_tree() has to fill an empty one.
    notes_.clear();
    add_tree("", false);
    for (const auto& [path, stamp] : notes_) {
      auto it = before.find(path);
      if (it == before.end() || !(it->second == stamp)) note_changed(path);
    }
    for (const auto& [path, stamp] : before)
      if (!notes_.contains(path)) note_changed(path);
  }

  void handle(const struct inotify_event& ev) {
    if (ev.mask & IN_Q_OVERFLOW) {
      rescan();
      return;
    }
    if (ev.mask & IN_IGNORED) {
      if (auto it = wd_dir_.find(ev.wd); it != wd_dir_.end()) {
        dir_wd_.erase(it->second);
        wd_dir_.erase(it);
      }
      return;
    }
    auto it = wd_dir_.find(ev.wd);
    // Events about the watched folder itself carry no name, and an unknown descriptor can be left
    // over from a watch that remove_tree() dropped.
    if (it == wd_dir_.end() || ev.len == 0) return;
    const std::string dir = it->second;
    const std::string rel = join(dir, ev.name);
    if (ev.mask & IN_ISDIR) {
      if (dir == ".trash") return;
      // Notes may have been written into the folder before its watch existed, so the scan reports
      // each one it finds.
      if (ev.mask & (IN_CREATE | IN_MOVED_TO)) add_tree(rel, /*report=*/true);
      else if (ev.mask & (IN_DELETE | IN_MOVED_FROM)) remove_tree(rel);
      return;
    }
    if (!is_listed_note_path(rel)) return;
    if (ev.mask & (IN_DELETE | IN_MOVED_FROM)) {
      notes_.erase(rel);
    } else if (auto s = stamp_of(rel)) {
      notes_[rel] = *s;
    }
    // Reported even when stamp_of() failed, since the file may have gone after the event.
    note_changed(rel);
  }

  void emit_due() {
    if (!window_end_ || Clock::now() < *window_end_) return;
    std::vector<std::string> batch(pending_.begin(), pending_.end());
    pending_.clear();
    window_end_.reset();
    if (!batch.empty()) sink_(std::move(batch));
  }

  void run() {
    alignas(struct inotify_event) char buf[64 * 1024];
    for (;;) {
      int timeout = -1;
      if (window_end_) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*window_end_ - Clock::now()).count();
        // The cast cuts 0.4 ms down to 0; the extra millisecond lets poll() return after the
        // window's end instead of spinning just before it.
        timeout = static_cast<int>(std::max<long long>(0, left) + 1);
      }
      pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
      int n = ::poll(fds, 2, timeout);
      if (n < 0 && errno != EINTR) return;
      if (fds[1].revents & POLLIN) {
        std::uint64_t value = 0;
        (void)!::read(stop_fd_, &value, sizeof value);
      }
      if (stopping_) return;
      // The eventfd is drained before the flags are read, so a request that arrives from here on
      // wakes the next poll().
      if (rescan_requested_.exchange(false)) rescan();
      if (fds[0].revents & POLLIN) {
        // The descriptor is non-blocking, so the reads end with an error once the queue is empty.
        for (;;) {
          ssize_t len = ::read(inotify_fd_, buf, sizeof buf);
          if (len <= 0) break;
          for (char* p = buf; p < buf + len;) {
            auto* ev = reinterpret_cast<struct inotify_event*>(p);
            handle(*ev);
            // ev->len counts the padded name after the 16-byte header: with a len of 16 the next
            // event starts 32 bytes on.
            p += sizeof(struct inotify_event) + ev->len;
          }
        }
      }
      emit_due();
    }
  }

  fs::path root_;
  ChangeSink sink_;
  std::chrono::milliseconds window_;
  int inotify_fd_ = -1;
  int stop_fd_ = -1;
  std::unordered_map<int, std::string> wd_dir_;
  std::map<std::string, int> dir_wd_;
  // Last known stamp of each listed note, sorted so that remove_tree() can take a folder as one
  // range.
  std::map<std::string, Stamp> notes_;
  std::set<std::string> pending_;
  std::optional<Clock::time_point> window_end_;
  std::atomic<bool> rescan_requested_{false};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace

// The dot rule applies to folders and not to the file name, so `.x.md` is listed. `.trash/a.md` is
// listed too, but `.trash/b/a.md` is not.
bool is_listed_note_path(std::string_view rel) {
  auto slash = rel.rfind('/');
  std::string_view name = slash == std::string_view::npos ? rel : rel.substr(slash + 1);
  if (!ends_with_md(name)) return false;
  if (slash == std::string_view::npos) return true;
  std::string_view dir = rel.substr(0, slash);
  return is_watched_dir(dir);
}

base::Result<std::unique_ptr<VaultWatcher>> start_vault_watch(const std::filesystem::path& vault, ChangeSink sink,
                                                             std::chrono::milliseconds window) {
  auto watcher = std::make_unique<InotifyWatcher>(vault, std::move(sink), window);
  TRY_VOID(watcher->start());
  return std::unique_ptr<VaultWatcher>(std::move(watcher));
}

namespace {
std::mutex g_slot_mutex;
std::unique_ptr<VaultWatcher> g_slot;
}  // namespace

base::Status watch_vault(const std::filesystem::path& vault, ChangeSink sink) {
  std::unique_ptr<VaultWatcher> old;
  {
    std::lock_guard lock(g_slot_mutex);
    old = std::move(g_slot);
  }
  old.reset();  // stopped outside the lock: its thread may be delivering a batch
  auto watcher = TRY(start_vault_watch(vault, std::move(sink)));
  std::lock_guard lock(g_slot_mutex);
  g_slot = std::move(watcher);
  return {};
}

void stop_vault_watcher() {
  // `old` outlives the inner block, so the thread is joined after the mutex has been released.
  std::unique_ptr<VaultWatcher> old;
  {
    std::lock_guard lock(g_slot_mutex);
    old = std::move(g_slot);
  }
}

void request_rescan_for_test(VaultWatcher& watcher) { static_cast<InotifyWatcher&>(watcher).request_rescan(); }

}  // namespace vault
