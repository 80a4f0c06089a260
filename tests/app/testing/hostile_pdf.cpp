/*
 * Builds small PDF files in memory for tests. pdfOf lays out the given objects in order, records
 * each one's byte offset, and writes a cross-reference table and trailer that name object 1 as the
 * catalog, so the file is well formed. The two public functions only choose the objects: one page
 * tree node that is its own child, or a chain of nested page tree nodes.
 */
#include "testing/hostile_pdf.h"

#include <cstdio>
#include <vector>

namespace ombrix::testing {
namespace {

// A whole PDF of `objects`, numbered from 1, the first one the catalog.
std::string pdfOf(const std::vector<std::string>& objects) {
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // The offset is taken before appending, so it points at "N 0 obj". The 9-byte header puts
    // object 1 at offset 9.
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t table = pdf.size();
  // Entry 0 is the head of the free list, so the count is one more than the objects: two objects
  // give "0 3".
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) {
    char entry[32];
    // Each entry is exactly 20 bytes: a ten-digit offset, a space, a five-digit generation, a
    // space, "n", a space and a newline.
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
    pdf += entry;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(table) + "\n%%EOF\n";
  return pdf;
}

}  // namespace

std::string pdfWithEndlessPageTree() {
  // Object 2 lists object 2 itself in its Kids.
  return pdfOf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [2 0 R] /Count 1 >>"});
}

std::string pdfWithPagesNested(int depth) {
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>"};
  for (int level = 0; level < depth; ++level) {
    // Level 0 is object 2, and each node names the next one. With depth 2, object 2 points to
    // object 3, object 3 points to object 4, and object 4 is the page, whose Parent is object 3.
    const int number = level + 2;
    objects.push_back("<< /Type /Pages /Kids [" + std::to_string(number + 1) + " 0 R] /Count 1 >>");
  }
  objects.push_back("<< /Type /Page /Parent " + std::to_string(depth + 1) +
                    " 0 R /MediaBox [0 0 100 100] >>");
  return pdfOf(objects);
}

}  // namespace ombrix::testing
