// Cutting a file short while a program has it mapped, as an update of the
// game can while rummage_check reads it.
#pragma once

#include <cstdint>
#include <string>

namespace mistveil::testing {

// Whether a mapped file can be cut short here. Windows itself refuses; under
// Wine the cut is made from the Unix side, as another program there could.
bool can_cut_mapped_files();

// Cuts the file to `size` bytes; true once it has that size.
bool cut_file_short(const std::wstring& path, std::uint64_t size);

}  // namespace mistveil::testing
