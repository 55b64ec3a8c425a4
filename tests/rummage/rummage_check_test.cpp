// rummage_check on a real PE file of this machine with the two functions
// planted in its code: once, twice, and with a wrong displacement.
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include <filesystem>
#include <random>
#include <sstream>
#include <vector>

#include "records/support.h"
#include "rummage/depth_signatures.h"
#include "tests/support/rummage/cut_file.h"
#include "tests/support/rummage/pe_builder.h"
#include "tools/rummage_check/check.h"

namespace mistveil {
namespace {

using testing::Bytes;

// What one run gave: its exit code and all the text it wrote. The tests expect 0 when both
// functions are found, 1 when either is not, and 2 when there is no usable file or the arguments
// are wrong.
struct Outcome {
    int code;
    std::string text;
};

// Runs the tool's logic inside the test process, with a string stream in place of the console.
// With beside left false and no arguments there is nothing to check, so a test of the folder
// search must pass both own_path and true.
Outcome check(std::vector<std::wstring> arguments, const std::wstring& own_path = L"rummage_check",
              bool beside = false) {
    std::ostringstream out;
    const int code = check::run(check::Options{std::move(arguments), own_path, beside}, out);
    return Outcome{code, out.str()};
}

// Writes an RVA the way the report prints it, padded to eight upper-case digits: 0x1100 becomes
// 0x00001100. The expected texts are searched for literally, so padding and case must match.
std::string hex8(std::uint64_t v) {
    char s[16];
    std::snprintf(s, sizeof s, "0x%08llX", static_cast<unsigned long long>(v));
    return s;
}

class RealFile : public ::testing::Test {
protected:
    // Loads the file into memory and finds a code section to plant in. A missing DLL or an image
    // that cannot be indexed fails the test here, before its body runs.
    void SetUp() override {
        const std::wstring path = testing::real_pe_file();
        ASSERT_FALSE(path.empty()) << "no Wine x64 DLL on this machine (scripts/deps installs wine64)";
        file_ = testing::read_file(path);
        const std::optional<ImageView> view = index_image(file_.data(), file_.size());
        ASSERT_TRUE(view);
        base_ = view->preferred_base;
        for (const ImageRegion& r : view->regions) {
            // The tests plant as far in as 0x1400, and a function must still fit after that, so a
            // section with less than 0x2000 bytes in the file is passed over.
            if (r.executable && r.file_size >= 0x2000) {
                // The region's bytes point into file_ itself, so the difference is the section's
                // offset in the file. That offset and the RVA are kept apart because a section
                // seldom has the same value for both.
                code_offset_ = static_cast<std::uint64_t>(r.bytes - file_.data());
                code_rva_ = r.rva;
                break;
            }
        }
        // The headers are at offset 0 of a PE file, so a value still 0 means that the loop found
        // no section large enough.
        ASSERT_NE(code_offset_, 0u);
    }

    // Plants bytes at an offset into the code section; returns their RVA.
    std::uint64_t plant(std::uint64_t offset, const Bytes& bytes) {
        // One offset serves both sums because a section's bytes lie in the same order in the file
        // and in the image. The change is made to file_ only, so planting must come before the
        // TempFile is made from it.
        testing::plant(file_, code_offset_ + offset, bytes);
        return code_rva_ + offset;
    }

