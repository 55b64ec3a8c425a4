// The addon's page in the host's options window.
#pragma once

namespace mistveil {

// Render callback (type 3): edits `settings` in place and saves them once no
// widget is held any more.
void options_page();

}  // namespace mistveil
