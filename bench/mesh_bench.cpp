#include "mesh.hpp"

#include <benchmark/benchmark.h>

#include <utility>

namespace {

// Gathering many small pieces into one, as the road and furniture builders
// do: linear in the pieces (goal: 16 000 in under 2 ms). Arguments: pieces,
// vertices per piece (4: a sign face; 24: a box).
// note: each result stays alive while the next is gathered, as the editor
// keeps its last scene until the rebuilt one replaces it; freeing it first
// hands the memory back to the system, and the benchmark would then time
// first-touch page faults instead of appends.
void BM_MeshAppend(benchmark::State& state) {
    const int64_t pieces = state.range(0), per = state.range(1);
    mesh::Mesh piece;
    piece.vertices.resize(size_t(per));
    for (int64_t i = 0; i < per * 3 / 2; ++i) piece.indices.push_back(uint32_t(i % per));
    mesh::Mesh previous;
    for (auto _ : state) {
        mesh::Mesh all;
        for (int64_t i = 0; i < pieces; ++i) all.append(piece);
        benchmark::DoNotOptimize(all.indices.data());
        std::swap(previous, all);
    }
    state.SetItemsProcessed(state.iterations() * pieces);
    state.counters["vertices"] = double(previous.vertices.size());
}
BENCHMARK(BM_MeshAppend)
    ->Args({5000, 24})
    ->Args({16000, 4})
    ->Args({16000, 24})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
