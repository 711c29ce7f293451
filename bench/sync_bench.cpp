// The sync engine against the loopback service, each figure beside its floor:
//  - an initial push of N notes of about 3 KB against sealing the same payloads plus N raw
//    libcurl PUTs on one connection to the same service;
//  - an incremental run with one edited note against the note walk plus reading and hashing
//    every file once; with the requests that run made.
// Prints figures and ratios; asserts nothing.
//
//   build/bench_sync [push_notes=1000] [vault_sizes=1000,10000]
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "crypto/blob.h"
#include "crypto/random.h"
#include "harness.h"
#include "sync/engine.h"
#include "sync_api/client.h"
#include "vault/paths.h"

namespace fs = std::filesystem;

namespace {

double ms_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

std::string body_text(int i) {
  std::string s = "# Note " + std::to_string(i) + "\n\n";
  while (s.size() < 3000) s += "Lorem ipsum dolor sit amet, consectetur adipiscing elit " + std::to_string(i) + ". ";
  return s;
}

std::string note_text(int i) { return "---\nid: note" + std::to_string(i) + "\n---\n" + body_text(i); }

struct Setup {
  test_sync::WireAccount account;
  sync_core::AccountConfig config;
  std::vector<std::uint8_t> vmk = std::vector<std::uint8_t>(32);
};

Setup new_account(const std::string& url, const std::string& email) {
  Setup s;
  auto account = test_sync::make_signed_in_account(url, email);
  if (!account) {
    std::fprintf(stderr, "account: %s\n", account.error().c_str());
    std::exit(1);
  }
  s.account = *account;
  (void)crypto::random_bytes(s.vmk);
  s.config = {url, email, s.account.account_id, s.account.vault_id, 1, "Bench", "", false};
  return s;
}

fs::path make_vault(const fs::path& root, const std::string& name, int notes) {
  fs::path v = root / name;
  fs::create_directories(v);
  for (int i = 0; i < notes; ++i) {
    fs::path folder = v / ("f" + std::to_string(i % 50));
    fs::create_directories(folder);
    std::ofstream(folder / ("n" + std::to_string(i) + ".md"), std::ios::binary) << note_text(i);
  }
  return v;
}

double run_ms(const fs::path& vault, const std::string& url, const Setup& s, sync_core::RunReport* report = nullptr) {
  auto client = sync_api::build_sync_client(url, s.account.device_token);
  auto t = std::chrono::steady_clock::now();
  auto r = sync_core::sync_vault(vault, *client, s.config, s.vmk);
  double ms = ms_since(t);
  if (!r) {
    std::fprintf(stderr, "run failed: %s\n", r.error().text.c_str());
    std::exit(1);
  }
  if (report) *report = *r;
  return ms;
}

size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

// Sealing N payloads and PUTting them as new blobs over one kept-alive connection.
double floor_push_ms(const std::string& url, const Setup& s, int notes) {
  auto keys = crypto::derive_note_keys(s.vmk);
  CURL* curl = curl_easy_init();
  std::string auth = "Authorization: Bearer " + s.account.device_token;
  curl_slist* headers = curl_slist_append(nullptr, auth.c_str());
  headers = curl_slist_append(headers, "Content-Type: application/octet-stream");
  headers = curl_slist_append(headers, "If-Match: 0");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "PUT");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
  auto t = std::chrono::steady_clock::now();
  for (int i = 0; i < notes; ++i) {
    std::string id = "floor" + std::to_string(i);
    std::string payload = R"({"v":1,"note_id":")" + id + R"(","path":"f/n.md","content":")" + body_text(i) + "\"}";
    std::string blob = crypto::blob_id_for_note(keys.id_key.bytes(), id);
    auto sealed = crypto::seal_note_blob(keys.content_key.bytes(), blob, 0, 1,
                                         std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
    std::string target = url + "/v1/vaults/" + s.account.vault_id + "/blobs/" + blob;
    curl_easy_setopt(curl, CURLOPT_URL, target.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, sealed->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(sealed->size()));
    if (curl_easy_perform(curl) != CURLE_OK) {
      std::fprintf(stderr, "raw PUT failed\n");
      std::exit(1);
    }
  }
  double ms = ms_since(t);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return ms;
}

