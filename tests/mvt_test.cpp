/*
 * Checks the vector tile readers on tile files from the test data and on hand-built geometry. A
 * tile is read from the outside in: layers, then one layer, then its features, then properties and
 * line geometry, and each stage returns either a value or an error text. The helpers run this
 * whole path, so a test can compare either the decoded lines or the first error.
 */
#include "geo/mvt.hpp"

#include "geo/osm.hpp"
#include "loopback_server.hpp"

#include <gtest/gtest.h>
#include <protozero/pbf_reader.hpp>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using geo::mvt::Point;
using Lines = std::vector<std::vector<Point>>;

// Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string, not
// an error.
std::string fixture(const std::string& name) {
    std::ifstream f(fs::path(VORBELL_TEST_DATA) / "mvt" / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

// Every layer, feature, string property and line geometry of a tile; the
// first error met, or none.
std::optional<std::string> read_everything(std::string_view tile) {
    auto layers = geo::mvt::layers(tile);
    if (!layers.ok()) return layers.error();
    for (const auto& lv : *layers) {
        auto layer = geo::mvt::read_layer(lv.data);
        if (!layer.ok()) return layer.error();
        for (std::string_view fd : layer->features) {
            auto f = geo::mvt::read_feature(fd);
            if (!f.ok()) return f.error();
            // Asked for in every feature, even where the layer has no such key; that must not
            // count as an error if real tiles are to read whole.
            auto cls = geo::mvt::string_property(*layer, *f, "class");
            if (!cls.ok()) return cls.error();
            for (std::string_view key : layer->keys) {
                auto v = geo::mvt::string_property(*layer, *f, key);
                if (!v.ok()) return v.error();
            }
            // Only line features have their geometry decoded, so broken points or polygons pass
            // unnoticed here.
            if (f->type == geo::mvt::GeomType::LineString) {
                auto lines = geo::mvt::decode_lines(f->geometry);
                if (!lines.ok()) return lines.error();
            }
        }
    }
    return std::nullopt;
}

// Looks at the first feature of the first layer and nothing else, so the tile must have both.
Lines lines_of(const std::string& tile) {
    auto layers = geo::mvt::layers(tile);
    EXPECT_TRUE(layers.ok());
    auto layer = geo::mvt::read_layer((*layers)[0].data);
    auto f = geo::mvt::read_feature(layer->features[0]);
    auto lines = geo::mvt::decode_lines(f->geometry);
    EXPECT_TRUE(lines.ok()) << lines.error();
    // A failure has been recorded by now; the empty result lets the caller's comparison fail
    // normally instead of reading a missing value.
    return lines.ok() ? *lines : Lines{};
}

TEST(Mvt, PublishedFixturesReadAsExpected) {
    EXPECT_EQ(lines_of(fixture("fixture-018.mvt")), (Lines{{{2, 2}, {2, 10}, {10, 10}}}));
    EXPECT_EQ(lines_of(fixture("fixture-021.mvt")), (Lines{{{2, 2}, {2, 10}, {10, 10}}, {{1, 1}, {3, 5}}}));
    // The second x is 2^31, one more than a signed 32-bit number can hold.
    EXPECT_EQ(lines_of(fixture("fixture-049.mvt")), (Lines{{{2147483647, 0}, {2147483648, 1}}}))
        << "coordinates past 32 bits do not wrap";

    struct Bad {
        const char* file;
        const char* message;
    };
    // The errors come from different depths of the path: geometry, layer header, and the lookup of
    // a feature's tags.
    const Bad bad[] = {
        {"fixture-058.mvt", "geometry command count beyond the data"},
        {"fixture-061.mvt", "ClosePath in a line"},
        {"fixture-014.mvt", "layer without a name"},
        {"fixture-040.mvt", "feature tag names a missing key"},
        {"fixture-008.mvt", "malformed layer extent"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.file);
        const std::string tile = fixture(b.file);
        // Makes a missing test file fail under its own cause and not as a wrong message.
        ASSERT_FALSE(tile.empty());
        EXPECT_EQ(read_everything(tile), std::optional<std::string>(b.message));
    }
}

// The cut lengths go up in steps of 1 + size / 97, which bounds the work to at most 97 prefixes
// per tile. A tile of 9700 bytes is cut every 101 bytes.
TEST(Mvt, RealWorldTilesNeverCrashTheReaders) {
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(VORBELL_TEST_DATA) / "mvt")) {
        if (entry.path().extension() != ".mvt") continue;
        ++files;
        SCOPED_TRACE(entry.path().filename().string());
        const std::string tile = fixture(entry.path().filename().string());
        // Files whose names begin with "fixture-" may be broken on purpose, so only the others
        // must read without an error.
        if (entry.path().filename().string().rfind("fixture-", 0) != 0) {
            EXPECT_EQ(read_everything(tile), std::nullopt) << "real tiles read whole";
        }
        auto roads = geo::osm::tile_roads({reinterpret_cast<const uint8_t*>(tile.data()), tile.size()}, 1, 2);
        if (!roads.ok()) {
            // A tile may be refused, but only with this prefix in front of the reason.
            EXPECT_EQ(roads.error().rfind("unreadable road tile: ", 0), 0u);
        }
        // Every prefix of the tile too: truncation is an error, never a crash.
        for (size_t n = 0; n < tile.size(); n += 1 + tile.size() / 97) {
            (void)read_everything(std::string_view(tile).substr(0, n));
            (void)geo::osm::tile_roads({reinterpret_cast<const uint8_t*>(tile.data()), n}, 1, 2);
        }
    }
    // Without this count an empty folder would pass. It has to change whenever a tile is added or
    // removed.
    EXPECT_EQ(files, 11u);
}

