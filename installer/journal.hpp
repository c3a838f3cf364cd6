// The journal of an in-place rewrite of a page, kept beside it as
// ".<name>.journal".
//
// Invariant: at every instant the page holds its old text or its new text
// whole, or a journal beside it holds both and restores the page. So the
// journal is written and synced before any byte of the page changes, the
// room reserved for the new text included, and removed only once the new
// text is synced; and a journal is written into a page only when the page
// is one that the journal's own rewrite, cut short, could have left.
#pragma once

#include "file_site.hpp"

namespace velmora::installer {

// Before a load reads the page, open as `fd` and writable: a journal that a
// killed load left, and that proves the page is its rewrite cut short, is
// written into the page; any other file of that name is removed, or made
// unreplayable where it cannot be, and left alone where it cannot be read.
// Fails, about the page, only where a leftover can be neither removed nor
// made unreplayable.
void finish_interrupted_rewrite(const FileSite& site, python::BorrowedRef fd);

// The in-place rewrite of the page, open as `fd`, with `content`, guarded
// by its journal. A page that no journal can guard is refused, unwritten.
// A rewrite that fails leaves the old text and no replayable journal, or,
// where that cannot be done, says that the next load finishes it.
void rewrite_in_place(const FileSite& site, python::BorrowedRef fd, python::BorrowedRef content);

}  // namespace velmora::installer
