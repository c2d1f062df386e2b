#include "export/extras.hpp"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace export_::extras;

// Samples 1 m apart along +x from x0 to x1 on the line z (left of travel is
// -z), `width` wide, stations from 0.
std::vector<road::Sample> straight(float x0, float x1, float z = 0, float width = 12) {
    std::vector<road::Sample> out;
    for (float x = x0; x <= x1; x += 1.0f) {
        road::Sample s;
        s.pos = {x, 0, z};
        s.tangent = {1, 0, 0};
        s.side = {0, 0, -1};
        s.up = {0, 1, 0};
        s.width = width;
        s.s = x - x0;
        out.push_back(s);
    }
    return out;
}

// A closed square lap of side `side` with its corner at the origin,
// anticlockwise in the (x, z) map when `reverse`.
std::vector<road::Sample> square(float side) {
    std::vector<road::Sample> out;
    const Vec3 corners[5] = {{0, 0, 0}, {side, 0, 0}, {side, 0, side}, {0, 0, side}, {0, 0, 0}};
    float s = 0;
    for (int c = 0; c < 4; ++c)
        for (float t = 0; t < side; t += 1.0f) {
            road::Sample smp;
            smp.pos = num::lerp(corners[c], corners[c + 1], t / side);
            smp.width = 10;
            smp.s = s++;
            out.push_back(smp);
        }
    road::Sample last = out.front();
    last.s = s;
    out.push_back(last);
    return out;
}

terrain::Heightfield level(float h) {
    return terrain::Heightfield::from_fn({-2000, -2000}, 41, 41, 100, [h](uint64_t, uint64_t) { return h; });
}

// Every line ends with "\r\n", the last included, and no bare "\n" occurs.
void expect_crlf(const std::string& text) {
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n') {
            ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << "bare line feed at byte " << i;
        }
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find("\r\n", at);
        out.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return out;
}

// ---------------------------------------------------------------- cameras.ini

TEST(CamerasIni, GoldenFor1000mLap) {
    const std::string text = cameras_ini(straight(0, 1000), level(2));
    expect_crlf(text);
    struct Cam {
        const char* position;
        const char* forward;
        const char* up;
        const char* in;
        const char* out;
    };
    const Cam kCams[] = {
        {"125 ,8 ,-26", "0 ,-0.29408583 ,0.95577896", "0 ,0.955779 ,0.2940858", "0", "0.25"},
        {"375 ,8 ,26", "0 ,-0.29408583 ,-0.95577896", "0 ,0.955779 ,-0.2940858", "0.25", "0.5"},
        {"625 ,8 ,-26", "0 ,-0.29408583 ,0.95577896", "0 ,0.955779 ,0.2940858", "0.5", "0.75"},
        {"875 ,8 ,26", "0 ,-0.29408583 ,-0.95577896", "0 ,0.955779 ,-0.2940858", "0.75", "1"},
    };
    std::string want = "[HEADER]\r\nVERSION=3\r\nCAMERA_COUNT=4\r\nSET_NAME=TV 1\r\n";
    for (int i = 0; i < 4; ++i) {
        const Cam& c = kCams[i];
        const std::string n = std::to_string(i);
        want +=
            "\r\n[CAMERA_" + n + "]\r\nNAME=cam" + n + "\r\nPOSITION=" + c.position +
            "\r\nFORWARD=" + c.forward + "\r\nUP=" + c.up + "\r\nMIN_FOV=1\r\nMAX_FOV=6\r\nIN_POINT=" + c.in +
            "\r\nOUT_POINT=" + c.out +
            "\r\nSHADOW_SPLIT0=50\r\nSHADOW_SPLIT1=100\r\nSHADOW_SPLIT2=350\r\nNEAR_PLANE=1\r\n"
            "FAR_PLANE=35000\r\nMIN_EXPOSURE=0.2\r\nMAX_EXPOSURE=0.45\r\nDOF_FACTOR=1\r\nDOF_RANGE=250\r\n"
            "DOF_FOCUS=20\r\nDOF_MANUAL=0\r\nSPLINE=\r\nSPLINE_ROTATION=0\r\nFOV_GAMMA=0.5\r\n"
            "SPLINE_ANIMATION_LENGTH=10\r\nIS_FIXED=0\r\n";
    }
    EXPECT_EQ(text, want);
}

