/*
 * Builds the numbered objects of a one-page PDF, joins them while noting where each begins, and
 * closes with the table and trailer that let a reader find them.
 */
#include "support/pdf_fixture.h"

#include <fmt/core.h>

#include <vector>

namespace vellumio::testing {

std::string minimal_pdf(std::string_view text, std::optional<std::string_view> title) {
  const std::string stream = fmt::format("BT /F1 24 Tf 72 700 Td ({}) Tj ET", text);
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
      "/Resources << /Font << /F1 5 0 R >> >> >>",
      "<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  };
  // Must stay the sixth object, because the trailer refers to it as "6 0 R".
  if (title) objects.push_back(fmt::format("<< /Title ({}) >>", *title));
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    // Taken before the object is appended, so it is the byte position of its "N 0 obj" line.
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  // Each entry must be exactly 20 bytes, including the space before the newline, as readers index
  // into the table.
  for (size_t off : offsets) pdf += fmt::format("{:010} 00000 n \n", off);
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R" +
         (title ? " /Info 6 0 R" : "") + " >>\n";
  pdf += "startxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

}  // namespace vellumio::testing
