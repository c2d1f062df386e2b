#include "app/pending.hpp"

namespace app::pending {

Result<std::shared_ptr<drive::Session>> new_session(const doc::Doc&, size_t,
                                                    std::shared_ptr<const terrain::Heightfield>,
                                                    const std::vector<export_::kn5::Dummy>&,
                                                    std::shared_ptr<const drive::CarVisual>) {
    return err("The test drive is not available in this build.");
}

}  // namespace app::pending
