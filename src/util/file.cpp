#include "util/file.h"

#include <fstream>
#include <sstream>

#include "util/text.h"

namespace vellumio {

Result<std::string> read_utf8_file(const std::filesystem::path& file) {
  std::error_code ec;
  if (std::filesystem::is_directory(file, ec))
    return fail(os_error(std::make_error_code(std::errc::is_a_directory)));
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail(last_errno_error());
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return fail(last_errno_error());
  std::string text = std::move(ss).str();
  if (!text::is_valid_utf8(text)) return fail("stream did not contain valid UTF-8");
  return text;
}

}  // namespace vellumio