TEST(CamerasIni, CountFollowsLength) {
    struct Case {
        float length;
        int cameras;
    };
    const Case kCases[] = {{100, 3}, {625, 3}, {875, 4}, {5000, 20}, {8000, 20}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.length);
        const auto lines = lines_of(cameras_ini(straight(0, c.length), level(0)));
        EXPECT_EQ(lines[2], "CAMERA_COUNT=" + std::to_string(c.cameras));
        EXPECT_EQ(lines.size(), size_t(4 + 26 * c.cameras));
    }
    // Three cameras share the lap in thirds.
    const auto lines = lines_of(cameras_ini(straight(0, 625), level(0)));
    EXPECT_EQ(lines[4 + 9], "OUT_POINT=0.33333334");
    EXPECT_EQ(lines[4 + 26 + 9], "OUT_POINT=0.6666667");
    EXPECT_EQ(lines[4 + 52 + 9], "OUT_POINT=1");
}

TEST(CamerasIni, HeightIsTerrainUnderTheCameraElseTheRoad) {
    // The ground rises 0.1 m per metre northwards (towards -z) over x -100
    // to 500; the road lies at 0.
    const auto slope = terrain::Heightfield::from_fn(
        {-100, -100}, 7, 3, 100, [](uint64_t, uint64_t j) { return 10.0f - 10.0f * float(j); });
    const auto lines = lines_of(cameras_ini(straight(0, 1000, 0), slope));
    // Camera 0 stands 26 m north of the road: ground 2.6 m, camera 8.6 m.
    EXPECT_EQ(lines[4 + 3], "POSITION=125 ,8.6 ,-26");
    EXPECT_EQ(lines[4 + 26 + 3], "POSITION=375 ,3.4 ,26");
    // Past the terrain's east edge the camera stands over the road.
    EXPECT_EQ(lines[4 + 52 + 3], "POSITION=625 ,6 ,-26");
}

TEST(CamerasIni, OneSampleAndNone) {
    const auto one = lines_of(cameras_ini(straight(5, 5), level(1)));
    EXPECT_EQ(one[2], "CAMERA_COUNT=3");
    EXPECT_EQ(one[4 + 3], "POSITION=5 ,7 ,-26");
    expect_crlf(cameras_ini({}, level(0)));
}

// ---------------------------------------------------------------- map parameters and map.ini

TEST(MapIni, SquareAndLongSpan) {
    const MapParams sq = map_params(square(600));
    EXPECT_EQ(sq, (MapParams{1, 20, 20, 640, 640}));
    const std::string text = map_ini(sq);
    expect_crlf(text);
    EXPECT_EQ(text,
              "[PARAMETERS]\r\nWIDTH=640\r\nHEIGHT=640\r\nMARGIN=20\r\nSCALE_FACTOR=1\r\nMAX_SIZE=1600\r\n"
              "X_OFFSET=20\r\nZ_OFFSET=20\r\nDRAWING_SIZE=10\r\n");

    const auto span = lines_of(map_ini(map_params(straight(-1000, 2000, 50))));
    EXPECT_EQ(span[1], "WIDTH=1600");
    EXPECT_EQ(span[2], "HEIGHT=21.052631");  // 40 m over 1.9 m per pixel, not rounded
    EXPECT_EQ(span[4], "SCALE_FACTOR=1.9");
    EXPECT_EQ(span[6], "X_OFFSET=1020");
    EXPECT_EQ(span[7], "Z_OFFSET=-30");
}

