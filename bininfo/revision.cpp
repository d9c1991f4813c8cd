/*
 * Serves the revision from a compile-time constant, so the returned view needs no owner.
 */
#include "bininfo/revision.h"

#include "bininfo/revision_value.h"

namespace brimhaven::bininfo {

namespace {
constexpr std::string_view kRevision = BRIMHAVEN_BUILD_REVISION;
}  // namespace

std::string_view Revision() { return kRevision; }

}  // namespace brimhaven::bininfo
