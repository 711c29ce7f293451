// Build-time generator of the embedded asset table.
//
//   asset_gen MANIFEST OUT_BLOB OUT_CPP OUT_ASM CACHE_DIR
//
// MANIFEST has one "KEY<TAB>SOURCE-PATH" line per asset. Every source is brotli-compressed
// (in parallel); the compressed values are concatenated into OUT_BLOB, which OUT_ASM embeds
// with .incbin, and OUT_CPP holds the entries and a hash-and-displace perfect-hash table
// over the keys. Each output is replaced only once it is complete. CACHE_DIR keeps the
// compressed values between runs.
#include <brotli/decode.h>
#include <brotli/encode.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/asset_hash.h"
#include "app/assets.h"

namespace {

constexpr std::uint16_t kEmpty = 0xFFFF;  // must match asset_table::kEmptySlot

struct Input {
  std::string key;
  std::string source;
  std::string data;        // uncompressed bytes
  std::string compressed;  // brotli stream
  std::size_t size = 0;    // uncompressed size
  std::size_t offset = 0;  // of the compressed value in the blob
  std::string cache_file;
};

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "asset_gen: %s\n", message.c_str());
  std::exit(1);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die("cannot read " + path);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) die("cannot read " + path);
  return data;
}

void write_file_atomically(const std::string& path, const std::string& data) {
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    out.close();
    if (!out) die("cannot write " + tmp);
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) die("cannot rename " + tmp + " to " + path);
}

std::vector<Input> read_manifest(const std::string& path) {
  std::vector<Input> inputs;
  std::set<std::string> keys;
  std::istringstream lines(read_file(path));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    const auto tab = line.find('\t');
    if (tab == std::string::npos) die("manifest line without a tab: " + line);
    Input in;
    in.key = line.substr(0, tab);
    in.source = line.substr(tab + 1);
    if (in.key.empty() || in.key[0] != '/') die("asset key must start with '/': " + in.key);
    for (char c : in.key) {
      if (static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\' || c == '?') {
        die("asset key has a character the table cannot carry: " + in.key);
      }
    }
    if (!keys.insert(in.key).second) die("duplicate asset key " + in.key);
    inputs.push_back(std::move(in));
  }
  if (inputs.size() >= kEmpty) die("too many assets");
  return inputs;
}

struct Settings {
  int quality;
  int window_bits;
};

// Text and WebAssembly get the best quality with a window that covers the whole file.
// Already-compressed formats gain nothing from either, and a small window keeps the
// decoder's ring buffer small when such a file is served.
Settings settings_for(std::string_view key, std::size_t size) {
  for (std::string_view ext : {".woff2", ".woff", ".gz", ".zip", ".png"}) {
    if (key.ends_with(ext)) return {5, BROTLI_MIN_WINDOW_BITS + 6};
  }
  int bits = BROTLI_MIN_WINDOW_BITS;
  while (bits < BROTLI_MAX_WINDOW_BITS && (std::size_t{1} << bits) - 16 < size) ++bits;
  return {BROTLI_MAX_QUALITY, bits};
}

bool decodes_to(const std::string& compressed, const std::string& data) {
  std::string back(data.size(), '\0');
  std::size_t back_size = back.size();
  return BrotliDecoderDecompress(compressed.size(), reinterpret_cast<const std::uint8_t*>(compressed.data()),
                                 &back_size, reinterpret_cast<std::uint8_t*>(back.data())) ==
             BROTLI_DECODER_RESULT_SUCCESS &&
         back_size == data.size() && back == data;
}

// Compressed values are kept in the cache folder under a name made of the content's hash,
// size and quality, so changing one page file does not recompress the libraries. A cached
// value is used only after it decodes to exactly the source bytes.
std::string cache_name(const Input& in, Settings settings) {
  char buf[80];
  std::snprintf(buf, sizeof buf, "%016llx-%zu-q%d-w%d.br",
                static_cast<unsigned long long>(app::asset_hash::hash(in.data, 0)), in.data.size(),
                settings.quality, settings.window_bits);
  return buf;
}

