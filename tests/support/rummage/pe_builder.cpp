/*
 * Lays out a whole PE file in one growing byte vector and supplies the bytes tests put in it. A
 * test adds sections, overrides fields, then calls build, which writes headers, directories,
 * section table and section data in that order. The put functions enlarge the vector as they
 * write, so a header may lie beyond its first size. Pattern and unwind bytes become section data
 * or are planted in a buffer; a temporary file carries the result to code that wants a path.
 */
#include "tests/support/rummage/pe_builder.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "rummage/depth_signatures.h"

namespace mistveil::testing {
namespace {

// Section addresses and the default image size are rounded to this, and build writes the same
// number as the section alignment, so layout and header agree.
constexpr std::uint32_t page = 0x1000;
constexpr std::uint32_t file_alignment = 0x200;

// Rounds up to a multiple of a, which must not be zero: 0x1234 with a = 0x1000 gives 0x2233 /
// 0x1000 * 0x1000 = 0x2000, while 0x1000 stays as it is.
std::uint64_t align_up(std::uint64_t x, std::uint64_t a) { return (x + a - 1) / a * a; }

void put_u64(Bytes& b, std::uint64_t offset, std::uint64_t v) {
    put_u32(b, offset, static_cast<std::uint32_t>(v));
    put_u32(b, offset + 4, static_cast<std::uint32_t>(v >> 32));
}

// Reads without a bounds check, so the caller must know that four bytes exist at the offset.
std::uint32_t u32_in(const Bytes& b, std::uint64_t offset) {
    std::uint32_t v;
    std::memcpy(&v, b.data() + offset, 4);
    return v;
}

// Only lengthens, with zeros; a write inside the buffer leaves its size alone. Growing can move
// the storage, so take b.data() after this call.
void grow_to(Bytes& b, std::uint64_t size) {
    if (b.size() < size) {
        b.resize(size, 0);
    }
}

}  // namespace

void put_u16(Bytes& b, std::uint64_t offset, std::uint16_t v) {
    grow_to(b, offset + 2);
    std::memcpy(b.data() + offset, &v, 2);
}

void put_u32(Bytes& b, std::uint64_t offset, std::uint32_t v) {
    grow_to(b, offset + 4);
    std::memcpy(b.data() + offset, &v, 4);
}

std::uint32_t pe_offset(const Bytes& file) { return u32_in(file, 0x3C); }
// 24 is the 4-byte PE signature plus the 20-byte file header.
std::uint32_t optional_header_offset(const Bytes& file) { return pe_offset(file) + 24; }

// Takes the optional header's size from the file itself, so it still finds the table when a test
// has overridden that size. With the defaults, index 1 gives 0x80 + 24 + 240 + 40 = 0x1B0. The
// index is not compared with the section count.
std::uint32_t section_header_offset(const Bytes& file, std::uint32_t index) {
    std::uint16_t optional_size;
    std::memcpy(&optional_size, file.data() + pe_offset(file) + 20, 2);
    return optional_header_offset(file) + optional_size + 40 * index;
}

// Looks at all sections, not just the last, since their addresses can be set by hand in any order.
// The first section gets 0x1000; if it holds 0x10 bytes, the second gets 0x2000. A section of size
// zero takes up no page, so the next one shares its address.
std::uint32_t PeBuilder::add_section(Bytes data, std::uint32_t characteristics, std::string name) {
    std::uint64_t next = page;
    for (const SectionLayout& s : sections) {
        next = std::max<std::uint64_t>(
            next,
            align_up(s.virtual_address + s.virtual_size.value_or(static_cast<std::uint32_t>(s.data.size())), page));
    }
    SectionLayout s;
    s.name = std::move(name);
    s.virtual_address = static_cast<std::uint32_t>(next);
    s.characteristics = characteristics;
    s.data = std::move(data);
    sections.push_back(std::move(s));
    return static_cast<std::uint32_t>(next);
}

// Entry 3 of the data directories is the exception directory; each entry is an address followed by
// a size.
void PeBuilder::set_exception_directory(std::uint32_t rva, std::uint32_t size) {
    directories[3][0] = rva;
    directories[3][1] = size;
}

// Changes nothing in the builder, so one builder can be altered and built again. Overrides are
// written as given, without checking them against the rest.
Bytes PeBuilder::build() const {
    // At least 64 bytes, the size of the DOS header, even when size_of_headers is set smaller.
    Bytes b(std::max<std::uint64_t>(size_of_headers, 64), 0);
    b[0] = 'M';
    b[1] = 'Z';
    put_u32(b, 0x3C, e_lfanew);
    const std::uint64_t pe = e_lfanew;
    put_u32(b, pe, 0x00004550);
    // An override changes only the number in the header. The loops below still write
    // sections.size() entries, so a file can claim more or fewer sections than it has.
    const std::uint16_t count = number_of_sections.value_or(static_cast<std::uint16_t>(sections.size()));
    put_u16(b, pe + 4, machine);
    put_u16(b, pe + 6, count);
    put_u32(b, pe + 8, time_date_stamp);
    // An override moves the section table, but the optional header's fields are still written in
    // full. When it is too small the two overlap, and the table wins because it is written later.
    const std::uint16_t optional_size = size_of_optional_header.value_or(pe32 ? 224 : 240);
    put_u16(b, pe + 20, optional_size);
    put_u16(b, pe + 22, 0x0022);  // executable, large-address aware
    const std::uint64_t o = pe + 24;
    put_u16(b, o, pe32 ? 0x10B : 0x20B);
    put_u32(b, o + 16, entry_point);
    // PE32 has a 4-byte base at 28, PE32+ an 8-byte one at 24. The PE32 cast keeps the low half,
    // so the default 0x140000000 becomes 0x40000000.
    if (pe32) {
        put_u32(b, o + 28, static_cast<std::uint32_t>(image_base));
    } else {
        put_u64(b, o + 24, image_base);
    }
    put_u32(b, o + 32, page);
    put_u32(b, o + 36, file_alignment);
    // Headers of 0x400 bytes end at 0x1000 once rounded; a section at 0x1000 with 0x1800 bytes
    // moves the end to 0x3000. The sum is made in 64 bits and narrowed only when it is written.
    std::uint64_t image_end = align_up(size_of_headers, page);
    for (const SectionLayout& s : sections) {
        image_end = std::max<std::uint64_t>(
            image_end, align_up(std::uint64_t{s.virtual_address} +
                                    s.virtual_size.value_or(static_cast<std::uint32_t>(s.data.size())),
                                page));
    }
    put_u32(b, o + 56, size_of_image.value_or(static_cast<std::uint32_t>(image_end)));
    put_u32(b, o + 60, size_of_headers);
    put_u32(b, o + 64, checksum);
    put_u16(b, o + 68, 3);  // console subsystem
    const std::uint64_t directory_start = o + (pe32 ? 96 : 112);
    put_u32(b, o + (pe32 ? 92 : 108), number_of_rva_and_sizes);
    // Writes all sixteen entries whatever number_of_rva_and_sizes says, so a lower count hides
    // entries without moving anything.
    for (std::uint64_t i = 0; i < 16; ++i) {
        put_u32(b, directory_start + 8 * i, directories[i][0]);
        put_u32(b, directory_start + 8 * i + 4, directories[i][1]);
    }
    const std::uint64_t table = o + optional_size;
    // Data starts behind both the declared headers and the real table. By default 15 sections end
    // at 392 + 600 = 992, so data starts at 0x400; a sixteenth brings the end to 1032 and the
    // start to 0x600.
    std::uint64_t cursor =
        align_up(std::max<std::uint64_t>(size_of_headers, table + 40 * sections.size()), file_alignment);
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const SectionLayout& s = sections[i];
        const auto data_size = static_cast<std::uint32_t>(s.data.size());
        const std::uint32_t raw_size = s.raw_size.value_or(data_size);
        const std::uint64_t pointer = s.raw_pointer.value_or(static_cast<std::uint32_t>(cursor));
        const std::uint64_t h = table + 40 * i;
        // The name is copied with plain memcpy, which does not grow the buffer as the put
        // functions do, so the room must exist first.
        grow_to(b, h + 40);
        // The field holds 8 bytes: a longer name is cut, and one of exactly 8 has no terminating
        // zero.
        std::memcpy(b.data() + h, s.name.data(), std::min<std::size_t>(s.name.size(), 8));
        put_u32(b, h + 8, s.virtual_size.value_or(data_size));
        put_u32(b, h + 12, s.virtual_address);
        put_u32(b, h + 16, raw_size);
        put_u32(b, h + 20, static_cast<std::uint32_t>(pointer));
        put_u32(b, h + 36, s.characteristics);
        // Reserves the larger of raw size and data, so an understated raw_size does not let the
        // next section overwrite this one's bytes. With 0x10 bytes at 0x400, the cursor moves on
        // to 0x600.
        if (!s.raw_pointer) {
            grow_to(b, pointer + std::max(raw_size, data_size));
            std::copy(s.data.begin(), s.data.end(), b.begin() + static_cast<std::ptrdiff_t>(pointer));
            cursor = align_up(pointer + std::max(raw_size, data_size), file_alignment);
        } else if (pointer + data_size <= (std::uint64_t{1} << 26)) {  // far pointers only go in the header
            grow_to(b, pointer + data_size);
            std::copy(s.data.begin(), s.data.end(), b.begin() + static_cast<std::ptrdiff_t>(pointer));
        }
    }
    // Comes last so that it can cut through anything written above, headers included.
    if (file_size) {
        b.resize(*file_size, 0);
    }
    return b;
}

