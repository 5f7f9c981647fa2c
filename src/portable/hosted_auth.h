// The signed-in user's id as the hosted-auth store file records it. The account service
// writes "supabase-auth.json" directly in the application-data folder; programs that do not
// run the account service (the console programs) read the user id from it to find the same
// per-user folder as the desktop program. Only the `vellumio_session` entry's `user_id` is
// read here; nothing else of the file (tokens included) is looked at.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vellumio::portable {

inline constexpr std::string_view kHostedAuthFile = "supabase-auth.json";
inline constexpr std::string_view kStoredSessionKey = "vellumio_session";

// The `user_id` string of the `vellumio_session` object in <app_data_dir>/supabase-auth.json.
// Nothing when the file is missing or unreadable, is not UTF-8, is not one JSON object, or the
// entry or its user id is missing or of another type. An empty id is returned as it is.
std::optional<std::string> read_hosted_auth_user_id(const std::filesystem::path& app_data_dir);

}  // namespace vellumio::portable
