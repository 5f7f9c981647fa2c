/*
 * Keeps one process-wide table of held indexes behind a mutex, and parks readers on a condition
 * variable until the entry they wait for goes away. An entry starts without an owner, which blocks
 * every thread that waits on it; claiming writes the rebuilding thread's id into it, which lets
 * that thread alone through; releasing erases it and wakes the waiters. The rebuild must therefore
 * hold first, then claim, then release each name.
 */
#include "vault/cache/index_gate.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "vault/cache/rebuild.h"

namespace vellumio::vault::cache {
namespace {
namespace fs = std::filesystem;

struct Gate {
  std::mutex m;
  std::condition_variable released;
  // Held indexes by cache root (lexically normal), then name, with the thread rebuilding them
  // (none until one claims them).
  std::map<std::string, std::map<std::string, std::thread::id, std::less<>>, std::less<>> held;
};

thread_local bool serves_window = false;
std::atomic<bool> copies_trusted{false};

// A serving thread reads what is there: an earlier, whole copy of a derived index file, or no
// file at all (which its readers take as an index not built yet).
bool earlier_copy_on_serving_thread(std::string_view name) {
  // Both must hold: the flag is the thread's own, while the trust is shared by all threads and
  // read without the gate's mutex.
  if (!serves_window || !copies_trusted.load()) return false;
  const auto files = cache_index_files();
  return std::find(files.begin(), files.end(), name) != files.end();
}

Gate& gate() {
  static Gate g;
  return g;
}

// The comparison is of text only: "/data/cache/" and "/data/cache" give one key, but a link to
// that folder gives another.
std::string root_key(const fs::path& cache_root) {
  fs::path p = cache_root.lexically_normal();
  if (!p.has_filename() && p.has_parent_path()) p = p.parent_path();  // "cache/" is "cache"
  return p.string();
}

}  // namespace

void hold_index(const fs::path& cache_root, std::string_view name) {
  Gate& g = gate();
  std::lock_guard lock(g.m);
  // A default id equals no running thread, so even the future rebuilder would wait here until it
  // claims. Holding a claimed name again drops the claim.
  g.held[root_key(cache_root)][std::string(name)] = std::thread::id();
}

void claim_indexes(const fs::path& cache_root) {
  Gate& g = gate();
  std::lock_guard lock(g.m);
  auto root = g.held.find(root_key(cache_root));
  if (root == g.held.end()) return;
  // Only names held by now are claimed; one held later stays without an owner.
  for (auto& [name, holder] : root->second) holder = std::this_thread::get_id();
}

void release_index(const fs::path& cache_root, std::string_view name) {
  Gate& g = gate();
  {
    std::lock_guard lock(g.m);
    auto root = g.held.find(root_key(cache_root));
    if (root == g.held.end()) return;
    if (auto it = root->second.find(name); it != root->second.end()) root->second.erase(it);
    if (root->second.empty()) g.held.erase(root);
  }
  // Waiters share one condition but wait for different names, so all must wake and look again.
  g.released.notify_all();
}

bool index_held_elsewhere(const fs::path& cache_root, std::string_view name) {
  Gate& g = gate();
  std::lock_guard lock(g.m);
  auto root = g.held.find(root_key(cache_root));
  if (root == g.held.end()) return false;
  auto it = root->second.find(name);
  return it != root->second.end() && it->second != std::this_thread::get_id();
}

void serve_window_from_this_thread() { serves_window = true; }

void trust_earlier_copies(bool trusted) { copies_trusted.store(trusted); }

void wait_for_index(const fs::path& cache_root, std::string_view name) {
  if (earlier_copy_on_serving_thread(name)) return;
  Gate& g = gate();
  const std::string key = root_key(cache_root);
  std::unique_lock lock(g.m);
  // The root is looked up afresh on each wake, since release_index may have erased its map. A name
  // never held passes without sleeping.
  g.released.wait(lock, [&] {
    auto root = g.held.find(key);
    if (root == g.held.end()) return true;
    auto it = root->second.find(name);
    return it == root->second.end() || it->second == std::this_thread::get_id();
  });
}

void wait_for_root(const fs::path& cache_root) {
  Gate& g = gate();
  const std::string key = root_key(cache_root);
  std::unique_lock lock(g.m);
  g.released.wait(lock, [&] {
    auto root = g.held.find(key);
    if (root == g.held.end()) return true;
    for (const auto& [name, holder] : root->second)
      if (holder != std::this_thread::get_id()) return false;
    return true;
  });
}

}  // namespace vellumio::vault::cache
