// Off Windows the process's executable is ELF: there is no game image.
#include <gtest/gtest.h>

#include "rummage/scanner.h"

namespace mistveil {
namespace {

TEST(GameScanner, WithoutAPeMainModuleIsNullEveryTime) {
    ImageFailure why = ImageFailure::none;
    EXPECT_FALSE(open_main_module(&why));
    EXPECT_EQ(why, ImageFailure::no_dos_header);
    EXPECT_FALSE(module_file_name(nullptr).empty());
    EXPECT_EQ(game_scanner(), nullptr);
    EXPECT_EQ(game_scanner(), nullptr);
}

}  // namespace
}  // namespace mistveil
