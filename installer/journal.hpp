// The journal of an in-place rewrite of a page, kept beside it as
// ".<name>.journal".
//
// Invariant, wherever a journal can be written: at every instant the page
// holds its old text or its new text whole, or a journal beside it holds
// both and restores the page. So the journal is written and synced before
// any byte of the page changes, the room reserved for the new text
// included, and removed only once the new text is synced; and a journal is
// written into a page only when it is one this installer may have written
// and the page is one that its rewrite, cut short, could have left. Where
// no journal can be written, the page is rewritten as a plain rewrite would
// rewrite it, from the first byte that changes.
#pragma once

#include "file_site.hpp"

namespace velmora::installer {

// Before a load reads the page, open as `fd` and writable: a journal that a
// killed load left, and that proves the page is its rewrite cut short, is
// written into the page. Whatever lies at the journal's name then goes
// where the loader may remove it, and stays as it is otherwise; anything
// but a journal of this installer's is never read past its header, written
// or waited on. Fails, about the page, only where the page cannot take the
// journal's text.
void finish_interrupted_rewrite(const FileSite& site, python::BorrowedRef fd);

// The in-place rewrite of the page, open as `fd`, with `content`, guarded
// by its journal where one can be written, and unguarded otherwise. A
// guarded rewrite that fails leaves the old text and no journal, or, where
// that cannot be done, says that the next load finishes it.
void rewrite_in_place(const FileSite& site, python::BorrowedRef fd, python::BorrowedRef content);

}  // namespace velmora::installer
