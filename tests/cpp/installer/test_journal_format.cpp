// The journal's header and checksum, and the pages a rewrite cut short can
// leave, over every split into parts.
#include "journal_format.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

namespace journal = velmora::installer::journal;

TEST(JournalHeader, RoundTripsAndRefusesNonJournals) {
    const journal::Header header{5, 7};
    const auto bytes = journal::encode_header(header);
    const std::string_view view(bytes.data(), bytes.size());
    const std::uint64_t size = journal::header_size + 5 + 7 + journal::trailer_size;
    const auto decoded = journal::decode_header(view, size);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->old_length, 5U);
    EXPECT_EQ(decoded->new_length, 7U);
    EXPECT_FALSE(journal::decode_header(view, size - 1));  // cut short
    EXPECT_FALSE(journal::decode_header(view, size + 1));  // padded
    EXPECT_FALSE(journal::decode_header(view.substr(0, journal::header_size - 1), size));
    std::string garbled(view);
    garbled[3] ^= 1;
    EXPECT_FALSE(journal::decode_header(garbled, size));
    // Lengths whose sum wraps around.
    const auto huge = journal::encode_header({~std::uint64_t{0}, journal::header_size + journal::trailer_size + 1});
    EXPECT_FALSE(journal::decode_header(std::string_view(huge.data(), huge.size()), 0));
}

TEST(JournalLengths, FitOnlyAPageTheirRewriteCanLeave) {
    struct Case {
        journal::Header header;
        std::uint64_t page_length;
        bool fits;
    };
    const Case cases[] = {
        {{4, 6}, 4, true},   {{4, 6}, 5, true},   {{4, 6}, 6, true},  {{4, 6}, 3, false}, {{4, 6}, 7, false},
        {{6, 4}, 4, true},   {{6, 4}, 6, true},   {{6, 4}, 5, false},  // shorter: cut at once to the new length
        {{4, 1ULL << 40}, 4, true}, {{1ULL << 40, 4}, 6, false},  // a huge old text never fits a small page
    };
    for (const Case& c : cases) {
        EXPECT_EQ(journal::fits_page(c.header, c.page_length), c.fits)
            << c.header.old_length << " -> " << c.header.new_length << ", page of " << c.page_length;
    }
}

TEST(JournalChecksum, IsFnv1a64AndSeesEveryByte) {
    journal::Checksum empty;
    const auto none = empty.encoded();
    // With nothing added, the result is the FNV-1a starting value, lowest byte first.
    EXPECT_EQ(std::string(none.begin(), none.end()), std::string("\x25\x23\x22\x84\xe4\x9c\xf2\xcb", 8));
    journal::Checksum a;
    a.add("a");
    const auto one = a.encoded();
    EXPECT_EQ(std::string(one.begin(), one.end()), std::string("\x8c\xec\x01\x86\x4c\xdc\x63\xaf", 8));
    journal::Checksum whole;
    whole.add("ab");
    journal::Checksum parts;
    parts.add("a");
    parts.add("b");
    // The state carries over from one add() to the next, so where the input is cut must not change
    // the result.
    EXPECT_EQ(whole.encoded(), parts.encoded());
}

// Feeds `page` to a TornPage in order, `part` bytes at a time, each with what the old and new
// texts hold at the same offset. `part` must not be zero, or the loop would never advance.
bool could_be_left(const std::string& old_text, const std::string& new_text, const std::string& page,
                   std::size_t part) {
    journal::TornPage check({old_text.size(), new_text.size()}, page.size());
    for (std::size_t at = 0; at < page.size(); at += part) {
        const std::size_t size = std::min(part, page.size() - at);
        const auto reach = [&](const std::string& text) {
            // substr() throws when the offset lies past the end, so a text that has run out gives
            // an empty view. With a 4-byte text and parts of 3, offset 3 gives one byte and offset
            // 6 none.
            return at < text.size() ? std::string_view(text).substr(at, size) : std::string_view();
        };
        check.add(at, std::string_view(page).substr(at, size), reach(old_text), reach(new_text));
    }
    return check.could_be_left();
}

TEST(TornPage, TellsTheRewritesOwnPagesFromAnyOther) {
    const std::string grows_old = "A\nB\n";
    const std::string grows_new = "A\nXY\nB\n";
    const std::string shrinks_old = "A\nXY\nB\n";
    const std::string shrinks_new = "A\nB\n";
    struct Case {
        const std::string& old_text;
        const std::string& new_text;
        std::string page;
        bool left;
    };
    // Each page marked true is the new text up to some tear, then the old text from that offset,
    // then zeros past the old end. "A\nX\n\0\0\0" takes three bytes of the new text, the old line
    // feed at offset 3, and three zeros.
    const Case cases[] = {
        {grows_old, grows_new, grows_old, true},
        {grows_old, grows_new, grows_new, true},
        {grows_old, grows_new, grows_old + std::string(3, '\0'), true},   // room reserved
        {grows_old, grows_new, std::string("A\nX\n\0\0\0", 7), true},     // torn at 3, room reserved
        {grows_old, grows_new, std::string("A\nXY\n\0\0", 7), true},      // torn at 5
        {grows_old, grows_new, "A\nXYB\n", false},
        {grows_old, grows_new, "A\nXY\n", true},                          // written past the old end
        {grows_old, grows_new, "A\nC\n", false},                          // changed since
        {grows_old, grows_new, "", false},
        {grows_old, grows_new, grows_new + "\n", false},
        {shrinks_old, shrinks_new, shrinks_old, true},
        {shrinks_old, shrinks_new, shrinks_new, true},
        {shrinks_old, shrinks_new, "A\nB\n\nB\n", true},                  // all written, not yet cut
        {shrinks_old, shrinks_new, "A\nB\nY\n", false},
        {shrinks_old, shrinks_new, "A\nB\nY\nB\n", false},
    };
    for (const Case& c : cases) {
        // The last size exceeds the page, so a part larger than what is left is tried too. An
        // empty page still gets one round, in which add() is never called and the lengths alone
        // decide.
        for (std::size_t part = 1; part <= c.page.size() + 1; ++part) {
            EXPECT_EQ(could_be_left(c.old_text, c.new_text, c.page, part), c.left)
                << "page " << testing::PrintToString(c.page) << " in parts of " << part;
        }
    }
}

}  // namespace
