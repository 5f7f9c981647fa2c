#include "vault/search_query.h"

#include <algorithm>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "util/crypto.h"
#include "vault/search_tokenizer.h"

namespace vellumio::vault {

std::string raw_term(std::string_view prefix, std::string_view value) {
  std::string term(prefix);
  if (prefix.size() + value.size() <= kMaxTermBytes) {
    term += value;
    return term;
  }
  constexpr size_t kHashChars = 32;
  std::string hash = crypto::sha256_hex(value).substr(0, kHashChars);
  term += value.substr(0, kMaxTermBytes - prefix.size() - 1 - kHashChars);
  term += '#';
  term += hash;
  return term;
}

namespace {

enum class Field { text, kind, path };
enum class Occur { should, must, must_not };

// Deeper nesting is read as plain text, so that a hostile query cannot exhaust the stack.
constexpr int kMaxDepth = 32;

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  Xapian::Query parse() { return parse_sequence(Field::text, 0); }

 private:
  struct Clause {
    Occur occur;
    Xapian::Query query;
  };

  bool at_end() const { return i_ >= s_.size(); }
  void skip_space() {
    while (!at_end() && is_space(s_[i_])) ++i_;
  }

  // A bare token runs to white space or a parenthesis.
  std::string_view read_bare() {
    size_t start = i_;
    while (!at_end() && !is_space(s_[i_]) && s_[i_] != '(' && s_[i_] != ')') ++i_;
    return s_.substr(start, i_ - start);
  }

  // The text after an opening quote up to the closing one, or to the end when there is none.
  std::string_view read_quoted() {
    ++i_;  // opening quote
    size_t start = i_;
    size_t close = s_.find('"', start);
    if (close == std::string_view::npos) close = s_.size();
    i_ = std::min(close + 1, s_.size());
    return s_.substr(start, close - start);
  }

  // The operator keyword at the cursor, if any (a whole bare token).
  std::string_view peek_keyword() const {
    size_t j = i_;
    while (j < s_.size() && !is_space(s_[j]) && s_[j] != '(' && s_[j] != ')') ++j;
    std::string_view word = s_.substr(i_, j - i_);
    if (word == "AND" || word == "OR" || word == "NOT") return word;
    return {};
  }

  static Xapian::Query text_query(std::string_view value) {
    std::vector<std::string> terms = tokenize_terms(value);
    if (terms.empty()) return {};
    if (terms.size() == 1) return Xapian::Query(terms[0]);
    return Xapian::Query(Xapian::Query::OP_PHRASE, terms.begin(), terms.end(),
                         static_cast<Xapian::termcount>(terms.size()));
  }

  static Xapian::Query value_query(Field field, std::string_view value) {
    switch (field) {
      case Field::text:
        return text_query(value);
      case Field::kind:
        return value.empty() ? Xapian::Query() : Xapian::Query(raw_term(kKindPrefix, value));
      case Field::path:
        return value.empty() ? Xapian::Query() : Xapian::Query(raw_term(kPathPrefix, value));
    }
    return {};
  }

  // A field name and its colon at the cursor: consumes them and returns the field.
  std::optional<Field> read_field_name() {
    static constexpr std::pair<std::string_view, Field> kFields[] = {
        {"text:", Field::text}, {"kind:", Field::kind}, {"path:", Field::path}};
    for (const auto& [name, field] : kFields) {
      if (s_.substr(i_, name.size()) == name) {
        i_ += name.size();
        return field;
      }
    }
    return std::nullopt;
  }

  // One clause body: a group, a phrase, a field clause or a word. May be empty.
  Xapian::Query parse_primary(Field field, int depth) {
    if (s_[i_] == '(') {
      ++i_;
      if (depth >= kMaxDepth) return parse_primary_text(field);
      Xapian::Query group = parse_sequence(field, depth + 1);
      if (!at_end() && s_[i_] == ')') ++i_;
      return group;
    }
    if (s_[i_] == '"') return value_query(field, read_quoted());
    if (std::optional<Field> named = read_field_name()) {
      if (at_end() || is_space(s_[i_])) return {};
      return parse_primary(*named, depth);
    }
    return parse_primary_text(field);
  }

  Xapian::Query parse_primary_text(Field field) { return value_query(field, read_bare()); }

  Xapian::Query parse_sequence(Field field, int depth) {
    std::vector<Clause> clauses;
    bool conj_and = false;  // an AND stands before the next clause
    bool negate = false;    // a NOT stands before the next clause
    while (true) {
      skip_space();
      if (at_end()) break;
      char c = s_[i_];
      if (c == ')') {
        if (depth > 0) break;  // the caller consumes it
        ++i_;                  // an unbalanced one is skipped
        continue;
      }
      std::string_view keyword = peek_keyword();
      if (!keyword.empty()) {
        i_ += keyword.size();
        if (keyword == "AND") {
          conj_and = true;
          if (!clauses.empty() && clauses.back().occur == Occur::should)
            clauses.back().occur = Occur::must;
        } else if (keyword == "OR") {
          conj_and = false;
        } else {
          negate = true;
        }
        continue;
      }
      Occur occur = Occur::should;
      if (c == '+' || c == '-') {
        occur = c == '+' ? Occur::must : Occur::must_not;
        ++i_;
        if (at_end() || is_space(s_[i_])) continue;  // a lone sign says nothing
      }
      if (negate) occur = Occur::must_not;
      if (conj_and && occur == Occur::should) occur = Occur::must;
      conj_and = false;
      negate = false;
      Xapian::Query query = parse_primary(field, depth);
      if (!query.empty()) clauses.push_back({occur, std::move(query)});
    }
    return combine(clauses);
  }

  // Lucene's reading of a clause list: every required clause must match, the optional ones
  // add to the score (and alone decide when nothing is required), excluded ones must not.
  static Xapian::Query combine(const std::vector<Clause>& clauses) {
    std::vector<Xapian::Query> must, should, must_not;
    std::set<std::string> seen[3];
    for (const Clause& clause : clauses) {
      auto index = static_cast<size_t>(clause.occur);
      // A repeated clause would count its words twice in the score.
      if (!seen[index].insert(clause.query.get_description()).second) continue;
      auto& list = clause.occur == Occur::must     ? must
                   : clause.occur == Occur::should ? should
                                                   : must_not;
      list.push_back(clause.query);
    }
    Xapian::Query positive;
    if (!must.empty()) {
      positive = Xapian::Query(Xapian::Query::OP_AND, must.begin(), must.end());
      if (!should.empty())
        positive = Xapian::Query(Xapian::Query::OP_AND_MAYBE, positive,
                                 Xapian::Query(Xapian::Query::OP_OR, should.begin(), should.end()));
    } else if (!should.empty()) {
      positive = Xapian::Query(Xapian::Query::OP_OR, should.begin(), should.end());
    } else {
      return {};  // nothing positive: a purely negative query matches nothing
    }
    if (must_not.empty()) return positive;
    return Xapian::Query(Xapian::Query::OP_AND_NOT, positive,
                         Xapian::Query(Xapian::Query::OP_OR, must_not.begin(), must_not.end()));
  }

  std::string_view s_;
  size_t i_ = 0;
};

}  // namespace

Xapian::Query parse_search_query(std::string_view text) { return Parser(text).parse(); }

}  // namespace vellumio::vault
