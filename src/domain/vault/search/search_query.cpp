#include "vault/search/search_query.h"

#include <algorithm>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "util/crypto.h"
#include "vault/search/search_tokenizer.h"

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

using fulltext::Query;
using MaybeQuery = std::optional<Query>;

enum class Field { text, kind, path };
enum class Occur { should, must, must_not };

// Deeper nesting is read as plain text, so that a hostile query cannot exhaust the stack.
constexpr int kMaxDepth = 32;

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

Query term_query(std::string term) { return Query{Query::Op::term, std::move(term), {}}; }

// A branch of two or more subqueries; one subquery stands for itself, as in the engine.
Query branch(Query::Op op, std::vector<Query> subqueries) {
  if (subqueries.size() == 1) return std::move(subqueries.front());
  return Query{op, {}, std::move(subqueries)};
}

// A text that tells two query trees apart exactly: each node's operator, then its term or its
// subqueries, every part preceded by its length.
void append_identity(const Query& q, std::string& out) {
  out += char('0' + static_cast<int>(q.op));
  if (q.op == Query::Op::term) {
    out += std::to_string(q.term.size());
    out += ':';
    out += q.term;
    return;
  }
  out += std::to_string(q.subqueries.size());
  out += '(';
  for (const Query& sub : q.subqueries) append_identity(sub, out);
  out += ')';
}

std::string identity(const Query& q) {
  std::string out;
  append_identity(q, out);
  return out;
}

class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  MaybeQuery parse() { return parse_sequence(Field::text, 0); }

 private:
  struct Clause {
    Occur occur;
    Query query;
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

  static MaybeQuery text_query(std::string_view value) {
    std::vector<std::string> terms = tokenize_terms(value);
    if (terms.empty()) return {};
    if (terms.size() == 1) return term_query(std::move(terms[0]));
    Query phrase{Query::Op::phrase, {}, {}};
    for (std::string& term : terms) phrase.subqueries.push_back(term_query(std::move(term)));
    return phrase;
  }

  static MaybeQuery value_query(Field field, std::string_view value) {
    switch (field) {
      case Field::text:
        return text_query(value);
      case Field::kind:
        return value.empty() ? MaybeQuery() : term_query(raw_term(kKindPrefix, value));
      case Field::path:
        return value.empty() ? MaybeQuery() : term_query(raw_term(kPathPrefix, value));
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
  MaybeQuery parse_primary(Field field, int depth) {
    if (s_[i_] == '(') {
      ++i_;
      if (depth >= kMaxDepth) return parse_primary_text(field);
      MaybeQuery group = parse_sequence(field, depth + 1);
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

  MaybeQuery parse_primary_text(Field field) { return value_query(field, read_bare()); }

  MaybeQuery parse_sequence(Field field, int depth) {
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
      MaybeQuery query = parse_primary(field, depth);
      if (query) clauses.push_back({occur, std::move(*query)});
    }
    return combine(clauses);
  }

  // Lucene's reading of a clause list: every required clause must match, the optional ones
  // add to the score (and alone decide when nothing is required), excluded ones must not.
  static MaybeQuery combine(std::vector<Clause>& clauses) {
    std::vector<Query> must, should, must_not;
    std::set<std::string> seen[3];
    for (Clause& clause : clauses) {
      auto index = static_cast<size_t>(clause.occur);
      // A repeated clause would count its words twice in the score.
      if (!seen[index].insert(identity(clause.query)).second) continue;
      auto& list = clause.occur == Occur::must     ? must
                   : clause.occur == Occur::should ? should
                                                   : must_not;
      list.push_back(std::move(clause.query));
    }
    Query positive;
    if (!must.empty()) {
      positive = branch(Query::Op::and_, std::move(must));
      if (!should.empty())
        positive = branch(Query::Op::and_maybe,
                          {std::move(positive), branch(Query::Op::or_, std::move(should))});
    } else if (!should.empty()) {
      positive = branch(Query::Op::or_, std::move(should));
    } else {
      return {};  // nothing positive: a purely negative query matches nothing
    }
    if (must_not.empty()) return positive;
    return branch(Query::Op::and_not,
                  {std::move(positive), branch(Query::Op::or_, std::move(must_not))});
  }

  std::string_view s_;
  size_t i_ = 0;
};

}  // namespace

std::optional<fulltext::Query> parse_search_query(std::string_view text) {
  return Parser(text).parse();
}

}  // namespace vellumio::vault
