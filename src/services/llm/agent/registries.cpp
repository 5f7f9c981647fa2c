/*
 * Guards two maps with a mutex apiece so that commands from other threads can reach a running
 * agent: one stores a cancel flag, the other hands over an approval answer. Cancelling a run only
 * sets its flag and leaves its pending approvals alone; those are refused through a separate call.
 * An approval entry gives up its sender once, so whichever of answer, refusal or removal takes the
 * lock first wins and the others find nothing.
 */
#include "llm/agent/registries.h"

#include <vector>

namespace vellumio::llm::agent {

void AgentRunRegistry::insert(std::string run_id, std::shared_ptr<std::atomic<bool>> cancel_flag) {
  std::lock_guard lock(m_);
  runs_[std::move(run_id)] = std::move(cancel_flag);
}

void AgentRunRegistry::remove(std::string_view run_id,
                              const std::shared_ptr<std::atomic<bool>>& own_flag) {
  std::lock_guard lock(m_);
  // Compares the pointers, not the booleans behind them, so two runs whose flags both read false
  // are still told apart.
  if (auto it = runs_.find(run_id); it != runs_.end() && it->second == own_flag) runs_.erase(it);
}

bool AgentRunRegistry::cancel(std::string_view run_id) {
  std::lock_guard lock(m_);
  auto it = runs_.find(run_id);
  if (it == runs_.end()) return false;
  // A null flag is skipped, yet the run still counts as found.
  if (it->second) it->second->store(true);
  return true;
}

void AgentApprovalRegistry::insert(std::string request_id, std::string run_id,
                                   OneShot<bool>::Sender answer) {
  std::lock_guard lock(m_);
  pending_[std::move(request_id)] = Pending{std::move(run_id), std::move(answer)};
}

bool AgentApprovalRegistry::remove(std::string_view request_id) {
  std::lock_guard lock(m_);
  auto it = pending_.find(request_id);
  if (it == pending_.end()) return false;
  pending_.erase(it);
  return true;
}

Status AgentApprovalRegistry::answer(std::string_view request_id, bool approved) {
  OneShot<bool>::Sender sender;
  {
    std::lock_guard lock(m_);
    auto it = pending_.find(request_id);
    if (it == pending_.end()) return fail("No pending approval for request {}", request_id);
    // The sender leaves the map under the lock but is used after it is released, so code woken by
    // the send can take m_ again without deadlock.
    sender = std::move(it->second.answer);
    pending_.erase(it);
  }
  (void)sender.send(approved);
  return {};
}

size_t AgentApprovalRegistry::deny_run(std::string_view run_id) {
  std::vector<OneShot<bool>::Sender> senders;
  {
    std::lock_guard lock(m_);
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (it->second.run_id == run_id) {
        senders.push_back(std::move(it->second.answer));
        // erase returns the next entry; incrementing the erased iterator would be undefined.
        it = pending_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& s : senders) (void)s.send(false);
  return senders.size();
}

bool AgentApprovalRegistry::contains(std::string_view request_id) {
  std::lock_guard lock(m_);
  return pending_.find(request_id) != pending_.end();
}

AgentRunRegistry& agent_run_registry() {
  static AgentRunRegistry registry;
  return registry;
}

AgentApprovalRegistry& agent_approval_registry() {
  static AgentApprovalRegistry registry;
  return registry;
}

}  // namespace vellumio::llm::agent