    // The fixed seed gives the same sequence of random numbers in each run, so a failure can be
    // repeated.
    std::mt19937 rng_{11};
    Bytes file_;
    std::uint64_t base_ = 0;
    std::uint64_t code_offset_ = 0;
    std::uint64_t code_rva_ = 0;
};

TEST_F(RealFile, BothPlantedOnceAreFound) {
    const std::uint64_t names = plant(0x100, testing::names_function(rng_));
    const std::uint64_t marks = plant(0x900, testing::marks_function(rng_));
    const testing::TempFile temp(file_, ".exe");
    const Outcome o = check({temp.path()});
    EXPECT_EQ(o.code, 0) << o.text;
    EXPECT_NE(o.text.find("names (the names of the party and the squad): found at RVA " + hex8(names)),
              std::string::npos)
        << o.text;
    EXPECT_NE(o.text.find("marks (the commander's tag and other marks): found at RVA " + hex8(marks)),
              std::string::npos)
        << o.text;
    char address[64];
    // The report gives the address as well as the RVA: the image's preferred base plus the RVA, in
    // sixteen digits.
    std::snprintf(address, sizeof address, "address 0x%016llX at the preferred base",
                  static_cast<unsigned long long>(base_ + names));
    EXPECT_NE(o.text.find(address), std::string::npos) << o.text;
}

TEST_F(RealFile, TwicePlantedIsAmbiguousWithBothPlaces) {
    plant(0x100, testing::names_function(rng_));
    const std::uint64_t first = plant(0x900, testing::marks_function(rng_));
    // The two copies of the marks function differ in place, and the report must name both, the
    // lower RVA first. The names function is still found, yet one ambiguous signature is enough
    // for exit code 1.
    const std::uint64_t second = plant(0x1400, testing::marks_function(rng_));
    const testing::TempFile temp(file_, ".exe");
    const Outcome o = check({temp.path()});
    EXPECT_EQ(o.code, 1) << o.text;
    EXPECT_NE(o.text.find("names (the names of the party and the squad): found"), std::string::npos) << o.text;
    EXPECT_NE(o.text.find(
                  "marks (the commander's tag and other marks): NOT FOUND: ambiguous, it designates two places: RVA " +
                  hex8(first)),
              std::string::npos)
        << o.text;
    EXPECT_NE(o.text.find(") and RVA " + hex8(second)), std::string::npos) << o.text;
}

TEST_F(RealFile, AWrongDisplacementNamesTheFailingStep) {
    Bytes names = testing::names_function(rng_);
    // The right value is 464, or 0x1D0; 0x1D8 is 8 more, the size of one pointer. The byte pattern
    // still matches once, so the search gets as far as the steps that check values, and the report
    // must name step 7 as the one that failed.
    testing::put_u32(names, 103, 0x1D8);  // the position method moved one entry on
    plant(0x100, names);
    plant(0x900, testing::marks_function(rng_));
    const testing::TempFile temp(file_, ".exe");
    const Outcome o = check({temp.path()});
    EXPECT_EQ(o.code, 1) << o.text;
    EXPECT_NE(o.text.find("names (the names of the party and the squad): NOT FOUND: its byte pattern occurs 1 time"),
              std::string::npos)
        << o.text;
    EXPECT_NE(o.text.find("1 match failed at step 7 of 10 (CheckU32 464"), std::string::npos) << o.text;
    EXPECT_NE(o.text.find("marks (the commander's tag and other marks): found"), std::string::npos) << o.text;
}

TEST_F(RealFile, NothingPlantedIsNoMatchAndADamagedFileIsUnusable) {
    {
        const testing::TempFile temp(file_, ".exe");
        const Outcome o = check({temp.path()});
        EXPECT_EQ(o.code, 1);
        EXPECT_NE(o.text.find("NOT FOUND: no match"), std::string::npos) << o.text;
        // The closing words say where to take the output.
        EXPECT_NE(o.text.find(std::string("Report this whole output ") + report_place + ", with what README.txt"),
                  std::string::npos)
            << o.text;
    }
    file_.resize(code_offset_ + 0x10);
    const testing::TempFile temp(file_, ".exe");
    const Outcome o = check({temp.path()});
    EXPECT_EQ(o.code, 2);
    EXPECT_NE(o.text.find("cannot use this file: section past the end"), std::string::npos) << o.text;
}

// A game update that cuts the file short while it is read: the pages past
// the new end fault (SIGBUS natively, an access violation under Wine).
TEST_F(RealFile, AFileCutShortDuringTheScanIsUnusable) {
    plant(0x100, testing::names_function(rng_));
    plant(0x900, testing::marks_function(rng_));
    const testing::TempFile temp(file_, ".exe");
    // The file is mapped at full length here and cut afterwards, so the view still describes pages
    // that are gone. This is why the test calls check_mapped with its own view instead of going
    // through check.
    const std::optional<ImageView> view = map_image_file(temp.path());
    ASSERT_TRUE(view);
    if (!testing::can_cut_mapped_files()) {
        GTEST_SKIP() << "Windows refuses to cut a mapped file short";
    }
    // The headers' page stays readable; the code the search reads is gone.
    ASSERT_GT(file_.size(), 0x10000u);
    ASSERT_TRUE(testing::cut_file_short(temp.path(), 0x1000));
    std::ostringstream out;
    EXPECT_EQ(check::check_mapped(*view, out), check::unusable);
    EXPECT_NE(out.str().find("rummage_check: cannot use this file: the file changed or became unreadable while it "
                             "was read.\n"),
              std::string::npos)
        << out.str();
    // The failure must stand without this part of the normal report, which would describe a file
    // that was not read to its end.
    EXPECT_EQ(out.str().find("executable,"), std::string::npos) << out.str();
}

// A FIFO would keep a blocking open waiting for a writer for ever; it, a
// device and a folder are refused at once, with the same words everywhere.
TEST(RummageCheck, AnythingButARegularFileIsRefusedWithoutWaiting) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / ("rummage-check-" + std::to_string(std::random_device{}()));
    fs::create_directories(folder);
#ifdef _WIN32
    const std::vector<fs::path> paths = {folder, fs::path(L"NUL")};
#else
    // The name ends in .exe so that the refusal has to come from the kind of file and not from its
    // name.
    const fs::path fifo = folder / "Game.exe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::vector<fs::path> paths = {fifo, fs::path("/dev/null"), folder};
#endif
    for (const fs::path& path : paths) {
        const Outcome o = check({path.wstring()});
        EXPECT_EQ(o.code, 2) << path;
        EXPECT_NE(o.text.find("cannot use this file: not a regular file (the path names a folder, a pipe or a "
                              "device, not a file)."),
                  std::string::npos)
            << o.text;
    }
    fs::remove_all(folder);
}

TEST(RummageCheck, WithoutPathLooksBesideItselfForTheLargestX64Executable) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / ("rummage-check-" + std::to_string(std::random_device{}()));
    fs::create_directories(folder);
    std::mt19937 rng(2);
    // A failed ASSERT_NE leaves only this lambda, not the test: the failure is recorded and the
    // test goes on.
    auto write = [&](const char* name, const Bytes& bytes) {
        std::FILE* f = std::fopen((folder / name).string().c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    };
    Bytes code(0x4000, 0xCC);
    testing::plant(code, 0x10, testing::names_function(rng));
    testing::plant(code, 0x2000, testing::marks_function(rng));
    testing::PeBuilder game;
    game.add_section(code);
    testing::PeBuilder launcher;
    launcher.add_section(Bytes(0x200, 0xCC));
    write("Game.exe", game.build());
    write("Launcher.exe", launcher.build());
    // This file and the next are both larger than Game.exe, whose code section is 0x4000 bytes, so
    // choosing by size alone would pick the wrong one. This one is plain text; the next is the
    // tool's own path and holds only zeros.
    write("notes.txt", Bytes(0x10000, 'x'));
    write("rummage_check.exe", Bytes(0x20000, 0));
    const Outcome o = check({}, (folder / "rummage_check.exe").wstring(), true);
    EXPECT_EQ(o.code, 0) << o.text;
    EXPECT_NE(o.text.find("looking for the game's executable in " + folder.string()), std::string::npos) << o.text;
    EXPECT_NE(o.text.find("checking " + (folder / "Game.exe").string()), std::string::npos) << o.text;

    fs::remove(folder / "Game.exe");
    fs::remove(folder / "Launcher.exe");
    // The text file and the tool's own file are still in the folder, and neither may count as a
    // candidate.
    const Outcome none = check({}, (folder / "rummage_check.exe").wstring(), true);
    EXPECT_EQ(none.code, 2);
    EXPECT_NE(none.text.find("found no 64-bit executable there"), std::string::npos) << none.text;
    fs::remove_all(folder);
}

TEST(RummageCheck, HelpAndUsage) {
    const Outcome help = check({L"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.text.find("Usage: rummage_check [PATH]"), std::string::npos);
    EXPECT_NE(help.text.find(std::string("whole output of this program ") + report_place + ".\nREADME.txt"),
              std::string::npos)
        << help.text;
    EXPECT_EQ(check({}).code, 2);  // no PATH and no folder to search
    EXPECT_EQ(check({L"a.exe", L"b.exe"}).code, 2);
}

}  // namespace
}  // namespace mistveil
