// Preparing a test drive off the UI thread: the car and the drive session.
#include "app/app.hpp"

#include "drive/audio.hpp"
#include "drive/car_visual.hpp"
#include "drive/session.hpp"

namespace app {

void App::start_drive() {
    if (test_drive || drive_rx) return;
    auto [tx, rx] = channel<DriveResult>();
    ctx.jobs->run([tx = std::move(tx), d = doc, sculpted = sculpted, markers = markers, cached = car,
                   path = car_path, layout = selected_layout, repaint = ctx.repaint]() mutable {
        std::shared_ptr<const drive::CarVisual> visual = std::move(cached);
        DriveResult out = [&]() -> DriveResult {
            if (!visual) {
                auto loaded = drive::CarVisual::load(path);
                if (!loaded) return err(loaded.error());
                visual = std::make_shared<const drive::CarVisual>(std::move(*loaded));
            }
            return DriveOk{drive::Session::open(d, layout, *sculpted, markers, visual), visual, path};
        }();
        if (tx.send(std::move(out))) repaint(std::chrono::milliseconds(0));
    });
    drive_rx = std::move(rx);
    drive_car_path = car_path;
    drive_keys.clear();
}

void App::update_drive() {
    if (!drive_rx) return;
    Polled<DriveResult> got = drive_rx->poll();
    if (got.state == Poll::Empty) return;
    drive_rx.reset();
    // note: the user may have chosen another car while the job ran; that
    // choice is neither replaced by the job's car nor forgotten by its failure.
    const bool same_car = drive_car_path == car_path;
    if (got.state == Poll::Closed || !*got.message) {
        const std::string why =
            got.state == Poll::Closed ? "Test drive stopped unexpectedly." : got.message->error();
        if (same_car) car_path.reset();
        status = "Test drive failed: " + why;
        return;
    }
    DriveOk ok = std::move(*got.message).value();
    // note: a track that cannot be driven keeps the car, which loaded.
    if (same_car) car = std::move(ok.car);
    if (!ok.session) {
        status = "Test drive failed: " + ok.session.error();
        return;
    }
    test_drive = std::move(*ok.session);
    audio.reset();
    if (auto out = drive::audio::Audio::start()) {
        audio = std::make_shared<drive::audio::Audio>(std::move(*out));
        audio->params->gain = 0.7f;
    }
}

}  // namespace app
