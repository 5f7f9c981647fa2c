// The dictation history store "history.db" in the user scope folder. Its schema steps
// (`migrate`) and the history itself come with the dictation history, in this class; until
// then building the manager prepares the recordings folder and opens the database.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "util/error.h"

namespace vellumio::managers {

inline constexpr std::string_view kHistoryDbFileName = "history.db";

class HistoryManager {
 public:
  using ScopeResolver = std::function<Result<std::filesystem::path>()>;

  // Makes "<scope>/recordings" (warning "Failed to create recordings directory <path>: <e>",
  // not fatal), logs "Initializing database at <scope>/history.db" (in the working folder, after
  // the warning "Failed to resolve app data dir: <e>", when the scope cannot be resolved) and
  // opens it. Error: the database's open error.
  static Result<std::shared_ptr<HistoryManager>> create(const ScopeResolver& scope);

  // Empty when the scope could not be resolved.
  const std::filesystem::path& recordings_dir() const { return recordings_dir_; }
  const std::filesystem::path& db_path() const { return db_path_; }

 private:
  std::filesystem::path recordings_dir_;
  std::filesystem::path db_path_;
};

}  // namespace vellumio::managers
