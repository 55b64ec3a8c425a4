// The one UTF-8 conversion: the platform's wide strings both ways, and UTF-16
// records to UTF-8.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text.h"

namespace mistveil::platform {
namespace {

// Built from a range, so a zero byte is kept as content, where a string literal would end at it.
std::string bytes(std::initializer_list<unsigned char> list) { return std::string(list.begin(), list.end()); }

// The cases sit on both sides of each step in length, where a wrong comparison would pick one byte
// too many or too few.
TEST(EncodeUtf8, EachLengthAtBothItsEnds) {
    const struct {
        std::uint32_t code;
        std::string expected;
    } cases[] = {
        {0x00, bytes({0x00})},
        {0x7F, bytes({0x7F})},
        {0x80, bytes({0xC2, 0x80})},
        {0x7FF, bytes({0xDF, 0xBF})},
        {0x800, bytes({0xE0, 0xA0, 0x80})},
        {0xFFFF, bytes({0xEF, 0xBF, 0xBF})},
        {0x10000, bytes({0xF0, 0x90, 0x80, 0x80})},
        {0x10FFFF, bytes({0xF4, 0x8F, 0xBF, 0xBF})},
    };
    for (const auto& c : cases) {
        char out[4] = {};
        const std::size_t n = encode_utf8(c.code, out);
        // The returned length sets the string's end, since code point 0 is itself one zero byte.
        EXPECT_EQ(std::string(out, n), c.expected) << std::hex << c.code;
    }
}

// A pair joins as 0x10000 plus ten bits from each half: D83C DF0A gives 0x10000 + (0x3C << 10) +
// 0x30A = 0x1F30A, which takes four bytes.
TEST(Utf16ToUtf8, PairsAreJoinedAndUnpairedSurrogatesRefused) {
    const struct {
        const char* name;
        std::vector<std::uint16_t> units;
        bool ok;
        std::string expected;
    } cases[] = {
        {"empty", {}, true, ""},
        {"ASCII", {'u', 'i', 's', 'z'}, true, "uisz"},
        {"two, three and four bytes",
         {0x00E4, 0x6CB3, 0xD83C, 0xDF0A},
         true,
         bytes({0xC3, 0xA4, 0xE6, 0xB2, 0xB3, 0xF0, 0x9F, 0x8C, 0x8A})},
        {"the highest pair", {0xDBFF, 0xDFFF}, true, bytes({0xF4, 0x8F, 0xBF, 0xBF})},
        {"high surrogate at the end", {'a', 0xD800}, false, ""},
        {"high surrogate before a letter", {0xD800, 'a'}, false, ""},
        {"two high surrogates", {0xD800, 0xDBFF}, false, ""},
        {"low surrogate alone", {'a', 0xDC00, 'b'}, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One unit needs at most three bytes, and a pair needs four for its two units. The extra
        // byte keeps data() usable for the empty input.
        std::vector<char> out(3 * c.units.size() + 1, '\0');
        // Starts at a wrong value, so the empty case passes only if the function sets the length
        // to 0 itself.
        std::size_t written = 99;
        ASSERT_EQ(utf16_to_utf8(c.units.data(), c.units.size(), out.data(), written), c.ok);
        if (c.ok) {
            EXPECT_EQ(std::string(out.data(), written), c.expected);
        }
    }
}

TEST(WideText, PathsGoToUtf8AndBackUnchanged) {
    // The last symbol is one wchar_t where that type has 32 bits and a surrogate pair on Windows;
    // the UTF-8 must be the same for both.
    const std::wstring wide = L"C:\\Spiele\\G\u00e4me \u6cb3 \U0001F30A\\game.exe";
    const std::string utf8 = "C:\\Spiele\\G" + bytes({0xC3, 0xA4}) + "me " + bytes({0xE6, 0xB2, 0xB3}) + " " +
                             bytes({0xF0, 0x9F, 0x8C, 0x8A}) + "\\game.exe";
    EXPECT_EQ(to_utf8(wide), utf8);
    EXPECT_EQ(from_utf8(utf8), wide);
    EXPECT_EQ(to_utf8(L""), "");
    EXPECT_EQ(from_utf8(""), L"");
}

#ifndef _WIN32
// In order: a byte that UTF-8 doesn't use, an overlong zero, an encoded surrogate, a sequence cut
// short, and a value above 0x10FFFF. File names off Windows can hold such bytes, and a path must
// still name the same file afterwards.
TEST(WideText, BytesThatAreNotUtf8SurviveTheRoundTripOffWindows) {
    for (const std::string& path : {bytes({'/', 't', 0xFF, 'x'}), bytes({0xC0, 0x80}), bytes({0xED, 0xA0, 0x80}),
                                    bytes({0xE6, 0xB2}), bytes({0xF4, 0x90, 0x80, 0x80})}) {
        EXPECT_EQ(to_utf8(from_utf8(path)), path);
    }
}
#endif

}  // namespace
}  // namespace mistveil::platform
