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
  if (!text::is_valid_utf8(text))
    return fail(Error("stream did not contain valid UTF-8",
                      std::make_error_code(std::errc::invalid_argument)));
  return text;
}

Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& file) {
  std::error_code ec;
  auto status = std::filesystem::status(file, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return fail(os_error(ec));
  if (!std::filesystem::exists(status)) return std::optional<std::string>();
  if (!std::filesystem::is_regular_file(status)) return fail("not a regular file");
  std::ifstream in(file, std::ios::binary);
  std::ostringstream buf;
  buf << in.rdbuf();
  if (!in) return fail("cannot read the file");
  return std::optional<std::string>(std::move(buf).str());
}

}  // namespace vellumio
