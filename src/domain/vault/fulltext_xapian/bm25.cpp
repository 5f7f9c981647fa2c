/*
 * Computes BM25 scores in two free functions that Bm25Weight adapts to Xapian: init caches a
 * term's figures, which get_sumpart and get_maxpart then read.
 */
#include "vault/fulltext_xapian/bm25.h"

#include <algorithm>
#include <cmath>

namespace vellumio::vault {

// The added 1 keeps the result positive even when every document holds the term: 10 of 10 gives
// ln(1 + 0.5 / 10.5), about 0.047.
double bm25_idf(double term_documents, double documents) {
  return std::log(1.0 + (documents - term_documents + 0.5) / (term_documents + 0.5));
}

double bm25_term_part(double idf, double average_length, double wdf, double doclen) {
  if (wdf <= 0) return idf;  // a raw field term
  // A zero average counts as norm 1, avoiding a division by zero.
  double norm = average_length > 0 ? doclen / average_length : 1.0;
  return idf * wdf * (kBm25K1 + 1) / (wdf + kBm25K1 * (1 - kBm25B + kBm25B * norm));
}

// Xapian supplies only the statistics requested here; the last two serve get_maxpart.
Bm25Weight::Bm25Weight() {
  need_stat(COLLECTION_SIZE);
  need_stat(AVERAGE_LENGTH);
  need_stat(TERMFREQ);
  need_stat(WDF);
  need_stat(WDF_MAX);
  need_stat(DOC_LENGTH);
  need_stat(DOC_LENGTH_MIN);
}

void Bm25Weight::init(double factor) {
  factor_ = factor;
  idf_ = bm25_idf(static_cast<double>(get_termfreq()), static_cast<double>(get_collection_size()));
  average_length_ = get_average_length();
}

double Bm25Weight::term_part(double wdf, double doclen) const {
  return bm25_term_part(idf_, average_length_, wdf, doclen);
}

double Bm25Weight::get_sumpart(Xapian::termcount wdf, Xapian::termcount doclen,
                               Xapian::termcount) const {
  return factor_ * term_part(wdf, doclen);
}

double Bm25Weight::get_maxpart() const {
  // The text part grows with the frequency and shrinks with the length.
  double wdf_max = get_wdf_upper_bound();
  // Starts from the idf because a posting with wdf 0 scores exactly that.
  double best = idf_;
  if (wdf_max > 0) best = std::max(best, term_part(wdf_max, get_doclength_lower_bound()));
  return factor_ * best;
}

}  // namespace vellumio::vault
