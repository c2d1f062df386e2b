// Untrusted mesh indices (imported models): the split never reads out of
// range, every piece addresses its own vertices, and the writer accounts for
// every kept triangle.
#include "export/kn5.hpp"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // First two bytes: the vertex count; the rest: 32-bit indices, some past the end.
    mesh::Mesh m;
    m.vertices.resize(size_t(data[0]) | size_t(data[1]) << 8);
    for (size_t i = 0; i < m.vertices.size(); ++i) m.vertices[i].pos = {float(i), float(i % 7), 0};
    for (size_t i = 2; i + 4 <= size; i += 4) {
        uint32_t v;
        std::memcpy(&v, data + i, 4);
        m.indices.push_back(v % 0x20000);
    }
    const export_::kn5::Split s = export_::kn5::split(m);
    size_t kept = 0;
    for (const auto& p : s.pieces) {
        if (p.vertices.size() > export_::kn5::kMaxPieceVertices || p.indices.empty() || p.indices.size() % 3)
            std::abort();
        for (uint16_t i : p.indices)
            if (i >= p.vertices.size()) std::abort();
        kept += p.indices.size() / 3;
    }
    if (kept + s.dropped != m.indices.size() / 3) std::abort();
    export_::kn5::Kn5 model;
    model.meshes.push_back({"n", m, 0, {0, 0}, true});
    if (export_::kn5::write(model, "r").size() < 14) std::abort();
    return 0;
}
