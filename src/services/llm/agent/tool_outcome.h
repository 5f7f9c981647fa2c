// What one agent tool call gives back to the loop that ran it, and the image list a chat run
// shares with its tool calls. The loop and the tool executor both name these, so they stand
// here, below either.
#pragma once

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace vellumio::llm::agent {

// `ok`: whether the call did what it was asked (the step's success flag, and what the loop's
// failure warnings count); `text`: the tool result the model reads.
struct AgentToolOutcome {
  bool ok = false;
  std::string text;

  bool operator==(const AgentToolOutcome&) const = default;
};

// Image parts of vault tool results, in arrival order, for the model's next turn. Shared
// between a chat run's loop and its tool calls; the lock is held only while appending or
// taking the parts, never across a wait.
struct AgentImageList {
  std::mutex m;
  std::vector<nlohmann::json> parts;  // guarded by m
};

}  // namespace vellumio::llm::agent
