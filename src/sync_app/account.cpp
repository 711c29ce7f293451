// Account details, device removal, the data export, account deletion and the legal pages.
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "crypto/random.h"
#include "sync_api/account_endpoints.h"
#include "sync_api/auth.h"
#include "sync_api/endpoints.h"
#include "sync_app/account_commands.h"
#include "sync_app/account_support.h"
#include "vault/registry.h"

#ifndef TOVALMERE_SITE_ORIGIN
#define TOVALMERE_SITE_ORIGIN "https://tovalmere.app"
#endif

namespace sync_app {
namespace {

std::string system_text(int err) { return std::strerror(err); }

// A file:// address of an absolute path, bytes outside the unreserved set percent-encoded.
std::string file_uri(const std::filesystem::path& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : path.string()) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

bool write_all(int fd, const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Writes a flushed temporary file in the folder and moves it to `name` without ever replacing
// or following what is there; no temporary file is left behind on failure.
base::Status save_new_file(const std::filesystem::path& folder, const std::string& name,
                           const std::vector<std::uint8_t>& bytes) {
  const auto refuse = [](int err) { return base::fail("Couldn't save the file: " + system_text(err)); };
  auto suffix = crypto::random_hex(4);
  if (!suffix) return base::fail("Couldn't save the file: " + suffix.error());
  const std::filesystem::path target = folder / name;
  const std::filesystem::path temp = folder / ("." + name + "." + *suffix + ".tmp");
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return refuse(errno);
  int err = 0;
  if (!write_all(fd, bytes) || ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
    err = errno;
    if (err == EINVAL || err == ENOSYS || err == ENOTSUP) {
      // A file system without the no-replace rename: a hard link never replaces either.
      err = ::link(temp.c_str(), target.c_str()) == 0 ? 0 : errno;
      ::unlink(temp.c_str());
    }
  }
  if (err != 0) {
    ::unlink(temp.c_str());
    return refuse(err);
  }
  return {};
}

// "2026-12-14T18:05:09.000Z" -> "20261214-180509000".
std::string export_stamp(std::string_view timestamp) {
  std::string out;
  for (char c : timestamp) {
    if (c >= '0' && c <= '9') out.push_back(c);
    else if (c == 'T') out.push_back('-');
  }
  return out;
}

}  // namespace

Body sync_account_info_blocking() {
  auto client = TRY(signed_in_client());
  auto info = sync_api::account_info(client);
  if (!info) return base::fail(sync_api::api_error_message(info.error()));
  return std::move(*info);
}

Body sync_remove_device_blocking(std::string_view id) {
  auto client = TRY(signed_in_client());
  if (!sync_api::valid_identifier(id))
    return base::fail(sync_api::api_error_message(sync_api::BadReplyError{"invalid device id"}));
  TRY_VOID(sync_api::remove_device(client, id));
  return base::ordered_json(nullptr);
}

Body sync_export_account_blocking() {
  auto client = TRY(signed_in_client());
  auto folder = vault::downloads_dir();
  if (!folder) return base::fail("Couldn't find your Downloads folder.");
  const std::string name = "tovalmere-account-data-" + export_stamp(export_timestamp_now()) + ".json";
  auto body = sync_api::export_account(client);
  if (!body) return base::fail(sync_api::api_error_message(body.error()));
  std::error_code ec;
  std::filesystem::create_directories(*folder, ec);
  if (ec) return base::fail("Couldn't create the folder: " + ec.message());
  TRY_VOID(save_new_file(*folder, name, *body));
  (void)open_with_system(file_uri(*folder));
  return base::ordered_json((*folder / name).string());
}

Body sync_delete_account_blocking(const SecureBuffer& password) {
  auto view = TRY(sync_core::signed_in_session());
  auto auth_key = TRY(sync_api::derive_auth_key(view.client, view.config.email, password.view()));
  if (auto sent = sync_api::delete_account(view.client, auth_key.view()); !sent)
    return base::fail(sync_api::api_error_message(sent.error()));
  return sign_out_locally(/*drop_pending_recovery=*/true);
}

Body open_legal_page_blocking(std::string_view which) {
  std::string address;
  if (which == "privacy") address = std::string(TOVALMERE_SITE_ORIGIN) + "/privacy.html";
  else if (which == "terms") address = std::string(TOVALMERE_SITE_ORIGIN) + "/terms.html";
  else return base::fail("Unknown page.");
  if (!open_with_system(address)) return base::fail("Couldn't open your web browser.");
  return base::ordered_json(nullptr);
}

}  // namespace sync_app
