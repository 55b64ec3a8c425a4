/*
 * Holds the one status object that the hooks' outcomes go into.
 */
#include "depth_hiding/depth_hiding_status.h"

namespace mistveil {

DepthHidingStatus depth_hiding_status;

}  // namespace mistveil
