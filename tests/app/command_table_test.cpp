// The golden command table and the program's registrations checked against it.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include "app/command_registry.h"
#include "startup/commands.h"
#include "support/headless_program.h"

namespace vellumio::app {
namespace {

struct Row {
  std::string name, mode, args, managed;
  int subsystem = 0;
};

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::stringstream in(s);
  for (std::string item; std::getline(in, item, sep);) out.push_back(item);
  return out;
}

std::vector<std::string> data_lines(const std::string& file) {
  std::ifstream in(file);
  EXPECT_TRUE(in) << file;
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') out.push_back(line);
  return out;
}

std::vector<Row> golden_rows(const char* file = VELLUMIO_TEST_DATA "/command_table.tsv") {
  std::vector<Row> rows;
  for (const auto& line : data_lines(file)) {
    auto f = split(line, '\t');
    EXPECT_EQ(f.size(), 5u) << line;
    if (f.size() != 5) continue;
    rows.push_back({f[0], f[1], f[2], f[3], std::stoi(f[4])});
  }
  return rows;
}

// The per-key setting commands beyond the 408, in a table of their own.
std::vector<Row> setting_rows() { return golden_rows(VELLUMIO_TEST_DATA "/setting_commands.tsv"); }

// The columns a registration gives, in the table's notation.
Row row_of(const CommandSpec& spec) {
  Row r{spec.name,
        spec.mode == Mode::Sync    ? "sync"
        : spec.mode == Mode::Async ? "async"
                                   : "dispatcher",
        "", ""};
  for (const auto& p : spec.params) {
    if (p.kind == ParamKind::Json) {
      r.args += (r.args.empty() ? "" : ",") + (p.optional ? "[" + p.key + "]" : p.key);
    } else if (p.kind == ParamKind::Managed) {
      r.managed += (r.managed.empty() ? "" : ",") + p.key;
    }
  }
  if (r.args.empty()) r.args = "-";
  if (r.managed.empty()) r.managed = "-";
  return r;
}

TEST(CommandTable, GoldenTableShape) {
  auto rows = golden_rows();
  std::set<std::string> names;
  std::map<std::string, int> modes;
  std::map<size_t, int> by_length;
  for (const auto& r : rows) {
    EXPECT_TRUE(names.insert(r.name).second) << "duplicate " << r.name;
    ++modes[r.mode];
    ++by_length[r.name.size()];
    EXPECT_GE(r.name.size(), kMinCommandName) << r.name;
    EXPECT_LE(r.name.size(), kMaxCommandName) << r.name;
  }
  EXPECT_EQ(rows.size(), 408u);
  EXPECT_EQ(modes["sync"], 287);
  EXPECT_EQ(modes["async"], 118);
  EXPECT_EQ(modes["dispatcher"], 3);
  EXPECT_EQ(modes.size(), 3u);
  EXPECT_EQ(by_length[19], 33);
  for (size_t n : {37, 44, 46, 49, 51, 54}) EXPECT_EQ(by_length.count(n), 0u) << n;
}

TEST(CommandTable, RegisteredCommandsMatchTheirRows) {
  std::map<std::string, Row> golden;
  for (auto& r : golden_rows()) golden[r.name] = r;
  for (auto& r : setting_rows()) EXPECT_TRUE(golden.emplace(r.name, r).second) << r.name;
  CommandRegistry registry;
  startup::register_all_commands(registry);
  for (const Command& c : registry.commands()) {
    SCOPED_TRACE(c.spec.name);
    auto it = golden.find(c.spec.name);
    ASSERT_TRUE(it != golden.end()) << "not a command of the table";
    Row got = row_of(c.spec);
    EXPECT_EQ(got.mode, it->second.mode);
    EXPECT_EQ(got.args, it->second.args);
    EXPECT_EQ(got.managed, it->second.managed);
  }
  // Every setting command beyond the table is registered as its row says.
  for (const Row& r : setting_rows()) {
    const Command* c = registry.find(r.name);
    ASSERT_NE(c, nullptr) << r.name;
    Row got = row_of(c->spec);
    EXPECT_EQ(got.mode + " " + got.args + " " + got.managed,
              r.mode + " " + r.args + " " + r.managed)
        << r.name;
    EXPECT_TRUE(r.name.starts_with("change_") && r.name.ends_with("_setting")) << r.name;
  }
  size_t unregistered = golden.size() - registry.size();
  std::cout << "[command table] " << registry.size() << " of " << golden.size()
            << " commands registered, " << unregistered << " still unregistered\n";
  RecordProperty("unregistered", static_cast<int>(unregistered));
}

// The size of each subsystem's share of the table: commands, sync, async, in dispatcher.
struct Size {
  int commands = 0, sync = 0, async = 0, dispatcher = 0;
  bool operator==(const Size&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Size& s) {
  return out << s.commands << " (" << s.sync << " sync, " << s.async << " async, " << s.dispatcher
             << " in dispatcher)";
}

void count(Size& size, const std::string& mode) {
  ++size.commands;
  ++(mode == "sync" ? size.sync : mode == "async" ? size.async : size.dispatcher);
}

const std::map<int, Size> kSizeTable = {
    {3, {1, 0, 1, 0}},     {4, {87, 87, 0, 0}},  {5, {1, 1, 0, 0}},    {6, {13, 12, 1, 0}},
    {9, {10, 0, 10, 0}},   {13, {14, 13, 1, 0}}, {14, {7, 0, 7, 0}},   {15, {41, 27, 14, 0}},
    {16, {7, 7, 0, 0}},    {17, {9, 0, 9, 0}},   {19, {8, 0, 8, 0}},   {20, {7, 0, 7, 0}},
    {21, {11, 0, 11, 0}},  {23, {29, 23, 6, 0}}, {24, {40, 36, 2, 2}}, {25, {15, 8, 7, 0}},
    {26, {17, 12, 5, 0}},  {27, {10, 3, 7, 0}},  {28, {2, 0, 2, 0}},   {29, {18, 8, 10, 0}},
    {31, {61, 50, 10, 1}},
};

// The rows whose handlers have not landed yet, each waiting for the work that builds it. Every
// other row of the table must be registered as its row says. A name leaves this list when its
// handler lands: the test fails while a listed name is registered, so the list stays exact.
const std::set<std::string>& not_yet_registered() {
  static const std::set<std::string> kPending = {};
  return kPending;
}

bool owned_by_this_release(const Row& r) { return !not_yet_registered().contains(r.name); }

TEST(CommandTable, SizeOfEachSubsystem) {
  std::map<int, Size> sizes;
  for (const auto& r : golden_rows()) count(sizes[r.subsystem], r.mode);
  EXPECT_EQ(sizes, kSizeTable);
}

// Every owned row is registered as its row says; the rest of the table is reported.
TEST(CommandTable, EveryOwnedCommandIsRegistered) {
  CommandRegistry registry;
  startup::register_all_commands(registry);
  std::vector<std::string> missing, later;
  std::map<int, Size> registered_sizes;
  size_t owned = 0;
  for (const Row& r : golden_rows()) {
    const Command* c = registry.find(r.name);
    if (!owned_by_this_release(r)) {
      EXPECT_EQ(c, nullptr) << r.name << " is registered now: take it off the pending list";
      later.push_back(r.name);
      continue;
    }
    ++owned;
    if (!c) {
      missing.push_back(r.name);
      continue;
    }
    Row got = row_of(c->spec);
    EXPECT_EQ(got.mode + " " + got.args + " " + got.managed,
              r.mode + " " + r.args + " " + r.managed)
        << r.name;
    count(registered_sizes[r.subsystem], got.mode);
  }
  // Exactly the 408 names: the registered ones and the pending ones, nothing counted twice.
  EXPECT_EQ(owned + later.size(), 408u);
  std::string names;
  for (const auto& n : missing) names += " " + n;
  EXPECT_TRUE(missing.empty()) << missing.size() << " owned commands unregistered:" << names;
  // A subsystem with nothing pending is registered whole, mode for mode.
  std::set<int> incomplete;
  for (const Row& r : golden_rows())
    if (!owned_by_this_release(r)) incomplete.insert(r.subsystem);
  for (const auto& [subsystem, size] : kSizeTable) {
    if (!incomplete.contains(subsystem)) {
      EXPECT_EQ(registered_sizes[subsystem], size) << "subsystem " << subsystem;
    }
  }

  std::string later_names;
  for (const auto& n : later) later_names += " " + n;
  std::cout << "[command table] " << later.size() << " commands not registered yet:" << later_names
            << "\n";
  // Commands beyond the table (the per-key setting commands) are counted apart.
  std::set<std::string> in_table, setting_names;
  for (const Row& r : golden_rows()) in_table.insert(r.name);
  for (const Row& r : setting_rows()) setting_names.insert(r.name);
  std::string beyond;
  size_t beyond_count = 0;
  for (const Command& c : registry.commands()) {
    if (in_table.contains(c.spec.name)) continue;
    EXPECT_TRUE(setting_names.contains(c.spec.name)) << c.spec.name << " is in neither table";
    beyond += " " + c.spec.name;
    ++beyond_count;
  }
  std::cout << "[command table] " << beyond_count << " commands beyond the table:" << beyond
            << "\n";
}

// An empty argument object reaches no handler: the first required key is reported missing, and
// the name is always found. Commands without a required key are only checked in the registry
// above (calling them would open folders, windows or connections).
TEST(CommandTable, EveryRegisteredCommandRefusesEmptyArgumentsThroughTheProgram) {
  CommandRegistry registry;
  startup::register_all_commands(registry);
  std::vector<std::pair<std::string, std::string>> checked;  // name, first required key
  std::string input;
  for (const Command& c : registry.commands()) {
    for (const ParamSpec& p : c.spec.params) {
      if (p.kind != ParamKind::Json || p.optional) continue;
      input += "{\"id\":" + std::to_string(checked.size()) + ",\"cmd\":\"" + c.spec.name +
               "\",\"args\":{}}\n";
      checked.emplace_back(c.spec.name, p.key);
      break;
    }
  }
  ASSERT_GT(checked.size(), 100u);
  // Every owned row with a required key is among them.
  std::set<std::string> swept;
  for (const auto& [name, key] : checked) swept.insert(name);
  for (const Row& r : golden_rows()) {
    const auto args = split(r.args, ',');
    const bool has_required_key =
        r.args != "-" && std::any_of(args.begin(), args.end(),
                                     [](const std::string& a) { return !a.starts_with("["); });
    if (owned_by_this_release(r) && has_required_key) {
      EXPECT_TRUE(swept.contains(r.name)) << r.name;
    }
  }
  testing::HeadlessProgram program(VELLUMIO_BIN);
  auto run = program.run(input);
  EXPECT_EQ(run.status, 0) << run.err;
  for (size_t id = 0; id < checked.size(); ++id) {
    const auto& [name, key] = checked[id];
    EXPECT_EQ(run.answer(static_cast<int>(id)).value("err", std::string("no error answer")),
              "invalid args `" + key + "` for command `" + name + "`: command " + name +
                  " missing required key " + key)
        << name;
  }
}

// What has landed stays required.
TEST(CommandTable, RoutedCommandsStayRegistered) {
  CommandRegistry registry;
  startup::register_all_commands(registry);
  auto owned = data_lines(VELLUMIO_TEST_DATA "/routed_commands.txt");
  EXPECT_FALSE(owned.empty());
  for (const auto& name : owned) EXPECT_NE(registry.find(name), nullptr) << name;
}

}  // namespace
}  // namespace vellumio::app