// Each entry takes 12 bytes, and writing at b.size() appends it. The third field, the unwind
// information's address, stays zero. No functions give no bytes.
Bytes unwind_entries(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& functions) {
    Bytes b;
    for (const auto& [begin, end] : functions) {
        const std::uint64_t at = b.size();
        put_u32(b, at, begin);
        put_u32(b, at + 4, end);
        put_u32(b, at + 8, 0);
    }
    return b;
}

// Draws from rng only for wildcard cells, so the same generator state gives the same bytes. Values
// go in last and replace whatever the cells held: {29, 0xA8} sets bytes 29 to 32 to A8 00 00 00. A
// value too near the end would lengthen the result beyond signature.length.
Bytes pattern_bytes(const Signature& signature, std::mt19937& rng,
                    const std::vector<std::pair<std::uint32_t, std::uint32_t>>& values) {
    Bytes b(signature.length);
    // Drawn as int because the standard does not allow this distribution to be used with 8-bit
    // types.
    std::uniform_int_distribution<int> any_byte(0, 255);
    for (std::uint64_t i = 0; i < signature.length; ++i) {
        b[i] = signature.cells[i].wildcard != 0 ? static_cast<std::uint8_t>(any_byte(rng)) : signature.cells[i].byte;
    }
    for (const auto& [cell, value] : values) {
        put_u32(b, cell, value);
    }
    return b;
}

