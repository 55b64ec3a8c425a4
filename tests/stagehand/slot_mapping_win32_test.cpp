// The slot table is the process's named mapping: any other mapping of
// "Stagehand.v1.<pid>" in the process sees this addon's claim.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "stagehand/slots.h"

namespace mistveil {
namespace {

std::wstring table_name() { return L"Stagehand.v1." + std::to_wstring(GetCurrentProcessId()); }

// The callback the slot is taken for.
void slot_callback(const StageRecord*) {}

TEST(SlotMappingWin32, ASecondMappingOfTheNameSeesTheClaim) {
    take_slot(&slot_callback);
    ASSERT_NE(own_slot, nullptr);
    HANDLE other = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, table_name().c_str());
    ASSERT_NE(other, nullptr);
    auto* view = static_cast<SlotTable*>(MapViewOfFile(other, FILE_MAP_ALL_ACCESS, 0, 0, slot_table_size));
    ASSERT_NE(view, nullptr);
    EXPECT_NE(static_cast<void*>(view), static_cast<void*>(slot_view));  // a view of its own
    EXPECT_EQ(view->slots[0].claim, 1u);
    EXPECT_EQ(view->slots[0].param, 1000000u);
    EXPECT_EQ(view->slots[0].client_version, 4u);
    EXPECT_EQ(view->slots[0].callback, &slot_callback);

    // Stagehand writes the header in its own view; the addon reads it in its own.
    view->host_version = 4;
    view->oldest_client_version = 4;
    EXPECT_TRUE(stagehand_compatible());

    give_back_slot();
    EXPECT_EQ(view->slots[0].claim, 0u);
    EXPECT_EQ(view->slots[0].callback, nullptr);
    UnmapViewOfFile(view);
    CloseHandle(other);
    // Every handle is closed now, so the named table is gone.
    EXPECT_EQ(OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, table_name().c_str()), nullptr);
}

TEST(SlotMappingWin32, TableMadeByStagehandFirstIsOpenedNotReplaced) {
    HANDLE stagehand = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                          static_cast<DWORD>(slot_table_size), table_name().c_str());
    ASSERT_NE(stagehand, nullptr);
    auto* view = static_cast<SlotTable*>(MapViewOfFile(stagehand, FILE_MAP_ALL_ACCESS, 0, 0, slot_table_size));
    ASSERT_NE(view, nullptr);
    view->host_version = 5;
    view->oldest_client_version = 2;
    view->slots[0].claim = 1;

    take_slot(&slot_callback);
    EXPECT_EQ(own_slot, &slot_view->slots[1]);
    EXPECT_TRUE(stagehand_compatible());
    EXPECT_EQ(view->slots[1].callback, &slot_callback);
    give_back_slot();

    UnmapViewOfFile(view);
    CloseHandle(stagehand);
}

}  // namespace
}  // namespace mistveil
