// The test-drive car's step round the grand-prix circuit and the skid
// marks' update after it.
#include "../tests/drive_fixture.hpp"
#include "drive/marks.hpp"
#include "drive/physics.hpp"

#include <benchmark/benchmark.h>

namespace {

using namespace drive_fixture;

// One physics step while a scripted driver laps the circuit (the lap starts
// again from the grid each time round). Goal: under 20 µs, 0.5 % of a tick.
void BM_CarStepGrandPrix(benchmark::State& state) {
    const Track t = grand_prix();
    Car car = at_start(t);
    const std::vector<road::Sample> line = road::sample(t.built.roads[0], 1.0f);
    Driver driver = driver_from(line, origin(car));
    for (auto _ : state) {
        if (driver.passed >= line.size()) {
            state.PauseTiming();
            car = at_start(t);
            driver = driver_from(line, origin(car));
            state.ResumeTiming();
        }
        car.step(driver.controls(car), t.world, kDt);
        benchmark::DoNotOptimize(car.com);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.counters["tris"] = double(t.world.tris.size());
}
BENCHMARK(BM_CarStepGrandPrix)->Unit(benchmark::kMicrosecond);

// One physics step while the built-in car scrapes along a concrete barrier
// at 100 km/h, steering into it: 0.3 m thick, swept in 1 m faces as the
// track's barriers are, its outline meeting the faces every step (restarted
// every 2 s). Goal: under 20 µs.
void BM_CarStepAlongABarrier(benchmark::State& state) {
    std::vector<Piece> pieces = {ground("ROAD")};
    Piece barrier;
    barrier.key = "WALL";
    for (float z = -200; z < 200; z += 1)
        for (const float x : {-1.3f, -1.6f}) {
            // The face at x = -1.3 faces +x (the road), the one behind it -x.
            const Piece q = x == -1.3f
                                ? quad("WALL", {x, -0.5f, z + 1}, {x, -0.5f, z}, {x, 1, z}, {x, 1, z + 1})
                                : quad("WALL", {x, -0.5f, z}, {x, -0.5f, z + 1}, {x, 1, z + 1}, {x, 1, z});
            for (const uint32_t k : q.mesh.indices)
                barrier.mesh.indices.push_back(uint32_t(barrier.mesh.vertices.size()) + k);
            barrier.mesh.vertices.insert(barrier.mesh.vertices.end(), q.mesh.vertices.begin(),
                                         q.mesh.vertices.end());
        }
    pieces.push_back(std::move(barrier));
    const DriveWorld w = world_of(std::move(pieces));
    const std::optional<Car> builtin = builtin_car();
    const auto start = [&] {
        Car car = *builtin;
        car.reset({0, 0, -150}, {0, 0, 1});
        car.velocity = {0, 0, 100 / 3.6f};
        for (drive::physics::WheelState& wh : car.wheels) wh.omega = 100 / 3.6f / wh.radius;
        car.step({}, w, kDt);
        return car;
    };
    Car car = start();
    int steps = 0;
    for (auto _ : state) {
        if (++steps == 480) {
            state.PauseTiming();
            car = start();
            steps = 0;
            state.ResumeTiming();
        }
        car.step({0.5f, 0, -0.4f, false}, w, kDt);
        benchmark::DoNotOptimize(car.com);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.counters["walls"] = double(w.walls.size());
}
BENCHMARK(BM_CarStepAlongABarrier)->Unit(benchmark::kMicrosecond);

// The driver alone, to take out of the step's time above.
void BM_CarStepDriverOnly(benchmark::State& state) {
    const Track t = grand_prix();
    const Car car = at_start(t);
    Driver driver = driver_from(road::sample(t.built.roads[0], 1.0f), origin(car));
    for (auto _ : state) benchmark::DoNotOptimize(driver.controls(car));
}
BENCHMARK(BM_CarStepDriverOnly)->Unit(benchmark::kMicrosecond);

// Four sliding wheels laying a quad each per update into a full ring.
// Goal: under 1 µs.
void BM_MarksUpdate(benchmark::State& state) {
    Car car = test_car();
    car.reset({0, 0, 0}, {0, 0, 1});
    drive::marks::Marks marks(16384);
    for (size_t k = 0; k < 4; ++k) car.wheels[k].slip = 3;
    float z = 0;
    for (auto _ : state) {
        z += 0.35f;
        for (size_t k = 0; k < 4; ++k) car.wheels[k].contact = Vec3{float(k), 0, z};
        marks.update(car);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.counters["quads"] = double(marks.ring->ring.written);
}
BENCHMARK(BM_MarksUpdate);

}  // namespace