// ---------------------------------------------------------------- images

uint8_t alpha(const codec::Image& img, uint32_t x, uint32_t y) {
    return img.px[(size_t(y) * img.width + x) * 4 + 3];
}

TEST(Stroke, CoverageAcrossTheLine) {
    // A horizontal segment through the pixel centres of row 10.
    const codec::Image img = stroke({{3.0f, 10.5f}, {30.5f, 10.5f}}, 40, 20, 1.5f);
    ASSERT_EQ(img.px.size(), 40u * 20 * 4);
    EXPECT_EQ(alpha(img, 15, 10), 255);  // on the segment
    EXPECT_EQ(alpha(img, 15, 11), 255);  // 1 px away: within r - 0.5
    EXPECT_EQ(alpha(img, 15, 9), 255);
    EXPECT_EQ(alpha(img, 0, 10), 0);    // 2 px beyond the end
    EXPECT_EQ(alpha(img, 1, 10), 127);  // 1.5 px beyond the end: half covered, truncated
    EXPECT_EQ(alpha(img, 15, 12), 0);   // 2 px away
    EXPECT_EQ(alpha(img, 15, 8), 0);
    for (size_t i = 0; i < img.px.size(); i += 4) ASSERT_EQ(img.px[i] & img.px[i + 1] & img.px[i + 2], 255);
}

TEST(Stroke, NothingDrawn) {
    const uint8_t clear[4] = {255, 255, 255, 0};
    const codec::Image blank = codec::Image::filled(16, 8, clear);
    EXPECT_EQ(stroke({}, 16, 8, 2), blank);
    EXPECT_EQ(stroke({{4, 4}}, 16, 8, 2), blank);
    EXPECT_EQ(stroke({{-50, -50}, {-20, -40}, {100, -30}}, 16, 8, 2), blank);  // wholly outside
    EXPECT_EQ(stroke({{1e30f, 4}, {-1e30f, 4}}, 16, 8, 2).width, 16u);         // huge values saturate
}

TEST(Stroke, AbsurdRadiiAreDrawnAtTheLargestRadius) {
    // A road 2^64 - 1 m wide: the line is as wide as the largest radius, so
    // each segment paints a bounded patch, not the whole image.
    const std::vector<Point> line = {{20, 150.5f}, {380, 150.5f}};
    const codec::Image widest = stroke(line, 400, 300, export_::extras::kMaxStrokeRadius);
    EXPECT_EQ(stroke(line, 400, 300, 18446744073709551615.0f), widest);
    EXPECT_EQ(stroke(line, 400, 300, std::numeric_limits<float>::infinity()), widest);
    EXPECT_EQ(alpha(widest, 200, 150 + 63), 255);
    EXPECT_EQ(alpha(widest, 200, 150 + 66), 0);
}

TEST(Stroke, CrossingKeepsTheLargerAlpha) {
    const codec::Image a = stroke({{0, 8.5f}, {20, 8.5f}}, 20, 20, 1.5f);
    const codec::Image b = stroke({{8.5f, 0}, {8.5f, 20}}, 20, 20, 1.5f);
    const codec::Image both = stroke({{0, 8.5f}, {20, 8.5f}, {8.5f, 0}, {8.5f, 20}}, 20, 20, 1.5f);
    // The middle segment of the three joins (20, 8.5) to (8.5, 0); compare
    // against all three drawn alone.
    const codec::Image mid = stroke({{20, 8.5f}, {8.5f, 0}}, 20, 20, 1.5f);
    for (uint32_t y = 0; y < 20; ++y)
        for (uint32_t x = 0; x < 20; ++x)
            ASSERT_EQ(alpha(both, x, y), std::max({alpha(a, x, y), alpha(b, x, y), alpha(mid, x, y)}))
                << x << "," << y;
}