void compress(Input& in, const std::filesystem::path& cache_dir) {
  in.data = read_file(in.source);
  in.size = in.data.size();
  const Settings settings = settings_for(in.key, in.data.size());
  in.cache_file = cache_name(in, settings);
  const auto cached = cache_dir / in.cache_file;
  if (std::filesystem::exists(cached)) {
    in.compressed = read_file(cached.string());
    if (decodes_to(in.compressed, in.data)) {
      in.data = {};
      return;
    }
  }

  std::size_t out_size = BrotliEncoderMaxCompressedSize(in.data.size());
  if (out_size == 0) out_size = in.data.size() + 1024;  // 0 means "too large to bound"
  in.compressed.resize(out_size);
  if (!BrotliEncoderCompress(settings.quality, settings.window_bits, BROTLI_MODE_GENERIC, in.data.size(),
                             reinterpret_cast<const std::uint8_t*>(in.data.data()), &out_size,
                             reinterpret_cast<std::uint8_t*>(in.compressed.data()))) {
    die("brotli failed on " + in.source);
  }
  in.compressed.resize(out_size);
  // Round-trip check, so a table that builds is a table that serves every byte.
  if (!decodes_to(in.compressed, in.data)) die("brotli round trip failed on " + in.source);
  write_file_atomically(cached.string(), in.compressed);
  in.data = {};
}

// Drops cached values that no input uses any more.
void prune_cache(const std::vector<Input>& inputs, const std::filesystem::path& cache_dir) {
  std::set<std::string> used;
  for (const auto& in : inputs) used.insert(in.cache_file);
  std::error_code ec;
  for (const auto& file : std::filesystem::directory_iterator(cache_dir, ec)) {
    if (!used.contains(file.path().filename().string())) std::filesystem::remove(file.path(), ec);
  }
}

void compress_all(std::vector<Input>& inputs, const std::filesystem::path& cache_dir) {
  // Largest first so the big files do not end up last on one thread.
  std::vector<std::pair<std::uintmax_t, Input*>> order;
  for (auto& in : inputs) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(in.source, ec);
    if (ec) die("cannot read " + in.source + ": " + ec.message());
    order.emplace_back(size, &in);
  }
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::atomic<std::size_t> next{0};
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  std::vector<std::jthread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      for (std::size_t i; (i = next.fetch_add(1)) < order.size();) compress(*order[i].second, cache_dir);
    });
  }
}

struct PerfectHash {
  std::uint64_t seed = 0;
  std::uint32_t bucket_count = 1;
  std::uint32_t slot_count = 1;
  std::vector<app::asset_hash::Displacement> displacements;
  std::vector<std::uint16_t> slots;  // entry index or empty
};

bool try_build(const std::vector<Input>& inputs, PerfectHash& ph) {
  namespace ah = app::asset_hash;
  const std::size_t n = inputs.size();
  std::vector<std::vector<std::uint32_t>> buckets(ph.bucket_count);
  std::vector<std::uint64_t> hashes(n);
  for (std::size_t i = 0; i < n; ++i) {
    hashes[i] = ah::hash(inputs[i].key, ph.seed);
    buckets[ah::bucket_of(hashes[i], ph.bucket_count)].push_back(static_cast<std::uint32_t>(i));
  }
  std::vector<std::uint32_t> bucket_order(ph.bucket_count);
  for (std::uint32_t b = 0; b < ph.bucket_count; ++b) bucket_order[b] = b;
  std::stable_sort(bucket_order.begin(), bucket_order.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return buckets[a].size() > buckets[b].size(); });

  ph.displacements.assign(ph.bucket_count, {0, 0});
  ph.slots.assign(ph.slot_count, kEmpty);
  std::vector<std::uint32_t> taken;
  for (std::uint32_t b : bucket_order) {
    const auto& members = buckets[b];
    if (members.empty()) break;
    bool placed = false;
    for (std::uint32_t d0 = 0; d0 < ph.slot_count && !placed; ++d0) {
      for (std::uint32_t d1 = 0; d1 < ph.slot_count && !placed; ++d1) {
        const ah::Displacement d{static_cast<std::uint16_t>(d0), static_cast<std::uint16_t>(d1)};
        taken.clear();
        bool free = true;
        for (std::uint32_t i : members) {
          const std::uint32_t s = ah::slot_of(hashes[i], d, ph.slot_count);
          if (ph.slots[s] != kEmpty || std::find(taken.begin(), taken.end(), s) != taken.end()) {
            free = false;
            break;
          }
          taken.push_back(s);
        }
        if (!free) continue;
        for (std::size_t k = 0; k < members.size(); ++k) ph.slots[taken[k]] = static_cast<std::uint16_t>(members[k]);
        ph.displacements[b] = d;
        placed = true;
      }
    }
    if (!placed) return false;
  }
  return true;
}

PerfectHash build_perfect_hash(const std::vector<Input>& inputs) {
  const std::size_t n = inputs.size();
  PerfectHash ph;
  ph.slot_count = static_cast<std::uint32_t>(std::max<std::size_t>(1, n + n / 4));
  ph.bucket_count = static_cast<std::uint32_t>(std::max<std::size_t>(1, (n + 3) / 4));
  for (ph.seed = 0; ph.seed < 1000; ++ph.seed) {
    if (try_build(inputs, ph)) return ph;
  }
  die("no perfect hash found");
}

