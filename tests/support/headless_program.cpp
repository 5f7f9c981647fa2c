#include "support/headless_program.h"

#include <gtest/gtest.h>

#include <sstream>

#include "util/process.h"

namespace vellumio::testing {

using nlohmann::json;

json HeadlessRun::answer(const json& id) const {
  for (const auto& l : lines)
    if (l.contains("id") && l["id"] == id) return l;
  return nullptr;
}

std::vector<json> HeadlessRun::events(std::string_view name) const {
  std::vector<json> out;
  for (const auto& l : lines)
    if (l.contains("event") && l["event"] == name) out.push_back(l);
  return out;
}

HeadlessRun HeadlessProgram::run(const std::string& input) const {
  process::RunOptions o;
  o.argv = {binary_.string()};
  o.env = {{"VELLUMIO_SHELL", "headless"},
           {"HOME", home_.path().string()},
           {"XDG_DATA_HOME", data_home().string()},
           {"XDG_STATE_HOME", (home_ / "state").string()},
           {"XDG_CONFIG_HOME", (home_ / "config").string()}};
  for (const auto& kv : extra_env_) o.env.push_back(kv);
  o.stdin_data = input;
  o.timeout = std::chrono::seconds(60);
  auto r = process::run(o);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
  HeadlessRun out;
  if (!r) return out;
  out.status = r->exit_code.value_or(-1);
  out.err = r->stderr_bytes;
  std::stringstream lines(r->stdout_bytes);
  for (std::string line; std::getline(lines, line);) {
    auto j = json::parse(line, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << "not JSON: " << line;
    out.lines.push_back(j);
  }
  return out;
}

}  // namespace vellumio::testing
