/*
 * Checks for a newer version and installs it over the program file. Both operations go through
 * newer_update, which tests the key, fetches the manifest, compares versions and picks this
 * system's package. Installing then finds the target, downloads the package and writes it only
 * after its size, its signature and the signed text naming version and platform all match.
 * Settings and the restarter share one mutex and are copied out, so the lock is not held during a
 * download or a restart. Restarting is a separate step that install_update does not take.
 */
#include "app/updater.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>
#include <vector>

#include "base/json.h"
#include "crypto/minisign.h"
#include "net/transfer.h"
#include "vault/atomic_file.h"

#ifndef TOVALMERE_UPDATE_HOST
#define TOVALMERE_UPDATE_HOST "tovalmere.app"
#endif
#ifndef TOVALMERE_UPDATE_PUBLIC_KEY
#define TOVALMERE_UPDATE_PUBLIC_KEY ""
#endif

namespace app::update {
namespace {

constexpr int kMaxRedirects = 5;
constexpr std::string_view kUserAgent = "TovalmereNotes/0.1.0";

constexpr std::string_view kUnreachable = "Could not reach the update server.";
constexpr std::string_view kStalled = "The update server stopped responding.";
constexpr std::string_view kUnreadable = "The update server sent an unreadable update description.";
constexpr std::string_view kNoPackage = "This update has no package for this system.";
constexpr std::string_view kNotHttps = "The update server gave an address that is not HTTPS.";
constexpr std::string_view kTooManyRedirects = "The update server redirected too many times.";
constexpr std::string_view kTooLarge = "The update is larger than 256 MiB; nothing was installed.";
constexpr std::string_view kSizeMismatch = "The update download did not match its announced size; nothing was installed.";
constexpr std::string_view kBadSignature = "The update's signature is not valid; nothing was installed.";
constexpr std::string_view kPackageManager =
    "Tovalmere Notes was installed by the system's package manager; update it there.";
constexpr std::string_view kCannotReplace = "Tovalmere Notes cannot replace its program file: ";

std::mutex g_mutex;
std::optional<Settings> g_settings;
Restarter g_restarter;

// Builds the settings on first use unless set_settings came first. The caller gets a copy and so
// works on one consistent set.
Settings current_settings() {
  std::lock_guard lock(g_mutex);
  if (!g_settings) g_settings = build_settings();
  return *g_settings;
}

std::string_view reason_phrase(int status) {
  switch (status) {
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 408: return "Request Timeout";
    case 410: return "Gone";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

// An unlisted code stays a bare number: 404 gives "404 Not Found", 418 gives "418".
std::string status_text(int status) {
  std::string out = std::to_string(status);
  if (auto reason = reason_phrase(status); !reason.empty()) out.append(" ").append(reason);
  return out;
}

// Plain HTTP passes only for a loopback host, and text that does not split as a URL is refused.
// The rule covers the manifest address, each redirect target and the package address.
bool allowed_address(const std::string& url) {
  auto parts = net::split_url(url);
  if (!parts) return false;
  return parts->scheme == "https" || (parts->scheme == "http" && net::is_loopback_host(parts->host));
}

enum class Kind { Manifest, Package };

// GETs `url`, following at most five redirects, each address checked before it is asked.
base::Result<std::vector<std::uint8_t>> fetch(const Settings& settings, std::string url, Kind kind, std::size_t limit) {
  auto connection = net::Connection::open();
  if (!connection) return base::fail(std::string(kUnreachable));
  std::vector<const char*> lines;
  if (kind == Kind::Package) lines.push_back("Accept: application/octet-stream");
  else lines.push_back("Accept: application/json");
  // Redirects are followed by hand so that the address check runs on each hop. The count starts at
  // 0, so five are followed and the sixth redirect answer ends the loop with an error.
  for (int redirects = 0;; ++redirects) {
    if (!allowed_address(url)) return base::fail(std::string(kNotHttps));
    // Used below without a test, because allowed_address has just split the same text.
    auto parts = net::split_url(url);
    net::TransferRequest request;
    request.url = url;
    request.header_lines = lines;
    request.success_limit = limit;
    request.error_limit = 64 * 1024;
    if (settings.stall_timeout) request.timeouts = net::Timeouts{*settings.stall_timeout, *settings.stall_timeout, *settings.stall_timeout};
    request.protocols = parts->scheme == "https" ? "https" : "http";
    request.loopback = net::is_loopback_host(parts->host);
    request.user_agent = kUserAgent;
    net::TransferResult r = connection->perform(request);

    // Transfer failures are sorted out before the status is judged, because a status can arrive
    // even when the body is too large or stalls.
    if (r.too_large) return base::fail(std::string(kind == Kind::Package ? kTooLarge : kUnreadable));
    if (r.timed_out != net::TimedOut::No) return base::fail(std::string(kStalled));
    if (r.status == 0 || !r.headers_done) {
      if (net::could_not_connect(r) || r.status == 0) return base::fail(std::string(kUnreachable));
      return base::fail(std::string(kind == Kind::Package ? kSizeMismatch : kUnreadable));
    }
    // 304 names no new address to follow, so it is left to the status check below.
    if (r.status >= 300 && r.status <= 399 && r.status != 304) {
      auto location = r.header("location");
      if (!location) return base::fail("The update server answered with status: " + status_text(r.status));
      if (redirects >= kMaxRedirects) return base::fail(std::string(kTooManyRedirects));
      // Location may be relative, so it is resolved against the address that sent it; the result
      // is checked at the top of the loop.
      auto next = net::resolve_url(url, std::string(*location));
      if (!next) return base::fail(std::string(kNotHttps));
      url = std::move(*next);
      continue;
    }
    if (!r.success()) {
      if (kind == Kind::Package) return base::fail("Download request failed with status: " + status_text(r.status));
      return base::fail("The update server answered with status: " + status_text(r.status));
    }
    // A body that ended early (a cut connection, a short Content-Length).
    if (!r.curl_ok) return base::fail(std::string(kind == Kind::Package ? kSizeMismatch : kUnreadable));
    return std::move(r.body);
  }
}

struct Manifest {
  std::string version;
  std::optional<std::string> notes;
  // Kept as raw JSON: only this system's entry is examined later, so a malformed entry for another
  // platform does no harm.
  base::json packages;
};

struct Package {
  std::string url;
  std::uint64_t size = 0;
  std::string signature;
};

base::Result<Manifest> parse_manifest(const std::vector<std::uint8_t>& body) {
  auto unreadable = [] { return base::fail(std::string(kUnreadable)); };
  // With exceptions off, malformed JSON yields a discarded value, which is not an object and fails
  // the next test.
  base::json j = base::json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return unreadable();
  Manifest m;
  auto version = j.find("version");
  if (version == j.end() || !version->is_string()) return unreadable();
  m.version = version->get<std::string>();
  // Comparing the version with itself only tests that it parses. newer_update relies on this when
  // it dereferences its own comparison.
  if (!compare_versions(m.version, m.version)) return unreadable();
  // Notes may be absent or null; any other type than a string makes the whole manifest unreadable.
  if (auto notes = j.find("notes"); notes != j.end()) {
    if (notes->is_string()) m.notes = notes->get<std::string>();
    else if (!notes->is_null()) return unreadable();
  }
  auto packages = j.find("packages");
  if (packages == j.end() || !packages->is_object()) return unreadable();
  m.packages = *packages;
  return m;
}

base::Result<Package> package_for_this_system(const Manifest& m) {
  auto it = m.packages.find(std::string(platform_key()));
  if (it == m.packages.end()) return base::fail(std::string(kNoPackage));
  const base::json& p = *it;
  if (!p.is_object()) return base::fail(std::string(kUnreadable));
  auto url = p.find("url");
  auto size = p.find("size");
  auto signature = p.find("signature");
  // is_number_unsigned refuses negative and fractional sizes, so the value read below fits its
  // type.
  if (url == p.end() || !url->is_string() || size == p.end() || !size->is_number_unsigned() || signature == p.end() ||
      !signature->is_string())
    return base::fail(std::string(kUnreadable));
  Package out{url->get<std::string>(), size->get<std::uint64_t>(), signature->get<std::string>()};
  if (!allowed_address(out.url)) return base::fail(std::string(kNotHttps));
  return out;
}

// The manifest when it offers a newer version, with its package.
base::Result<std::optional<std::pair<Manifest, Package>>> newer_update(const Settings& settings) {
  // Tested before any request is made. install_update counts on it when it dereferences its own
  // parse of the same key.
  if (!crypto::minisign::parse_public_key_base64(settings.public_key)) return base::fail(std::string(kNotSetUp));
  auto body = TRY(fetch(settings, settings.endpoint, Kind::Manifest, kManifestLimit));
  Manifest manifest = TRY(parse_manifest(body));
  // An equal or older version is no update. The package is looked up only after this, so a missing
  // package is an error only when there is something newer to install.
  if (*compare_versions(manifest.version, running_version()) <= 0) return std::nullopt;
  Package package = TRY(package_for_this_system(manifest));
  return std::make_pair(std::move(manifest), std::move(package));
}

base::Result<std::filesystem::path> program_file(const Settings& settings) {
  std::error_code ec;
  std::filesystem::path given = settings.target.empty() ? std::filesystem::path("/proc/self/exe") : settings.target;
  // Symbolic links are resolved, so the real file is replaced and not the link, and the
  // package-manager test sees the real location.
  std::filesystem::path real = std::filesystem::canonical(given, ec);
  if (ec) return base::fail(std::string(kCannotReplace) + ec.message());
  if (installed_by_package_manager(real)) return base::fail(std::string(kPackageManager));
  // Replacing a file, unlike writing into it, changes its folder, so the folder needs write and
  // search permission too.
  if (access(real.c_str(), W_OK) != 0 || access(real.parent_path().c_str(), W_OK | X_OK) != 0)
    return base::fail(std::string(kCannotReplace) + std::strerror(errno));
  return real;
}

// One identifier of SemVer: numeric (no leading zero) or alphanumeric with hyphens.
bool valid_identifier(std::string_view id, bool numeric_only) {
  if (id.empty()) return false;
  bool all_digits = true;
  for (char c : id) {
    bool digit = c >= '0' && c <= '9';
    bool alnum = digit || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!alnum) return false;
    all_digits = all_digits && digit;
  }
  if (numeric_only && !all_digits) return false;
  // "0" passes and "01" does not; compare_numeric depends on this.
  if (all_digits && id.size() > 1 && id[0] == '0') return false;
  return true;
}

// The views point into the text given to parse_version, which must outlive the Version.
struct Version {
  std::vector<std::string_view> core;
  std::vector<std::string_view> pre;
};

std::optional<Version> parse_version(std::string_view text) {
  auto split = [](std::string_view s) {
    std::vector<std::string_view> out;
    for (;;) {
      auto dot = s.find('.');
      // Empty parts are kept, so "1..2" or a trailing dash reaches valid_identifier as an empty
      // identifier and is refused.
      out.push_back(s.substr(0, dot));
      if (dot == std::string_view::npos) return out;
      s.remove_prefix(dot + 1);
    }
  };
  Version v;
  // Build metadata is cut off first because it may hold a hyphen: "1.2.3+a-b" has no pre-release.
  // It is checked and then dropped, so it has no say in the comparison.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    // Build identifiers may have leading zeros, unlike pre-release ones: "1.0.0+007" passes,
    // "1.0.0-007" does not.
    for (auto id : split(text.substr(plus + 1)))
      if (!valid_identifier(id, false) && !(id.size() > 1 && id.find_first_not_of("0123456789") == std::string_view::npos))
        return std::nullopt;
    text = text.substr(0, plus);
  }
  // Only the first hyphen splits: "1.0.0-rc-1.2" gives the core "1.0.0" and the pre-release
  // identifiers "rc-1" and "2".
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    v.pre = split(text.substr(dash + 1));
    for (auto id : v.pre)
      if (!valid_identifier(id, false)) return std::nullopt;
    text = text.substr(0, dash);
  }
  v.core = split(text);
  if (v.core.size() != 3) return std::nullopt;
  for (auto id : v.core)
    if (!valid_identifier(id, true) || id.size() > 18) return std::nullopt;
  return v;
}

// Compares digits as text, so no conversion can overflow. Without leading zeros the longer number
// is the larger, as "10" against "9"; at equal length, text order is number order.
int compare_numeric(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a < b ? -1 : a > b ? 1 : 0;
}

bool numeric(std::string_view id) { return id.find_first_not_of("0123456789") == std::string_view::npos; }

}  // namespace

