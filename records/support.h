// Where a player reports a problem, as the build was given it
// (MISTVEIL_SUPPORT_LINK). Defined in a file that CMake writes into the build
// folder; kept out of line, so that the words lie whole in the DLL, where the
// release's check finds them.
#pragma once

namespace mistveil {

// The release's https link for reports; empty when it has none.
extern const char support_link[];

// The end of "report it ...": "at" that link, or, without one, "where you
// downloaded Mistveil".
extern const char report_place[];

}  // namespace mistveil
