#include "app/pending.hpp"

namespace app::pending {

LoadResult load_area(const doc::TerrainSrc&, bool) {
    return err("Loading real places is not available in this build.");
}

}  // namespace app::pending
