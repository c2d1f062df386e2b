// The place-props tool: a click on the ground puts down a prop of the chosen kind.
#include "app/app.hpp"

namespace app {

void App::place_prop(Vec3 hit) {
    doc::Prop p;
    p.model = prop_kind;
    p.pos = hit;
    p.rot = Quat{0, 0, 0, 1};
    p.scale = {1, 1, 1};
    p.solid = props::builtin_solid(prop_kind);
    // note: the list is tested first so a kind is not loaded for nothing.
    if (!doc.images.empty() && props::takes_image(library, prop_kind)) p.image = doc.images.back().id;
    history.push(doc);
    doc.props.push_back(std::move(p));
    export_error.reset();
    rebuild_scene();
    selected_prop = doc.props.size() - 1;
    selected_point.reset();
}

}  // namespace app
