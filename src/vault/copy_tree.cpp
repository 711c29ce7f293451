/*
 * Copies a folder tree into another folder that may already hold part of it, without replacing
 * what is there. A first pass walks both trees and looks for a name that holds something different
 * on each side; the copying pass starts when it finds none. Files are filled under a temporary
 * name and renamed into place without overwriting, so one that appears between the passes is
 * reported as an error. Copying flushes nothing to disk itself; sync_file_system is the separate
 * step for that.
 */
#include "vault/copy_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "vault/file_io.h"

namespace vault {
namespace {

// Other is passed over by both the clash check and the copy, so a pipe or socket in the source
// neither blocks the copy nor fails it.
enum class Kind { Folder, File, Link, Other };

Kind kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return Kind::Folder;
  if (S_ISREG(mode)) return Kind::File;
  if (S_ISLNK(mode)) return Kind::Link;
  return Kind::Other;  // FIFO, socket, device: opening one could block or read a disk
}

std::string join(const std::string& base, const std::string& name) { return base + "/" + name; }

// The empty rel of the top level gives "a.md" and not "/a.md", which keeps clash messages relative
// to the copied folder.
std::string rel_join(const std::string& rel, const std::string& name) { return rel.empty() ? name : rel + "/" + name; }

base::Status fail_errno(int err) { return base::fail(errno_text(err)); }

// The names are collected and the folder closed before the caller acts on them, so deep recursion
// doesn't hold one open descriptor per level.
base::Result<std::vector<std::string>> list_names(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return base::fail(errno_text(errno));
  std::vector<std::string> names;
  errno = 0;
  while (dirent* e = ::readdir(dir)) {
    std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    // readdir returns null both at the end and on failure, and errno alone tells them apart. It is
    // cleared before each call because storing the name may have changed it.
    errno = 0;
  }
  int err = errno;
  ::closedir(dir);
  if (err) return base::fail(errno_text(err));
  return names;
}

base::Result<std::string> read_link(const std::string& path) {
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) return base::fail(errno_text(errno));
    // readlink cuts a long target without an error, so a completely filled buffer may be
    // incomplete. A 300-byte target first returns 256, then fits on the second round with 512.
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

bool read_full(int fd, char* p, std::size_t n, int& err) {
  while (n > 0) {
    ssize_t got = ::read(fd, p, n);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return err = errno, false;
    if (got == 0) return err = EIO, false;  // the file shrank while it was compared
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

// Equal bytes; regular files of the same size only.
base::Result<bool> same_bytes(const std::string& a, const std::string& b, off_t size) {
  // O_NOFOLLOW makes the open fail if a link has taken the file's place since lstat looked at it.
  int fa = ::open(a.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fa < 0) return base::fail(errno_text(errno));
  int fb = ::open(b.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fb < 0) {
    // errno is saved first because close may overwrite it.
    int err = errno;
    ::close(fa);
    return base::fail(errno_text(err));
  }
  static constexpr std::size_t kChunk = 1 << 16;
  std::vector<char> ba(kChunk), bb(kChunk);
  bool equal = true;
  int err = 0;
  // A size of 150000 is compared in pieces of 65536, 65536 and 18928 bytes, stopping at the first
  // piece that differs.
  for (off_t left = size; left > 0 && equal;) {
    std::size_t n = static_cast<std::size_t>(std::min<off_t>(left, kChunk));
    if (!read_full(fa, ba.data(), n, err) || !read_full(fb, bb.data(), n, err)) break;
    equal = std::memcmp(ba.data(), bb.data(), n) == 0;
    left -= static_cast<off_t>(n);
  }
  ::close(fa);
  ::close(fb);
  // A failed read leaves the loop with equal still true, so the error has to be tested before the
  // answer is used.
  if (err) return base::fail(errno_text(err));
  return equal;
}

// The first name under `target` that holds something other than `source` holds there.
base::Result<std::string> find_clash(const std::string& source, const std::string& target, const std::string& rel) {
  for (const std::string& name : TRY(list_names(source))) {
    std::string from = join(source, name), to = join(target, name), here = rel_join(rel, name);
    struct stat s {}, t {};
    if (::lstat(from.c_str(), &s) != 0) return base::fail(errno_text(errno));
    Kind kind = kind_of(s.st_mode);
    if (kind == Kind::Other) continue;
    // With nothing at this place in the target, nothing beneath it can clash either, so a missing
    // folder is passed without descending.
    if (::lstat(to.c_str(), &t) != 0) {
      if (errno == ENOENT) continue;
      return base::fail(errno_text(errno));
    }
    if (kind_of(t.st_mode) != kind) return here;
    switch (kind) {
      case Kind::Folder: {
        std::string inner = TRY(find_clash(from, to, here));
        if (!inner.empty()) return inner;
        break;
      }
      case Kind::File:
        // The size test spares reading files that can't be equal, and it also meets same_bytes'
        // condition that both have the given size.
        if (s.st_size != t.st_size || !TRY(same_bytes(from, to, s.st_size))) return here;
        break;
      case Kind::Link:
        // Links are compared by the text they hold and aren't followed, so two dangling links with
        // the same text count as equal.
        if (TRY(read_link(from)) != TRY(read_link(to))) return here;
        break;
      case Kind::Other:
        break;
    }
  }
  // An empty string means no clash; it can't be mistaken for a path, since a reported one holds at
  // least a name.
  return std::string();
}

std::string temp_name(const std::string& name) {
  unsigned char raw[8] = {};
  if (getrandom(raw, sizeof raw, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof raw)) {
    static unsigned counter = 0;
    unsigned long long mix = static_cast<unsigned long long>(getpid()) << 32 ^ ++counter;
    std::memcpy(raw, &mix, sizeof raw);
  }
  static const char* hex = "0123456789abcdef";
  std::string out = "." + name.substr(0, 200) + ".";
  for (unsigned char b : raw) out += hex[b >> 4], out += hex[b & 15];
  return out + ".tmp";  // never "*.md": no listing takes it for a note
}

bool write_full(int fd, const char* p, std::size_t n, int& err) {
  while (n > 0) {
    ssize_t put = ::write(fd, p, n);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return err = errno, false;
    p += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

// Renames without replacing; a file system without RENAME_NOREPLACE gets link + unlink.
int rename_no_replace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // These two codes mean the flag or the call isn't supported. Others, such as EEXIST for a target
  // that has appeared, go back to the caller; link fails on an existing name too, so the fallback
  // keeps the no-replace rule.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

base::Status copy_file(const std::string& from, const std::string& folder, const std::string& name,
                       const struct stat& s) {
  int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return fail_errno(errno);
  std::string temp;
  int out = -1;
  for (int attempt = 0; attempt < 8 && out < 0; ++attempt) {
    temp = join(folder, temp_name(name));
    // Mode 0600 keeps other users out while the file fills, whatever the source's bits are; those
    // are applied once the bytes are written.
    out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0 && errno != EEXIST) break;
  }
  if (out < 0) {
    int err = errno;
    ::close(in);
    return fail_errno(err);
  }
  int err = 0;
  std::vector<char> buf(1 << 17);
  for (;;) {
    ssize_t got = ::read(in, buf.data(), buf.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      err = errno;
      break;
    }
    // Both ways out share this break: at the end of the source err stays 0, while a failed write
    // has set it.
    if (got == 0 || !write_full(out, buf.data(), static_cast<std::size_t>(got), err)) break;
  }
  if (!err && ::fchmod(out, s.st_mode & 07777) != 0) err = errno;
  if (!err) {
    // The times are set after the last write, since writing would move the modification time
    // again.
    const struct timespec times[2] = {s.st_atim, s.st_mtim};
    ::futimens(out, times);  // times are a courtesy; the bytes and mode are what count
  }
  if (::close(out) != 0 && !err) err = errno;
  ::close(in);
  // The real name appears after a successful close, so a copy that fails midway leaves no partial
  // file under it.
  if (!err) err = rename_no_replace(temp, join(folder, name));
  if (err) {
    ::unlink(temp.c_str());
    return fail_errno(err);
  }
  return {};
}

// Relies on find_clash having passed: whatever already exists is taken to match and isn't compared
// again. A failure leaves the entries copied so far, and a later run accepts those equal files and
// carries on with the rest.
base::Status copy_into(const std::string& source, const std::string& target) {
  for (const std::string& name : TRY(list_names(source))) {
    std::string from = join(source, name), to = join(target, name);
    struct stat s {}, t {};
    if (::lstat(from.c_str(), &s) != 0) return fail_errno(errno);
    bool there = ::lstat(to.c_str(), &t) == 0;
    if (!there && errno != ENOENT) return fail_errno(errno);
    switch (kind_of(s.st_mode)) {
      case Kind::Folder:
        if (there) {
          // A folder that was already there keeps its own permission bits; just those created here
          // receive the source's.
          TRY_VOID(copy_into(from, to));
        } else {
          // Owner-writable while it fills; its own bits once full.
          if (::mkdir(to.c_str(), 0700) != 0) return fail_errno(errno);
          TRY_VOID(copy_into(from, to));
          // The bits come last because a read-only source folder, say 0555, would otherwise refuse
          // the entries being copied into it.
          if (::chmod(to.c_str(), s.st_mode & 07777) != 0) return fail_errno(errno);
        }
        break;
      case Kind::File:
        if (!there) TRY_VOID(copy_file(from, target, name, s));
        break;  // an equal file (checked before copying) stays as it is
      case Kind::Link:
        if (!there && ::symlink(TRY(read_link(from)).c_str(), to.c_str()) != 0) return fail_errno(errno);
        break;
      case Kind::Other:
        break;
    }
  }
  return {};
}

}  // namespace

std::string clash_text(std::string_view rel_path) {
  std::string out = "The new folder already holds another file at ";
  out.append(rel_path);
  return out;
}

base::Status copy_dir_recursive(const std::filesystem::path& source, const std::filesystem::path& target) {
  std::error_code ec;
  std::filesystem::create_directories(target, ec);
  if (ec) return base::fail(ec.message());
  const std::string s = source.native(), t = target.native();
  // The whole tree is checked before the first entry is copied, so a clash deep inside leaves the
  // target without any copied files, though the target folder itself may have been created.
  std::string clash = TRY(find_clash(s, t, ""));
  if (!clash.empty()) return base::fail(clash_text(clash));
  return copy_into(s, t);
}

base::Status sync_file_system(const std::filesystem::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail_errno(errno);
  // One syncfs flushes the whole file system that holds the folder, which covers the copied files,
  // their names and their folders without opening each again.
  int rc = ::syncfs(fd);
  int err = errno;
  ::close(fd);
  if (rc != 0) return fail_errno(err);
  return {};
}

}  // namespace vault
