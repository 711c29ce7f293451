/*
 * Replaces a file by writing a temporary neighbour, flushing it and renaming it over the target,
 * and clears up such neighbours when a killed process left them behind. The plain write is the
 * gated one with an empty gate, so both share the same steps and clean-up. The generated name and
 * the name check are two halves of one format: a change to temp_name_for must be matched in
 * is_atomic_temp_name, or the leftover sweep would miss files or take the wrong ones.
 */
#include "vault/atomic_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace vault {
namespace {

// Taken while the program loads, before any write of this process.
const std::filesystem::file_time_type kProcessStart = std::filesystem::file_time_type::clock::now();

std::string errno_text(int err) { return std::strerror(err); }

// "." + file name + "." + 16 random hex digits + ".tmp": unique per write, never "*.md".
std::string temp_name_for(const std::string& file_name) {
  static std::atomic<unsigned> counter{0};
  unsigned char raw[8] = {};
  // GRND_NONBLOCK fails instead of waiting when the system's random pool isn't ready yet, and a
  // short or failed read falls back to process id and counter.
  if (getrandom(raw, sizeof raw, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof raw)) {
    // O_EXCL still guarantees we never share a file; this only keeps names distinct.
    unsigned long long mix = static_cast<unsigned long long>(getpid()) << 32 ^ counter.fetch_add(1);
    // Process 7 on its third fallback has the value 0x0000000700000002, which a little-endian
    // machine spells as 0200000007000000.
    std::memcpy(raw, &mix, sizeof raw);
  }
  static const char* hex = "0123456789abcdef";
  std::string out = ".";
  // Long names would overflow NAME_MAX once decorated; the prefix only aids recognition.
  out += file_name.substr(0, 200);
  // The longest result is 1 + 200 + 1 + 16 + 4 = 222 bytes, below Linux's limit of 255 for a name.
  out += '.';
  for (unsigned char b : raw) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  out += ".tmp";
  return out;
}

// write may accept fewer bytes than asked, so the loop goes on from where it stopped. err is set
// just when the result is false.
bool write_all(int fd, std::string_view bytes, int& err) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

base::Status write_file_atomic(const std::filesystem::path& requested, std::string_view bytes,
                               std::string_view fixed_temp_name) {
  return write_file_atomic_gated(requested, bytes, fixed_temp_name, {}, {});
}

base::Status write_file_atomic_gated(const std::filesystem::path& requested, std::string_view bytes,
                                     std::string_view fixed_temp_name, const RenameGate& gate,
                                     std::string_view called_off_text) {
  std::filesystem::path path = requested;
  struct stat st {};
  // The link is resolved before the folder is worked out, so the temporary file lands beside the
  // real file. Renaming over the link's own path would replace the link, and a rename can't cross
  // file systems. A dangling link fails in realpath.
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return base::fail(errno_text(errno));
    path = real;
    std::free(real);
  }
  // This stat also fills st for the fchmod below; when it fails, the new file keeps the mode that
  // open gave it.
  bool keep_mode = ::stat(path.c_str(), &st) == 0;
  if (keep_mode && S_ISDIR(st.st_mode)) return base::fail(errno_text(EISDIR));

  std::filesystem::path folder = path.parent_path();
  // A bare name such as "a.md" has an empty parent, which would turn the temporary path into a
  // relative one by luck and leave the folder sync nothing to open.
  if (folder.empty()) folder = ".";
  std::filesystem::path temp;
  int fd = -1;
  if (!fixed_temp_name.empty()) {
    temp = folder / std::string(fixed_temp_name);
    ::unlink(temp.c_str());  // a stale file; never followed, since O_NOFOLLOW below refuses links
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return base::fail(errno_text(errno));
  }
  // Skipped when the fixed name already gave a descriptor. Another round is taken just for a name
  // that exists; other errors return at once.
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    temp = folder / temp_name_for(path.filename().string());
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return base::fail(errno_text(errno));
  }
  if (fd < 0) return base::fail(errno_text(EEXIST));

  int err = 0;
  bool ok = true;
  if (keep_mode && ::fchmod(fd, st.st_mode & 07777) != 0) err = errno, ok = false;
  if (ok) ok = write_all(fd, bytes, err);
  // Flushing must come before the rename, or a power cut could leave the new name pointing at data
  // that never reached the disk.
  if (ok && ::fsync(fd) != 0) err = errno, ok = false;
  if (::close(fd) != 0 && ok) err = errno, ok = false;
  bool called_off = false;
  if (ok) {
    int rc = 0;
    // errno is saved inside the lambda because the gate may run more code, such as releasing a
    // lock, before it returns. A gate that answers true after a failed rename is still caught
    // through rc.
    auto do_rename = [&] {
      rc = ::rename(temp.c_str(), path.c_str());
      if (rc != 0) err = errno;
    };
    if (gate) called_off = !gate(do_rename);
    else do_rename();
    if (called_off || rc != 0) ok = false;
  }
  if (called_off) {
    ::unlink(temp.c_str());
    return base::fail(std::string(called_off_text));
  }
  if (!ok) {
    ::unlink(temp.c_str());
    return base::fail(errno_text(err));
  }
  // Make the rename itself durable; the write already succeeded, so a failure here is moot.
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

bool is_atomic_temp_name(std::string_view name) {
  constexpr std::string_view kTail = ".tmp";
  constexpr std::size_t kHex = 16;
  // ".", at least one character of the file name, ".", the digits, ".tmp"
  if (name.size() < 1 + 1 + 1 + kHex + kTail.size() || name.front() != '.' || !name.ends_with(kTail)) return false;
  std::string_view digits = name.substr(name.size() - kTail.size() - kHex, kHex);
  for (char c : digits)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  // The shortest name accepted has 23 characters, such as ".a." with 16 digits and ".tmp"; there
  // the dot checked here is at index 23 - 4 - 16 - 1 = 2.
  return name[name.size() - kTail.size() - kHex - 1] == '.';
}

std::size_t remove_atomic_leftovers(const std::filesystem::path& root,
                                    std::filesystem::file_time_type older_than) {
  namespace fs = std::filesystem;
  std::size_t removed = 0;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // A separate error code keeps a file that vanishes or can't be read from ending the walk,
    // which stops on ec.
    std::error_code e2;
    // is_regular_file follows links, so a link to a regular file passes it and needs the second
    // test.
    if (!it->is_regular_file(e2) || it->is_symlink(e2)) continue;
    if (!is_atomic_temp_name(it->path().filename().native())) continue;
    auto when = it->last_write_time(e2);
    // One written by this process may still be on its way to its rename.
    if (e2 || when >= older_than) continue;
    if (fs::remove(it->path(), e2) && !e2) ++removed;
  }
  return removed;
}

std::filesystem::file_time_type process_start_file_time() { return kProcessStart; }

}  // namespace vault
