// The page's boot path over a large vault: list_markdown_files and read_many_text through the
// command table, against `find` and `cat` of the same files as the floor. Prints figures.
//
//   build/bench_vault [notes=10000] [folders=200] [repeats=7]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/command_table.h"
#include "vault/file_commands.h"
#include "vault/registry.h"

namespace fs = std::filesystem;

namespace {

// Calls run once untimed and then repeats times. The result is the middle sample: index 3 of 7, or
// the upper of the two middle ones for an even count. repeats must be at least 1, as the median is
// read by index.
double median_ms(int repeats, const std::function<void()>& run) {
  run();  // warm the page cache and the allocator
  std::vector<double> times;
  for (int i = 0; i < repeats; ++i) {
    auto start = std::chrono::steady_clock::now();
    run();
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// Lines are added until the text reaches 3000 bytes, so it overshoots by less than one line. The
// link target wraps at 97: note 100 links to "Note 3".
std::string note_text(int i) {
  std::string text = "---\nid: bench" + std::to_string(i) + "\ntype: note\ntags: [\"bench\"]\n---\n\n";
  while (text.size() < 3000) text += "Lorem ipsum dolor sit amet, [[Note " + std::to_string(i % 97) + "]] consectetur.\n";
  return text;
}

// The size is returned straight after the call and the callback writes to a local by reference, so
// this suits only commands that reply before invoke_handler_entry returns.
std::size_t invoke(const char* name, const std::string& args) {
  std::size_t bytes = 0;
  app::invoke_handler_entry(name, std::string_view(args), [&](app::Reply r) {
    if (!r.ok) std::fprintf(stderr, "%s failed: %s\n", name, r.text.c_str());
    bytes = r.text.size();
  });
  return bytes;
}

// Every call starts a shell and the programs in the command, so the find and cat figures include
// process start-up. A failure is reported but does not stop the run.
void shell(const std::string& command) {
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const int notes = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int folders = argc > 2 ? std::atoi(argv[2]) : 200;
  const int repeats = argc > 3 ? std::atoi(argv[3]) : 7;

  std::string templ = (fs::temp_directory_path() / "tv-vault-bench-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so templ holds the real folder name only after
  // this call.
  if (!::mkdtemp(templ.data())) return 1;
  const fs::path vault = templ;
  for (int i = 0; i < notes; ++i) {
    // Notes are dealt out in turn: with 200 folders, note 205 lands in "Folder 5", and 10000 notes
    // make 50 per folder.
    fs::path folder = vault / ("Folder " + std::to_string(i % folders));
    fs::create_directories(folder);
    std::ofstream(folder / ("Note " + std::to_string(i) + ".md"), std::ios::binary) << note_text(i);
  }
  fs::create_directories(vault / ".tovalmere");
  // The commands are invoked without a vault path, so the current vault has to be set before the
  // first one runs.
  vault::set_current_vault(vault);

  std::vector<std::string> paths = vault::list_markdown_files(vault);
  // The argument text is built once here, which keeps its cost out of the read figure.
  std::string paths_arg = "{\"paths\":" + base::dump_json(base::json(paths)) + "}";
  std::size_t total_bytes = 0;
  for (const auto& p : paths) total_bytes += fs::file_size(vault / p);
  // The floor gets the same file list the page would send.
  const fs::path list_file = vault / ".tovalmere" / "list.txt";
  {
    // The inner block closes the stream, so the list is completely written before cat reads it.
    // Names are separated by NUL to match xargs -0, since they contain spaces.
    std::ofstream out(list_file, std::ios::binary);
    for (const auto& p : paths) out << p << '\0';
  }
  const std::string q = "'" + vault.string() + "'";

  // Both command timings write to this; the read runs last, so the printed reply size is that of
  // read_many_text.
  std::size_t reply = 0;
  double list_ms = median_ms(repeats, [&] { reply = invoke("list_markdown_files", "{}"); });
  double find_ms = median_ms(repeats, [&] {
    // The explicit -print belongs to the last branch alone, so the pruned folders are not printed
    // themselves.
    shell("find " + q + " -name .tovalmere -prune -o -name attachments -prune -o -type f -iname '*.md' -print > /dev/null");
  });
  double read_ms = median_ms(repeats, [&] { reply = invoke("read_many_text", paths_arg); });
  // Calls the function directly, without the dispatch, argument parsing and JSON reply that are
  // part of read_ms.
  double read_direct_ms = median_ms(repeats, [&] { (void)vault::read_many_text(vault, paths).size(); });
  // How much of the command's time is the JSON reply text alone.
  base::json built = base::json::array();
  // Converted before the timing starts, so dump_ms covers only the writing of the text.
  for (auto& [p, text] : vault::read_many_text(vault, paths)) built.push_back(base::json::array({p, text}));
  double dump_ms = median_ms(repeats, [&] { (void)base::dump_json(built).size(); });
  // In-process floor: open, read and close each file, nothing else.
  double raw_read_ms = median_ms(repeats, [&] {
    // One 64 KiB buffer serves all files of a run. A note of about 3 KB normally takes two reads:
    // one for the data and one that returns 0 at the end.
    std::string buf(1 << 16, '\0');
    for (const auto& p : paths) {
      int fd = ::open((vault / p).c_str(), O_RDONLY | O_CLOEXEC);
      while (fd >= 0 && ::read(fd, buf.data(), buf.size()) > 0) {
      }
      if (fd >= 0) ::close(fd);
    }
  });
  // The list holds paths relative to the vault, hence the cd.
  double cat_ms = median_ms(repeats, [&] { shell("cd " + q + " && xargs -0 cat < " + q + "/.tovalmere/list.txt > /dev/null"); });

  std::printf("vault: %zu notes in %d folders, %.1f MB (median of %d runs, warm cache)\n", paths.size(), folders,
              static_cast<double>(total_bytes) / 1e6, repeats);
  std::printf("list_markdown_files (command)   %8.2f ms   find     %8.2f ms   ratio %.2f\n", list_ms, find_ms, list_ms / find_ms);
  std::printf("read_many_text (command, JSON)  %8.2f ms   cat      %8.2f ms   ratio %.2f   reply %.1f MB\n", read_ms,
              cat_ms, read_ms / cat_ms, static_cast<double>(reply) / 1e6);
  std::printf("read_many_text (function only)  %8.2f ms   cat      %8.2f ms   ratio %.2f\n", read_direct_ms, cat_ms,
              read_direct_ms / cat_ms);
  std::printf("read_many_text (function only)  %8.2f ms   raw open/read/close loop %8.2f ms   ratio %.2f\n",
              read_direct_ms, raw_read_ms, read_direct_ms / raw_read_ms);
  std::printf("  of the command's time, writing the JSON reply text alone takes %.2f ms\n", dump_ms);
  // With an error code, a failed clean-up does not throw after the figures are printed.
  std::error_code ec;
  fs::remove_all(vault, ec);
  return 0;
}
