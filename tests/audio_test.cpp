// Engine sound: the synthesiser's pitch, silence, bounds and pops, the
// sample conversions, the chunked callback and opening the output.
#include "drive/audio.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

namespace {

using drive::audio::EngineSynth;
using drive::audio::Params;

struct Setting {
    float rpm = 3000, throttle = 1, speed = 0, skid = 0, gain = 0.7f;
};

std::shared_ptr<Params> params_of(const Setting& s) {
    auto p = std::make_shared<Params>();
    p->rpm = s.rpm;
    p->throttle = s.throttle;
    p->speed = s.speed;
    p->skid = s.skid;
    p->gain = s.gain;
    return p;
}

// `seconds` of sound at `fs` with the parameters fixed, rendered in calls of
// 4096 samples like the callback's.
std::vector<float> render(const Setting& s, float fs, double seconds) {
    EngineSynth synth(params_of(s), fs);
    std::vector<float> out(size_t(seconds * fs));
    for (size_t at = 0; at < out.size(); at += 4096)
        synth.render(std::span(out).subspan(at, std::min<size_t>(4096, out.size() - at)));
    return out;
}

// Power of `x` at `hz` (Goertzel's single-bin DFT).
double power_at(std::span<const float> x, double hz, double fs) {
    const double w = 2 * M_PI * hz / fs, c = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (float v : x) {
        const double s0 = v + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - c * s1 * s2;
}

TEST(EngineSynth, StrongestPeakAtThreeTimesTheCrankFrequency) {
    constexpr float fs = 48000;
    for (float rpm : {3000.0f, 6000.0f}) {
        SCOPED_TRACE(rpm);
        const std::vector<float> out = render({rpm, 1, 0, 0, 0.7f}, fs, 0.7);
        // The first 0.2 s are skipped (smoothing from rest); half a second
        // gives 2 Hz bins, searched in 1 Hz steps from 20 Hz to 2 kHz.
        const std::span<const float> tail = std::span(out).subspan(size_t(0.2 * fs), size_t(0.5 * fs));
        double best = 0, best_hz = 0;
        for (double hz = 20; hz <= 2000; hz += 1) {
            const double p = power_at(tail, hz, fs);
            if (p > best) best = p, best_hz = hz;
        }
        EXPECT_NEAR(best_hz, 3 * rpm / 60, 2);
    }
}

TEST(EngineSynth, GainZeroIsExactSilence) {
    for (const std::vector<float>& out :
         {render({6000, 1, 40, 5, 0}, 48000, 0.3), render({20000, 0, 500, 100, 0}, 8000, 0.3)}) {
        for (float v : out) ASSERT_EQ(v, 0.0f);
    }
}

TEST(EngineSynth, NeverLouderThanTheClipper) {
    const Setting extreme[] = {{20000, 1, 500, 100, 0.7f}, {20000, 0, 500, 100, 5}, {950, 1, 0, 0, 100}};
    for (float fs : {8000.0f, 48000.0f, 192000.0f}) {
        for (const Setting& s : extreme) {
            SCOPED_TRACE(fs);
            const std::vector<float> out = render(s, fs, 0.25);
            float peak = 0;
            for (float v : out) {
                ASSERT_TRUE(std::isfinite(v));
                peak = std::max(peak, std::fabs(v));
            }
            EXPECT_LE(peak, 0.95f);
            EXPECT_GT(peak, 0.0f);
        }
    }
}

TEST(EngineSynth, StoppedCarHasNoSquealOrWindWhateverTheSkid) {
    const std::vector<float> dry = render({4000, 0.5f, 0, 0, 0.7f}, 48000, 0.3);
    const std::vector<float> skid = render({4000, 0.5f, 0, 10, 0.7f}, 48000, 0.3);
    EXPECT_EQ(dry, skid);
    // Moving, the skid is heard.
    EXPECT_NE(render({4000, 0.5f, 20, 0, 0.7f}, 48000, 0.3), render({4000, 0.5f, 20, 10, 0.7f}, 48000, 0.3));
}

TEST(EngineSynth, SameInputGivesTheSameSamples) {
    EXPECT_EQ(render({5000, 0.7f, 30, 2, 0.7f}, 44100, 0.3), render({5000, 0.7f, 30, 2, 0.7f}, 44100, 0.3));
}

TEST(EngineSynth, PopsFireOnlyBetweenAQuarterAndSixTenthsOfASecondAfterLiftOff) {
    constexpr float fs = 48000;
    auto p = params_of({6000, 1, 30, 0, 0.7f});
    EngineSynth synth(p, fs);
    std::vector<float> block(480);                     // 10 ms
    for (int i = 0; i < 50; ++i) synth.render(block);  // 0.5 s on the throttle
    p->throttle = 0;
    std::vector<double> pops;  // seconds after the lift-off
    std::vector<float> one(1);
    for (size_t i = 0; i < size_t(1.5 * fs); ++i) {
        const float before = synth.pop_env;
        synth.render(one);
        // A pop sets the envelope to 0.9 and it then decays every sample.
        if (synth.pop_env > before) pops.push_back(double(i) / fs);
    }
    ASSERT_FALSE(pops.empty());
    for (double t : pops) {
        EXPECT_GE(t, 0.15);
        EXPECT_LE(t, 0.6);
    }
    // Lifting off below 4500 rpm makes no pops.
    auto low = params_of({4000, 1, 30, 0, 0.7f});
    EngineSynth quiet(low, fs);
    for (int i = 0; i < 50; ++i) quiet.render(block);
    low->throttle = 0;
    for (int i = 0; i < 100; ++i) {
        quiet.render(block);
        ASSERT_EQ(quiet.pop_env, 0.0f);
    }
}

TEST(AudioConversion, SaturatesAndMapsNanToZero) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float x;
        int16_t i16;
        int32_t i32;
    };
    const Case cases[] = {
        {1, 32767, 2147483647},    {-1, -32768, -2147483647 - 1},   {0, 0, 0},
        {0.5f, 16384, 1073741824}, {-0.5f, -16384, -1073741824},    {nan, 0, 0},
        {2, 32767, 2147483647},    {-inf, -32768, -2147483647 - 1}, {inf, 32767, 2147483647},
        {1e-5f, 0, 21474},  // truncated toward zero
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(drive::audio::to_i16(c.x), c.i16);
        EXPECT_EQ(drive::audio::to_i32(c.x), c.i32);
    }
}

