// The image reader: header checks (each row of the failure table), the region
// index, the unwind table, the build comparison and the real file mapping.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "rummage/pe_image.h"
#include "tests/support/rummage/pe_builder.h"

namespace mistveil {
namespace {

using testing::Bytes;
using testing::PeBuilder;

// Base image for most tests. The headers take 0x400 bytes of file, the code section's 0x300 bytes
// of 0xC3 load at 0x1000 and the .rdata section at 0x2000, so SizeOfImage comes to 0x3000. Later
// tests rely on these numbers and on the order of the two sections.
PeBuilder two_sections() {
    PeBuilder pe;
    pe.add_section(Bytes(0x300, 0xC3));
    pe.add_section(Bytes(0x100, 0x11), testing::data_characteristics, ".rdata");
    return pe;
}

// Also checks that the two results agree: a view comes back exactly when the reason is none.
// Because why starts as none, an index_image that failed without setting a reason would fail the
// EXPECT here rather than pass unnoticed.
ImageFailure failure_of(const Bytes& file) {
    ImageFailure why = ImageFailure::none;
    const std::optional<ImageView> view = index_image(file.data(), file.size(), &why);
    EXPECT_EQ(view.has_value(), why == ImageFailure::none);
    return why;
}

struct DamageCase {
    const char* what;
    // A function rather than ready bytes, so each image is built when its test runs and not while
    // the suite is being registered.
    std::function<Bytes()> file;
    ImageFailure expected;
};

// googletest finds this overload by argument-dependent lookup when it prints the parameter.
// Without it the test listing would show a raw byte dump of the struct.
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.what; }

class DamagedFile : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedFile, IsRejectedForItsReason) {
    EXPECT_EQ(failure_of(GetParam().file()), GetParam().expected) << GetParam().what;
}

// Builds a bare file of zeros by hand, for e_lfanew values at the edge of the file. size must be
// at least 0x40, because the four bytes at 0x3C are written without a check. The signature and
// magic are written only where they fit: with size 0x400, an e_lfanew of 0x3E6 leaves exactly 26
// bytes and gets both, while 0x3E7 leaves 25 and gets the signature alone.
Bytes with_lfanew(std::uint32_t e_lfanew, std::uint64_t size) {
    Bytes b(size, 0);
    b[0] = 'M';
    b[1] = 'Z';
    testing::put_u32(b, 0x3C, e_lfanew);
    if (e_lfanew + 4 <= size) {
        testing::put_u32(b, e_lfanew, 0x00004550);
    }
    if (e_lfanew + 26 <= size) {
        // The optional header starts 24 bytes after e_lfanew, behind the 4-byte signature and the
        // 20-byte file header, and opens with its two-byte magic. That is where the 26-byte limit
        // comes from. 0x20B marks PE32+.
        testing::put_u16(b, e_lfanew + 24, 0x20B);
    }
    return b;
}

// Applies the change before build(), so the builder writes the headers from the altered fields.
// Cases that need a wrong byte in an otherwise finished image patch the result of
// two_sections().build() instead.
Bytes damaged(const std::function<void(PeBuilder&)>& change) {
    PeBuilder pe = two_sections();
    change(pe);
    return pe.build();
}

