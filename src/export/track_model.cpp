// KN5 model assembly: materials shared per key, node names, mean colours and
// material uses, and the ground of a track (terrain layers, forest, props).
#include "export/track.hpp"

#include "ground.hpp"
#include "props.hpp"
#include "trees.hpp"
#include "workers.hpp"

#include <filesystem>
#include <optional>

namespace export_::track {

Builder::Builder(std::vector<kn5::Dummy> dummies) {
    kn5.dummies = std::move(dummies);
}

// Appends one mesh node and gives it the index of its material, which is made only the first time
// its key is seen. A mesh with a surface is named after the surface, any other after its kind.
Status Builder::mesh(std::optional<std::string_view> surface, std::string_view kind, mesh::Mesh m,
                     float lod_in, float lod_out, const material::Mat& mat) {
    // Returning before the material is looked up keeps materials that no mesh uses out of the
    // model. Success therefore does not mean that a node was added, which add allows for.
    if (m.indices.empty()) return {};
    const std::string key = mat.key();
    uint32_t index = 0;
    if (auto it = keys.find(key); it != keys.end()) {
        index = it->second;
    } else {
        Result<kn5::Material> made = material::kn5_material(track_id(key), mat, pool);
        if (!made) return err(made.error());
        // The index is read before the push, so it is the new material's own position. `colors`
        // grows in the same step, so colors[i] belongs to materials[i]; a failure above leaves
        // both lists and `keys` as they were.
        index = uint32_t(kn5.materials.size());
        kn5.materials.push_back(std::move(*made));
        const auto* simple = std::get_if<material::Mat::Simple>(&mat.form);
        colors.push_back(material::TexRef::average(
            simple ? simple->diffuse : std::get<material::Mat::Multilayer>(mat.form).details[0]));
        keys.emplace(key, index);
    }
    const auto* simple = std::get_if<material::Mat::Simple>(&mat.form);
    // Noted for each mesh rather than for each new material, since a shared material can serve
    // several surfaces and kinds.
    uses.note(kn5.materials[index].name, surface, kind, simple ? std::string_view(simple->diffuse.name) : "");

    // The first two meshes of surface "WALL" become "1WALL_0" and "1WALL_1"; the first of kind
    // "tree" without a surface becomes "tree_0".
    std::string prefix;
    if (surface) {
        prefix.push_back('1');
        prefix.append(*surface);
    } else {
        prefix.append(kind);
    }
    prefix.push_back('_');
    size_t n = 0;
    for (const kn5::MeshNode& node : kn5.meshes)
        if (node.name.starts_with(prefix)) ++n;
    kn5.meshes.push_back({prefix + std::to_string(n), std::move(m), index, {lod_in, lod_out}, true});
    return {};
}

// Collects the materials not yet in the model and hands them to the pool as one batch before the
// meshes are added in order. The pointers lead into `pieces`, which must not be resized until
// prepare returns. An error stops at the failing piece and leaves the earlier ones in the model.
Status Builder::add(std::vector<Piece> pieces) {
    std::vector<const material::Mat*> fresh;
    for (const Piece& p : pieces)
        if (!p.mesh.indices.empty() && !keys.contains(p.mat.key())) fresh.push_back(&p.mat);
    pool.prepare(fresh);
    for (Piece& p : pieces) {
        const size_t before = kn5.meshes.size();
        const std::optional<std::string_view> surface =
            p.surface ? std::optional<std::string_view>(*p.surface) : std::nullopt;
        if (Status s = mesh(surface, p.kind, std::move(p.mesh), p.lod[0], p.lod[1], p.mat); !s) return s;
        // The count shows whether mesh added a node. Without that test an empty hidden piece would
        // hide the mesh of the piece before it.
        if (p.hidden && kn5.meshes.size() > before) kn5.meshes.back().visible = false;
    }
    return {};
}

Result<std::vector<Piece>> ground_pieces(const doc::Doc& doc, const terrain::Heightfield& terrain) {
    props::Library library;
    // All models are fetched before the parallel work, where a failure can still be returned; the
    // jobs below return nothing.
    for (const doc::Prop& p : doc.props)
        if (auto model = library.get(p.model); !model) return err(model.error());
    if (std::optional<std::string> many = props::too_many(library, doc.props)) return err(std::move(*many));

    // note: the ground layers, the forest and the props do not depend on each
    // other, so they are made side by side and joined in this order.
    const grid::GroundPaint weights = ground::weights(terrain, doc.paint.get());
    // Each job fills its own results among these and touches no other job's. `weights` is made
    // beforehand because jobs 0 and 1 both read it.
    std::optional<material::Mat> ground;
    std::array<mesh::Mesh, 4> layers;
    mesh::Mesh trunks;
    std::vector<trees::TileMesh> tiles;
    std::vector<props::SceneryMesh> scenery;
    workers::for_each(4, workers::count(4), [&](size_t job, size_t) {
        switch (job) {
            case 0:
                ground.emplace(ground::ground_mat(terrain, weights, doc.ground));
                break;
            case 1:
                layers = ground::split(terrain.mesh(terrain.heights), weights);
                break;
            case 2: {
                const std::vector<trees::TreeInst> forest =
                    trees::forest(terrain, doc.roads, doc.trees, doc.tree_density.get(),
                                  props::footprints(library, doc.props));
                // Colliders and visible tiles come from the same list of trees, so the two agree
                // on where the trees stand.
                trunks = trees::trunk_colliders(forest);
                tiles = trees::tile_meshes(forest);
                break;
            }
            default:
                scenery = props::scenery_meshes(library, doc.props, doc.images);
        }
    });

    std::vector<Piece> out;
    // The four layers carry the same material, so the builder makes it once. Two layers with the
    // same surface key stay separate meshes with different numbers.
    for (size_t i = 0; i < 4; ++i)
        out.push_back(
            {std::string(ground::surface_key(doc.ground[i])), "", std::move(layers[i]), {0, 0}, *ground});
    // The trunks are hidden pieces with a WALL surface; the trees that are seen are the tiles
    // below, which have no surface.
    out.push_back({"WALL", "", std::move(trunks), {0, 0}, material::Mat::asset("bark_pine"), true});
    for (trees::TileMesh& tile : tiles)
        out.push_back({std::nullopt, "tree", std::move(tile.mesh), tile.lod, std::move(tile.mat)});
    for (props::SceneryMesh& m : scenery) {
        auto model = library.get(m.key);
        if (!model) return err(model.error());
        std::string stem = std::filesystem::path(m.key).stem().string();
        // The stem is empty when the key ends in a slash, and the whole key then stands in for it.
        if (stem.empty()) stem = m.key;
        // A part index out of range gives an empty name. As one branch is a temporary, the
        // conditional yields a copy in either case, which the reference keeps alive to the end of
        // this pass.
        const std::string& part =
            m.part < (*model)->parts.size() ? (*model)->parts[m.part].name : std::string();
        out.push_back({m.solid ? std::optional<std::string>("WALL") : std::nullopt,
                       track_id("prop " + stem + " " + part),
                       std::move(m.mesh),
                       {0, 0},
                       std::move(m.mat)});
    }
    return out;
}

Status Builder::add_ground(const doc::Doc& doc, const terrain::Heightfield& terrain) {
    auto pieces = ground_pieces(doc, terrain);
    if (!pieces) return err(pieces.error());
    return add(std::move(*pieces));
}

// Uses up the builder, so it must be the last call. Textures are taken only here because each new
// material is made with the pool. The uses are merged into what `uses_out` already holds, and the
// keys are cleared since their indexes point into materials that move out.
std::pair<kn5::Kn5, std::vector<material::Rgba>> Builder::finish(csp::MatUse& uses_out) && {
    kn5.textures = std::move(pool.textures);
    uses_out.road.merge(uses.road);
    uses_out.kerb.merge(uses.kerb);
    uses_out.grass.merge(uses.grass);
    uses_out.paint.merge(uses.paint);
    uses_out.lamp_glass.merge(uses.lamp_glass);
    keys.clear();
    return {std::move(kn5), std::move(colors)};
}

}  // namespace export_::track