TEST(Mvt, CommandCountsAreCheckedAgainstTheBytesLeft) {
    using loopback::mvt_command;
    struct Case {
        const char* name;
        std::vector<uint32_t> geometry;
        std::optional<std::string> error;
    };
    // A command word holds the command in its low 3 bits and the count in the other 29, so 2^29 -
    // 1 is the largest count there is. It must be refused by comparing it with the bytes left,
    // before any memory is set aside for that many points. Parameters are zigzag coded: 2 means +1
    // and 4 means +2.
    const Case cases[] = {
        {"MoveTo, LineTo", {mvt_command(1, 1), 2, 2, mvt_command(2, 1), 4, 4}, std::nullopt},
        {"LineTo of 2^29 - 1 points with two bytes",
         {mvt_command(1, 1), 2, 2, mvt_command(2, (1u << 29) - 1), 4, 4},
         "geometry command count beyond the data"},
        {"LineTo one pair short",
         {mvt_command(1, 1), 2, 2, mvt_command(2, 2), 4, 4},
         "geometry command count beyond the data"},
        {"MoveTo of two points", {mvt_command(1, 2), 2, 2, 4, 4}, "line MoveTo with a count other than 1"},
        {"LineTo first", {mvt_command(2, 1), 2, 2}, "LineTo before MoveTo"},
        {"unknown command", {mvt_command(3, 1), 2, 2}, "unknown geometry command"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Owns the bytes that the view and decode_lines read below, so it must outlive both.
        std::string packed;
        protozero::pbf_writer w(packed);
        w.add_packed_uint32(1, c.geometry.begin(), c.geometry.end());
        // Skip the field key and the length in front of the packed data.
        protozero::pbf_reader r(packed);
        // The reader has to stand on a field before its data can be taken.
        ASSERT_TRUE(r.next());
        const protozero::data_view v = r.get_view();
        auto lines = geo::mvt::decode_lines({v.data(), v.size()});
        if (c.error) {
            ASSERT_FALSE(lines.ok());
            EXPECT_EQ(lines.error(), *c.error);
        } else {
            EXPECT_TRUE(lines.ok());
        }
    }
    // 0x09 is command 1 with count 1, which needs two parameters, and only one follows.
    auto cut = geo::mvt::decode_lines(std::string("\x09\x04", 2));  // MoveTo with one parameter
    ASSERT_FALSE(cut.ok());
}

}  // namespace
