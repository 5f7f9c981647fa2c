// Page references and chrome values as arguments of the vault page commands: `pageRef` as a
// `vault::PageRef`, `icon` and `cover` as `std::optional<vault::IconValue>` and
// `std::optional<vault::CoverValue>` (absent or null: none). A value that does not read fails
// the call with the dispatcher's argument error before the handler runs. Include only from
// .cpp files (it pulls in the dispatcher's JSON decoding).
#pragma once

#include "app/command.h"
#include "vault/notes/chrome.h"

namespace vellumio::app {

template <>
struct ArgCodec<vault::PageRef> {
  static Result<vault::PageRef> decode(const json::Json& v) { return vault::page_ref_from_json(v); }
};

template <>
struct ArgCodec<vault::IconValue> {
  static Result<vault::IconValue> decode(const json::Json& v) { return vault::icon_from_json(v); }
};

template <>
struct ArgCodec<vault::CoverValue> {
  static Result<vault::CoverValue> decode(const json::Json& v) { return vault::cover_from_json(v); }
};

template <>
struct ArgCodec<vault::IconTint> {
  static Result<vault::IconTint> decode(const json::Json& v) {
    return vault::icon_tint_from_json(v);
  }
};

}  // namespace vellumio::app
