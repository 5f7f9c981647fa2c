// Obsidian's vault list, read with the position of every error. The strict reader checks the
// syntax first (its messages, BOM and depth rules); a second, event-driven pass over the same
// text then reads the record and knows how far it has read when a member is missing, of the
// wrong type or given twice, which the parsed document no longer could tell.
#include <iterator>
#include <nlohmann/json.hpp>

#include "commands/obsidian/obsidian_plugin.h"
#include "util/json.h"
#include "util/json_fields.h"
#include "util/json_repeats.h"

namespace vellumio::commands::obsidian {
namespace {

using Json = nlohmann::json;

// A character iterator that tells how many characters the reader has taken so far.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator(const char* base, const char* p, size_t* taken)
      : base_(base), p_(p), taken_(taken) {}
  reference operator*() const { return *p_; }
  CountingIterator& operator++() {
    ++p_;
    *taken_ = size_t(p_ - base_);
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator old = *this;
    ++*this;
    return old;
  }
  bool operator==(const CountingIterator& o) const { return p_ == o.p_; }

 private:
  const char* base_;
  const char* p_;
  size_t* taken_;
};

class ConfigReader : public nlohmann::json_sax<Json> {
 public:
  ConfigReader(std::string_view text, const size_t* taken) : text_(text), taken_(taken) {}

  std::map<std::string, std::string> vaults;
  std::string error;

  bool null() override { return scalar(Json(nullptr)); }
  bool boolean(bool v) override { return scalar(Json(v)); }
  bool number_integer(number_integer_t v) override { return scalar(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return scalar(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return scalar(Json(v)); }
  bool string(string_t& v) override {
    if (role() == Role::Path) {
      frames_.back().path = v;
      return true;
    }
    return scalar(Json(v));
  }
  bool binary(binary_t&) override { return scalar(Json::binary({})); }

  bool start_object(std::size_t) override {
    Role r = role();
    if (r == Role::Path) return refuse(Json::object());
    Frame f;
    f.role = r == Role::Value ? Role::Other : r;
    if (r == Role::Entry) f.id = frames_.back().key;
    frames_.push_back(std::move(f));
    return true;
  }
  bool key(string_t& k) override {
    Frame& f = frames_.back();
    if ((f.role == Role::Config && k == "vaults") || (f.role == Role::Entry && k == "path")) {
      if (f.seen_field) return fail_at(fmt::format("duplicate field `{}`", k));
      f.seen_field = true;
    }
    f.key = k;
    return true;
  }
  bool end_object() override {
    Frame f = std::move(frames_.back());
    frames_.pop_back();
    if (f.role == Role::Entry) {
      if (!f.seen_field) return fail_at("missing field `path`");
      vaults[f.id] = std::move(f.path);
    }
    return true;
  }
  bool start_array(std::size_t) override {
    Role r = role();
    if (r != Role::Other && r != Role::Value) return refuse(Json::array());
    Frame f;
    f.is_array = true;
    frames_.push_back(std::move(f));
    return true;
  }
  bool end_array() override {
    frames_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    return fail_at(e.what());
  }

 private:
  // What the next value is to the record. `Value`: a value nothing reads.
  enum class Role { Config, Vaults, Entry, Path, Other, Value };

  struct Frame {
    Role role = Role::Other;
    bool is_array = false;
    std::string key;          // the member whose value comes next
    bool seen_field = false;  // Config: "vaults" seen; Entry: "path" seen
    std::string id;           // Entry: its vault id
    std::string path;         // Entry: its folder
  };

  Role role() const {
    if (frames_.empty()) return Role::Config;
    const Frame& top = frames_.back();
    if (top.is_array) return Role::Value;
    switch (top.role) {
      case Role::Config:
        return top.key == "vaults" ? Role::Vaults : Role::Value;
      case Role::Vaults:
        return Role::Entry;
      case Role::Entry:
        return top.key == "path" ? Role::Path : Role::Value;
      default:
        return Role::Value;
    }
  }

  static std::string_view expected(Role r) {
    switch (r) {
      case Role::Config:
        return "struct ObsidianConfig";
      case Role::Vaults:
        return "a map";
      case Role::Entry:
        return "struct ObsidianVaultEntry";
      default:
        return "a string";
    }
  }

  bool scalar(const Json& v) {
    Role r = role();
    if (r == Role::Other || r == Role::Value) return true;
    return refuse(v);
  }
  bool refuse(const Json& v) { return fail_at(json::invalid_type(v, expected(role())).message()); }

  bool fail_at(std::string_view what) {
    if (!error.empty()) return false;
    size_t line = 1, column = 0;
    for (size_t i = 0; i < std::min(*taken_, text_.size()); ++i) {
      if (text_[i] == '\n') {
        ++line;
        column = 0;
      } else {
        ++column;
      }
    }
    error = fmt::format("{} at line {} column {}", what, line, column);
    return false;
  }

  std::string_view text_;
  const size_t* taken_;
  std::vector<Frame> frames_;
};

}  // namespace

Result<std::map<std::string, std::string>> parse_obsidian_config(std::string_view text) {
  json::RepeatedKeys repeats;  // repeats are judged below, per member
  if (auto syntax = json::parse_noting_repeats(text, repeats); !syntax) return fail(syntax.error());
  size_t taken = 0;
  ConfigReader reader(text, &taken);
  CountingIterator first(text.data(), text.data(), &taken);
  CountingIterator last(text.data(), text.data() + text.size(), &taken);
  if (!Json::sax_parse(first, last, &reader) || !reader.error.empty())
    return fail(Error(reader.error.empty() ? std::string("invalid vault list") : reader.error));
  return std::move(reader.vaults);
}

}  // namespace vellumio::commands::obsidian
