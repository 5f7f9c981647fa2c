// The two process-wide tables that connect an interactive agent run to the commands acting on
// it: the cancel flags of the running runs, and the approval requests waiting for the user's
// answer. Each has one mutex, held only for one insert, removal or scan, never across a wait.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "util/error.h"
#include "util/oneshot.h"

namespace vellumio::llm::agent {

// Run id -> the run's cancel flag.
class AgentRunRegistry {
 public:
  // Replaces an entry of the same id (the newer run is the one a cancel reaches).
  void insert(std::string run_id, std::shared_ptr<std::atomic<bool>> cancel_flag);
  // Removes the entry only while it still holds `own_flag`: a run that ends never takes away
  // the entry of a newer run given the same id.
  void remove(std::string_view run_id, const std::shared_ptr<std::atomic<bool>>& own_flag);
  // Sets the run's flag; false when no such run is registered.
  bool cancel(std::string_view run_id);

 private:
  std::mutex m_;
  std::map<std::string, std::shared_ptr<std::atomic<bool>>, std::less<>> runs_;
};

// Request id -> the asking run and the sender of its answer.
class AgentApprovalRegistry {
 public:
  void insert(std::string request_id, std::string run_id, OneShot<bool>::Sender answer);
  // Removes the entry without answering; true when there was one.
  bool remove(std::string_view request_id);
  // Sends the user's answer; "No pending approval for request <id>" when nothing waits.
  Status answer(std::string_view request_id, bool approved);
  // Refuses every request of the run (the run was cancelled); how many there were.
  size_t deny_run(std::string_view run_id);
  bool contains(std::string_view request_id);

 private:
  struct Pending {
    std::string run_id;
    OneShot<bool>::Sender answer;
  };
  std::mutex m_;
  std::map<std::string, Pending, std::less<>> pending_;
};

// The program's two tables, created on first use.
AgentRunRegistry& agent_run_registry();
AgentApprovalRegistry& agent_approval_registry();

}  // namespace vellumio::llm::agent
