/*
 * Defines the two shared signatures, constant-initialized from the header's inline records.
 */
#include "rummage/depth_signatures.h"

namespace mistveil {

constinit const Signature names_signature = names_record;
constinit const Signature marks_signature = marks_record;

}  // namespace mistveil
