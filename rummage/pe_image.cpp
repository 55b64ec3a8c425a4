/*
 * Turns the bytes of a PE file into an ImageView: a list of regions, headers first and then one
 * per section, plus the x64 unwind table where one is found. parse_headers checks the headers and
 * yields pointers into the caller's bytes; index_image builds the view from them, still without
 * owning the bytes. map_image_file maps a file, indexes it and hands the mapping to the view,
 * which unmaps it when destroyed or assigned over. open_main_module does this for the running
 * program's own file and accepts it only if compare_builds finds its headers equal to those in
 * memory.
 */
#include "rummage/pe_image.h"

#include <cstring>
#include <utility>

#include "rummage/platform/image_file.h"
#include "rummage/little_endian.h"
#include "rummage/pe_format.h"
#include "rummage/signature.h"

namespace mistveil {
namespace {

PeHeaders failed(ImageFailure why) {
    PeHeaders h;
    h.failure = why;
    return h;
}

// Regions hold 32-bit sizes, so this is the bound for clamping the file size and for where a
// section's file bytes may end.
constexpr std::uint64_t four_gib = std::uint64_t{1} << 32;

}  // namespace

const char* failure_name(ImageFailure failure) {
    switch (failure) {
        case ImageFailure::none:
            return "none";
        case ImageFailure::file_not_readable:
            return "file not readable";
        case ImageFailure::not_regular_file:
            return "not a regular file";
        case ImageFailure::file_not_mappable:
            return "file not mappable";
        case ImageFailure::no_dos_header:
            return "no DOS header";
        case ImageFailure::no_pe_header:
            return "no PE header";
        case ImageFailure::bad_optional_header:
            return "bad optional header";
        case ImageFailure::short_section_table:
            return "short section table";
        case ImageFailure::section_past_end:
            return "section past the end";
        case ImageFailure::not_running_build:
            return "not the running build";
    }
    // Reached only for a value outside the enumerators. With no default label, a compiler can warn
    // when a new enumerator lacks its case.
    return "unknown";
}

const char* failure_explanation(ImageFailure failure) {
    switch (failure) {
        case ImageFailure::none:
            return "the file is a usable executable";
        case ImageFailure::file_not_readable:
            return "the file cannot be opened, its size cannot be read, or it is empty";
        case ImageFailure::not_regular_file:
            return "the path names a folder, a pipe or a device, not a file";
        case ImageFailure::file_not_mappable:
            return "the file cannot be mapped into memory for reading";
        case ImageFailure::no_dos_header:
            return "the file is shorter than 64 bytes or does not begin with \"MZ\": it is not a Windows executable";
        case ImageFailure::no_pe_header:
            return "the DOS header does not lead to a PE signature inside the file";
        case ImageFailure::bad_optional_header:
            return "the optional header is of an unknown kind or too small for its kind";
        case ImageFailure::short_section_table:
            return "the section table runs past the end of the file";
        case ImageFailure::section_past_end:
            return "a section's bytes run past the end of the file, or its extent past the image's size";
        case ImageFailure::not_running_build:
            return "the file on disk is not the build that is running";
    }
    return "unknown failure";
}

// These four read through file_header, which points just past the 4-byte PE signature, so they
// need a successful parse and bytes that are still mapped.
std::uint16_t PeHeaders::machine() const { return u16_at(file_header); }
std::uint16_t PeHeaders::section_count() const { return u16_at(file_header + 2); }
std::uint32_t PeHeaders::time_date_stamp() const { return u32_at(file_header + 4); }
std::uint16_t PeHeaders::characteristics() const { return u16_at(file_header + 18); }

// Copies no header bytes: file_header, section_table and directories point into `bytes`, which
// must outlive the result. Callers test `valid` before using any other field but `failure`.
PeHeaders parse_headers(const std::uint8_t* bytes, std::uint64_t size) {
    if (size < 64 || u16_at(bytes) != dos_signature) {
        return failed(ImageFailure::no_dos_header);
    }
    // All offsets below are 64-bit and every read is preceded by a test that
    // the bytes lie before `size`.
    const std::int32_t e_lfanew = static_cast<std::int32_t>(u32_at(bytes + 0x3C));
    // Tested while still signed: 0xFFFFFFFF reads as -1 and is refused here, where widening it
    // first would give a huge offset.
    if (e_lfanew < 0) {
        return failed(ImageFailure::no_pe_header);
    }
    const std::uint64_t pe = static_cast<std::uint64_t>(e_lfanew);
    // The order matters: once pe <= size, size - pe cannot wrap. The 26 bytes are the signature
    // (4), the file header (20) and the optional header's magic (2), which is read next.
    if (pe > size || size - pe < 26 || u32_at(bytes + pe) != pe_signature) {
        return failed(ImageFailure::no_pe_header);
    }
    const std::uint64_t optional = pe + 24;
    const std::uint16_t magic = u16_at(bytes + optional);
    const std::uint16_t optional_size = u16_at(bytes + pe + 20);
    // The smallest optional header with room for all 16 directory entries of 8 bytes: 112 + 128 =
    // 240 for PE32+, 96 + 128 = 224 for PE32.
    std::uint64_t minimum;
    if (magic == optional_magic_pe32_plus) {
        minimum = 240;
    } else if (magic == optional_magic_pe32) {
        minimum = 224;
    } else {
        return failed(ImageFailure::bad_optional_header);
    }
    // Both the declared size and the bytes left in the file must reach the minimum. The
    // subtraction cannot wrap, as at least 26 bytes follow pe and optional is pe + 24.
    if (optional_size < minimum || size - optional < minimum) {
        return failed(ImageFailure::bad_optional_header);
    }
    PeHeaders h;
    const std::uint8_t* o = bytes + optional;
    std::uint32_t count;
    if (magic == optional_magic_pe32_plus) {
        h.image_base = u64_at(o + 24);
        count = u32_at(o + 108);
        h.directories = o + 112;
    } else {
        h.image_base = u32_at(o + 28);
        count = u32_at(o + 92);
        h.directories = o + 96;
    }
    // The count comes from the file and may be anything; 16 entries are all that the minimum size
    // above vouches for.
    h.directory_count = count > 16 ? 16 : count;
    h.file_header = bytes + pe + 4;
    // The section table follows the declared optional header size, which may exceed the minimum.
    const std::uint64_t table = optional + optional_size;
    const std::uint64_t sections = u16_at(h.file_header + 2);
    if (table > size || size - table < sections * section_header_size) {
        return failed(ImageFailure::short_section_table);
    }
    h.section_table = bytes + table;
    h.size_of_image = u32_at(o + 56);
    h.size_of_headers = u32_at(o + 60);
    h.checksum = u32_at(o + 64);
    h.entry_point = u32_at(o + 16);
    h.valid = true;
    h.failure = ImageFailure::none;
    return h;
}

// Takes over the mapping and clears the source's release and mapped, so that only one view unmaps
// it. Region and unwind pointers refer to the mapped bytes, not to the view, and stay good after
// the move.
ImageView::ImageView(ImageView&& other) noexcept
    : mapped(std::exchange(other.mapped, nullptr)),
      mapped_size(std::exchange(other.mapped_size, 0)),
      image_size(other.image_size),
      preferred_base(other.preferred_base),
      load_base(other.load_base),
      regions(std::move(other.regions)),
      unwind_table(std::exchange(other.unwind_table, nullptr)),
      unwind_count(std::exchange(other.unwind_count, 0)),
      release(std::exchange(other.release, nullptr)) {}

ImageView& ImageView::operator=(ImageView&& other) noexcept {
    // Without this test, a self-move would unmap the bytes that the view goes on using.
    if (this != &other) {
        give_back();
        mapped = std::exchange(other.mapped, nullptr);
        mapped_size = std::exchange(other.mapped_size, 0);
        image_size = other.image_size;
        preferred_base = other.preferred_base;
        load_base = other.load_base;
        regions = std::move(other.regions);
        unwind_table = std::exchange(other.unwind_table, nullptr);
        unwind_count = std::exchange(other.unwind_count, 0);
        release = std::exchange(other.release, nullptr);
    }
    return *this;
}

ImageView::~ImageView() { give_back(); }

// Does nothing for a view straight from index_image, whose release is null, and nothing on a
// second call, since both pointers are cleared. Regions still point into the old mapping
// afterwards, so the caller must replace or destroy them.
void ImageView::give_back() noexcept {
    if (release != nullptr && mapped != nullptr) {
        release(mapped, mapped_size);
    }
    release = nullptr;
    mapped = nullptr;
}

// The view borrows `bytes`, laid out as in the file, not as loaded. `failure` may be null;
// otherwise it is written on success too.
std::optional<ImageView> index_image(const std::uint8_t* bytes, std::uint64_t size, ImageFailure* failure) {
    auto fail = [failure](ImageFailure why) -> std::optional<ImageView> {
        if (failure != nullptr) {
            *failure = why;
        }
        return std::nullopt;
    };
    const PeHeaders h = parse_headers(bytes, size);
    if (!h.valid) {
        return fail(h.failure);
    }
    ImageView view;
    view.mapped = bytes;
    view.mapped_size = size;
    view.image_size = h.size_of_image;
    view.preferred_base = h.image_base;
    view.load_base = h.image_base;
    const std::uint64_t file_size_u32 = size >= four_gib ? 0xFFFFFFFFu : size;
    view.regions.reserve(std::size_t{h.section_count()} + 1);
    // The header region must stay first: compare_builds takes regions.front() for it.
    view.regions.push_back(
        ImageRegion{0, h.size_of_headers,
                    static_cast<std::uint32_t>(h.size_of_headers < file_size_u32 ? h.size_of_headers : file_size_u32),
                    bytes, false});
    for (std::uint64_t i = 0; i < h.section_count(); ++i) {
        const std::uint8_t* s = h.section_table + i * section_header_size;
        const std::uint32_t raw_size = u32_at(s + 16);
        // A virtual size of 0 means the raw size counts. The smaller of the two is what the file
        // supplies: virtual 0x1234 with raw 0x1400 gives 0x1234 bytes, while virtual 0x3000 with
        // raw 0x200 gives 0x200, the rest having no bytes in the file.
        const std::uint32_t virtual_size = u32_at(s + 8) != 0 ? u32_at(s + 8) : raw_size;
        const std::uint32_t file_bytes = virtual_size < raw_size ? virtual_size : raw_size;
        const std::uint64_t raw_pointer = u32_at(s + 20);
        const std::uint64_t virtual_address = u32_at(s + 12);
        // Sums in 64 bits: a section whose end wraps 32 bits is rejected, never
        // taken for a short one near the start of the file or image.
        const std::uint64_t raw_end = raw_pointer + file_bytes;
        const std::uint64_t virtual_end = virtual_address + virtual_size;
        if (raw_end > size || raw_end > four_gib || virtual_end > h.size_of_image) {
            return fail(ImageFailure::section_past_end);
        }
        view.regions.push_back(ImageRegion{static_cast<std::uint32_t>(virtual_address), virtual_size, file_bytes,
                                           bytes + raw_pointer,
                                           (u32_at(s + 36) & section_characteristic_execute) != 0});
    }
    // A missing or unlocatable unwind table does not fail the image; the view is returned without
    // one. This runs after the loop because locate is given the view with its regions filled in.
    if (h.machine() == machine_x64 && h.directory_count > exception_directory) {
        const std::uint8_t* d = h.directories + exception_directory * 8;
        const std::uint32_t table_rva = u32_at(d);
        const std::uint32_t table_size = u32_at(d + 4);
        const std::uint8_t* table = locate(view, table_rva, table_size);
        if (table != nullptr && table_size >= unwind_entry_size) {
            view.unwind_table = table;
            // Whole entries only: a size of 40 gives 3, and the last 4 bytes are ignored.
            view.unwind_count = table_size / unwind_entry_size;
        }
    }
    if (failure != nullptr) {
        *failure = ImageFailure::none;
    }
    return view;
}

// loaded_image must be readable for the file's size_of_headers bytes. The image base is not
// compared, as a module may be loaded away from its preferred one.
ImageFailure compare_builds(const std::uint8_t* loaded_image, const ImageView& file) {
    if (loaded_image == nullptr || file.regions.empty()) {
        return ImageFailure::not_running_build;
    }
    const ImageRegion& headers = file.regions.front();
    const PeHeaders loaded = parse_headers(loaded_image, headers.virtual_size);
    const PeHeaders on_disk = parse_headers(headers.bytes, headers.file_size);
    const bool same = loaded.valid && on_disk.valid && loaded.time_date_stamp() == on_disk.time_date_stamp() &&
                      loaded.section_count() == on_disk.section_count() &&
                      loaded.size_of_image == on_disk.size_of_image && loaded.checksum == on_disk.checksum &&
                      loaded.entry_point == on_disk.entry_point;
    return same ? ImageFailure::none : ImageFailure::not_running_build;
}

std::optional<ImageView> map_image_file(const std::wstring& path, ImageFailure* failure) {
    platform::MappedFile file;
    const ImageFailure mapping = platform::map_file_read_only(path, &file);
    if (mapping != ImageFailure::none) {
        if (failure != nullptr) {
            *failure = mapping;
        }
        return std::nullopt;
    }
    std::optional<ImageView> view;
    // Filling the regions can throw when memory runs out, and no view owns the mapping yet, so it
    // is unmapped here before the exception goes on.
    try {
        view = index_image(file.bytes, file.size, failure);
    } catch (...) {
        platform::unmap_file(file.bytes, file.size);
        throw;
    }
    if (!view) {
        platform::unmap_file(file.bytes, file.size);
        return std::nullopt;
    }
    // From here the view's destructor unmaps the file; every earlier way out had to do it by hand.
    view->release = &platform::unmap_file;
    return view;
}

std::optional<ImageView> open_main_module(ImageFailure* failure) {
    std::optional<ImageView> view = map_image_file(module_file_name(nullptr), failure);
    if (!view) {
        return std::nullopt;
    }
    const std::uint8_t* base = platform::main_module_base();
    const ImageFailure build = compare_builds(base, *view);
    if (failure != nullptr) {
        *failure = build;
    }
    // Returning here destroys the view, which unmaps the file.
    if (build != ImageFailure::none) {
        return std::nullopt;
    }
    // Replaces the preferred base, set by index_image, with the module's actual address. The
    // regions still point at the file's bytes, not at the loaded module.
    view->load_base = reinterpret_cast<std::uintptr_t>(base);
    return view;
}

}  // namespace mistveil
