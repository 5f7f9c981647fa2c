// Legacy meeting folders brought to the current file name: below the vault's "folders", every
// "meeting.md" becomes "index.md" unless the folder already has an "index.md" (then both are
// left alone, with an info line at every start). Runs at every start and keeps no marker.
#pragma once

#include "migrations/scope.h"
#include "util/error.h"

namespace vellumio::migrations {

// Errors: only a vault that does not resolve; every rename failure is logged and skipped.
Status cabinet_index_rename(const ScopeResolver& scope);

}  // namespace vellumio::migrations
