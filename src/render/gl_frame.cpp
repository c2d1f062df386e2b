// One viewport frame: uploads by generation, then the draw calls.
#include "render/renderer.hpp"

namespace render {

namespace {

// Carries out one frame in two phases: prepare writes the uniforms and brings the held lists in
// step with the scene, and paint issues the draw calls from those lists. Both work on the same
// Resources, so prepare has to run first for the pass to show the current camera, poses and marks.
// Blended meshes are set aside during the walk and drawn last. Undrawable meshes are left out on
// upload, so a position in an uploaded list can differ from the one in the scene's list.
std::vector<GpuMesh> upload_list(Resources& res, const MeshList& list) {
    std::vector<GpuMesh> out;
    if (!list) return out;
    out.reserve(list->size());
    for (const SceneMesh& m : *list) {
        if (drawable(m.mesh)) out.push_back(res.upload(m));
    }
    return out;
}

void apply(Resources& res, std::optional<GpuLayer>& held, Step step, const std::optional<Layer>& layer) {
    if (step == Step::Upload) {
        // layer_step asks for an upload only when the layer has a value, which makes the
        // dereference valid. The new list is built in full before it replaces the held one, so for
        // a moment both exist.
        held = GpuLayer{layer->gen, upload_list(res, layer->meshes)};
    } else if (step == Step::Drop) {
        held.reset();
    }
}

}  // namespace

void ViewportCallback::prepare(Resources* res) const {
    if (!res || !scene) return;
    const Globals g = globals(view_proj, eye, grid);
    gpu::write_buffer(res->globals, 0, std::as_bytes(std::span(&g, 1)));

    const DriveFrame* frame = drive ? &*drive : nullptr;
    const Plan p = plan(res->held(), *scene, frame);
    if (p.upload_static) {
        res->meshes = upload_list(*res, scene->meshes);
        // Stored along with the list: with the old number left in place, plan would ask for the
        // same upload on every frame.
        res->meshes_gen = scene->meshes_gen;
    }
    apply(*res, res->terrain, p.terrain, scene->terrain);
    apply(*res, res->trees, p.trees, scene->trees);

    if (p.car == Step::Drop) {
        res->car.reset();
    } else if (p.car == Step::Upload) {
        // plan gives Upload for the car only when there is a drive frame, so `frame` is not null
        // here.
        res->car = GpuLayer{frame->generation, upload_list(*res, frame->meshes)};
    }
    if (frame && res->car) {
        std::vector<GpuMesh>& car = res->car->meshes;
        // k counts drawable meshes only, just as upload_list did: if meshes 0 and 2 are drawable,
        // the transform of mesh 2 goes to car[1].
        for_each_car_pose(*frame, [&](size_t k, const Mat4& t) {
            if (k >= car.size()) return;
            car[k].uniform.model = t;
            // The centre taken at upload comes from the vertices in car space, while paint
            // measures from the eye in world space, so it follows the pose.
            car[k].centre = translation(t);
            gpu::write_buffer(car[k].uniform_buffer, 0, std::as_bytes(std::span(&car[k].uniform, 1)));
        });
    }
    if (frame && frame->marks) {
        stream_marks(*res, *frame->marks);
    } else {
        res->marks.reset();
    }
    // Eviction comes after the uploads, so that they can still reuse textures cached under the
    // same names.
    if (p.prune) res->evict(keep_names(*scene, frame));
}

void ViewportCallback::paint(Resources* res) const {
    if (!res) return;
    gpu::RenderPass pass(res->vertex_layout);
    pass.set_bind_group(0, res->globals_group);
    pass.set_pipeline(res->scene);

    // The position in this array is the `list` number stored in each BlendedDraw, and the last
    // loop looks it up here again.
    const std::vector<GpuMesh>* lists[4] = {res->terrain ? &res->terrain->meshes : nullptr,
                                            res->trees ? &res->trees->meshes : nullptr,
                                            res->car ? &res->car->meshes : nullptr, &res->meshes};
    auto draw = [&](const GpuMesh& m) {
        pass.set_bind_group(1, m.bind_group);
        pass.set_vertex_buffer(m.vertices);
        pass.set_index_buffer(m.indices);
        pass.draw_indexed(m.index_count);
    };
    std::vector<BlendedDraw>& blended = res->blended_draws;
    // The vector belongs to Resources and clear keeps its capacity, so a steady scene needs no new
    // allocation per frame.
    blended.clear();
    for (uint32_t l = 0; l < 4; ++l) {
        if (!lists[l]) continue;
        const std::vector<GpuMesh>& list = *lists[l];
        for (uint32_t i = 0; i < list.size(); ++i) {
            const GpuMesh& m = list[i];
            if (!visible(m.lod, m.centre, eye)) continue;
            if (m.blended) {
                blended.push_back({num::distance(eye, m.centre), l, i});
            } else {
                draw(m);
            }
        }
    }

    pass.set_pipeline(res->blended);
    // note: the tyre marks go after the opaque meshes and before the
    // blended ones, without depth writes.
    if (res->marks && res->marks->state.index_count > 0) {
        pass.set_bind_group(1, res->marks->bind_group);
        pass.set_vertex_buffer(res->marks->vertices);
        pass.set_index_buffer(res->marks->indices);
        pass.draw_indexed(res->marks->state.index_count);
    }
    sort_far_to_near(blended);
    for (const BlendedDraw& b : blended) draw((*lists[b.list])[b.index]);
}

}  // namespace render
