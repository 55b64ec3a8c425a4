// Builds PE files in memory for the scanner's tests, benchmark and fuzz
// seeds: sound by default, and every field that a check looks at can be set.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "rummage/pe_image.h"
#include "rummage/signature.h"

namespace mistveil::testing {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint32_t code_characteristics = 0x60000020;  // code, execute, read
inline constexpr std::uint32_t data_characteristics = 0x40000040;  // initialised data, read

struct SectionLayout {
    std::string name = ".text";
    std::uint32_t virtual_address = 0;
    std::optional<std::uint32_t> virtual_size;  // as written; default: data size
    std::optional<std::uint32_t> raw_size;      // SizeOfRawData; default: data size
    std::optional<std::uint32_t> raw_pointer;   // default: after the previous section
    std::uint32_t characteristics = code_characteristics;
    Bytes data;  // the file bytes at raw_pointer (zeros pad up to raw_size)
};

struct PeBuilder {
    bool pe32 = false;
    std::uint16_t machine = 0x8664;
    std::uint32_t e_lfanew = 0x80;
    std::uint64_t image_base = 0x140000000;
    std::uint32_t time_date_stamp = 0x5F3A1B2C;
    std::uint32_t checksum = 0x0001F00D;
    std::uint32_t entry_point = 0x1000;
    std::uint32_t size_of_headers = 0x400;
    std::optional<std::uint32_t> size_of_image;  // default: end of the last section, page-aligned
    std::uint32_t number_of_rva_and_sizes = 16;
    std::optional<std::uint16_t> size_of_optional_header;  // default: 240, or 224 for PE32
    std::optional<std::uint16_t> number_of_sections;       // default: sections.size()
    std::uint32_t directories[16][2] = {};
    std::vector<SectionLayout> sections;
    std::optional<std::uint64_t> file_size;  // cut or pad the finished file

    // A section at the next free page-aligned RVA; returns its RVA.
    std::uint32_t add_section(Bytes data, std::uint32_t characteristics = code_characteristics,
                              std::string name = ".text");
    void set_exception_directory(std::uint32_t rva, std::uint32_t size);

    Bytes build() const;
};

// Offsets into a built file, for tests that damage it afterwards.
std::uint32_t pe_offset(const Bytes& file);
std::uint32_t optional_header_offset(const Bytes& file);
std::uint32_t section_header_offset(const Bytes& file, std::uint32_t index);
void put_u16(Bytes& bytes, std::uint64_t offset, std::uint16_t value);
void put_u32(Bytes& bytes, std::uint64_t offset, std::uint32_t value);

// Unwind entries (BeginAddress, EndAddress) as the exception directory holds them.
Bytes unwind_entries(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& functions);

// A pattern's bytes: its literal cells, random bytes in its wildcards, then the
// given 32-bit values written at the given cells.
Bytes pattern_bytes(const Signature& signature, std::mt19937& rng,
                    const std::vector<std::pair<std::uint32_t, std::uint32_t>>& values = {});

// The cells where the names record's steps test a value, and the values.
inline constexpr std::array<std::pair<std::uint32_t, std::uint32_t>, 4> names_checked_cells{
    {{29, 0xA8}, {93, 0xA8}, {103, 0x1D0}, {146, 0xC0}}};
// The same as a list, as pattern_bytes takes it.
const std::vector<std::pair<std::uint32_t, std::uint32_t>>& names_checked_values();

// names_signature's bytes with its checked values in place.
Bytes names_function(std::mt19937& rng);
Bytes marks_function(std::mt19937& rng);

// Writes bytes into a buffer at an offset (which must leave room).
void plant(Bytes& target, std::uint64_t offset, const Bytes& bytes);

// A temporary file that is removed again.
class TempFile {
public:
    explicit TempFile(const Bytes& contents, const std::string& suffix = ".exe");
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::wstring& path() const { return path_; }
    std::string utf8_path() const;

private:
    std::wstring path_;
};

// A real x64 PE file from this machine (a Wine DLL), or empty when none is there.
std::wstring real_pe_file();
Bytes read_file(const std::wstring& path);

}  // namespace mistveil::testing
