// The toggle key's hand-over between the options page's button and the frame's
// check, for the check's tests, which stand in for a button that waits.
#pragma once

namespace mistveil {

// What the button records in each frame in which it waits for a new key (Dear
// ImGui's frame count): the key being replaced does nothing meanwhile.
void note_key_capture(int frame);

}  // namespace mistveil
