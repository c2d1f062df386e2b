// The engine sound's output stream on SDL2's audio: the default device in
// its default configuration, fed by the synthesiser from SDL's own thread.
#include "drive/audio.hpp"

#include <SDL.h>

namespace drive::audio {

namespace {

// The data callback of a stream of T samples: no allocation, no lock.
template <class T>
void data_callback(void* user, Uint8* bytes, int len) {
    auto* state = static_cast<CallbackState*>(user);
    const size_t n = len > 0 ? size_t(len) / sizeof(T) : 0;
    fill(std::span<T>(reinterpret_cast<T*>(bytes), n), state->channels, state->synth, state->scratch);
}

std::optional<Format> format_of(SDL_AudioFormat f) {
    switch (f) {
        case AUDIO_F32SYS:
            return Format::F32;
        case AUDIO_S32SYS:
            return Format::I32;
        case AUDIO_S16SYS:
            return Format::I16;
        default:
            return std::nullopt;
    }
}

// The output stream of one sample type over the device's configuration,
// with the callback state; 0 when it cannot be opened.
template <class T>
SDL_AudioDeviceID stream(const SDL_AudioSpec& config, CallbackState* state) {
    SDL_AudioSpec want = config;
    want.callback = &data_callback<T>;
    want.userdata = state;
    SDL_AudioSpec got{};
    // note: no changes allowed: SDL converts if the device differs, so the
    // callback always gets the format it was built for.
    return SDL_OpenAudioDevice(nullptr, 0, &want, &got, 0);
}

}  // namespace

std::optional<Audio> Audio::start() {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return std::nullopt;
    auto quit = [] {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return std::nullopt;
    };
    if (SDL_GetNumAudioDevices(0) == 0) return quit();

    // The default device's configuration; where the platform cannot name it,
    // what the default device makes of a float stereo request.
    SDL_AudioSpec config{};
    char* name = nullptr;
    if (SDL_GetDefaultAudioInfo(&name, &config, 0) == 0) {
        SDL_free(name);
    } else {
        SDL_AudioSpec want{};
        want.freq = 48000;
        want.format = AUDIO_F32SYS;
        want.channels = 2;
        want.samples = 1024;
        want.callback = [](void*, Uint8* bytes, int len) { SDL_memset(bytes, 0, size_t(len)); };
        const SDL_AudioDeviceID probe =
            SDL_OpenAudioDevice(nullptr, 0, &want, &config, SDL_AUDIO_ALLOW_ANY_CHANGE);
        if (probe == 0) return quit();
        SDL_CloseAudioDevice(probe);
    }
    const std::optional<Format> format = format_of(config.format);
    if (!format || config.channels == 0 || config.freq <= 0) return quit();

    Audio out;
    out.params = std::make_shared<Params>();
    out.state_ = std::make_unique<CallbackState>(CallbackState{EngineSynth(out.params, float(config.freq)),
                                                               std::vector<float>(kScratch, 0.0f),
                                                               config.channels, *format});
    // note: zero asks for the host's default buffer size.
    config.samples = 0;
    switch (*format) {
        case Format::F32:
            out.device_ = stream<float>(config, out.state_.get());
            break;
        case Format::I32:
            out.device_ = stream<int32_t>(config, out.state_.get());
            break;
        case Format::I16:
            out.device_ = stream<int16_t>(config, out.state_.get());
            break;
    }
    if (out.device_ == 0) return quit();
    SDL_PauseAudioDevice(out.device_, 0);
    // `out` closes the device and quits the subsystem when it did not start.
    if (SDL_GetAudioDeviceStatus(out.device_) != SDL_AUDIO_PLAYING) return std::nullopt;
    return out;
}

Audio::Audio(Audio&& o) noexcept
    : params(std::move(o.params)), device_(o.device_), state_(std::move(o.state_)) {
    o.device_ = 0;
}

Audio::~Audio() {
    if (device_ == 0) return;
    // note: closing waits for a running callback, so the state outlives it.
    SDL_CloseAudioDevice(device_);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

}  // namespace drive::audio
