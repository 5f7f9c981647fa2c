#include "vault/search/search_query.h"

#include <gtest/gtest.h>

#include <string>

namespace vellumio::vault {
namespace {

using fulltext::Query;

// The tree as text: a term as itself, every other node as OP(sub sub ...).
std::string show(const Query& q) {
  static constexpr const char* kOps[] = {"", "PHRASE", "AND", "OR", "AND_MAYBE", "AND_NOT"};
  if (q.op == Query::Op::term) return q.term;
  std::string out = kOps[static_cast<int>(q.op)];
  out += '(';
  for (size_t i = 0; i < q.subqueries.size(); ++i) {
    if (i) out += ' ';
    out += show(q.subqueries[i]);
  }
  return out + ')';
}

std::string parsed(std::string_view text) {
  auto q = parse_search_query(text);
  return q ? show(*q) : "<nothing>";
}

TEST(SearchQueryTree, ClausesCombineAsTheClassicParserReadsThem) {
  struct Case {
    const char* text;
    const char* tree;
  } cases[] = {
      {"alpha", "alpha"},
      {"Alpha beta", "OR(alpha beta)"},
      {"\"alpha beta\"", "PHRASE(alpha beta)"},
      {"+alpha beta -gamma", "AND_NOT(AND_MAYBE(alpha beta) gamma)"},
      {"alpha AND beta", "AND(alpha beta)"},
      {"alpha NOT beta", "AND_NOT(alpha beta)"},
      {"kind:note path:notes/a.md", "OR(Knote Pnotes/a.md)"},
      {"text:(alpha beta) gamma", "OR(OR(alpha beta) gamma)"},
      // A group of one clause stands for that clause, and a repeated clause counts once, so
      // the words of these are not scored twice.
      {"alpha (alpha) ALPHA", "alpha"},
      {"(alpha beta) (beta alpha) (alpha beta)", "OR(OR(alpha beta) OR(beta alpha))"},
      {"+alpha +alpha -beta -beta", "AND_NOT(alpha beta)"},
      // Nothing positive, nothing readable, or nothing at all matches nothing.
      {"-alpha", "<nothing>"},
      {"NOT alpha", "<nothing>"},
      {"\"\" () kind:", "<nothing>"},
      {"", "<nothing>"},
  };
  for (const Case& c : cases) EXPECT_EQ(parsed(c.text), c.tree) << c.text;
}

TEST(SearchQueryTree, TermsThatOnlyLookAlikeStayApart) {
  // A path term holding what the other clause's words would print as must not be taken for
  // a repeat of it.
  EXPECT_EQ(parsed("path:\"a b\" (path:a path:b)"), "OR(Pa b OR(Pa Pb))");
  EXPECT_EQ(parsed("\"alpha beta\" (alpha beta)"), "OR(PHRASE(alpha beta) OR(alpha beta))");
}

}  // namespace
}  // namespace vellumio::vault
