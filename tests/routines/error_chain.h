// Checks on errors that wrap causes, whether the error type keeps its chain apart or folds it
// into one text.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "util/error.h"

namespace vellumio::routines::testing {

// Whether errors keep their causes apart from the outermost message.
template <class E = Error>
constexpr bool kChainedErrors = requires(const E& e) {
  e.causes();
};

// The outermost message and the innermost cause of an error chain.
template <class E>
void expect_chain(const E& e, const std::string& outer, const std::string& inner,
                  const std::string& what) {
  if constexpr (kChainedErrors<E>) {
    EXPECT_EQ(e.message(), outer) << what;
    EXPECT_EQ(e.causes().empty() ? e.message() : e.causes().back(), inner) << what;
  } else {
    // An error type that folds its chain into one text: outer first, innermost last.
    EXPECT_TRUE(e.message().starts_with(outer)) << what << ": " << e.message();
    EXPECT_TRUE(e.message().ends_with(inner)) << what << ": " << e.message();
  }
}

}  // namespace vellumio::routines::testing
