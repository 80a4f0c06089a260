// PDF files that a stranger can leave in a Downloads folder to send a PDF
// library round in circles: each sound in its syntax and cross-reference
// table, hostile only in the shape of its page tree.
#pragma once

#include <string>

namespace ombrix::testing {

// A page tree whose one node lists itself as its child: a few hundred bytes.
std::string pdfWithEndlessPageTree();

// Page tree nodes nested `depth` deep, each the only child of the one above,
// the last one holding the page.
std::string pdfWithPagesNested(int depth);

}  // namespace ombrix::testing
