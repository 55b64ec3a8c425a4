// The game's executable as a mapped PE file: header checks, the region index
// and the unwind table. Everything here works on a byte image and its length;
// only the mapping itself and the module queries touch the platform.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mistveil {

// Why no ImageView could be made. `none` means success.
enum class ImageFailure : std::uint8_t {
    none,
    file_not_readable,
    not_regular_file,
    file_not_mappable,
    no_dos_header,
    no_pe_header,
    bad_optional_header,
    short_section_table,
    section_past_end,
    not_running_build,
};

// A short name ("section past the end") and a sentence that says what it means.
const char* failure_name(ImageFailure failure);
const char* failure_explanation(ImageFailure failure);

struct PeHeaders {
    const std::uint8_t* file_header = nullptr;  // COFF file header, 20 bytes
    std::uint64_t image_base = 0;
    std::uint32_t size_of_image = 0;
    std::uint32_t size_of_headers = 0;
    std::uint32_t checksum = 0;
    std::uint32_t entry_point = 0;
    const std::uint8_t* directories = nullptr;    // 8 bytes an entry: VirtualAddress, Size
    std::uint32_t directory_count = 0;            // capped at 16
    const std::uint8_t* section_table = nullptr;  // 40 bytes a section header
    bool valid = false;
    ImageFailure failure = ImageFailure::no_dos_header;  // the first check that failed

    std::uint16_t machine() const;
    std::uint16_t section_count() const;
    std::uint32_t time_date_stamp() const;
    std::uint16_t characteristics() const;
};

PeHeaders parse_headers(const std::uint8_t* bytes, std::uint64_t size);

struct ImageRegion {
    std::uint32_t rva = 0;
    std::uint32_t virtual_size = 0;
    std::uint32_t file_size = 0;  // never more than virtual_size
    const std::uint8_t* bytes = nullptr;
    bool executable = false;
};

// The mapped executable with its index. Movable, not copyable: moving hands
// over the mapping, and a moved-from view gives nothing back.
class ImageView {
public:
    // How `mapped` is given back; null when the bytes are only borrowed.
    using Release = void (*)(const std::uint8_t* mapped, std::uint64_t size);

    ImageView() = default;
    ImageView(const ImageView&) = delete;
    ImageView& operator=(const ImageView&) = delete;
    ImageView(ImageView&& other) noexcept;
    ImageView& operator=(ImageView&& other) noexcept;
    ~ImageView();

    const std::uint8_t* mapped = nullptr;
    std::uint64_t mapped_size = 0;  // the file's size
    std::uint64_t image_size = 0;   // SizeOfImage
    std::uint64_t preferred_base = 0;
    std::uint64_t load_base = 0;
    std::vector<ImageRegion> regions;            // headers first, then the sections in table order
    const std::uint8_t* unwind_table = nullptr;  // 12-byte entries sorted by BeginAddress
    std::uint64_t unwind_count = 0;
    Release release = nullptr;

private:
    void give_back() noexcept;
};

// Indexes a PE file's bytes that the caller keeps alive and unchanged for the
// view's life (the view does not own them). Empty on failure, with the reason
// in *failure when it is given.
std::optional<ImageView> index_image(const std::uint8_t* bytes, std::uint64_t size, ImageFailure* failure = nullptr);

// Whether a loaded image's headers say it is the build of the file's headers.
ImageFailure compare_builds(const std::uint8_t* loaded_image, const ImageView& file);

// Module handles are HMODULE on Windows; null is the process's main module.
using ModuleHandle = void*;

std::wstring module_file_name(ModuleHandle module);
std::optional<ImageView> map_image_file(const std::wstring& path, ImageFailure* failure = nullptr);
std::optional<ImageView> open_main_module(ImageFailure* failure = nullptr);

}  // namespace mistveil