Settings build_settings() {
  // The empty target makes program_file fall back to the running executable, and without a stall
  // timeout fetch leaves the request's own timeouts alone.
  return Settings{"https://" TOVALMERE_UPDATE_HOST "/updates/latest.json", TOVALMERE_UPDATE_PUBLIC_KEY, {}, std::nullopt};
}

void set_settings(Settings settings) {
  std::lock_guard lock(g_mutex);
  g_settings = std::move(settings);
}

std::string_view platform_key() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#else
  return "linux-unknown";
#endif
}

std::string_view running_version() { return "0.1.0"; }

// Negative when a is older, positive when it is newer, none when either text is not a version. In
// rising order: "1.0.0-rc.2", "1.0.0-rc.10", "1.0.0".
std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  auto va = parse_version(a);
  auto vb = parse_version(b);
  if (!va || !vb) return std::nullopt;
  for (int i = 0; i < 3; ++i)
    if (int c = compare_numeric(va->core[i], vb->core[i])) return c;
  // A pre-release ranks below its release.
  if (va->pre.empty() != vb->pre.empty()) return va->pre.empty() ? 1 : -1;
  for (std::size_t i = 0; i < va->pre.size() && i < vb->pre.size(); ++i) {
    std::string_view x = va->pre[i], y = vb->pre[i];
    bool nx = numeric(x), ny = numeric(y);
    if (nx && ny) {
      if (int c = compare_numeric(x, y)) return c;
    } else if (nx != ny) {
      // A numeric identifier ranks below one with letters: "1.0.0-1" comes before "1.0.0-alpha".
      return nx ? -1 : 1;
    } else if (x != y) {
      return x < y ? -1 : 1;
    }
  }
  // The identifiers both have are equal here, so the longer list wins: "1.0.0-rc" ranks below
  // "1.0.0-rc.1".
  if (va->pre.size() != vb->pre.size()) return va->pre.size() < vb->pre.size() ? -1 : 1;
  return 0;
}

