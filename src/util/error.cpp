#include "util/error.h"

#include <cerrno>

namespace vellumio {

Error os_error(std::error_code ec) { return Error(ec.message(), ec); }

Error errno_error(int err) { return os_error(std::error_code(err, std::generic_category())); }

Error last_errno_error() { return errno_error(errno); }

}  // namespace vellumio
