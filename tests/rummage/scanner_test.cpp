// The Scanner and its one-time making, with real threads.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <new>
#include <random>
#include <thread>
#include <vector>

#include "rummage/depth_signatures.h"
#include "rummage/scanner.h"
#include "tests/support/rummage/pe_builder.h"

namespace mistveil {
namespace {

using testing::Bytes;

// Built once, on the first call, and kept until the program ends, because the views made by
// index_image point into these bytes. The functions lie at 0x100 and 0x800 of a section at RVA
// 0x1000, hence the 0x1100 and 0x1800 that the tests expect.
const Bytes& game_file() {
    static const Bytes file = [] {
        std::mt19937 rng(5);
        Bytes text(0x1000, 0xCC);
        testing::plant(text, 0x100, testing::names_function(rng));
        testing::plant(text, 0x800, testing::marks_function(rng));
        testing::PeBuilder pe;
        pe.add_section(text);
        return pe.build();
    }();
    return file;
}

// Shared by the openers below, so a test that checks it sets it to 0 first. It is atomic because
// an opener may run on any of several threads.
std::atomic<int> opens{0};

std::optional<ImageView> open_counted() {
    ++opens;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let the others pile up
    return index_image(game_file().data(), game_file().size());
}

std::optional<ImageView> open_failing() {
    ++opens;
    return std::nullopt;
}

std::atomic<int> attempts{0};

// Throws on the first call after attempts is set to 0 and succeeds on later ones.
std::optional<ImageView> open_out_of_memory_once() {
    if (attempts++ == 0) {
        throw std::bad_alloc();
    }
    return index_image(game_file().data(), game_file().size());
}

TEST(ScannerOnce, ConcurrentFirstCallsOpenOnceAndShareTheScanner) {
    opens = 0;
    ScannerOnce once;
    // Each thread writes only its own slot, and the vector has its full size before the threads
    // start, so no lock is needed; the slots are read after the joins.
    std::vector<Scanner*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&, i] { seen[i] = once.get(&open_counted); });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(opens.load(), 1);
    ASSERT_NE(seen[0], nullptr);
    for (Scanner* s : seen) {
        EXPECT_EQ(s, seen[0]);
    }
    EXPECT_EQ(once.get(&open_counted), seen[0]);
    EXPECT_EQ(opens.load(), 1);
}

TEST(ScannerOnce, AFailedOpeningIsFinal) {
    opens = 0;
    ScannerOnce once;
    EXPECT_EQ(once.get(&open_failing), nullptr);
    EXPECT_EQ(once.get(&open_failing), nullptr);
    // Even an opener that would succeed is not called any more: the null result was kept, and the
    // count stays at 1.
    EXPECT_EQ(once.get(&open_counted), nullptr);
    EXPECT_EQ(opens.load(), 1);
}

TEST(ScannerOnce, MemoryExhaustionLeavesItUnmadeForTheNextCall) {
    attempts = 0;
    ScannerOnce once;
    // Unlike an opener that returns nothing, one that throws bad_alloc settles nothing. The
    // exception does not reach the caller, who gets null, and the next call opens again, which
    // makes two attempts.
    EXPECT_EQ(once.get(&open_out_of_memory_once), nullptr);
    Scanner* scanner = once.get(&open_out_of_memory_once);
    EXPECT_NE(scanner, nullptr);
    EXPECT_EQ(attempts.load(), 2);
}

TEST(ScannerOnce, LookupsFromManyThreadsAgree) {
    ScannerOnce once;
    Scanner* scanner = once.get(&open_counted);
    ASSERT_NE(scanner, nullptr);
    const std::uint64_t base = scanner->view->load_base;
    std::vector<std::thread> threads;
    std::atomic<int> right{0};
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            for (int k = 0; k < 5; ++k) {
                const bool names = scanner->find(names_signature) == reinterpret_cast<void*>(base + 0x1100);
                const bool marks = scanner->find(marks_signature) == reinterpret_cast<void*>(base + 0x1800);
                // Counts a round only if both lookups were right, so four threads with five rounds
                // each must reach exactly 20.
                right += names && marks ? 1 : 0;
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(right.load(), 20);
}

TEST(Scanner, FindsInAMappedFileAndGivesTheSameAddressTwice) {
    const testing::TempFile file(game_file());
    Scanner scanner;
    scanner.view = map_image_file(file.path());
    ASSERT_TRUE(scanner.view);
    void* names = scanner.find(names_signature);
    // The address is the image's base 0x140000000 plus RVA 0x1100, not a place inside the mapping,
    // so the test compares the pointer and does not read through it.
    EXPECT_EQ(names, reinterpret_cast<void*>(std::uintptr_t{0x140001100}));
    EXPECT_EQ(scanner.find(names_signature), names);
    EXPECT_EQ(scanner.find(marks_signature), reinterpret_cast<void*>(std::uintptr_t{0x140001800}));
    const std::array<void*, 2> both = scanner.find_both(names_signature, marks_signature);
    EXPECT_EQ(both[0], names);
    EXPECT_EQ(both[1], reinterpret_cast<void*>(std::uintptr_t{0x140001800}));
}

// A Scanner whose view is empty answers null for one signature and two nulls for a pair.
TEST(Scanner, WithoutAViewFindsNothing) {
    const Scanner scanner;
    EXPECT_EQ(scanner.find(names_signature), nullptr);
    EXPECT_EQ(scanner.find_both(names_signature, marks_signature), (std::array<void*, 2>{}));
}

}  // namespace
}  // namespace mistveil