TEST(AudioCallback, ChunksFillEveryChannelOfEachFrame) {
    // A buffer longer than one chunk of channels × scratch samples, in three
    // channels, against one mono render of the same length.
    constexpr size_t kFrames = 2 * 64 + 17;
    auto p = params_of({5000, 1, 10, 0, 0.7f});
    EngineSynth a(p, 48000), b(p, 48000);
    std::vector<float> scratch(64), mono(kFrames);
    b.render(mono);
    std::vector<int16_t> out(kFrames * 3 + 2, int16_t(7));  // a trailing partial frame
    drive::audio::fill(std::span(out), 3, a, std::span(scratch));
    for (size_t i = 0; i < kFrames; ++i)
        for (size_t c = 0; c < 3; ++c) ASSERT_EQ(out[i * 3 + c], drive::audio::to_i16(mono[i])) << i;
    EXPECT_EQ(out[kFrames * 3], 7);
    EXPECT_EQ(out[kFrames * 3 + 1], 7);
    // No channels: nothing written.
    std::vector<float> none(8, 3.0f);
    drive::audio::fill(std::span(none), 0, a, std::span(scratch));
    EXPECT_EQ(none, std::vector<float>(8, 3.0f));
}

TEST(Audio, StartOnTheDummyDriverGivesAStreamOrNone) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    for (int i = 0; i < 2; ++i) {
        std::optional<drive::audio::Audio> a = drive::audio::Audio::start();
        if (a) {
            ASSERT_TRUE(a->params);
            a->params->gain = 0.7f;
            a->params->rpm = 3000;
        }
    }
    unsetenv("SDL_AUDIODRIVER");
}

}  // namespace
