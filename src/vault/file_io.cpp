/*
 * Reads a regular file into a string, checking kind and size with fstat on the opened descriptor,
 * so the checks and the read concern the same file.
 */
#include "vault/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vault {

std::string errno_text(int err) { return std::strerror(err); }

base::Result<std::string> read_whole_file(const std::filesystem::path& path, std::uint64_t max_size) {
  // O_NONBLOCK lets a FIFO without a writer open at once, to be refused below; O_NOCTTY keeps a
  // terminal from becoming the controlling one.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return base::fail(errno_text(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // close may overwrite errno, so it is saved first.
    int err = errno;
    ::close(fd);
    return base::fail(errno_text(err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return base::fail(S_ISDIR(st.st_mode) ? errno_text(EISDIR) : std::string("Not a regular file"));
  }
  if (static_cast<std::uint64_t>(st.st_size) > max_size) {
    ::close(fd);
    return base::fail(errno_text(EFBIG));
  }
  std::string out;
  // One spare byte lets the first short read see the end without growing the buffer.
  out.resize(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t got = 0;
  for (;;) {
    // A 100-byte file starts with 101 bytes; if those fill up, the buffer grows to 4247.
    if (got == out.size()) out.resize(out.size() + 4096 + out.size() / 2);  // the file grew
    ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return base::fail(errno_text(err));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  out.resize(got);
  return out;
}

}  // namespace vault