bool installed_by_package_manager(const std::filesystem::path& real_path) {
  // Normalised first, so "/usr/local/../bin/x" counts as "/usr/bin/x" and not as a file under
  // /usr/local.
  const std::string p = real_path.lexically_normal().string();
  return p.starts_with("/usr/") && !p.starts_with("/usr/local/");
}

base::Result<std::optional<UpdateInfo>> check_for_update() {
  auto found = TRY(newer_update(current_settings()));
  if (!found) return std::nullopt;
  return UpdateInfo{found->first.version, std::string(running_version()), found->first.notes};
}

base::Result<std::filesystem::path> install_update() {
  // One copy serves the whole installation, so a set_settings call meanwhile cannot change the key
  // or target halfway.
  const Settings settings = current_settings();
  auto found = TRY(newer_update(settings));
  if (!found) return base::fail("No update available");
  const auto& [manifest, package] = *found;
  // Settled before the download, so a program that cannot be replaced costs no transfer.
  std::filesystem::path target = TRY(program_file(settings));
  // The announced size is refused early; the same limit then bounds the bytes that really arrive.
  if (package.size > kPackageLimit) return base::fail(std::string(kTooLarge));
  auto bytes = TRY(fetch(settings, package.url, Kind::Package, kPackageLimit));
  if (bytes.size() != package.size) return base::fail(std::string(kSizeMismatch));

  auto key = crypto::minisign::parse_public_key_base64(settings.public_key);
  auto signature_file = crypto::minisign::decode_base64(package.signature);
  if (!signature_file) return base::fail(std::string(kBadSignature));
  auto trusted = crypto::minisign::verify(*key, *signature_file, bytes);
  // An old build's signature must not pass for this version or another platform's.
  const std::string expected = "tovalmere " + manifest.version + " " + std::string(platform_key());
  // For version 0.2.0 on x86-64 the signed text must be exactly "tovalmere 0.2.0 linux-x86_64".
  if (!trusted || *trusted != expected) return base::fail(std::string(kBadSignature));

  // Never in place: the running process maps the old file.
  auto written = vault::write_file_atomic(
      target, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!written) return base::fail(std::string(kCannotReplace) + written.error());
  return target;
}

void set_restarter(Restarter restarter) {
  std::lock_guard lock(g_mutex);
  g_restarter = std::move(restarter);
}

base::Status restart(const std::filesystem::path& program) {
  Restarter r;
  {
    std::lock_guard lock(g_mutex);
    r = g_restarter;
  }
  if (!r) return base::fail("no way to restart in this process");
  // The window mode's restarter ends the process on success, so there a return from this call
  // means failure.
  return r(program);
}

}  // namespace app::update
