#include "mesh.hpp"

#include <benchmark/benchmark.h>

namespace {

// Gathering many small pieces into one, as the road and furniture builders do.
void BM_MeshAppend(benchmark::State& state) {
    mesh::Mesh piece;
    piece.vertices.resize(24);
    for (uint32_t i = 0; i < 36; ++i) piece.indices.push_back(i % 24);
    for (auto _ : state) {
        mesh::Mesh all;
        for (int i = 0; i < state.range(0); ++i) all.append(piece);
        benchmark::DoNotOptimize(all.indices.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MeshAppend)->Arg(5000);

}  // namespace