// The rows follow the order of the headers in the file: DOS header, PE signature, optional header,
// section table, section extents. Each row leaves the earlier parts good enough to pass, so the
// expected reason can only come from the check it aims at. Many rows sit one byte from the limit.
INSTANTIATE_TEST_SUITE_P(
    FailureTable, DamagedFile,
    ::testing::Values(
        DamageCase{"63 bytes",
                   [] {
                       Bytes b = two_sections().build();
                       // One byte short of the 64-byte DOS header, whose last field is e_lfanew at
                       // 0x3C.
                       b.resize(63);
                       return b;
                   },
                   ImageFailure::no_dos_header},
        DamageCase{"no MZ",
                   [] {
                       Bytes b = two_sections().build();
                       b[1] = 'Y';
                       return b;
                   },
                   ImageFailure::no_dos_header},
        DamageCase{"negative e_lfanew", [] { return with_lfanew(0x80000000u, 0x400); }, ImageFailure::no_pe_header},
        DamageCase{"e_lfanew past the end", [] { return with_lfanew(0x401, 0x400); }, ImageFailure::no_pe_header},
        DamageCase{"25 bytes after e_lfanew", [] { return with_lfanew(0x400 - 25, 0x400); },
                   ImageFailure::no_pe_header},
        DamageCase{"26 bytes after e_lfanew pass to the optional header", [] { return with_lfanew(0x400 - 26, 0x400); },
                   ImageFailure::bad_optional_header},
        DamageCase{"no PE signature",
                   [] {
                       Bytes b = two_sections().build();
                       b[testing::pe_offset(b) + 1] = 'F';
                       return b;
                   },
                   ImageFailure::no_pe_header},
        DamageCase{"unknown magic",
                   [] {
                       Bytes b = two_sections().build();
                       // Neither of the two accepted values, 0x10B for PE32 and 0x20B for PE32+.
                       testing::put_u16(b, testing::optional_header_offset(b), 0x107);
                       return b;
                   },
                   ImageFailure::bad_optional_header},
        DamageCase{"PE32 with a 223-byte optional header",
                   [] {
                       return damaged([](PeBuilder& pe) {
                           pe.pe32 = true;
                           // A PE32 optional header with all 16 directories is 96 + 16 * 8 = 224
                           // bytes, so this is one short. PE32+ has 112 fixed bytes, which makes
                           // its limit 240 and explains the 239 in the next row.
                           pe.size_of_optional_header = 223;
                       });
                   },
                   ImageFailure::bad_optional_header},
        DamageCase{"PE32+ with a 239-byte optional header",
                   [] { return damaged([](PeBuilder& pe) { pe.size_of_optional_header = 239; }); },
                   ImageFailure::bad_optional_header},
        DamageCase{"file ends inside the optional header",
                   [] {
                       Bytes b = two_sections().build();
                       // Here the header still states its full size and the file itself stops one
                       // byte before the end of it. The row before tests the stated size, this one
                       // the bytes really present.
                       b.resize(testing::optional_header_offset(b) + 239);
                       return b;
                   },
                   ImageFailure::bad_optional_header},
        DamageCase{"more section headers than the file holds",
                   [] {
                       return damaged([](PeBuilder& pe) {
                           // Thirty section headers of 40 bytes need 0x4B0 bytes, more than the
                           // whole file of 0x410, so the table cannot fit wherever it starts.
                           pe.number_of_sections = 30;
                           pe.file_size = 0x400 + 0x10;
                       });
                   },
                   ImageFailure::short_section_table},
        DamageCase{"optional header size points past the end",
                   [] {
                       return damaged([](PeBuilder& pe) {
                           // The section table starts right after the optional header, at the
                           // offset this size gives. 0xFFF0 puts it far behind the 0x800 bytes of
                           // the file, although only two headers are asked for.
                           pe.size_of_optional_header = 0xFFF0;
                           pe.file_size = 0x800;
                       });
                   },
                   ImageFailure::short_section_table},
        DamageCase{"third section past the end of the file",
                   [] {
                       return damaged([](PeBuilder& pe) {
                           pe.add_section(Bytes(0x200, 1));
                           // The section's 0x200 bytes would end at 0x2200, while the file stops
                           // at 0x2100: it starts inside the file and runs out. The first two
                           // sections are good, so the reader has to check past them to find this
                           // one.
                           pe.sections[2].raw_pointer = 0x2000;
                           pe.file_size = 0x2100;
                       });
                   },
                   ImageFailure::section_past_end},
        DamageCase{"section past SizeOfImage", [] { return damaged([](PeBuilder& pe) { pe.size_of_image = 0x2000; }); },
                   ImageFailure::section_past_end},
        // 0xFFFFF000 + 0x2000 is 0x1000 in 32-bit arithmetic, which would look
        // like a small section near the start.
        DamageCase{"file extent that wraps 32 bits",
                   [] {
                       return damaged([](PeBuilder& pe) {
                           pe.sections[0].raw_pointer = 0xFFFFF000u;
                           pe.sections[0].raw_size = 0x2000;
                           // Raised together with raw_size because a region's file size is the
                           // smaller of the two. Left at 0x300, the extent would end at 0xFFFFF300
                           // and never wrap.
                           pe.sections[0].virtual_size = 0x2000;
                           pe.file_size = 0x3000;  // long enough to hold the wrapped end
                       });
                   },
                   ImageFailure::section_past_end},
        DamageCase{"virtual extent that wraps 32 bits",
                   [] {
                       return damaged([](PeBuilder& pe) {
                           // The address sum 0xFFFFF000 + 0x2000 is 0x1000 when cut to 32 bits,
                           // well below this SizeOfImage. Only a sum made in wider arithmetic
                           // shows that the section lies outside.
                           pe.size_of_image = 0x10000;
                           pe.sections[1].virtual_address = 0xFFFFF000u;
                           pe.sections[1].virtual_size = 0x2000;
                       });
                   },
                   ImageFailure::section_past_end}));

