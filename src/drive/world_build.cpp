// Collision world of an as-built track: its parts, solid props, forest
// trunks and ground layers gathered for the world's pieces.
#include "drive/world.hpp"

#include "doc.hpp"
#include "export/track.hpp"
#include "furniture.hpp"
#include "ground.hpp"
#include "props.hpp"
#include "trees.hpp"

namespace drive::world {

DriveWorld DriveWorld::build(const doc::Doc& doc, uint64_t layout, terrain::Heightfield terrain) {
    // note: a model cache of its own: the world is built off the editor's
    // thread.
    props::Library library;
    return build(doc, layout, std::move(terrain), library);
}

DriveWorld DriveWorld::build(const doc::Doc& doc, uint64_t layout, terrain::Heightfield terrain,
                             props::Library& library) {
    // A lap that cannot be made only removes the furniture placed on it.
    auto markers = export_::track::gameplay_markers(doc, layout);
    const std::vector<export_::kn5::Dummy> placed =
        markers ? std::move(*markers) : std::vector<export_::kn5::Dummy>{};
    std::vector<Piece> pieces = track_pieces(furniture::track_parts(doc, layout, placed));

    // Only solid props collide, so only they are placed.
    std::vector<doc::Prop> solid;
    for (const doc::Prop& p : doc.props)
        if (p.solid) solid.push_back(p);
    for (Piece& p : scenery_pieces(props::scenery_meshes(library, solid, doc.images)))
        pieces.push_back(std::move(p));

    const std::vector<props::KeepOut> keep_outs = props::footprints(library, doc.props);
    const std::vector<trees::TreeInst> forest =
        trees::forest(terrain, doc.roads, doc.trees, doc.tree_density.get(), keep_outs);
    std::vector<Circle> circles;
    for (const trees::Trunk& t : trees::trunks(forest)) circles.push_back({t.centre.x, t.centre.z, t.radius});

    grid::GroundPaint weights = ground::weights(terrain, doc.paint.get());
    return from_pieces(pieces, circles, std::move(terrain), std::move(weights),
                       world::layer_surfaces(doc.ground));
}

}  // namespace drive::world