double floor_scan_ms(const fs::path& vault) {
  auto t = std::chrono::steady_clock::now();
  std::size_t total = 0;
  for (const auto& rel : vault::list_markdown_notes(vault, vault)) {
    std::ifstream in(vault / rel, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    total += crypto::content_hash(text.str()).size();
  }
  double ms = ms_since(t);
  if (total == 0) std::fprintf(stderr, "empty vault\n");
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  int push_notes = argc > 1 ? std::atoi(argv[1]) : 1000;
  std::vector<int> sizes = {1000, 10000};
  if (argc > 2) {
    sizes.clear();
    std::stringstream list(argv[2]);
    for (std::string item; std::getline(list, item, ',');) sizes.push_back(std::atoi(item.c_str()));
  }
  auto svc = test_sync::ServiceProcess::start();
  if (!svc) {
    std::fprintf(stderr, "service: %s\n", svc.error().c_str());
    return 1;
  }
  const std::string url = (*svc)->base_url();
  test_sync::TestApi api(url);
  char t[] = "/tmp/tv-syncbench-XXXXXX";
  fs::path root = ::mkdtemp(t);

  {
    Setup s = new_account(url, "push@example.com");
    fs::path v = make_vault(root, "push", push_notes);
    sync_core::RunReport r;
    double engine = run_ms(v, url, s, &r);
    Setup f = new_account(url, "floor@example.com");
    double floor = floor_push_ms(url, f, push_notes);
    std::printf("initial push of %d notes (~3 KB): engine %.1f ms (%u pushed), seal + raw PUTs %.1f ms, ratio %.2f\n",
                push_notes, engine, r.pushed, floor, engine / floor);
  }
  for (int n : sizes) {
    (void)api.reset();
    Setup s = new_account(url, "inc" + std::to_string(n) + "@example.com");
    fs::path v = make_vault(root, "inc" + std::to_string(n), n);
    run_ms(v, url, s);
    // Runs are at least a minute apart: the vault's files were not all written in the last
    // moments (a file changed within 2 s of its reading is read again by the second scan).
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    // Each figure is the best and the median of 5 (the machine is shared; the best is the
    // least disturbed), each engine run after a new edit of the same note.
    constexpr int kTimes = 5;
    std::vector<double> engine, floor;
    sync_core::RunReport r;
    std::size_t feeds = 0, puts = 0, others = 0;
    for (int k = 0; k < kTimes; ++k) {
      std::ofstream(v / "f0" / "n0.md", std::ios::binary) << note_text(0) << "\nedited " << k << "\n";
      (void)api.clear_log();
      engine.push_back(run_ms(v, url, s, &r));
      auto log = api.log();
      for (const auto& e : *log) {
        std::string m = e["method"], p = e["path"];
        if (m == "GET" && p.ends_with("/changes")) ++feeds;
        else if (m == "PUT") ++puts;
        else ++others;
      }
      floor.push_back(floor_scan_ms(v));
    }
    std::sort(engine.begin(), engine.end());
    std::sort(floor.begin(), floor.end());
    std::printf("incremental run, 1 edited note of %d: engine best %.1f / median %.1f ms (%u pushed), "
                "walk + read + hash best %.1f / median %.1f ms, ratio %.2f (best) %.2f (median); "
                "requests of the %d runs: %zu feed pages, %zu PUTs, %zu other\n",
                n, engine[0], engine[kTimes / 2], r.pushed, floor[0], floor[kTimes / 2], engine[0] / floor[0],
                engine[kTimes / 2] / floor[kTimes / 2], kTimes, feeds, puts, others);
  }
  if (std::ifstream load("/proc/loadavg"); load) {
    std::string avg;
    std::getline(load, avg);
    std::printf("load average at the end: %s\n", avg.c_str());
  }
  fs::remove_all(root);
  return 0;
}
