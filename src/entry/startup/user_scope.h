// Start-up's choice of the per-user scope: who is signed in (from the hosted-auth store), the
// scope slug, the one-time move of the single-user layout into that scope, and then the
// process-wide active slug that every scope lookup reads.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "util/file_ops.h"
#include "util/json.h"

namespace vellumio::startup {

// The value of `vellumio_session` in the hosted-auth store ("supabase-auth.json" of the
// application data folder, through the shell's key-value store). Nothing when the folder
// cannot be resolved or the key is absent.
std::optional<json::Json> read_stored_session_entry();

// The signed-in user's id as start-up reads it. Portable mode: the raw "supabase-auth.json" of
// the portable data folder (the session's non-empty user id, else the hosted-auth session
// members). Otherwise the hosted-auth store's `vellumio_session.user_id` only (an empty id is
// returned as it is). Nothing when there is no user or the store cannot be read.
std::optional<std::string> signed_in_user_id();

// What made the stored sign-in unreadable at this start: the hosted-auth store's file was not
// one JSON object or could not be read (its bytes kept aside by the store), or its
// `vellumio_session` entry names no user id. Start-up then runs signed out, and the signed-in
// user's own scope stays as it is until they sign in again. Nothing when the sign-in is sound
// or absent, and in portable mode.
struct SignInDamage {
  std::string cause;
  std::optional<std::filesystem::path> kept_as;
};
std::optional<SignInDamage> stored_sign_in_damage();

// Does nothing when an active slug is already set. Otherwise finds the user, derives the slug
// ("anon" without a user or with an empty id), moves legacy data into the scope, logs
// "[scope] user slug = <slug>" and sets the slug last. Never fails.
void init_user_scope(const FileOps& ops = real_file_ops());

}  // namespace vellumio::startup
