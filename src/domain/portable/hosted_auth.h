// The signed-in user's id as the hosted-auth store file records it. The account service
// writes "supabase-auth.json" directly in the application-data folder; programs that do not
// run the account service (the console programs) read the user id from it to find the same
// per-user folder as the desktop program. Only user ids are read here; nothing else of the
// file (tokens included) is looked at or kept.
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

// The user id as the desktop program reads it in portable mode, from the raw file in
// `data_dir`: a non-empty `user_id` of `vellumio_session`; otherwise the first member, in
// ascending key order, whose key starts with "sb-" and ends with "-auth-token" and whose value
// (an object, or a string holding JSON text) has a `user` object with a string `id`. A string
// value that is not JSON ends the scan with no user. Nothing for a file that is missing,
// unreadable or not one JSON object.
std::optional<std::string> read_portable_auth_user_id(const std::filesystem::path& data_dir);

}  // namespace vellumio::portable
