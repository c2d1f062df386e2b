#pragma once
// Stand-ins for lower services that are still being built elsewhere. Each
// has the shape of the real one; when that lands, its call replaces the
// stand-in here and the application around it stays as it is.
//   new_session    -> drive::Session::new        (test-drive session)
#include "app/messages.hpp"
#include "doc.hpp"
#include "export/kn5.hpp"
#include "terrain.hpp"

#include <memory>
#include <vector>

namespace app::pending {

// A test-drive session of the document's layout on the sculpted terrain
// with the car: fails until the test drive exists.
Result<std::shared_ptr<drive::Session>> new_session(const doc::Doc& d, size_t layout,
                                                    std::shared_ptr<const terrain::Heightfield> sculpted,
                                                    const std::vector<export_::kn5::Dummy>& markers,
                                                    std::shared_ptr<const drive::CarVisual> car);

}  // namespace app::pending
