#include "app/command_registry.h"

#include <cstdlib>
#include <cstring>

#include "util/log.h"

namespace vellumio::app {
namespace {

// REQUIRES: name.size() >= 8.
inline uint64_t name_key(std::string_view name) {
  uint64_t head, tail;
  std::memcpy(&head, name.data(), 8);
  std::memcpy(&tail, name.data() + name.size() - 8, 8);
  return head ^ (tail * 0x9E3779B97F4A7C15ull);
}

[[noreturn]] void abort_registration(std::string_view what, std::string_view name) {
  log::error("[dispatch] {} `{}`", what, name);
  std::fprintf(stderr, "[dispatch] %.*s `%.*s`\n", static_cast<int>(what.size()), what.data(),
               static_cast<int>(name.size()), name.data());
  std::abort();
}

}  // namespace

void CommandRegistry::add(Command command) {
  const std::string& name = command.spec.name;
  if (name.size() < kMinCommandName || name.size() > kMaxCommandName)
    abort_registration("command name must be 8 to 55 bytes:", name);
  if (find(name)) abort_registration("command registered twice:", name);
  commands_.push_back(std::move(command));
  const Command* stored = &commands_.back();
  Group& g = groups_[stored->spec.name.size()];
  g.keys.push_back(name_key(stored->spec.name));
  g.commands.push_back(stored);
}

const Command* CommandRegistry::find(std::string_view name) const {
  const size_t n = name.size();
  if (n < kMinCommandName || n > kMaxCommandName) return nullptr;
  const Group& g = groups_[n];
  const uint64_t key = name_key(name);
  const size_t count = g.keys.size();
  for (size_t i = 0; i < count; ++i) {
    if (g.keys[i] == key && std::memcmp(g.commands[i]->spec.name.data(), name.data(), n) == 0)
      return g.commands[i];
  }
  return nullptr;
}

}  // namespace vellumio::app
