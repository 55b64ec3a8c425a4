// The scanner in a real Windows process: this test program is the main
// module, with both functions planted in its own code; and the read-fault
// guard against real exceptions.
#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <span>

#include "rummage/depth_signatures.h"
#include "rummage/platform/read_guard.h"
#include "rummage/scanner.h"
#include "tests/rummage/register_probe_win32.h"
#include "tests/support/rummage/pe_builder.h"

namespace mistveil {
namespace {

template <std::size_t N>
constexpr std::array<std::uint8_t, N> function_bytes(const Signature& s,
                                                     std::span<const std::pair<std::uint32_t, std::uint32_t>> values) {
    std::array<std::uint8_t, N> b{};
    for (std::size_t i = 0; i < N; ++i) {
        b[i] = s.cells[i].wildcard != 0 ? static_cast<std::uint8_t>(0x5A + i) : s.cells[i].byte;
    }
    for (const auto& [cell, value] : values) {
        for (std::size_t k = 0; k < 4; ++k) {
            b[cell + k] = static_cast<std::uint8_t>(value >> (8 * k));
        }
    }
    return b;
}

}  // namespace

// In the executable's code section, where the scanner searches: GNU ld merges
// every .text$ section into .text, although both compilers flag this one data.
extern const std::array<std::uint8_t, 180> planted_names;
extern const std::array<std::uint8_t, 189> planted_marks;
__attribute__((section(".text$planted"), used)) constinit const std::array<std::uint8_t, 180> planted_names =
    function_bytes<180>(names_record, testing::names_checked_cells);
__attribute__((section(".text$planted"), used)) constinit const std::array<std::uint8_t, 189> planted_marks =
    function_bytes<189>(marks_record, {});

namespace {

TEST(GameScanner, MapsThisProgramAndFindsThePlantedFunctions) {
    Scanner* scanner = game_scanner();
    ASSERT_NE(scanner, nullptr);
    EXPECT_EQ(game_scanner(), scanner);
    ASSERT_TRUE(scanner->view);
    EXPECT_EQ(scanner->view->load_base, reinterpret_cast<std::uint64_t>(GetModuleHandleW(nullptr)));
    EXPECT_EQ(scanner->find(names_signature), planted_names.data());
    EXPECT_EQ(scanner->find(marks_signature), planted_marks.data());
    EXPECT_EQ(scanner->find(names_signature), planted_names.data());
    const std::array<void*, 2> both = scanner->find_both(names_signature, marks_signature);
    EXPECT_EQ(both[0], planted_names.data());
    EXPECT_EQ(both[1], planted_marks.data());
}

TEST(GameScanner, AFileOfAnotherBuildIsNotTheRunningOne) {
    // Another PE file on this machine, offered as if it were the main module's.
    std::optional<ImageView> other = map_image_file(L"C:\\windows\\system32\\kernel32.dll");
    ASSERT_TRUE(other);
    EXPECT_EQ(compare_builds(reinterpret_cast<const std::uint8_t*>(GetModuleHandleW(nullptr)), *other),
              ImageFailure::not_running_build);
    std::optional<ImageView> self = map_image_file(module_file_name(nullptr));
    ASSERT_TRUE(self);
    EXPECT_EQ(compare_builds(reinterpret_cast<const std::uint8_t*>(GetModuleHandleW(nullptr)), *self),
              ImageFailure::none);
}

// A view over a page of our own: the tests make reading it fault.
class FaultingView : public ::testing::Test {
protected:
    void SetUp() override {
        page_ = static_cast<std::uint8_t*>(VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        ASSERT_NE(page_, nullptr);
        std::fill(page_, page_ + 4096, std::uint8_t{0xCC});
        std::copy(planted_marks.begin(), planted_marks.end(), page_ + 0x300);
        ImageView view;
        view.image_size = 0x3000;
        view.load_base = 0x10000000;
        view.regions.push_back(ImageRegion{0x1000, 4096, 4096, page_, true});
        scanner_.view = std::move(view);
        DWORD old;
        ASSERT_TRUE(VirtualProtect(page_, 4096, PAGE_NOACCESS, &old));
        faulting_page = page_;
        access_violations = 0;
    }
    void TearDown() override {
        if (handler_ != nullptr) {
            RemoveVectoredExceptionHandler(handler_);
        }
        faulting_page = nullptr;
        VirtualFree(page_, 0, MEM_RELEASE);
    }
    // Registered last, so that the guard's handler sees every exception first.
    void handle_last(PVECTORED_EXCEPTION_HANDLER handler) { handler_ = AddVectoredExceptionHandler(0, handler); }

    static bool on_page(EXCEPTION_POINTERS* info) {
        const EXCEPTION_RECORD* r = info->ExceptionRecord;
        return r->ExceptionCode == EXCEPTION_ACCESS_VIOLATION && r->NumberParameters >= 2 &&
               reinterpret_cast<std::uint8_t*>(r->ExceptionInformation[1]) >= faulting_page &&
               reinterpret_cast<std::uint8_t*>(r->ExceptionInformation[1]) < faulting_page + 4096;
    }

    // What a failing drive under a mapped file raises: the in-page error,
    // here raised where the read of the mapped bytes faulted. The thread is
    // sent on into a raise, so that this handler itself returns normally.
    [[noreturn]] static void raise_in_page_error() {
        RaiseException(EXCEPTION_IN_PAGE_ERROR, EXCEPTION_NONCONTINUABLE, 0, nullptr);
        std::abort();
    }
    static LONG CALLBACK page_cannot_be_read(EXCEPTION_POINTERS* info) {
        if (on_page(info)) {
            ++access_violations;
            CONTEXT* c = info->ContextRecord;
            c->Rsp = ((c->Rsp - 512) & ~DWORD64{15}) - 8;
            c->Rip = reinterpret_cast<DWORD64>(&raise_in_page_error);
            return EXCEPTION_CONTINUE_EXECUTION;
        }
        return EXCEPTION_CONTINUE_SEARCH;
    }

    // An access violation that the guard must leave alone: the test's own
    // handler makes the page readable and the read is retried.
    static LONG CALLBACK page_made_readable(EXCEPTION_POINTERS* info) {
        if (on_page(info)) {
            ++access_violations;
            DWORD old;
            VirtualProtect(faulting_page, 4096, PAGE_READONLY, &old);
            return EXCEPTION_CONTINUE_EXECUTION;
        }
        return EXCEPTION_CONTINUE_SEARCH;
    }

    static inline std::uint8_t* faulting_page = nullptr;
    static inline std::atomic<int> access_violations{0};

    std::uint8_t* page_ = nullptr;
    PVOID handler_ = nullptr;
    Scanner scanner_;
};

TEST_F(FaultingView, AnInPageErrorDuringTheSearchGivesNullForThatLookupOnly) {
    handle_last(&page_cannot_be_read);
    EXPECT_EQ(scanner_.find(marks_signature), nullptr);
    EXPECT_EQ(access_violations.load(), 1);
    EXPECT_EQ(scanner_.find(marks_signature), nullptr);
    EXPECT_EQ(access_violations.load(), 2);
    // Once the page can be read again the same Scanner searches it again.
    DWORD old;
    ASSERT_TRUE(VirtualProtect(page_, 4096, PAGE_READONLY, &old));
    EXPECT_EQ(scanner_.find(marks_signature), reinterpret_cast<void*>(std::uintptr_t{0x10001300}));
}

TEST_F(FaultingView, AnInPageErrorDuringTheSweepForBothGivesNullForBoth) {
    handle_last(&page_cannot_be_read);
    EXPECT_EQ(scanner_.find_both(names_signature, marks_signature), (std::array<void*, 2>{}));
    EXPECT_EQ(access_violations.load(), 1);
    DWORD old;
    ASSERT_TRUE(VirtualProtect(page_, 4096, PAGE_READONLY, &old));
    const std::array<void*, 2> both = scanner_.find_both(names_signature, marks_signature);
    EXPECT_EQ(both[0], nullptr);  // only the marks function is planted
    EXPECT_EQ(both[1], reinterpret_cast<void*>(std::uintptr_t{0x10001300}));
}

TEST_F(FaultingView, AnAccessViolationPassesThroughTheGuard) {
    handle_last(&page_made_readable);
    EXPECT_EQ(scanner_.find(marks_signature), reinterpret_cast<void*>(std::uintptr_t{0x10001300}));
    EXPECT_EQ(access_violations.load(), 1);
}

struct PageRead {
    const std::uint8_t* at;
    bool finished = false;
};

void read_page(void* context) {
    auto* read = static_cast<PageRead*>(context);
    (void)*static_cast<const volatile std::uint8_t*>(read->at);
    read->finished = true;
}

// What Wine raises for a page of a mapped file past its new end, once the
// file has been cut short: an access violation, taken only inside the view.
TEST_F(FaultingView, WithAViewAnAccessViolationInsideItIsTakenAndNoOtherIs) {
    handle_last(&page_made_readable);
    PageRead read{page_ + 0x300};
    EXPECT_FALSE(platform::run_with_read_guard(&read_page, &read, {page_ + 0x300, 1}));
    EXPECT_FALSE(read.finished);
    EXPECT_EQ(access_violations.load(), 0);
    // A view that ends just before the faulting byte does not hold it.
    EXPECT_TRUE(platform::run_with_read_guard(&read_page, &read, {page_, 0x300}));
    EXPECT_TRUE(read.finished);
    EXPECT_EQ(access_violations.load(), 1);
}

int depth_reached = 0;

void raise_in_page_error_deep(void* context) {
    const int depth = *static_cast<int*>(context);
    depth_reached = depth;
    if (depth == 5) {
        RaiseException(EXCEPTION_IN_PAGE_ERROR, 0, 0, nullptr);
        depth_reached = -1;  // never runs
        return;
    }
    int deeper = depth + 1;
    raise_in_page_error_deep(&deeper);
}

void finish(void* context) { *static_cast<int*>(context) = 42; }

TEST(ReadGuard, ResumesAtTheGuardAndKeepsNothingArmed) {
    int depth = 0;
    EXPECT_FALSE(platform::run_with_read_guard(&raise_in_page_error_deep, &depth));
    EXPECT_EQ(depth_reached, 5);
    int done = 0;
    EXPECT_TRUE(platform::run_with_read_guard(&finish, &done));
    EXPECT_EQ(done, 42);
    // A guard inside a guard: the inner one takes the fault, the outer goes on.
    struct Nested {
        bool inner_result = true;
        static void run(void* self) {
            int d = 0;
            static_cast<Nested*>(self)->inner_result = platform::run_with_read_guard(&raise_in_page_error_deep, &d);
        }
    } nested;
    EXPECT_TRUE(platform::run_with_read_guard(&Nested::run, &nested));
    EXPECT_FALSE(nested.inner_result);
}

// The jump back out of a fault must leave the guard's caller every register
// the calling convention has it keep, whatever the body had put in them.
TEST(ReadGuard, AFaultLeavesTheCallerEveryRegisterItKeeps) {
    struct Run {
        std::uint8_t* page = nullptr;
        bool result = true;
        static void guarded(void* self) {
            auto* run = static_cast<Run*>(self);
            run->result =
                platform::run_with_read_guard(&mistveil_clobber_kept_registers_and_read, run->page, {run->page, 4096});
        }
    } run;
    run.page = static_cast<std::uint8_t*>(VirtualAlloc(nullptr, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS));
    ASSERT_NE(run.page, nullptr);
    testing::KeptRegisters before{};
    for (std::uint64_t i = 0; i < 8; ++i) {
        before.general[i] = 0x0101010101010101ull * (i + 1);
    }
    for (std::uint64_t i = 0; i < 10; ++i) {
        before.vector[i][0] = 0x1000000000000001ull * (2 * i + 1);
        before.vector[i][1] = 0x2000000000000002ull * (2 * i + 3);
    }
    testing::KeptRegisters after{};
    mistveil_call_with_registers(&Run::guarded, &run, &before, &after);
    EXPECT_FALSE(run.result);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(after.general[i], before.general[i]) << testing::general_register_names[i];
    }
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(after.vector[i][0], before.vector[i][0]) << "xmm" << 6 + i << " low";
        EXPECT_EQ(after.vector[i][1], before.vector[i][1]) << "xmm" << 6 + i << " high";
    }
    VirtualFree(run.page, 0, MEM_RELEASE);
}

}  // namespace
}  // namespace mistveil
