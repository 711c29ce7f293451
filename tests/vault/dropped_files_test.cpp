// Files dragged onto the window: only an address the drag carried is read, and only when it
// names a local regular file.
#include <glib.h>

#include "fixture.h"
#include "vault/attachments.h"
#include "vault/dropped_files.h"
#include "base/base64.h"

namespace vault_test {
namespace {

// Gives the address a drag would carry for an absolute path. GLib percent-encodes it, so a space
// becomes %20 and '#' becomes %23. The returned text belongs to the caller, hence the copy and
// g_free.
std::string uri_of(const fs::path& p) {
  gchar* u = g_filename_to_uri(p.c_str(), nullptr, nullptr);
  std::string out = u;
  g_free(u);
  return out;
}

// other/secret.txt is a readable file that no test allows by its own address, which makes it the
// probe for refusals.
class DroppedFiles : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    put(root_ / "drag" / "harbour photo.png", "png bytes");
    put(root_ / "drag" / "Ünïcode #1.wav", "wav");
    put(root_ / "other" / "secret.txt", "secret");
    fs::create_directories(root_ / "drag" / "folder");
    fs::create_symlink(root_ / "drag" / "harbour photo.png", root_ / "drag" / "link.png");
  }
};

TEST_F(DroppedFiles, ReadsWhatWasDroppedAsADataUrl) {
  std::string photo = uri_of(root_ / "drag" / "harbour photo.png"), wav = uri_of(root_ / "drag" / "Ünïcode #1.wav");
  std::string link = uri_of(root_ / "drag" / "link.png");
  // Reading depends on this call: it records the addresses that may be read.
  vault::allow_dropped_uris({photo, wav, link});
  EXPECT_EQ(*vault::read_dropped_file(photo, "image/png"), "data:image/png;base64," + base::base64_encode("png bytes"));
  EXPECT_EQ(*vault::read_dropped_file(wav, "audio/wav"), "data:audio/wav;base64," + base::base64_encode("wav"));
  // The latest drag's addresses are told once.
  EXPECT_EQ(vault::take_dragged_uris(), (std::vector<std::string>{photo, wav, link}));
  // Taking the list empties it but does not withdraw the permission, as the next read of the photo
  // shows.
  EXPECT_TRUE(vault::take_dragged_uris().empty());
  EXPECT_TRUE(vault::read_dropped_file(photo, "image/png"));
  // A link a file manager shows is read as the file it leads to.
  EXPECT_EQ(*vault::read_dropped_file(link, "image/png"), "data:image/png;base64," + base::base64_encode("png bytes"));
}

TEST_F(DroppedFiles, RefusesEverythingElse) {
  std::string folder = uri_of(root_ / "drag" / "folder"), gone = uri_of(root_ / "drag" / "gone.png");
  std::string remote = "file://otherhost" + (root_ / "drag" / "harbour photo.png").string();
  // The dots climb from the photo through drag to the root, so the path would end at
  // other/secret.txt.
  std::string through = uri_of(root_ / "drag" / "harbour photo.png") + "/../../other/secret.txt";
  vault::allow_dropped_uris({folder, gone, remote, "http://example.org/a.png", "file:relative.png", through});
  // The first two addresses were never part of the drag. The others were, but name a folder, an
  // absent file, another host, another scheme, a relative path or a path with dots. The error is
  // the same for each.
  for (const std::string& uri : {uri_of(root_ / "other" / "secret.txt"), std::string("file:///etc/passwd"), folder, gone, remote,
                                 std::string("http://example.org/a.png"), std::string("file:relative.png"),
                                 through}) {
    SCOPED_TRACE(uri);
    auto got = vault::read_dropped_file(uri, "text/plain");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "Invalid path: " + uri);
  }
}

TEST_F(DroppedFiles, AFileOverTheAttachmentLimitIsNotRead) {
  fs::path big = root_ / "drag" / "big.wav";
  put(big, "");
  // Growing the file by size alone puts it one byte over the limit without writing its contents.
  fs::resize_file(big, vault::kMaxAttachmentBytes + 1);
  vault::allow_dropped_uris({uri_of(big)});
  auto got = vault::read_dropped_file(uri_of(big), "audio/wav");
  ASSERT_FALSE(got);
  // rfind from position 0 returns 0 when the error starts with this text; the reason after it is
  // left open.
  EXPECT_EQ(got.error().rfind("Failed to read " + uri_of(big) + ": ", 0), 0u) << got.error();
}

}  // namespace
}  // namespace vault_test
