/*
 * Gives the shared depth hiding status its single definition, with static storage.
 */
#include "addon/depth_hiding_status.h"

namespace mistveil {

DepthHidingStatus depth_hiding_status;

}  // namespace mistveil
