// The slot's callback: Stagehand's stages dispatched to the two fogs.
#pragma once

#include "records/stagehand_wire.h"

namespace mistveil {

// Called by Stagehand at each stage of the frame; draws the world fog at the
// world stage and the minimap fog at the overlay stage.
void stage_draw(const StageRecord* record);

}  // namespace mistveil
