// Untrusted glTF and GLB bytes: importing and building a model never
// crashes, and every part it gives is a well-formed mesh.
#include "gltf.hpp"
#include "props.hpp"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto doc = gltf::import_bytes({data, size});
    if (!doc) return 0;
    const auto model = props::build_model("fuzz/model.glb", *doc);
    if (!model) return 0;
    for (const auto& part : model->parts) {
        if (part.mesh.indices.size() % 3 != 0) std::abort();
        for (const uint32_t i : part.mesh.indices)
            if (i >= part.mesh.vertices.size()) std::abort();
    }
    return 0;
}
