// The copy that replaces a page whole: written beside it, synced, and put in
// its place in one rename; and the clean-up of copies that killed loads left.
#pragma once

#include "file_site.hpp"

#include <functional>

namespace velmora::installer {

// A new file beside the page under a random name (made with O_EXCL), removed
// on every path unless it was put in a file's place (but on a thread that
// the runtime is ending at exit). Refuses what os.open refuses with its
// OSError.
class Copy {
public:
    explicit Copy(const FileSite& site);
    Copy(const Copy&) = delete;
    Copy& operator=(const Copy&) = delete;
    Copy(Copy&&) = delete;
    Copy& operator=(Copy&&) = delete;
    ~Copy();

    [[nodiscard]] python::BorrowedRef fd() const noexcept { return m_fd; }
    // Syncs and closes the copy.
    void finish();
    // Renames the finished copy to `destination`, where it takes that
    // file's place.
    void put_at(python::BorrowedRef destination);

private:
    void close();

    const FileSite& m_site;
    python::OwnedRef m_fd;
    python::OwnedRef m_path;
};

enum class CopyOutcome {
    replaced,      // the copy is the page now
    refused,       // no copy could take the page's place: rewrite it in place
    path_changed,  // the path came to name another file: start again
};

// Replaces the page, open as `fd`, with `content` through a copy where the
// copy can have the page's owner, group, permission bits and extended
// attributes and the page has one name. `still_named` is asked just before
// the copy takes the page's place.
CopyOutcome replace_through_copy(const FileSite& site, python::BorrowedRef fd, python::BorrowedRef content,
                                 const std::function<bool()>& still_named);

// Removes what lies at the names of copies beside the page, folders aside,
// where the loader may. Only for a load that holds the lock: copies are made
// under it, so none that such a load finds can belong to a live one.
void remove_left_copies(const FileSite& site);

}  // namespace velmora::installer