TEST(OutlinePng, EastWestLap) {
    const codec::Image img = outline_png(straight(0, 1000));
    ASSERT_EQ(img.width, 365u);
    ASSERT_EQ(img.height, 192u);
    // k = 0.341: the line runs from x = 12 to 353 at y = 96.
    for (uint32_t x = 13; x < 353; ++x) {
        ASSERT_EQ(alpha(img, x, 95), 255) << x;
        ASSERT_EQ(alpha(img, x, 96), 255) << x;
        ASSERT_EQ(alpha(img, x, 94), 127) << x;
        ASSERT_EQ(alpha(img, x, 97), 127) << x;
        ASSERT_EQ(alpha(img, x, 93), 0) << x;
    }
    EXPECT_EQ(alpha(img, 9, 96), 0);
    EXPECT_EQ(alpha(img, 356, 96), 0);
}

TEST(MapPng, RadiusFromWidestSampleAndScale) {
    auto lap = straight(0, 200, 0, 10);
    lap[100].width = 12;
    lap[101].width = std::numeric_limits<float>::quiet_NaN();
    MapParams p = map_params(lap);  // scale 1: 240 x 40, the lap on row 20
    codec::Image img = map_png(lap, p);
    ASSERT_EQ(img.width, 240u);
    ASSERT_EQ(img.height, 40u);
    // radius 6: opaque to 5.5 px from the centreline at y = 20.
    EXPECT_EQ(alpha(img, 100, 14), 255);  // centre 14.5: 5.5 away
    EXPECT_EQ(alpha(img, 100, 13), 0);    // 6.5 away

    p.scale = 8;  // radius 12 / 2 / 8 < 1: one pixel
    p.width = 30.2f, p.height = 5.5f;
    img = map_png(lap, p);
    EXPECT_EQ(img.width, 31u);
    EXPECT_EQ(img.height, 6u);
    EXPECT_EQ(alpha(img, 10, 2), 255);  // the lap at y = 20 / 8 = 2.5
    EXPECT_EQ(alpha(img, 10, 1), 127);
    EXPECT_EQ(alpha(img, 10, 0), 0);
}

TEST(PreviewPng, NoMeshesGiveTheSky) {
    const codec::RgbImage img = preview_png({}, square(300));
    ASSERT_EQ(img.width, 355u);
    ASSERT_EQ(img.height, 200u);
    ASSERT_EQ(img.px.size(), 355u * 200 * 3);
    for (uint32_t y = 0; y < 200; ++y) {
        // rows 2y and 2y + 1 of the sky, filtered down
        const float t = (float(y) * 2 + 0.5f) / 400.0f;
        const float want[3] = {0.34f + t * 0.4f, 0.53f + t * 0.3f, 0.84f + t * 0.09f};
        for (uint32_t x = 0; x < 355; x += 59)
            for (int c = 0; c < 3; ++c)
                ASSERT_NEAR(img.px[(size_t(y) * 355 + x) * 3 + c], want[c] * 255.0f, 1.01f);
    }
    // Rows alike across, darker blue at the top.
    EXPECT_LT(img.px[0], img.px[(199u * 355) * 3]);
}

// A flat quad of `side` metres centred on the origin at height y.
mesh::Mesh quad(float side, float y, bool flip) {
    mesh::Mesh m;
    const float h = side / 2;
    for (Vec3 p : {Vec3{-h, y, -h}, Vec3{h, y, -h}, Vec3{h, y, h}, Vec3{-h, y, h}}) m.vertices.push_back({p});
    m.indices = flip ? std::vector<uint32_t>{0, 2, 1, 0, 3, 2} : std::vector<uint32_t>{0, 1, 2, 0, 2, 3};
    return m;
}