// Built on the first call and kept until the program ends, so the returned reference can be held.
const std::vector<std::pair<std::uint32_t, std::uint32_t>>& names_checked_values() {
    static const std::vector<std::pair<std::uint32_t, std::uint32_t>> values(names_checked_cells.begin(),
                                                                             names_checked_cells.end());
    return values;
}

Bytes names_function(std::mt19937& rng) { return pattern_bytes(names_signature, rng, names_checked_values()); }
Bytes marks_function(std::mt19937& rng) { return pattern_bytes(marks_signature, rng); }

void plant(Bytes& target, std::uint64_t offset, const Bytes& bytes) {
    std::copy(bytes.begin(), bytes.end(), target.begin() + static_cast<std::ptrdiff_t>(offset));
}

TempFile::TempFile(const Bytes& contents, const std::string& suffix) {
    // One generator for the process, seeded once, so each further file takes the next number in
    // its sequence.
    static std::mt19937_64 names{std::random_device{}()};
    const std::filesystem::path p =
        std::filesystem::temp_directory_path() / ("rummage-" + std::to_string(names()) + suffix);
    // The stream closes when the constructor returns, which flushes the bytes before a test can
    // open the path.
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(contents.data()), static_cast<std::streamsize>(contents.size()));
    path_ = p.wstring();
}

// The error_code form keeps the destructor from throwing when the file is already gone or cannot
// be removed.
TempFile::~TempFile() {
    std::error_code ignored;
    std::filesystem::remove(std::filesystem::path(path_), ignored);
}

std::string TempFile::utf8_path() const {
    const std::u8string s = std::filesystem::path(path_).u8string();
    return std::string(s.begin(), s.end());
}

std::wstring real_pe_file() {
    // The first path that is a regular file wins. With the error_code form, a folder that cannot
    // be looked into counts as a miss and does not throw.
    for (const char* candidate :
         {"C:/windows/system32/kernel32.dll", "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/kernel32.dll",
          "/usr/lib/wine/x86_64-windows/kernel32.dll"}) {
        std::error_code error;
        if (std::filesystem::is_regular_file(candidate, error)) {
            return std::filesystem::path(candidate).wstring();
        }
    }
    return {};
}

Bytes read_file(const std::wstring& path) {
    // Opening at the end makes tellg the file's size. If opening fails the size is 0, the seek and
    // read do nothing, and the result is empty.
    std::ifstream in(std::filesystem::path(path), std::ios::binary | std::ios::ate);
    Bytes bytes(in ? static_cast<std::size_t>(in.tellg()) : 0);
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

}  // namespace mistveil::testing
