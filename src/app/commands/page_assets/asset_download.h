// An image or video the user dragged from a web page or pasted as a URL, fetched by the back
// end itself (no cross-origin rule applies here) and stored through save_page_asset.
#pragma once

#include <chrono>
#include <string_view>

#include "commands/page_assets/page_assets.h"
#include "util/error.h"

namespace vellumio::commands::page_assets {

// Connection, answer head and body together.
inline constexpr std::chrono::seconds kDownloadTimeout{10};

// One GET of `url`, its body stored into folder `folder_id`. Errors, in the order of the steps
// (url is the argument as given):
//   "invalid url '<url>': <what the parser found>";
//   "scheme '<scheme>' is not permitted; need http(s)";
//   "fetch <url>: <cause>" before the answer's head, "fetch <url>: HTTP 404 Not Found";
//   "refusing to download non-media content-type '<type>' from <url>" (only image/ and video/);
//   "asset at <url> exceeds 25 MB cap (<n> bytes)": a declared Content-Length over the cap is
//     refused before any body byte is taken, and a body without one is cut off as soon as more
//     than the cap has arrived (n is what arrived then); the transfer stops there;
//   "read body from <url>: <cause>"; "downloaded body from <url> is empty";
//   then those of save_page_asset. Nothing is written unless every step before the save passed.
// The name is the Content-Disposition one, else the URL path's media name, else
// "pasted-<ms>.<ext>" by content type. Redirects are not followed (their status is the error).
Result<PageAssetUpload> download_url_asset(const db::MeetingDatabase& db,
                                           std::string_view folder_id, std::string_view url);

}  // namespace vellumio::commands::page_assets