TEST(PreviewPng, BothWindingsAndDepth) {
    auto lap = square(200);
    for (auto& s : lap) s.pos = s.pos - Vec3{100, 0, 100};
    const mesh::Mesh front = quad(200, 0, false), back = quad(200, 0, true);
    const codec::RgbImage a = preview_png({{&front, {1, 0, 0, 1}}}, lap);
    const codec::RgbImage b = preview_png({{&back, {1, 0, 0, 1}}}, lap);
    EXPECT_EQ(a, b);
    // The middle of the frame shows the red ground, lit from above, fogged a little.
    const uint8_t* mid = &a.px[(100u * 355 + 177) * 3];
    EXPECT_GT(mid[0], 150);
    EXPECT_LT(mid[1], 120);
    // A nearer grey quad above hides the red one where both are drawn, in
    // either order.
    const mesh::Mesh over = quad(40, 10, false);
    const codec::RgbImage c = preview_png({{&front, {1, 0, 0, 1}}, {&over, {0.5f, 0.5f, 0.5f, 1}}}, lap);
    const codec::RgbImage d = preview_png({{&over, {0.5f, 0.5f, 0.5f, 1}}, {&front, {1, 0, 0, 1}}}, lap);
    EXPECT_EQ(c, d);
    const uint8_t* grey = &c.px[(100u * 355 + 177) * 3];
    EXPECT_NEAR(grey[0], grey[1], 12);
    // A mesh with indices past its vertices and a null mesh draw nothing more.
    mesh::Mesh broken = front;
    broken.indices.push_back(7);
    broken.indices.push_back(0);
    broken.indices.push_back(1);
    broken.indices.push_back(2);  // and a trailing incomplete triple
    EXPECT_EQ(preview_png({{&broken, {1, 0, 0, 1}}, {nullptr, {0, 1, 0, 1}}}, lap), a);
}

// A ground grid of `cells` × `cells` squares, two triangles each, covering
// the square of `side` metres centred on the origin at height y.
mesh::Mesh grid(uint32_t cells, float side, float y) {
    mesh::Mesh m;
    const float step = side / float(cells), h = side / 2;
    for (uint32_t j = 0; j <= cells; ++j)
        for (uint32_t i = 0; i <= cells; ++i)
            m.vertices.push_back({{-h + step * float(i), y, -h + step * float(j)}});
    for (uint32_t j = 0; j < cells; ++j)
        for (uint32_t i = 0; i < cells; ++i) {
            const uint32_t a = j * (cells + 1) + i, b = a + 1, c = a + cells + 1, d = c + 1;
            for (uint32_t k : {a, b, d, a, d, c}) m.indices.push_back(k);
        }
    return m;
}

TEST(PreviewPng, ManyTrianglesDrawAsInListOrder) {
    // Enough triangles to be drawn in several runs side by side: copies of
    // the red ground at the same depth never show through it, whichever run
    // they fall in, and a nearer green ground drawn last covers all.
    auto lap = square(200);
    for (auto& s : lap) s.pos = s.pos - Vec3{100, 0, 100};
    const mesh::Mesh ground = grid(150, 300, 0), copies = [&] {
        mesh::Mesh m = ground;
        m.indices.insert(m.indices.end(), ground.indices.begin(), ground.indices.end());
        return m;
    }();
    const mesh::Mesh raised = grid(80, 120, 2);
    const std::array<float, 4> red{1, 0, 0, 1}, blue{0, 0, 1, 1}, green{0, 1, 0, 1};
    EXPECT_EQ(preview_png({{&ground, red}, {&copies, blue}}, lap), preview_png({{&ground, red}}, lap));
    EXPECT_EQ(preview_png({{&ground, red}, {&copies, blue}, {&raised, green}}, lap),
              preview_png({{&ground, red}, {&raised, green}}, lap));
    const codec::RgbImage blue_first = preview_png({{&copies, blue}, {&ground, red}}, lap);
    const uint8_t* mid = &blue_first.px[(100u * 355 + 177) * 3];
    EXPECT_GT(mid[2], 150);
    EXPECT_LT(mid[0], 60);
}

}  // namespace
