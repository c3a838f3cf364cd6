// The journal's layout and its checks.
#include "journal_format.hpp"

#include <algorithm>

namespace velmora::installer::journal {

namespace {

// Width of every number in the journal: the two lengths and the checksum. header_size and
// trailer_size spell out the same 8, so they must change together.
constexpr std::size_t length_size = 8;

// Shifts fix the byte order whatever the host's: 258 is stored as 2, 1, then six zeros. `to` must
// have room for length_size bytes.
void put_number(char* to, std::uint64_t value) noexcept {
    for (std::size_t i = 0; i < length_size; ++i) {
        to[i] = static_cast<char>((value >> (8 * i)) & 0xffU);
    }
}

std::uint64_t number_at(std::string_view bytes, std::size_t at) noexcept {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < length_size; ++i) {
        // Widened through unsigned char, since a negative char would set all the higher bits too.
        value |= std::uint64_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
    }
    return value;
}

}  // namespace

std::array<char, header_size> encode_header(Header header) {
    std::array<char, header_size> bytes{};
    std::copy(magic.begin(), magic.end(), bytes.begin());
    put_number(bytes.data() + magic.size(), header.old_length);
    put_number(bytes.data() + magic.size() + length_size, header.new_length);
    return bytes;
}

std::optional<Header> decode_header(std::string_view bytes, std::uint64_t file_size) {
    // The size test comes first, as number_at reads without a bounds check.
    if (bytes.size() < header_size || bytes.substr(0, magic.size()) != magic) {
        return std::nullopt;
    }
    const Header header{number_at(bytes, magic.size()), number_at(bytes, magic.size() + length_size)};
    // Lengths so large that their sum wraps cannot be a journal's.
    const std::uint64_t framing = header_size + trailer_size;
    // Lengths 10 and 20 need a file of exactly 32 + 10 + 20 + 8 = 70 bytes.
    if (header.old_length > file_size || header.new_length > file_size ||
        header.old_length + header.new_length + framing != file_size) {
        return std::nullopt;
    }
    return header;
}

void Checksum::add(std::string_view bytes) noexcept {
    for (const char c : bytes) {
        // The state carries over between calls, so how the bytes are split into parts doesn't
        // matter, only their order.
        m_state ^= static_cast<unsigned char>(c);
        m_state *= 0x100000001b3ULL;
    }
}

std::array<char, trailer_size> Checksum::encoded() const noexcept {
    std::array<char, trailer_size> bytes{};
    put_number(bytes.data(), m_state);
    return bytes;
}

TornPage::TornPage(Header header, std::uint64_t page_length) noexcept
    : m_header(header), m_page_length(page_length) {}

void TornPage::add(std::uint64_t offset, std::string_view page, std::string_view old_text,
                   std::string_view new_text) noexcept {
    for (std::size_t i = 0; i < page.size(); ++i) {
        const std::uint64_t at = offset + i;
        // The first mismatch, or the new text's end, freezes m_new_prefix for good; later matches
        // don't count.
        if (!m_new_prefix_ended) {
            if (i < new_text.size() && page[i] == new_text[i]) {
                m_new_prefix = at + 1;
            } else {
                m_new_prefix_ended = true;
            }
        }
        const char old_byte = i < old_text.size() ? old_text[i] : '\0';  // NULs past the old end
        // Each mismatch moves this on, so it ends just past the last one.
        if (page[i] != old_byte) {
            m_old_from = at + 1;
        }
    }
}

bool fits_page(Header header, std::uint64_t page_length) noexcept {
    const std::uint64_t longest = std::max(header.old_length, header.new_length);
    return page_length == header.new_length || (page_length >= header.old_length && page_length <= longest);
}

bool TornPage::could_be_left() const noexcept {
    // Some byte k splits the page into the new text before it and the old
    // text from it.
    return fits_page(m_header, m_page_length) && m_old_from <= m_new_prefix;
}

}  // namespace velmora::installer::journal
