/*
 * Reports no track issues and fails each real-place load with a fixed message.
 */
#include "app/pending.hpp"

namespace app::pending {

std::vector<Issue> run_checks(const doc::Doc&, props::Library&) {
    return {};
}

LoadResult load_area(const doc::TerrainSrc&, bool) {
    return err("Loading real places is not available in this build.");
}

}  // namespace app::pending