std::string hex64(std::uint64_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%016llxULL", static_cast<unsigned long long>(v));
  return buf;
}

std::string generate_cpp(const std::vector<Input>& inputs, const PerfectHash& ph, std::size_t blob_size) {
  std::string out;
  out += "// Generated by tools/asset_gen from the asset manifest. Do not edit.\n";
  out += "#include \"app/asset_table_data.h\"\n\n";
  // One byte more than the values: the assembler file ends the blob with a zero byte, so
  // the array is never empty.
  out += "extern \"C\" const std::uint8_t tovalmere_asset_blob[" + std::to_string(blob_size + 1) + "];\n\n";
  out += "namespace app::asset_table {\n\n";
  out += "constinit const AssetEntry kEntries[] = {\n";
  for (const auto& in : inputs) {
    out += "    {\"" + in.key + "\", {tovalmere_asset_blob + " + std::to_string(in.offset) + ", " +
           std::to_string(in.compressed.size()) + "}, " + std::to_string(in.size) + ", \"" +
           std::string(app::content_type_for(in.key)) + "\"},\n";
  }
  if (inputs.empty()) out += "    {\"\", {tovalmere_asset_blob, 0}, 0, \"\"},\n";
  out += "};\n";
  out += "constinit const std::size_t kEntryCount = " + std::to_string(inputs.size()) + ";\n\n";

  out += "constinit const std::uint16_t kSlots[] = {";
  for (std::size_t i = 0; i < ph.slots.size(); ++i) {
    out += (i % 16 == 0 ? "\n    " : " ") + std::to_string(ph.slots[i]) + ",";
  }
  out += "\n};\n";
  out += "constinit const std::uint32_t kSlotCount = " + std::to_string(ph.slot_count) + ";\n\n";

  out += "constinit const asset_hash::Displacement kDisplacements[] = {";
  for (std::size_t i = 0; i < ph.displacements.size(); ++i) {
    out += (i % 8 == 0 ? "\n    " : " ") + std::string("{") + std::to_string(ph.displacements[i].d0) + ", " +
           std::to_string(ph.displacements[i].d1) + "},";
  }
  out += "\n};\n";
  out += "constinit const std::uint32_t kBucketCount = " + std::to_string(ph.bucket_count) + ";\n";
  out += "constinit const std::uint64_t kSeed = " + hex64(ph.seed) + ";\n\n";
  out += "}  // namespace app::asset_table\n";
  return out;
}

std::string generate_asm(const std::string& blob_path) {
  std::string quoted;
  for (char c : blob_path) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return "/* Generated by tools/asset_gen: embeds the compressed asset values. */\n"
         "  .section .rodata.tovalmere_assets,\"a\"\n"
         "  .global tovalmere_asset_blob\n"
         "  .type tovalmere_asset_blob, @object\n"
         "  .balign 16\n"
         "tovalmere_asset_blob:\n"
         "  .incbin \"" + quoted + "\"\n"
         "  .byte 0\n"
         "  .size tovalmere_asset_blob, . - tovalmere_asset_blob\n"
         "  .section .note.GNU-stack,\"\",@progbits\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) die("usage: asset_gen MANIFEST OUT_BLOB OUT_CPP OUT_ASM CACHE_DIR");
  const auto started = std::chrono::steady_clock::now();
  std::vector<Input> inputs = read_manifest(argv[1]);
  const std::filesystem::path cache_dir = argv[5];
  std::error_code ec;
  std::filesystem::create_directories(cache_dir, ec);
  if (ec) die("cannot create " + cache_dir.string() + ": " + ec.message());
  compress_all(inputs, cache_dir);
  prune_cache(inputs, cache_dir);

  std::string blob;
  std::size_t original = 0;
  for (auto& in : inputs) {
    in.offset = blob.size();
    blob += in.compressed;
    original += in.size;
  }
  const PerfectHash ph = build_perfect_hash(inputs);

  write_file_atomically(argv[2], blob);
  write_file_atomically(argv[3], generate_cpp(inputs, ph, blob.size()));
  write_file_atomically(argv[4], generate_asm(std::filesystem::absolute(argv[2]).string()));

  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("asset_gen: %zu assets, %zu bytes -> %zu bytes brotli, %.1f s\n", inputs.size(), original,
              blob.size(), seconds);
  return 0;
}