TEST(ImageReader, AcceptsPe32AndWidensItsImageBase) {
    PeBuilder pe = two_sections();
    pe.pe32 = true;
    // PE32 stores ImageBase in 32 bits and PE32+ in 64, at different offsets, so the value also
    // shows that the right layout was read. For an image indexed from file bytes, load_base equals
    // the preferred base.
    pe.image_base = 0x00400000;
    const Bytes file = pe.build();
    const PeHeaders h = parse_headers(file.data(), file.size());
    ASSERT_TRUE(h.valid);
    EXPECT_EQ(h.image_base, 0x00400000u);
    const std::optional<ImageView> view = index_image(file.data(), file.size());
    ASSERT_TRUE(view);
    EXPECT_EQ(view->preferred_base, 0x00400000u);
    EXPECT_EQ(view->load_base, 0x00400000u);
}

TEST(ImageReader, ReadsTheHeaderFieldsAndCapsTheDirectoryCount) {
    PeBuilder pe = two_sections();
    // The optional header has room for 16 directories. A larger count is accepted but cut to 16,
    // so that a lookup guarded by directory_count cannot read past the array into the section
    // table.
    pe.number_of_rva_and_sizes = 20;
    pe.entry_point = 0x1234;
    const Bytes file = pe.build();
    const PeHeaders h = parse_headers(file.data(), file.size());
    ASSERT_TRUE(h.valid);
    EXPECT_EQ(h.directory_count, 16u);
    EXPECT_EQ(h.image_base, pe.image_base);
    EXPECT_EQ(h.size_of_headers, 0x400u);
    EXPECT_EQ(h.size_of_image, 0x3000u);
    EXPECT_EQ(h.checksum, pe.checksum);
    EXPECT_EQ(h.entry_point, 0x1234u);
    EXPECT_EQ(h.machine(), 0x8664);
    EXPECT_EQ(h.section_count(), 2);
    EXPECT_EQ(h.time_date_stamp(), pe.time_date_stamp);
}

TEST(ImageReader, IndexesHeadersAndSectionsByTheirSizes) {
    PeBuilder pe;
    pe.add_section(Bytes(0x200, 0x90));                                          // VirtualSize 0: SizeOfRawData counts
    pe.add_section(Bytes(0x400, 0x22), testing::data_characteristics, ".data");  // raw larger than virtual
    pe.add_section(Bytes{}, testing::data_characteristics, ".bss");              // no file bytes at all
    // The sizes are set after add_section, replacing what the builder chose, so that each section
    // shows one relation between its raw and virtual size.
    pe.sections[0].virtual_size = 0;
    pe.sections[1].virtual_size = 0x180;
    pe.sections[2].virtual_size = 0x1000;
    const Bytes file = pe.build();
    const std::optional<ImageView> view = index_image(file.data(), file.size());
    ASSERT_TRUE(view);
    ASSERT_EQ(view->regions.size(), 4u);
    const ImageRegion& headers = view->regions[0];
    EXPECT_EQ(headers.rva, 0u);
    EXPECT_EQ(headers.virtual_size, 0x400u);
    EXPECT_EQ(headers.file_size, 0x400u);
    // Region pointers lead into the caller's buffer and nothing is copied, so file must outlive
    // the view.
    EXPECT_EQ(headers.bytes, file.data());
    EXPECT_FALSE(headers.executable);

    EXPECT_EQ(view->regions[1].virtual_size, 0x200u);
    EXPECT_EQ(view->regions[1].file_size, 0x200u);
    EXPECT_TRUE(view->regions[1].executable);
    EXPECT_EQ(view->regions[1].bytes[0], 0x90);
    EXPECT_EQ(view->regions[2].virtual_size, 0x180u);
    // 0x400 raw bytes against a virtual size of 0x180: the region stops at 0x180, since the rest
    // is not part of the section in memory.
    EXPECT_EQ(view->regions[2].file_size, 0x180u);
    EXPECT_FALSE(view->regions[2].executable);
    EXPECT_EQ(view->regions[2].bytes[0], 0x22);
    EXPECT_EQ(view->regions[3].file_size, 0u);
    EXPECT_EQ(view->regions[3].virtual_size, 0x1000u);
    // One 0x1000 page for the headers and one for each of the three sections.
    EXPECT_EQ(view->image_size, 0x4000u);
}

