/*
 * Turns the path of an HTTP request into the bytes and content type of a regular file below one
 * folder. fixtures_root() resolves that folder once, and read_fixture() relies on receiving its
 * canonical result, because confinement is a prefix comparison between two canonical paths. A
 * request is checked as text first, then resolved on disk, then opened, and a failure at one of
 * these steps gives nullopt.
 */
#include "fixture_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "app/assets.h"

namespace test_host {
namespace {

std::optional<std::string> canonical(const std::string& path) {
  // With a null buffer realpath() allocates the result with malloc, so it has to be released with
  // free rather than delete.
  std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

bool safe_request_path(std::string_view path) {
  if (!path.starts_with('/')) return false;
  std::size_t start = 1;
  // The <= lets a path that ends in a slash yield one last empty segment, so "/a/" is refused just
  // like "/a//b".
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view segment = path.substr(start, end - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    if (segment.find('\0') != std::string_view::npos) return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

base::Result<std::string> fixtures_root(const std::string& folder) {
  auto root = canonical(folder);
  struct stat st {};
  if (!root || stat(root->c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return base::fail("--fixtures: \"" + folder + "\" is not a folder");
  return *root;
}

std::optional<FixtureFile> read_fixture(const std::string& root, std::string_view request_path) {
  if (request_path.empty() || request_path == "/") request_path = "/index.html";
  if (!safe_request_path(request_path)) return std::nullopt;
  auto path = canonical(root + std::string(request_path));
  // The added slash keeps a sibling out: with root "/tmp/fix", the resolved path "/tmp/fixtures/a"
  // shares the prefix but not "/tmp/fix/".
  if (!path || !path->starts_with(root + "/")) return std::nullopt;

  int fd = open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return std::nullopt;
  }
  FixtureFile file;
  file.bytes.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  while (got < file.bytes.size()) {
    ssize_t n = read(fd, file.bytes.data() + got, file.bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(fd);
  // Drops the unread tail when the file turned out shorter than fstat reported.
  file.bytes.resize(got);
  file.content_type = std::string(app::content_type_for(*path));
  return file;
}

}  // namespace test_host
