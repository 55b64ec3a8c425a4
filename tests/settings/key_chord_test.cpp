/*
 * Checks the text form of key chords in both directions: key_chord_name turns a chord into text,
 * parse_key_chord turns text back into a chord, and bindable_key decides which key codes may take
 * part. Two tables pin exact names and accepted spellings, and a sweep over all key bytes ties the
 * three functions together. Refused text parses as the empty chord, KeyChord{}, whose own name is
 * "none".
 */
#include "settings/key_chord.h"

#include <gtest/gtest.h>

namespace mistveil {
namespace {

TEST(KeyChordName, ShowsModifiersInAFixedOrderThenTheKey) {
    const struct {
        KeyChord chord;
        const char* name;
    } cases[] = {
        {KeyChord{}, "none"},
        {KeyChord{0, true, true, true}, "none"},  // modifiers without a key are no key
        {KeyChord{'F', true, true, false}, "Ctrl+Shift+F"},
        {KeyChord{'A', true, true, true}, "Ctrl+Shift+Alt+A"},
        {KeyChord{'7', false, false, true}, "Alt+7"},
        {KeyChord{0x70, false, false, false}, "F1"},
        {KeyChord{0x77, false, true, false}, "Shift+F8"},
        {KeyChord{0x87, false, false, false}, "F24"},
        {KeyChord{0x60, false, false, false}, "Num0"},
        {KeyChord{0x69, false, false, false}, "Num9"},
        {KeyChord{0x6B, true, false, false}, "Ctrl+NumAdd"},
        {KeyChord{0x20, false, false, false}, "Space"},
        {KeyChord{0x2E, false, false, false}, "Delete"},
        {KeyChord{0xBB, false, false, false}, "="},
        {KeyChord{0xDC, false, false, false}, "\\"},
        {KeyChord{0xB3, false, false, false}, "0xB3"},  // a media key: no name, its code
        {KeyChord{0x03, false, false, false}, "0x03"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(key_chord_name(c.chord), c.name);
    }
}

TEST(KeyChordName, EveryBindableKeyReadsBackFromItsNameAndNoOtherDoes) {
    for (int key = 0; key < 256; ++key) {
        // The three low bits stand for Ctrl, Shift and Alt, so 5 is Ctrl+Alt. With 256 keys that
        // makes 2048 chords.
        for (int modifiers = 0; modifiers < 8; ++modifiers) {
            const KeyChord chord{static_cast<std::uint8_t>(key), (modifiers & 1) != 0, (modifiers & 2) != 0,
                                 (modifiers & 4) != 0};
            const KeyChord read = parse_key_chord(key_chord_name(chord));
            if (bindable_key(key)) {
                EXPECT_EQ(read, chord) << key_chord_name(chord);
            } else {
                // The modifiers must go too: a refused key held with Ctrl reads back as the wholly
                // empty chord.
                EXPECT_EQ(read, KeyChord{}) << key << ": " << key_chord_name(chord);
            }
        }
    }
}

TEST(KeyChordName, MouseButtonsAndModifiersAloneAreNotBindable) {
    // The last two values do not fit a byte, so bindable_key has to judge the full int; cut to a
    // byte, 0x100 would pass for 0x00.
    for (const int key : {0x00, 0x01, 0x02, 0x04, 0x05, 0x06, 0x10, 0x11, 0x12, 0x5B, 0x5C, 0xA0, 0xA1, 0xA2, 0xA3,
                          0xA4, 0xA5, 0x100, -1}) {
        EXPECT_FALSE(bindable_key(key)) << key;
    }
    // Several of these sit right beside refused codes: 0x03 lies between 0x02 and 0x04, and 0x5A
    // comes just before 0x5B. A refusal by too wide a range would fail here.
    for (const int key : {0x03, 0x08, 0x1B, 0x41, 0x5A, 0x30, 0x70, 0xFE, 0xFF}) {
        EXPECT_TRUE(bindable_key(key)) << key;
    }
}

TEST(ParseKeyChord, TakesWhatAPlayerTypesAndNothingElse) {
    // Text is taken whole or not at all: "Ctrl+F+G" gives no chord rather than Ctrl+F. A repeated
    // modifier does no harm, and a hex code obeys the same rule as a name, so an unbindable code
    // is refused in that form too.
    const struct {
        const char* text;
        KeyChord expected;
    } cases[] = {
        {"F", KeyChord{'F'}},
        {"f", KeyChord{'F'}},
        {"shift+ctrl+f", KeyChord{'F', true, true, false}},  // any order, any case
        {"Ctrl + Alt + PageUp", KeyChord{0x21, true, false, true}},
        {"Ctrl+Ctrl+F", KeyChord{'F', true, false, false}},
        {"Ctrl+=", KeyChord{0xBB, true, false, false}},
        {"0x41", KeyChord{'A'}},
        {"0xb3", KeyChord{0xB3}},
        {"none", KeyChord{}},
        {"", KeyChord{}},
        {"   ", KeyChord{}},
        {"Ctrl", KeyChord{}},
        {"Ctrl+", KeyChord{}},
        {"+F", KeyChord{}},
        {"Ctrl+F+G", KeyChord{}},
        {"Super+F", KeyChord{}},
        {"Control+F", KeyChord{}},
        {"F25", KeyChord{}},
        {"FF", KeyChord{}},
        {"0x", KeyChord{}},
        {"0x1G", KeyChord{}},
        {"0x0041", KeyChord{}},
        {"0x10", KeyChord{}},  // Shift on its own
        {"Ctrl+0x01", KeyChord{}},
        {"Num10", KeyChord{}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_key_chord(c.text), c.expected) << "\"" << c.text << "\"";
    }
}

}  // namespace
}  // namespace mistveil
