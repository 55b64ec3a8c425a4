// Claiming and giving back a slot, and the header test, over a plain table and
// over the process's slot mapping.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "stagehand/slot_mapping.h"
#include "stagehand/slots.h"

namespace mistveil {
namespace {

// Does nothing, since the tests only compare its address with what the slot holds.
void callback_a(const StageRecord*) {}

// Distance in bytes rather than in slots, so a test can check the table's binary layout. The slot
// must lie inside the given table.
std::size_t byte_offset(const SlotTable& table, const Slot* slot) {
    return static_cast<std::size_t>(reinterpret_cast<const unsigned char*>(slot) -
                                    reinterpret_cast<const unsigned char*>(&table));
}

// Other parties' slots and the words this addon must not touch carry these.
constexpr std::uint32_t sentinel = 0xA5A5A5A5u;

// All 64 slots get the sentinels in their reserved words, but only the first `taken` are claimed.
// Callbacks stay null even in claimed slots, so a callback found there later was written by the
// code under test.
SlotTable table_with_taken_slots(std::size_t taken) {
    SlotTable table{};
    for (Slot& slot : table.slots) {
        slot.reserved_12 = sentinel;
        slot.reserved_28 = sentinel;
        slot.busy = 0;
    }
    // With taken = 63 the claims run 1, 7, 1, ... up to slot 62, and slot 63 is the only free one.
    for (std::size_t i = 0; i < taken; ++i) {
        // Any non-zero claim is someone else's, not only 1.
        table.slots[i].claim = (i % 2 == 0) ? 1 : 7;
        table.slots[i].param = sentinel;
        table.slots[i].client_version = 3;
    }
    return table;
}

TEST(ClaimSlot, EmptyTableGivesSlotZeroWithItsFieldsWritten) {
    SlotTable table = table_with_taken_slots(0);
    // Header values other than zero, so that clearing or rewriting the header during a claim would
    // show below.
    table.host_version = 9;
    table.oldest_client_version = 8;
    Slot* slot = claim_slot(table, &callback_a);
    ASSERT_EQ(slot, &table.slots[0]);
    EXPECT_EQ(slot->claim, 1u);
    EXPECT_EQ(slot->param, 1000000u);
    EXPECT_EQ(slot->client_version, 4u);
    EXPECT_EQ(slot->callback, &callback_a);
    EXPECT_EQ(slot->reserved_12, sentinel);
    EXPECT_EQ(slot->reserved_28, sentinel);
    EXPECT_EQ(slot->busy, 0u);
    EXPECT_EQ(table.host_version, 9u);  // the header is not written while claiming
    EXPECT_EQ(table.oldest_client_version, 8u);
    EXPECT_EQ(table.slots[1].claim, 0u);
    EXPECT_EQ(table.slots[1].callback, nullptr);
}

TEST(ClaimSlot, SkipsTakenSlotsToTheLastOneAtByte2024) {
    SlotTable table = table_with_taken_slots(63);
    Slot* slot = claim_slot(table, &callback_a);
    ASSERT_EQ(slot, &table.slots[63]);
    // Two 32-bit header words and 63 slots of 32 bytes come before it: 8 + 63 * 32 = 2024.
    EXPECT_EQ(byte_offset(table, slot), 2024u);
    EXPECT_EQ(slot->callback, &callback_a);
    for (std::size_t i = 0; i < 63; ++i) {
        EXPECT_EQ(table.slots[i].param, sentinel) << "slot " << i;
        EXPECT_EQ(table.slots[i].callback, nullptr) << "slot " << i;
    }
}

TEST(ClaimSlot, FullTableGivesNoneAndChangesNothing) {
    SlotTable table = table_with_taken_slots(64);
    // The copy is taken after the slots are filled, so the byte comparison covers the header, the
    // claims and the sentinels together.
    const SlotTable before = table;
    EXPECT_EQ(claim_slot(table, &callback_a), nullptr);
    EXPECT_EQ(std::memcmp(&before, &table, sizeof(table)), 0);
}

TEST(ReleaseSlot, ClearsCallbackAndClaimButLeavesTheRest) {
    SlotTable table = table_with_taken_slots(0);
    Slot* slot = claim_slot(table, &callback_a);
    ASSERT_NE(slot, nullptr);
    release_slot(*slot);
    EXPECT_EQ(slot->claim, 0u);
    EXPECT_EQ(slot->callback, nullptr);
    EXPECT_EQ(slot->param, 1000000u);
    EXPECT_EQ(slot->client_version, 4u);
    // The search starts at slot 0 again, so the cleared claim alone makes this slot available; the
    // param and version left in it do not matter.
    EXPECT_EQ(claim_slot(table, &callback_a), slot);  // free again
}

TEST(ReleaseSlot, StuckBusyIsWaitedForAboutOneSecondThenTheSlotIsFreed) {
    SlotTable table = table_with_taken_slots(0);
    Slot* slot = claim_slot(table, &callback_a);
    ASSERT_NE(slot, nullptr);
    slot->busy = 1;
    // The wait is 200 sleeps of 5 ms, and on a busy CPU each sleep runs long
    // (6 s in all was seen on one loaded CPU under Wine): so the bound is what
    // 200 such sleeps take here, just before and just after, not the clock's 1 s.
    const auto two_hundred_sleeps = [] {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 200; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return std::chrono::steady_clock::now() - start;
    };
    const auto before = two_hundred_sleeps();
    const auto start = std::chrono::steady_clock::now();
    release_slot(*slot);
    const auto waited = std::chrono::steady_clock::now() - start;
    const auto after = two_hundred_sleeps();
    EXPECT_GE(waited, std::chrono::milliseconds(1000));  // 200 sleeps of at least 5 ms
    EXPECT_LT(waited, 2 * std::max(before, after) + std::chrono::milliseconds(500));
    EXPECT_EQ(slot->claim, 0u);
    EXPECT_EQ(slot->callback, nullptr);
    EXPECT_EQ(slot->busy, 1u);  // Stagehand's word, only read
}

// One header as Stagehand could write it, and whether an addon of client version 4 may work with
// it.
struct HeaderCase {
    std::uint32_t host_version;
    std::uint32_t oldest_client_version;
    bool compatible;
};

class TableCompatible : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(TableCompatible, FollowsTheHeader) {
    SlotTable table{};
    table.host_version = GetParam().host_version;
    table.oldest_client_version = GetParam().oldest_client_version;
    EXPECT_EQ(table_compatible(&table), GetParam().compatible);
}

// Compatible means host_version >= 4 and oldest_client_version <= 4. So {5, 4} passes, {3, 0} has
// too old a host, and {5, 5} no longer accepts version 4. The last two cases need unsigned
// comparison: read as signed, 0xFFFFFFFF would be -1 and fail, and 0x80000000 would be negative
// and pass.
INSTANTIATE_TEST_SUITE_P(Headers, TableCompatible,
                         ::testing::Values(HeaderCase{4, 4, true}, HeaderCase{3, 0, false}, HeaderCase{5, 5, false},
                                           HeaderCase{0, 0, false}, HeaderCase{5, 4, true}, HeaderCase{4, 0, true},
                                           HeaderCase{0xFFFFFFFFu, 1, true}, HeaderCase{4, 0x80000000u, false}));

TEST(TableCompatible, NoTableIsNotCompatible) { EXPECT_FALSE(table_compatible(nullptr)); }

// take_slot and give_back_slot over the process's real mapping: the Win32
// named mapping under Wine, process memory in the native build.
class TakeSlot : public ::testing::Test {
protected:
    // Also runs when an ASSERT ended the test early, so no claim or mapping reaches the next test
    // through the process-wide state. Tests that already gave the slot back make this a second
    // give_back_slot, and those that never played Stagehand close a default SlotMapping; both
    // calls must be harmless.
    void TearDown() override {
        give_back_slot();
        close_slot_mapping(stagehand_);
    }
    // Plays Stagehand: makes the table first and writes a header.
    SlotTable& open_as_stagehand(std::uint32_t host_version, std::uint32_t oldest_client_version) {
        // Call this before take_slot, which then finds the existing table with its header and
        // claims. The returned reference is valid until TearDown closes the mapping.
        stagehand_ = open_slot_mapping();
        EXPECT_NE(stagehand_.view, nullptr);
        stagehand_.view->host_version = host_version;
        stagehand_.view->oldest_client_version = oldest_client_version;
        return *stagehand_.view;
    }
    // Held open for the whole test, so the table can still be read after give_back_slot has
    // dropped the addon's own view.
    SlotMapping stagehand_;
};

TEST_F(TakeSlot, WithoutStagehandCreatesAZeroTableAndHoldsSlotZero) {
    take_slot(&callback_a);
    ASSERT_NE(slot_mapping_handle, nullptr);
    ASSERT_NE(slot_view, nullptr);
    ASSERT_EQ(own_slot, &slot_view->slots[0]);
    EXPECT_EQ(own_slot->callback, &callback_a);
    // A new table has host_version 0, which is below 4: holding a slot does not mean that
    // Stagehand is there.
    EXPECT_FALSE(stagehand_compatible());
    // Every byte but the claimed words of slot 0 is as the creation left it.
    SlotTable expected{};
    expected.slots[0].claim = 1;
    expected.slots[0].param = 1000000;
    expected.slots[0].client_version = 4;
    expected.slots[0].callback = &callback_a;
    EXPECT_EQ(std::memcmp(&expected, slot_view, sizeof(SlotTable)), 0);

    give_back_slot();
    EXPECT_EQ(slot_mapping_handle, nullptr);
    EXPECT_EQ(slot_view, nullptr);
    EXPECT_EQ(own_slot, nullptr);
    // With no view left the answer has to be false, without reading a header.
    EXPECT_FALSE(stagehand_compatible());
}

TEST_F(TakeSlot, StagehandSeesTheClaimInItsOwnMappingAndItsRelease) {
    SlotTable& stagehand = open_as_stagehand(4, 4);
    // Leaves slot 63 as the only free one, so the claim must land at byte 2024.
    for (std::size_t i = 0; i < 63; ++i) {
        stagehand.slots[i].claim = 1;
    }
    take_slot(&callback_a);
    ASSERT_NE(own_slot, nullptr);
    EXPECT_EQ(byte_offset(*slot_view, own_slot), 2024u);
    EXPECT_TRUE(stagehand_compatible());
    EXPECT_EQ(stagehand.slots[63].claim, 1u);
    EXPECT_EQ(stagehand.slots[63].client_version, 4u);
    EXPECT_EQ(stagehand.slots[63].callback, &callback_a);

    give_back_slot();
    EXPECT_EQ(stagehand.slots[63].claim, 0u);
    EXPECT_EQ(stagehand.slots[63].callback, nullptr);
    EXPECT_EQ(stagehand.slots[63].param, 1000000u);
    // The neighbour's claim survives: giving back touches the addon's own slot only.
    EXPECT_EQ(stagehand.slots[62].claim, 1u);
}

TEST_F(TakeSlot, FullTableHoldsNoSlotButKeepsTheMappingUntilGivenBack) {
    SlotTable& stagehand = open_as_stagehand(4, 4);
    for (Slot& slot : stagehand.slots) {
        slot.claim = 1;
    }
    take_slot(&callback_a);
    EXPECT_EQ(own_slot, nullptr);
    EXPECT_NE(slot_mapping_handle, nullptr);
    EXPECT_NE(slot_view, nullptr);
    // The header is read through the view, so the answer does not depend on holding a slot.
    EXPECT_TRUE(stagehand_compatible());
    for (const Slot& slot : stagehand.slots) {
        EXPECT_EQ(slot.callback, nullptr);
    }
    // Without an own slot there is nothing to release, yet the view and the handle must still be
    // closed.
    give_back_slot();
    EXPECT_EQ(slot_view, nullptr);
    EXPECT_EQ(slot_mapping_handle, nullptr);
}

// Version 3 is below the required 4, but take_slot claims without regard to the header; callers
// have to ask stagehand_compatible separately.
TEST_F(TakeSlot, OutdatedStagehandIsNotCompatibleButTheSlotIsHeld) {
    open_as_stagehand(3, 0);
    take_slot(&callback_a);
    EXPECT_NE(own_slot, nullptr);
    EXPECT_FALSE(stagehand_compatible());
}

}  // namespace
}  // namespace mistveil
