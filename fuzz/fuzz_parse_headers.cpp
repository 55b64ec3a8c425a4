// parse_headers and the region index on raw bytes: every region and the
// unwind table must lie inside the bytes, whatever they hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "rummage/pe_image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace mistveil;
    const PeHeaders h = parse_headers(data, size);
    if (h.valid) {
        // volatile keeps the compiler from dropping the reads, whose sum is otherwise unused.
        volatile std::uint32_t sum = h.machine() + h.section_count() + h.time_date_stamp();
        for (std::uint32_t i = 0; i < h.directory_count; ++i) {
            // Touching the first and last byte of each 8-byte entry shows whether the whole table
            // is readable; the 40-byte section headers below get the same test.
            sum = sum + h.directories[8 * i] + h.directories[8 * i + 7];
        }
        for (std::uint32_t i = 0; i < h.section_count(); ++i) {
            sum = sum + h.section_table[40 * i] + h.section_table[40 * i + 39];
        }
    }
    const std::optional<ImageView> view = index_image(data, size);
    if (view) {
        for (const ImageRegion& r : view->regions) {
            // file_size may be smaller than virtual_size, as for zero-filled data, but never
            // larger.
            if (r.file_size > r.virtual_size || r.bytes < data || r.bytes + r.file_size > data + size) {
                std::abort();
            }
        }
        // An empty table's pointer is not checked. Entries are 12 bytes each.
        if (view->unwind_count != 0 &&
            (view->unwind_table < data || view->unwind_table + 12 * view->unwind_count > data + size)) {
            std::abort();
        }
    }
    return 0;
}
