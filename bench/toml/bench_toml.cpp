// One measurement of one TOML library on one file, for bench/toml/run.
//
//   bench_toml --tool quillfen|tomlpp --op parse|edit --file PATH [--min-time SECONDS] [--heap yes|no]
//
// "parse" reads the text into a document; "edit" also makes the three edits the Codex setup
// makes (model, model_provider, model_providers.newapi.base_url) and renders the document back
// to text. Prints one JSON line: the fastest iteration in seconds; the fastest freeing of what an
// iteration left (the tree, and the text), timed apart; the number of timed iterations; and
// (unless --heap no) the peak heap of one more, untimed iteration above what the loaded text
// already holds (bytes malloc reserved, counted by the operator new below) and the number of
// allocations it made.
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <string_view>

#define TOML_HEADER_ONLY 1
#include <toml++/toml.h>

#include "support/toml/toml.h"

namespace {

std::atomic<bool> counting{false};
std::atomic<long long> heap_now{0};
std::atomic<long long> heap_peak{0};
std::atomic<long long> heap_blocks{0};

void* allocate(std::size_t size, std::size_t align) {
  void* p = align > alignof(std::max_align_t) ? std::aligned_alloc(align, (size + align - 1) / align * align)
                                              : std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  if (counting.load(std::memory_order_relaxed)) {
    heap_blocks.fetch_add(1, std::memory_order_relaxed);
    long long now = heap_now.fetch_add(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed) +
                    static_cast<long long>(malloc_usable_size(p));
    long long peak = heap_peak.load(std::memory_order_relaxed);
    while (now > peak && !heap_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {}
  }
  return p;
}

void release(void* p) {
  if (p == nullptr) return;
  if (counting.load(std::memory_order_relaxed))
    heap_now.fetch_sub(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed);
  std::free(p);
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size, alignof(std::max_align_t)); }
void* operator new[](std::size_t size) { return allocate(size, alignof(std::max_align_t)); }
void* operator new(std::size_t size, std::align_val_t align) { return allocate(size, static_cast<std::size_t>(align)); }
void* operator new[](std::size_t size, std::align_val_t align) {
  return allocate(size, static_cast<std::size_t>(align));
}
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }

namespace {

constexpr std::string_view kModel = "gpt-5.1-codex";
constexpr std::string_view kProvider = "newapi";
constexpr std::string_view kBase = "https://gw.example.org:88/v1";

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "bench_toml: %s\n", message.c_str());
  std::exit(2);
}

// What one iteration leaves: the tree, and the rendered text when there is one. It is freed
// apart, so that freeing is timed on its own.
template <typename Tree>
struct Result {
  Tree tree;
  std::string text;
};

Result<quillfen::toml::Document> quillfen_run(std::string_view text, bool edit) {
  auto doc = quillfen::toml::parse(text);
  if (!doc) die("quillfen: " + doc.error().message);
  if (!edit) return {std::move(*doc), {}};
  quillfen::toml::Table& root = doc->root();
  root.set("model", std::string(kModel));
  root.set("model_provider", std::string(kProvider));
  auto providers = root.get_or_insert_table("model_providers");
  if (!providers) die("quillfen: " + providers.error().message);
  auto entry = (*providers)->get_or_insert_table(kProvider);
  if (!entry) die("quillfen: " + entry.error().message);
  (*entry)->set("base_url", std::string(kBase));
  std::string out = doc->to_string();
  return {std::move(*doc), std::move(out)};
}

Result<toml::table> tomlpp_run(std::string_view text, bool edit) {
  toml::table root = toml::parse(text);
  if (!edit) return {std::move(root), {}};
  root.insert_or_assign("model", kModel);
  root.insert_or_assign("model_provider", kProvider);
  toml::table* providers = root["model_providers"].as_table();
  toml::table* entry = providers != nullptr ? (*providers)[kProvider].as_table() : nullptr;
  if (entry == nullptr) die("toml++: no [model_providers.newapi] table");
  entry->insert_or_assign("base_url", kBase);
  std::ostringstream out;
  out << root;
  return {std::move(root), std::move(out).str()};
}

// Times `run` until `min_time` has passed, at least once: the fastest work and the fastest
// freeing of what it left, in seconds.
template <typename Run>
void time_runs(Run run, double min_time, double& best, double& best_free, int& iterations) {
  using clock = std::chrono::steady_clock;
  best = best_free = 1e300;
  double spent = 0;
  iterations = 0;
  while (iterations < 1 || spent < min_time) {
    auto start = clock::now();
    auto* result = new auto(run());
    auto made = clock::now();
    delete result;
    auto freed = clock::now();
    double seconds = std::chrono::duration<double>(made - start).count();
    best = std::min(best, seconds);
    best_free = std::min(best_free, std::chrono::duration<double>(freed - made).count());
    spent += std::chrono::duration<double>(freed - start).count();
    ++iterations;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string tool;
  std::string op;
  std::string path;
  double min_time = 0.5;
  bool heap = true;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view flag = argv[i];
    if (flag == "--tool") {
      tool = argv[i + 1];
    } else if (flag == "--op") {
      op = argv[i + 1];
    } else if (flag == "--file") {
      path = argv[i + 1];
    } else if (flag == "--min-time") {
      min_time = std::atof(argv[i + 1]);
    } else if (flag == "--heap") {
      heap = std::string_view(argv[i + 1]) != "no";
    } else {
      die("unknown option " + std::string(flag));
    }
  }
  if ((tool != "quillfen" && tool != "tomlpp") || (op != "parse" && op != "edit") || path.empty())
    die("usage: bench_toml --tool quillfen|tomlpp --op parse|edit --file PATH [--min-time SECONDS] [--heap yes|no]");

  std::ifstream in(path, std::ios::binary);
  if (!in) die("cannot read " + path);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  const std::string text = std::move(buffer).str();
  const bool edit = op == "edit";

  if (tool == "quillfen") {
    // The numbers mean nothing if the document does not give back its bytes.
    auto doc = quillfen::toml::parse(text);
    if (!doc || doc->to_string() != text) die("quillfen: the unedited document does not render its input");
  }

  double best = 0;
  double best_free = 0;
  int iterations = 0;
  if (tool == "quillfen") {
    time_runs([&] { return quillfen_run(text, edit); }, min_time, best, best_free, iterations);
  } else {
    time_runs([&] { return tomlpp_run(text, edit); }, min_time, best, best_free, iterations);
  }
  std::printf("{\"seconds\": %.9g, \"free_seconds\": %.9g, \"iterations\": %d", best, best_free, iterations);
  if (heap) {
    heap_now = 0;
    heap_peak = 0;
    heap_blocks = 0;
    counting = true;
    if (tool == "quillfen") {
      quillfen_run(text, edit);
    } else {
      tomlpp_run(text, edit);
    }
    counting = false;
    std::printf(", \"peak_heap\": %lld, \"allocations\": %lld", heap_peak.load(), heap_blocks.load());
  }
  std::printf("}\n");
  return 0;
}
