#pragma once
// The memory of the scene rebuild: what the last rebuild derived from the
// document, each piece under a key that hashes everything it was made from,
// so that the next rebuild makes again only the pieces whose inputs changed.
// Derived data owned by the App; the document never holds any of it.
#include "app/app.hpp"

#include "bridge.hpp"
#include "checks.hpp"
#include "doc.hpp"
#include "export/kn5.hpp"
#include "lap.hpp"
#include "render/scene.hpp"
#include "result.hpp"
#include "road.hpp"
#include "section.hpp"

#include <concepts>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace app {

// ---------------------------------------------------------------- keys

// A 64-bit key (SipHash-1-3) over the values added in order: numbers by
// their bytes, so a float counts by its bits (0 and -0, or two NaNs of
// different payloads, are different inputs); texts and lists with their
// length first. Every key starts from the name of what it keys, so keys of
// different kinds of piece never meet.
class Key {
public:
    explicit Key(std::string_view kind);
    void raw(const void* bytes, size_t size);
    uint64_t done() const;

private:
    std::string bytes_;
};

template <class T>
requires std::integral<T> || std::is_enum_v<T>
void add(Key& k, T v) {
    k.raw(&v, sizeof v);
}
void add(Key& k, float v);
void add(Key& k, double v);
void add(Key& k, std::string_view s);
void add(Key& k, Vec2 v);
void add(Key& k, Vec3 v);
void add(Key& k, Quat v);

// Every field of a document record.
void add(Key& k, const doc::Side& s);
void add(Key& k, const doc::Style& s);
void add(Key& k, const doc::Paint& p);
void add(Key& k, const doc::Runoff& r);
void add(Key& k, const bridge::Lift& l);
void add(Key& k, const doc::Profile& p);
void add(Key& k, const doc::CtrlPt& p);
void add(Key& k, const doc::Road& r);
void add(Key& k, const doc::Prop& p);
void add(Key& k, const doc::Layout& l);
void add(Key& k, const doc::Bridge& b);
void add(Key& k, const doc::Furniture& f);
void add(Key& k, const doc::Night& n);
// An image by its id, name and the address and size of its data: the data
// is never changed and is shared by every copy, so an address stands for
// its content for as long as something holds that data (see Pinned).
void add(Key& k, const doc::PackedImage& i);

template <class T>
void add(Key& k, const std::vector<T>& list) {
    add(k, uint64_t(list.size()));
    for (const T& x : list) add(k, x);
}
template <class T>
void add(Key& k, const std::optional<T>& v) {
    add(k, bool(v));
    if (v) add(k, *v);
}

// What road::sample reads of a road (as ShapeIn holds it): its closed flag,
// its points' positions, widths and banks, and its lifts (not its style or surface).
uint64_t sample_key(const doc::Road& road);
// Every field of a road.
uint64_t road_key(const doc::Road& road);

// ---------------------------------------------------------------- memo

// Values under keys. A value counts as used once a rebuild finds or stores
// it; the sweep after the rebuild drops those it did not use, so the memory
// holds the pieces of one rebuild. References stay valid until the sweep.
template <class V>
class Memo {
public:
    // The value under `key`, or null.
    const V* find(uint64_t key) {
        const auto it = entries_.find(key);
        if (it == entries_.end()) return nullptr;
        it->second.used = true;
        return &it->second.value;
    }
    // Whether a value is under `key` (not counting it as used).
    bool has(uint64_t key) const { return entries_.contains(key); }
    // Stores `value` under `key` (replacing any).
    const V& put(uint64_t key, V value) {
        return entries_.insert_or_assign(key, Entry{std::move(value), true}).first->second.value;
    }
    // Stores `value` under `key` (replacing any) for a later find, not
    // counting it as used until found: made ahead, it may not be.
    void offer(uint64_t key, V value) { entries_.insert_or_assign(key, Entry{std::move(value), false}); }
    // The value under `key`, made by `make()` when there is none.
    template <class F>
    const V& get(uint64_t key, F&& make) {
        if (const V* v = find(key)) return *v;
        return put(key, make());
    }
    void sweep() {
        std::erase_if(entries_, [](const auto& e) { return !e.second.used; });
        for (auto& e : entries_) e.second.used = false;
    }
    size_t size() const { return entries_.size(); }

private:
    struct Entry {
        V value;
        bool used;
    };
    std::unordered_map<uint64_t, Entry> entries_;
};

// A value together with the images its key names by address: holding them
// keeps those addresses from being reused for other data while it lives.
template <class V>
struct Pinned {
    V value{};
    std::vector<doc::PackedImage> images;
};

// ---------------------------------------------------------------- pieces

// Where a road's samples lie in the ground plane.
struct Bounds {
    Vec2 lo{}, hi{};       // of the samples' (x, z)
    bool bounded = false;  // samples exist and all their x and z are finite
};
Bounds bounds_of(const std::vector<road::Sample>& samples);

// Whether road `b`'s samples may reach within `reach` metres of road `a`'s
// in the ground plane: false only when both are bounded and their bounds lie
// farther apart than that along x or z.
bool may_reach(const Bounds& a, const Bounds& b, float reach);

// What the track parts, the furniture and the crossings read of one road
// beside its samples (as furniture::roads_of makes them), and where its
// samples lie in the ground plane.
struct RoadTable {
    // The road's plan along it: its corners as section::corners gives them,
    // its sides, and what its cross-section reads of the road as a whole.
    section::Plan along;
    std::vector<float> edges;
    Bounds bounds;
};

// The road table of a road and its 1 m samples.
RoadTable road_table(const doc::Road& road, const std::vector<road::Sample>& samples);

// A run of static meshes in the list they were published in.
struct Published {
    render::MeshList list;
    size_t begin = 0, end = 0;
    std::vector<doc::PackedImage> images;  // pinned, as for Pinned
};

// The as-built roads and the automatic props of a document.
struct BuiltRoads {
    std::vector<doc::Road> roads;
    std::vector<doc::Prop> extra;
};

// Asks the C library's allocator to keep the memory a rebuild frees for the
// next rebuild rather than hand it back to the system, which would fault it
// in again a page at a time. Process-wide; does nothing on other C libraries.
void keep_memory_warm();

struct RebuildCache {
    // Keeps the memory of rebuilds warm (keep_memory_warm).
    RebuildCache();

    Memo<std::shared_ptr<const std::vector<road::Sample>>> samples;  // by sample_key
    Memo<RoadTable> tables;
    Memo<std::vector<doc::Bridge>> follow;  // the markers after following their crossings
    Memo<BuiltRoads> built;
    Memo<Result<lap::Lap>> laps;
    Memo<Result<std::vector<export_::kn5::Dummy>>> markers;
    Memo<Published> meshes;  // every group of the static mesh list
    Memo<std::vector<bridge::Crossing>> crossings;
    Memo<Pinned<std::vector<checks::Issue>>> issues;
    Memo<std::vector<LinePoint>> lines;

    // The samples of `road`, from the memory or made now.
    std::shared_ptr<const std::vector<road::Sample>> samples_of(const doc::Road& road);
    // Drops what the last rebuild did not use.
    void sweep();
};

}  // namespace app
