#pragma once
// The test drive's engine sound: a synthesiser of crank-order harmonics,
// filtered noise, exhaust pops on lift-off, tyre squeal and wind, driven by
// five shared parameters, and the default audio output that plays it.
// Params, EngineSynth and the sample conversions are plain code of the core;
// Audio (the output stream) lives in the `vorbell_audio` target on SDL2.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace drive::audio {

// The synthesiser's inputs: independent cells written by the UI thread and
// read by the audio thread, each whole (relaxed; no order between cells).
struct Params {
    std::atomic<float> rpm{0};       // engine speed, rpm
    std::atomic<float> throttle{0};  // the car's drive level, 0..1
    std::atomic<float> speed{0};     // car speed, m/s
    std::atomic<float> skid{0};      // largest combined tyre slip on ROAD or KERB
    std::atomic<float> gain{0};      // output gain; the application sets 0.7 once the sound runs
};

// State of one constant-0-dB-peak band-pass (two inputs and two outputs back).
struct BandPass {
    float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
};

// The engine voice. Owned by the audio callback; allocates nothing.
struct EngineSynth {
    std::shared_ptr<const Params> params;
    float sample_rate = 48000;  // fs, Hz
    // Smoothed copies of the parameters (15 ms).
    float rpm = 0, throttle = 0, speed = 0, skid = 0, gain = 0;
    float phase = 0;               // crank phase in [0, 2): one unit per revolution
    uint32_t noise = 0x9e3779b9u;  // xorshift32 state
    BandPass nb;                   // the noise band
    float lp1 = 0, lp2 = 0;        // the engine voice's two low-pass stages
    float pop_env = 0;             // pop envelope
    float pop_window = 0;          // seconds left in which pops may fire
    float off_time = 0;            // seconds the smoothed throttle has been below 0.05
    BandPass pop_res, squeal_res;  // the 380 Hz and 1100 Hz resonators
    float squeal_phase = 0;        // [0, 1)
    float wind = 0;                // low-passed wind noise

    EngineSynth(std::shared_ptr<const Params> params, float sample_rate);

    // Fills `out` with mono samples, one per frame, in [-0.95, 0.95] (the
    // parameters are read once per call). Empty `out`: nothing.
    void render(std::span<float> out);
};

// Sample conversions of the output formats: truncate(x × 32768) and
// truncate(x × 2147483648), saturating at the type's limits, NaN to 0.
int16_t to_i16(float x);
int32_t to_i32(float x);
inline float convert(float x, float*) {
    return x;
}
inline int16_t convert(float x, int16_t*) {
    return to_i16(x);
}
inline int32_t convert(float x, int32_t*) {
    return to_i32(x);
}

// The data callback's work for an interleaved buffer of `channels` channels
// (> 0): chunks of channels × scratch.size() samples (the last one shorter),
// each rendered into the scratch and copied to every channel of its frame.
// A trailing partial frame is left untouched.
template <class T>
void fill(std::span<T> out, uint32_t channels, EngineSynth& synth, std::span<float> scratch) {
    if (channels == 0 || scratch.empty()) return;
    const size_t chunk = size_t(channels) * scratch.size();
    for (size_t at = 0; at < out.size(); at += chunk) {
        const size_t n = out.size() - at < chunk ? out.size() - at : chunk;
        const size_t frames = n / channels;
        synth.render(scratch.first(frames));
        for (size_t i = 0; i < frames; ++i) {
            const T v = convert(scratch[i], static_cast<T*>(nullptr));
            for (uint32_t c = 0; c < channels; ++c) out[at + i * channels + c] = v;
        }
    }
}

// Writes "audio: {text}\n" to standard error (errors of a running stream).
void report(std::string_view text);

// Scratch samples per chunk of the data callback.
inline constexpr size_t kScratch = 4096;

// The sample formats served.
enum class Format : uint8_t { F32, I32, I16 };

// What the data callback owns: the synthesiser, its scratch buffer and the
// stream's layout.
struct CallbackState {
    EngineSynth synth;
    std::vector<float> scratch;  // kScratch samples, allocated once
    uint32_t channels = 0;
    Format format = Format::F32;
};

// The engine sound on the default output device. Dropping it stops the sound.
class Audio {
public:
    // Opens the default output in its default configuration (f32, s32 or
    // s16 samples) and starts playing silence until `params->gain` rises.
    // None without a device, with zero channels, another sample format, or
    // a stream that cannot be built or started.
    static std::optional<Audio> start();

    Audio(Audio&& o) noexcept;
    Audio& operator=(Audio&&) = delete;
    Audio(const Audio&) = delete;
    ~Audio();

    std::shared_ptr<Params> params;  // shared with the session and the callback

private:
    Audio() = default;
    uint32_t device_ = 0;  // the platform's device id, 0 none
    std::unique_ptr<CallbackState> state_;
};

}  // namespace drive::audio
