// The journal of an in-place rewrite, and which pages that rewrite can leave.
//
// Pure C++. A journal is one file:
//   magic (16 bytes) | old length | new length (8 bytes each, little-endian)
//   | the old text | the new text | checksum of all before it (8 bytes)
// so that a journal cut short, padded or garbled, or any file that is not
// one, fails its check before any of it is used.
//
// It holds the old text itself, not a digest of it: a rewrite cut short
// has overwritten the start of the old text, and only the old text can tell
// whether what is left past the new text's start is the old one's rest.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace velmora::installer::journal {

inline constexpr std::string_view magic{"Velmora journal\n"};
inline constexpr std::size_t header_size = 16 + 8 + 8;
inline constexpr std::size_t trailer_size = 8;

struct Header {
    std::uint64_t old_length = 0;
    std::uint64_t new_length = 0;
};

[[nodiscard]] std::array<char, header_size> encode_header(Header header);

// The lengths of a journal whose first header_size bytes are `bytes`, when
// they begin with the magic and add up to `file_size`; nothing otherwise.
[[nodiscard]] std::optional<Header> decode_header(std::string_view bytes, std::uint64_t file_size);

// Whether a page of `page_length` bytes could be one that the rewrite of a
// journal with `header` leaves when it is cut short: as long as the new text,
// or between the old length and the longer of the two. A journal whose
// lengths do not fit the page is never read past its header.
[[nodiscard]] bool fits_page(Header header, std::uint64_t page_length) noexcept;

// FNV-1a over 64 bits: the journal is checked against damage, not against
// an adversary, and every change of a single byte changes it for certain.
class Checksum {
public:
    void add(std::string_view bytes) noexcept;
    [[nodiscard]] std::array<char, trailer_size> encoded() const noexcept;

private:
    std::uint64_t m_state = 0xcbf29ce484222325ULL;
};

// Whether a page could be one that the rewrite of a journal leaves when it is
// cut short. The rewrite reserves room (the old text, then NULs up to the new
// length), overwrites from the start and cuts the file to the new length, so
// it can leave: the old text, the new text, or the new text up to some byte
// followed by the old text (then NULs) from that byte, at any length between
// the old one and the longer of the two. Fed the page in parts, in order.
class TornPage {
public:
    TornPage(Header header, std::uint64_t page_length) noexcept;

    // page: the page's bytes at `offset`; old_text, new_text: what the old
    // and the new text hold at the same offset, as far as they reach within
    // the page's part (past the old text's end it counts as NULs).
    void add(std::uint64_t offset, std::string_view page, std::string_view old_text,
             std::string_view new_text) noexcept;

    [[nodiscard]] bool could_be_left() const noexcept;

private:
    Header m_header;
    std::uint64_t m_page_length;
    // The page and the new text agree up to here, so far.
    std::uint64_t m_new_prefix = 0;
    bool m_new_prefix_ended = false;
    // The page agrees with the old text from here to its end, so far.
    std::uint64_t m_old_from = 0;
};

}  // namespace velmora::installer::journal