TEST(ImageReader, HeadersRegionIsCutToAShortFile) {
    PeBuilder pe;
    pe.size_of_headers = 0x1000;
    pe.file_size = 0x600;
    const Bytes file = pe.build();
    const std::optional<ImageView> view = index_image(file.data(), file.size());
    ASSERT_TRUE(view);
    // The two sizes part here: virtual_size keeps the 0x1000 the header states, while file_size is
    // what can be read through bytes. A short header area is cut, whereas a section running past
    // the end of the file makes the whole image fail.
    EXPECT_EQ(view->regions[0].virtual_size, 0x1000u);
    EXPECT_EQ(view->regions[0].file_size, 0x600u);
}

struct UnwindCase {
    const char* what;
    std::uint16_t machine;
    std::uint32_t directory_count;
    // Whether the file holds the directory's whole stated size. When false, the test states 41
    // bytes for a section that has 40.
    bool directory_held;
    std::uint64_t expected_count;
};

class UnwindTable : public ::testing::TestWithParam<UnwindCase> {};

// A table that cannot be used is no failure of the image: the view is still returned, with a null
// table and a count of zero.
TEST_P(UnwindTable, IsTakenOnlyFromAWholeX64ExceptionDirectory) {
    const UnwindCase& c = GetParam();
    PeBuilder pe;
    pe.machine = c.machine;
    // The exception directory has index 3, so a count of 3 covers indexes 0 to 2 and just leaves
    // it out, even though its entry is filled in.
    pe.number_of_rva_and_sizes = c.directory_count;
    pe.add_section(Bytes(0x100, 0xC3));
    Bytes entries = testing::unwind_entries({{0x1000, 0x1010}, {0x1020, 0x1080}, {0x1080, 0x1100}});
    // An x64 unwind entry is 12 bytes, so 40 / 12 gives 3 and the last four bytes are not counted.
    entries.resize(40);  // three whole entries and four stray bytes
    const std::uint32_t pdata = pe.add_section(entries, testing::data_characteristics, ".pdata");
    // Not held: one byte more than the file has of .pdata.
    pe.set_exception_directory(pdata, c.directory_held ? 40 : 41);
    // Makes the section larger in memory than in the file. The 41-byte directory then fits the
    // virtual size, and only a check against the bytes held by the file can turn it down.
    pe.sections[1].virtual_size = 0x100;
    const Bytes file = pe.build();
    const std::optional<ImageView> view = index_image(file.data(), file.size());
    ASSERT_TRUE(view) << c.what;
    EXPECT_EQ(view->unwind_count, c.expected_count) << c.what;
    EXPECT_EQ(view->unwind_table != nullptr, c.expected_count != 0) << c.what;
    if (c.expected_count != 0) {
        // Region 0 is the headers and region 1 the code, so .pdata is region 2. The directory
        // starts at the section's first byte, and the table points straight at it.
        EXPECT_EQ(view->unwind_table, view->regions[2].bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(ImageReader, UnwindTable,
                         ::testing::Values(UnwindCase{"x64, whole", 0x8664, 16, true, 3},
                                           UnwindCase{"x64, not held whole", 0x8664, 16, false, 0},
                                           UnwindCase{"x64, only three directories", 0x8664, 3, true, 0},
                                           UnwindCase{"x86 machine", 0x14C, 16, true, 0}));

TEST(ImageReader, NoExceptionDirectoryMeansNoUnwindTable) {
    PeBuilder pe = two_sections();
    const Bytes file = pe.build();
    const std::optional<ImageView> view = index_image(file.data(), file.size());
    ASSERT_TRUE(view);
    EXPECT_EQ(view->unwind_table, nullptr);
    EXPECT_EQ(view->unwind_count, 0u);
}

// The loaded image's headers against the file's: only five fields count.
struct BuildCase {
    const char* what;
    std::function<void(PeBuilder&)> change;
    ImageFailure expected;
    // Runs on the finished bytes, for damage the builder has no field for. The default does
    // nothing, so most rows leave it out.
    std::function<void(Bytes&)> damage = [](Bytes&) {};
};

class RunningBuild : public ::testing::TestWithParam<BuildCase> {};

// Both images come from the same builder, so they differ only in what the row changes. A
// file-layout image can stand in for the loaded one because the headers have the same offsets in
// both.
TEST_P(RunningBuild, ComparesTheFiveFields) {
    const Bytes file = two_sections().build();
    PeBuilder loaded = two_sections();
    GetParam().change(loaded);
    Bytes image = loaded.build();
    GetParam().damage(image);
    const std::optional<ImageView> view = index_image(file.data(), file.size());
    ASSERT_TRUE(view);
    EXPECT_EQ(compare_builds(image.data(), *view), GetParam().expected) << GetParam().what;
}

// The last two rows guard against comparing too much. ImageBase in particular may differ in a
// running process, since the Windows loader can update it when it places the image elsewhere.
INSTANTIATE_TEST_SUITE_P(
    ImageReader, RunningBuild,
    ::testing::Values(
        BuildCase{"identical", [](PeBuilder&) {}, ImageFailure::none},
        BuildCase{"TimeDateStamp", [](PeBuilder& pe) { pe.time_date_stamp += 1; }, ImageFailure::not_running_build},
        BuildCase{"NumberOfSections", [](PeBuilder& pe) { pe.number_of_sections = 1; },
                  ImageFailure::not_running_build},
        BuildCase{"SizeOfImage", [](PeBuilder& pe) { pe.size_of_image = 0x8000; }, ImageFailure::not_running_build},
        BuildCase{"CheckSum", [](PeBuilder& pe) { pe.checksum = 0; }, ImageFailure::not_running_build},
        BuildCase{"AddressOfEntryPoint", [](PeBuilder& pe) { pe.entry_point = 0x1004; },
                  ImageFailure::not_running_build},
        BuildCase{"no PE signature in the loaded image", [](PeBuilder&) {}, ImageFailure::not_running_build,
                  [](Bytes& image) { image[testing::pe_offset(image)] = 'X'; }},
        BuildCase{"SizeOfHeaders is not compared", [](PeBuilder& pe) { pe.size_of_headers = 0x600; },
                  ImageFailure::none},
        BuildCase{"ImageBase is not compared", [](PeBuilder& pe) { pe.image_base = 0x180000000; },
                  ImageFailure::none}));

TEST(ImageFile, MapsTheFileAndIndexesTheMapping) {
    const Bytes file = two_sections().build();
    const testing::TempFile temp(file);
    // Starts as a failure so that the check for none proves that success writes the reason too.
    ImageFailure why = ImageFailure::file_not_mappable;
    std::optional<ImageView> view = map_image_file(temp.path(), &why);
    ASSERT_TRUE(view);
    EXPECT_EQ(why, ImageFailure::none);
    EXPECT_EQ(view->mapped_size, file.size());
    EXPECT_EQ(std::memcmp(view->mapped, file.data(), file.size()), 0);
    ASSERT_EQ(view->regions.size(), 3u);
    EXPECT_EQ(view->regions[0].bytes, view->mapped);
    // The last of the 0x300 code bytes, which shows that the region reaches its full length in the
    // mapping.
    EXPECT_EQ(view->regions[1].bytes[0x2FF], 0xC3);

    // Moving hands the mapping over; the moved-from view gives nothing back.
    ImageView moved = std::move(*view);
    // Destroys the moved-from view while moved is still in use. If it still owned the mapping, the
    // file would be unmapped here and the next read would touch memory that is gone.
    view.reset();
    EXPECT_EQ(moved.regions[1].bytes[0], 0xC3);
    EXPECT_EQ(moved.preferred_base, 0x140000000u);
}

TEST(ImageFile, FailsForMissingEmptyAndDamagedFiles) {
    ImageFailure why = ImageFailure::none;
    EXPECT_FALSE(map_image_file(L"no-such-file-here.exe", &why));
    EXPECT_EQ(why, ImageFailure::file_not_readable);

    // Windows cannot map a file of zero length. It is reported with the same reason as a missing
    // file, not as file_not_mappable.
    const testing::TempFile empty(Bytes{});
    EXPECT_FALSE(map_image_file(empty.path(), &why));
    EXPECT_EQ(why, ImageFailure::file_not_readable);

    Bytes short_table = two_sections().build();
    // Offset 20 in a section header is PointerToRawData, here of the second section. The file can
    // be opened and mapped, so the failure comes from indexing the mapping, and its reason must
    // reach the caller unchanged.
    testing::put_u32(short_table, testing::section_header_offset(short_table, 1) + 20, 0x7FFF0000);
    const testing::TempFile past_end(short_table);
    EXPECT_FALSE(map_image_file(past_end.path(), &why));
    EXPECT_EQ(why, ImageFailure::section_past_end);
}

}  // namespace
}  // namespace mistveil
