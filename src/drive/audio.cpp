// The engine synthesiser and the sample conversions (the output stream is
// in audio_out.cpp, outside the core).
#include "drive/audio.hpp"

#include "num.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace drive::audio {

namespace {

constexpr float kTwoPi = 2 * num::kPi;

// One harmonic of the crank frequency.
struct Harmonic {
    float order;   // multiple of f0
    float offset;  // phase offset, radians
};
constexpr std::array<Harmonic, 8> kHarmonics{{
    {0.5f, 0.0f},
    {1.5f, 1.3f},
    {3.0f, 2.6f},
    {4.5f, 3.9f},
    {6.0f, 5.2f},
    {7.5f, 6.5f},
    {9.0f, 7.8f},
    {12.0f, 9.1f},
}};

// xorshift32, then x × 2⁻³² in [0, 1).
float draw(uint32_t& x) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return float(x) * 0x1p-32f;
}
float signed_draw(uint32_t& x) {
    return 2 * draw(x) - 1;
}

// Coefficients of a constant-0-dB-peak band-pass.
struct Coeffs {
    float alpha = 0, cos2 = 0;  // α and 2 cos w
};
// fc_norm: centre frequency over the sample rate (capped at 0.45); q2: 2Q.
Coeffs band(float fc_norm, float q2) {
    const float w = kTwoPi * std::min(fc_norm, 0.45f);
    return {std::sin(w) / q2, 2 * std::cos(w)};
}

float run(BandPass& s, const Coeffs& c, float x) {
    const float y = (c.alpha * x - c.alpha * s.x2 + c.cos2 * s.y1 - (1 - c.alpha) * s.y2) / (1 + c.alpha);
    s.x2 = s.x1;
    s.x1 = x;
    s.y2 = s.y1;
    s.y1 = y;
    return y;
}

}  // namespace

EngineSynth::EngineSynth(std::shared_ptr<const Params> p, float fs) : params(std::move(p)), sample_rate(fs) {}

void EngineSynth::render(std::span<float> out) {
    if (out.empty()) return;
    constexpr auto relaxed = std::memory_order_relaxed;
    const float p_rpm = params->rpm.load(relaxed);
    const float p_throttle = params->throttle.load(relaxed);
    const float p_speed = params->speed.load(relaxed);
    const float p_skid = params->skid.load(relaxed);
    const float p_gain = params->gain.load(relaxed);

    const float fs = sample_rate;
    const float dt = 1 / fs;
    const float a = 1 - std::exp(-dt / 0.015f);
    const Coeffs pop_c = band(380 / fs, 2.4f);
    const Coeffs squeal_c = band(1100 / fs, 12.0f);
    const float band_limit = 0.45f * fs;

    for (float& sample : out) {
        // 1-3. Smoothing and the lift-off that opens the pop window.
        rpm += (p_rpm - rpm) * a;
        if (p_throttle < 0.05f && throttle >= 0.05f) pop_window = 0.6f;
        throttle += (p_throttle - throttle) * a;
        speed += (p_speed - speed) * a;
        skid += (p_skid - skid) * a;
        gain += (p_gain - gain) * a;

        // 4-6. Crank phase and the harmonic sum, band-limited.
        const float f0 = rpm / 60;
        const float r = rpm / 8400;
        phase = std::fmod(phase + f0 * dt, 2.0f);
        if (phase < 0) phase += 2;
        const float t = 0.35f + 0.65f * throttle;
        const float r12 = num::clamp(r, 0.0f, 1.2f);
        const float r1 = std::min(r12, 1.0f);
        const float k = 1 - 0.65f * r1;
        const std::array<float, 8> amp{0.12f * k, 0.38f * k,     1.0f,     0.42f * t * k,
                                       0.62f * t, 0.18f * t * k, 0.3f * t, 0.14f * t};
        float h = 0;
        for (size_t i = 0; i < kHarmonics.size(); ++i) {
            if (kHarmonics[i].order * f0 < band_limit) {
                h += amp[i] * std::sin(kTwoPi * kHarmonics[i].order * phase + kHarmonics[i].offset);
            }
        }

        // 7. Pop window and time off the throttle.
        pop_window = std::max(pop_window - dt, 0.0f);
        off_time = throttle < 0.05f ? off_time + dt : 0.0f;

        // 8-11. Firing-modulated band of noise.
        const float m = 0.5f + 0.5f * std::sin(3 * kTwoPi * phase);
        const float nz = signed_draw(noise);
        const float nb_out = run(nb, band((900 + 1300 * r12) / fs, 1.4f), nz);
        const float d = num::clamp(r12 - 0.3f, 0.0f, 0.7f);
        const float noise_voice = nb_out * throttle * (m + 0.4f) * 1.6f * (1 - 0.6f * d);

        // 12-14. The tone through a soft clip, then two low-pass stages.
        const float tone = std::tanh(h * 0.45f * (1.6f * throttle + 0.9f));
        const float pre = (0.55f + 0.45f * r12) * tone + noise_voice;
        const float g = std::exp(-kTwoPi * (9000 - 6200 * r1) * dt);
        lp1 += (pre - lp1) * (1 - g);
        lp2 += (lp1 - lp2) * (1 - g);

        // 15-16. Pops: a rare draw while the window is open, the throttle has
        // been shut for 0.15 s and the engine is above 4500 rpm.
        if (pop_window > 0 && off_time > 0.15f && rpm > 4500) {
            const float np = signed_draw(noise);
            if (std::fabs(np) > 0.9993f) pop_env = 0.9f;
        }
        const float e = pop_env;
        pop_env = e * (1 - dt / 0.012f);

        // 17-20. Wind, squeal and the two resonators.
        const float u1 = draw(noise);
        const float u2 = draw(noise);
        const float nw = signed_draw(noise);
        wind += (nw - wind) * 0.02f;
        const float sq = num::clamp((skid - 1.2f) / 3, 0.0f, 1.0f) * std::min(speed / 4, 1.0f);
        const float ws = speed / 70;
        const float wind_level = std::min(ws * ws, 1.5f);
        const float x1 = e * (2 * u1 - 1);
        const float x2 = 2 * u2 - 1;
        squeal_phase += (980 + 36 * std::fabs(x2)) * dt;
        squeal_phase -= std::floor(squeal_phase);
        const float p = run(pop_res, pop_c, x1);
        const float q = run(squeal_res, squeal_c, x2);

        // 21-22. The mix through the output clipper.
        const float engine = lp2 + 3 * p;
        const float squeal = sq * (0.25f * std::sin(kTwoPi * squeal_phase) + 2 * q);
        const float wind_voice = wind_level * wind * 1.4f;
        sample = std::tanh(gain * (0.62f * engine + 0.5f * squeal + wind_voice)) * 0.95f;
    }
}

int16_t to_i16(float x) {
    return num::sat<int16_t>(x * 32768.0f);
}

int32_t to_i32(float x) {
    return num::sat<int32_t>(x * 2147483648.0f);
}

void report(std::string_view text) {
    std::fprintf(stderr, "audio: %.*s\n", int(text.size()), text.data());
}

}  // namespace drive::audio
