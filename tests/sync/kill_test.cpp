// A device killed with SIGKILL at seeded random moments of its runs (multi-page pulls,
// pushes, renames, conflicts), then run again: no two files hold one id, no text written is
// lost, and the devices converge.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "engine_fixture.h"
#include "sync/local_index.h"

namespace engine_test {
namespace {

TEST_F(EngineTest, KilledRunsLoseNothingAndConverge) {
  const unsigned seed = std::getenv("TV_KILL_SEED") ? std::atoi(std::getenv("TV_KILL_SEED")) : 20261216;
  std::mt19937 rng(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  ASSERT_TRUE(api_->settings({{"page_size_cap", 3}}));
  auto a = device("a"), b = device("b");
  std::vector<std::string> written;  // every body any device ever had
  auto write = [&](const fs::path& dev, const std::string& rel, const std::string& id) {
    // The user replacing a text may lose it legitimately: it is no longer expected.
    if (fs::exists(dev / rel)) {
      std::string old = get(dev / rel);
      std::erase_if(written, [&](const std::string& w) { return old.ends_with("\n" + w); });
    }
    std::string body = "text " + std::to_string(written.size()) + " of " + id;
    written.push_back(body);
    put(dev, rel, note_text(id, body));
  };
  for (int i = 0; i < 12; ++i) write(a, "n" + std::to_string(i) + ".md", "n" + std::to_string(i));
  clean_run(a);
  clean_run(b);

  auto killed_run = [&](const fs::path& dev) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      (void)run(dev);
      ::_exit(0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 120)(rng)));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
  };
  for (int round = 0; round < 10; ++round) {
    int x = std::uniform_int_distribution<int>(0, 11)(rng), y = std::uniform_int_distribution<int>(0, 11)(rng);
    std::string nx = "n" + std::to_string(x), ny = "n" + std::to_string(y);
    // Edit on both sides (a conflict), a rename on one, a new note on the other.
    for (const auto& dev : {a, b})
      for (const auto& f : files(dev))
        if (!f.starts_with(".trash/") && get(dev / f).starts_with("---\nid: " + nx + "\n")) write(dev, f, nx);
    for (const auto& f : files(a))
      if (!f.starts_with(".trash/") && get(a / f).starts_with("---\nid: " + ny + "\n")) {
        fs::rename(a / f, a / ("moved" + std::to_string(round) + ".md"));
        break;
      }
    write(b, "new" + std::to_string(round) + ".md", "new" + std::to_string(round));
    killed_run(round % 2 ? a : b);
    killed_run(round % 2 ? b : a);
  }
  // Runs to the end now; a couple of rounds bring both devices level.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(run(a)) << "a";
    ASSERT_TRUE(run(b)) << "b";
  }
  for (const auto& dev : {a, b}) {
    auto index = sync_core::scan_local_notes(fs::canonical(dev));
    for (const auto& n : index.notices) EXPECT_EQ(n.find("duplicate note id"), std::string::npos) << n;
  }
  std::set<std::string> live_a, live_b;
  for (const auto& f : files(a))
    if (!f.starts_with(".trash/")) live_a.insert(f + "\n" + get(a / f));
  for (const auto& f : files(b))
    if (!f.starts_with(".trash/")) live_b.insert(f + "\n" + get(b / f));
  EXPECT_EQ(live_a, live_b);
  std::string everything;
  for (const auto& dev : {a, b})
    for (const auto& f : files(dev)) everything += get(dev / f) + "\n";
  for (const auto& body : written) EXPECT_NE(everything.find(body + "\n"), std::string::npos) << body;
}

}  // namespace
}  // namespace engine_test
