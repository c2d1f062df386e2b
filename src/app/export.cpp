// Exporting the track: the checks before, the export job and its message.
#include "app/app.hpp"
#include "app/dialogs.hpp"
#include "app/jobs.hpp"

#include "export/track.hpp"

namespace app {

// Runs inside the job on the copies its closure holds, so it touches no App state. A writer's
// error passes through unchanged as the job's message. On success the path is paired with the
// version of `d`, the number that was written out, since the open document may change before
// update_export reads it.
ExportResult export_work(const doc::Doc& d, const terrain::Heightfield& base,
                         const std::filesystem::path& dest, bool zip) {
    auto written =
        zip ? export_::track::export_zip(d, base, dest) : export_::track::export_track(d, base, dest);
    if (!written) return err(written.error());
    return ExportOk{std::move(*written), d.meta.version};
}

void App::export_(bool zip) {
    commit_name();
    if (!terrain_ready()) {
        status = "The terrain for this track isn't loaded yet. Wait for it (or press Retry), then export.";
        export_error = status;
        return;
    }
    // `export_rx` stays set from the start of a job until update_export takes its result, so a
    // second request in between is dropped without a message.
    if (export_rx) return;
    for (const checks::Issue& issue : issues) {
        if (!issue.error) continue;
        status = "Fix the errors under Checks before exporting: " + issue.message;
        export_error = issue.message;
        return;
    }
    std::optional<std::filesystem::path> dest;
    if (zip)
        dest = dialog::save_as(*ctx.dialogs, "Export track as zip",
                               export_::track::track_id(doc.meta.name) + ".zip", {{"Zip", {"zip"}}}, "zip");
    else
        dest = ctx.dialogs->pick_folder("Export track into folder");
    // A cancelled dialog ends here, before the version is raised, so cancelling changes no number.
    if (!dest) return;

    // Raised before the document is copied into the job, so the copy being written and the open
    // document carry the same number.
    doc.meta.version = doc::bump_version(doc.meta.version);
    auto [tx, rx] = channel<ExportResult>();
    // `d` is a copy of the whole document, so edits made while the job runs don't reach the
    // export.
    ctx.jobs->run([tx = std::move(tx), d = doc, base = base, dest = *dest, zip] {
        tx.send(export_work(d, *base, dest, zip));
    });
    export_rx = std::move(rx);
    status.clear();
}

void App::update_export() {
    if (!export_rx) return;
    Polled<ExportResult> got = export_rx->poll();
    if (got.state == Poll::Empty) return;
    // Dropped before the outcome is looked at, so a failure too lets the next export start; `got`
    // already holds the message.
    export_rx.reset();
    // Closed is tested first because `got.message` is dereferenced in the other case alone. Its
    // first `*` reaches the job's result, the second the ExportOk inside it.
    if (got.state == Poll::Closed || !*got.message) {
        const std::string why =
            got.state == Poll::Closed ? "Export stopped unexpectedly." : got.message->error();
        status = "Export failed: " + why;
        export_error = why;
        return;
    }
    const ExportOk& ok = **got.message;
    export_error.reset();
    // note: the version the job wrote; the document may have moved on since
    // (an undo, an opened file).
    if (ok.path.extension() == ".zip")
        status = "Packed version " + ok.version + " as " + ok.path.string() +
                 ". Drag it into Content Manager to install.";
    else
        status = "Exported version " + ok.version + " to " + ok.path.string() +
                 ". Copy the folder into assettocorsa/content/tracks/.";
}

}  // namespace app
