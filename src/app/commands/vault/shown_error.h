// The error text the page commands answer with: "<prefix>: <outermost message>" (the message
// alone without a prefix); the chain of causes beneath it goes only to the log.
#pragma once

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <string>
#include <string_view>
#include <utility>

#include "util/error.h"
#include "util/log.h"

namespace vellumio::commands::pages {

template <class T>
Result<T> shown(std::string_view prefix, Result<T> r) {
  if (r) return r;
  const Error& e = r.error();
  std::string text = prefix.empty() ? e.message() : fmt::format("{}: {}", prefix, e.message());
  if (!e.causes().empty()) log::warn("{}: {}", text, fmt::join(e.causes(), ": "));
  return fail(Error(std::move(text)));
}

}  // namespace vellumio::commands::pages
