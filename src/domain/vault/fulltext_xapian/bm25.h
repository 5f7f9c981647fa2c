// BM25 ranking for the full-text index, as a weighting scheme of the engine. Part of the
// full-text plugin.
//
// For a query term t and a document d of length |d| (its number of indexed words):
//   idf(t)   = ln(1 + (N - n(t) + 0.5) / (n(t) + 0.5))
//   score    = idf(t) * f(t,d) * (k1 + 1) / (f(t,d) + k1 * (1 - b + b * |d| / avgdl))
// with N the number of documents, n(t) the number holding t, f(t,d) the number of times t
// occurs in d and avgdl the mean document length; a document's score is the sum over the
// query terms it holds. A raw `kind`/`path` term is recorded without frequency: it scores its
// idf alone, as a one-word field would.
#pragma once

#include <xapian.h>

#include <string>

namespace vellumio::vault {

inline constexpr double kBm25K1 = 1.2;
inline constexpr double kBm25B = 0.75;

// The terms of the formula above, shared by the weighting scheme and the single-term walk
// (engine.cpp), which must give the engine's own scores bit for bit.
double bm25_idf(double term_documents, double documents);
double bm25_term_part(double idf, double average_length, double wdf, double doclen);

class Bm25Weight final : public Xapian::Weight {
 public:
  Bm25Weight();

  std::string name() const override { return "vellumio.bm25"; }
  Bm25Weight* clone() const override { return new Bm25Weight; }
  void init(double factor) override;

  double get_sumpart(Xapian::termcount wdf, Xapian::termcount doclen,
                     Xapian::termcount uniqterms) const override;
  double get_maxpart() const override;
  double get_sumextra(Xapian::termcount, Xapian::termcount) const override { return 0; }
  double get_maxextra() const override { return 0; }

 private:
  double term_part(double wdf, double doclen) const;

  double factor_ = 0;  // the query's scale on this term
  double idf_ = 0;
  double average_length_ = 0;
};

}  // namespace vellumio::vault
