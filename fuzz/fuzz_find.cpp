// find and run_steps with arbitrary signature records over arbitrary images.
//
// Input: a record, then image bytes. Record: length (1 byte, 0 to 255), step
// count (1 byte, mod 17), invalid (1 byte), `length` cells of 2 bytes
// (wildcard, byte), `step_count` steps of 9 bytes (kind, little-endian i64
// value), then the image. A PE image is indexed as such; anything else is
// searched as one executable region with an unwind table cut from it. The
// record and its first half are also looked up in one sweep, which must give
// what the two lookups give on their own.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "rummage/signature.h"

namespace {

const char text[] = "hello";
const char16_t wide_text[] = u"hi";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace mistveil;
    if (size < 3) {
        return 0;
    }
    Signature s;
    s.length = data[0];
    s.step_count = data[1] % (max_steps + 1);
    s.invalid = data[2] & 1;
    std::size_t at = 3;
    for (std::uint64_t i = 0; i < s.length; ++i, at += 2) {
        if (at + 2 > size) {
            return 0;
        }
        s.cells[i] = PatternCell{static_cast<std::uint8_t>(data[at] & 1), data[at + 1]};
    }
    for (std::uint64_t i = 0; i < s.step_count; ++i, at += 9) {
        if (at + 9 > size) {
            return 0;
        }
        s.steps[i].kind = static_cast<StepKind>(data[at] % 14);
        std::memcpy(&s.steps[i].value, data + at + 1, 8);
        s.steps[i].text = text;
        s.steps[i].wide_text = wide_text;
    }
    const std::uint8_t* image = data + at;
    const std::size_t image_size = size - at;
    std::optional<ImageView> view = index_image(image, image_size);
    if (!view) {
        view.emplace();
        view->image_size = 0x1000 + image_size;
        view->regions.push_back(ImageRegion{0x1000, static_cast<std::uint32_t>(image_size),
                                            static_cast<std::uint32_t>(image_size), image, true});
        view->unwind_table = image;
        view->unwind_count = image_size / 12;
    }
    void* const found = find(*view, s);
    // The sweep for two signatures at once must give each its own answer:
    // the record's, and the record cut to its first half.
    Signature half = s;
    half.length = s.length / 2;
    const std::array<void*, 2> both = find_both(*view, s, half);
    if (both[0] != found || both[1] != find(*view, half)) {
        __builtin_trap();
    }
    for (const std::uint32_t rva : {0u, 0x1000u, 0x1000u + static_cast<std::uint32_t>(image_size / 2)}) {
        volatile bool ok = run_steps(*view, s, rva).ok;
        (void)ok;
    }
    return 0;
}
