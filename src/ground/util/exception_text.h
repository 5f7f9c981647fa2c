// The message of a caught exception, for errors that report a task that threw.
#pragma once

#include <exception>
#include <string>
#include <utility>

namespace vellumio {

// what() of a std::exception, else "unknown failure".
inline std::string exception_text(std::exception_ptr e) {
  try {
    std::rethrow_exception(std::move(e));
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown failure";
  }
}

}  // namespace vellumio
