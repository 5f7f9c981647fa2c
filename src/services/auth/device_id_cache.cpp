/*
 * Keeps one optional string for the whole process behind a reader-writer lock; reads copy it out,
 * so no caller ever holds a reference into the guarded value.
 */
#include "auth/device_id_cache.h"

#include <mutex>
#include <shared_mutex>

namespace vellumio::auth {
namespace {

struct Cache {
  std::shared_mutex mutex;
  std::optional<std::string> id;  // guarded by mutex
};

Cache& cache() {
  static Cache c;
  return c;
}

}  // namespace

std::optional<std::string> cached_device_id() {
  auto& c = cache();
  std::shared_lock lock(c.mutex);
  return c.id;
}

void set_cached_device_id(std::optional<std::string> id) {
  auto& c = cache();
  std::unique_lock lock(c.mutex);
  c.id = std::move(id);
}

}  // namespace vellumio::auth
