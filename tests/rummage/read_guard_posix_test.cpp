// The read guard off Windows: SIGBUS from a mapped file cut short, taken
// inside the guarded view and nowhere else.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "rummage/platform/read_guard.h"

namespace mistveil {
namespace {

constexpr std::size_t page = 4096;

// Two mappings of files cut to one page after mapping three: reading their
// third page raises SIGBUS. A handler of the test's own, installed before any
// guard, stands for whatever handled SIGBUS before: it counts what reaches
// it and maps a readable page where the read faulted.
class CutFiles : public ::testing::Test {
protected:
    void SetUp() override {
        for (const std::uint8_t*& view : views_) {
            char name[] = "/tmp/read-guard-XXXXXX";
            const int fd = mkstemp(name);
            ASSERT_GE(fd, 0);
            unlink(name);
            ASSERT_EQ(ftruncate(fd, 3 * page), 0);
            void* mapped = mmap(nullptr, 3 * page, PROT_READ, MAP_PRIVATE, fd, 0);
            ASSERT_NE(mapped, MAP_FAILED);
            ASSERT_EQ(ftruncate(fd, page), 0);
            close(fd);
            view = static_cast<const std::uint8_t*>(mapped);
        }
        struct sigaction action {};
        action.sa_sigaction = &map_over_fault;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        ASSERT_EQ(sigaction(SIGBUS, &action, &before_), 0);
        faults_reaching_test = 0;
    }
    void TearDown() override {
        sigaction(SIGBUS, &before_, nullptr);
        for (const std::uint8_t* view : views_) {
            munmap(const_cast<std::uint8_t*>(view), 3 * page);
        }
    }

    static void map_over_fault(int, siginfo_t* info, void*) {
        ++faults_reaching_test;
        const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr) & ~std::uintptr_t{page - 1};
        if (mmap(reinterpret_cast<void*>(at), page, PROT_READ, MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) ==
            MAP_FAILED) {
            std::abort();
        }
    }

    struct Read {
        const std::uint8_t* at;
        bool finished = false;
        std::uint8_t value = 0xFF;
    };
    static void read_byte(void* context) {
        auto* read = static_cast<Read*>(context);
        read->value = *static_cast<const volatile std::uint8_t*>(read->at);
        read->finished = true;
    }

    static platform::GuardedView whole(const std::uint8_t* view) { return {view, 3 * page}; }

    static inline std::atomic<int> faults_reaching_test{0};
    const std::uint8_t* views_[2] = {};
    struct sigaction before_ {};
};

TEST_F(CutFiles, ASigbusInsideTheViewIsTakenAndTheBodyAbandoned) {
    Read read{views_[0] + 2 * page + 100};
    EXPECT_FALSE(platform::run_with_read_guard(&read_byte, &read, whole(views_[0])));
    EXPECT_FALSE(read.finished);
    EXPECT_EQ(faults_reaching_test, 0);
    // Taken again on the next guarded call; the page that still holds file
    // bytes reads as it should.
    EXPECT_FALSE(platform::run_with_read_guard(&read_byte, &read, whole(views_[0])));
    Read readable{views_[0] + 10};
    EXPECT_TRUE(platform::run_with_read_guard(&read_byte, &readable, whole(views_[0])));
    EXPECT_TRUE(readable.finished);
    EXPECT_EQ(readable.value, 0);
}

TEST_F(CutFiles, ASigbusOutsideTheViewGoesWhereItWouldWithoutTheGuard) {
    Read read{views_[1] + 2 * page};
    EXPECT_TRUE(platform::run_with_read_guard(&read_byte, &read, whole(views_[0])));
    EXPECT_TRUE(read.finished);
    EXPECT_EQ(faults_reaching_test, 1);
    // Just past the view's end is outside it too.
    Read past{views_[0] + 2 * page};
    EXPECT_TRUE(platform::run_with_read_guard(&read_byte, &past, {views_[0], 2 * page}));
    EXPECT_EQ(faults_reaching_test, 2);
}

TEST_F(CutFiles, TheGuardsHandlerIsThereOnlyWhileAGuardWithAViewRuns) {
    struct Seen {
        struct sigaction during {};
    };
    static Seen seen;
    const auto look = [](void*) { sigaction(SIGBUS, nullptr, &seen.during); };
    struct sigaction test_handler {};
    sigaction(SIGBUS, nullptr, &test_handler);

    platform::run_with_read_guard(look, nullptr, whole(views_[0]));
    EXPECT_NE(seen.during.sa_sigaction, test_handler.sa_sigaction);
    platform::run_with_read_guard(look, nullptr);
    EXPECT_EQ(seen.during.sa_sigaction, test_handler.sa_sigaction);
    struct sigaction after {};
    sigaction(SIGBUS, nullptr, &after);
    EXPECT_EQ(after.sa_sigaction, test_handler.sa_sigaction);
}

}  // namespace
}  // namespace mistveil
