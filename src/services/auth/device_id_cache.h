// The installation's device id as the cloud account service last obtained it, process-wide.
// The account service fills it when it reads or creates the id and empties it on sign-out;
// every other area only reads it (the language-model client sends it to the product's proxy).
#pragma once

#include <optional>
#include <string>

namespace vellumio::auth {

// A copy of the cached id, if one is set. Readers share the lock.
std::optional<std::string> cached_device_id();
// Sets (or with nullopt clears) the cached id.
void set_cached_device_id(std::optional<std::string> id);

}  // namespace vellumio::auth
