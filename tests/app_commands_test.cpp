// Document commands: New, Open, Save and Save As with the forced extension,
// the export refusals and the track-name and tags commits.
#include "app_harness.hpp"

#include "image_codec.hpp"
#include "images.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using harness::Harness;
// Joined with names that begin with a slash, so the macro gives the folder without needing one at
// its end.
const std::string kData = VORBELL_TEST_DATA;
// Both the open and the save dialog must pass exactly this list, as it is compared whole.
const std::vector<app::FileFilter> kProject = {{"vorbell", {"vorbell"}}};

// The process id keeps test runs at the same time out of each other's folders. Clearing the folder
// first matters because the tests check that files do or do not exist, and a leftover would decide
// the answer.
std::filesystem::path scratch(const std::string& name) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("vorbell_commands_test_" + std::to_string(getpid())) / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

TEST(Save, AskedPathGetsTheProjectExtension) {
    Harness h;
    app::App& a = *h.app;
    const auto dir = scratch("save");
    // Each dialog call uses up one answer from this list. With none left the dialog acts as
    // cancelled, which later calls without new answers rely on.
    h.dialogs->answers = {dir / "mine.txt"};
    a.save(false);
    ASSERT_EQ(h.dialogs->calls.size(), 1u);
    EXPECT_EQ(h.dialogs->calls[0].kind, "save");
    EXPECT_EQ(h.dialogs->calls[0].title, "");
    EXPECT_EQ(h.dialogs->calls[0].default_name, "");
    EXPECT_EQ(h.dialogs->calls[0].filters, kProject);
    // The typed extension is replaced, not added to: mine.txt becomes mine.vorbell and not
    // mine.txt.vorbell.
    EXPECT_EQ(a.path, dir / "mine.vorbell");
    EXPECT_EQ(a.status, "Saved " + (dir / "mine.vorbell").string());
    EXPECT_TRUE(std::filesystem::exists(dir / "mine.vorbell"));
    EXPECT_FALSE(std::filesystem::exists(dir / "mine.txt"));

    // With a path, Save asks nothing; Save As always asks and moves the path.
    a.save(false);
    EXPECT_EQ(h.dialogs->calls.size(), 1u);
    h.dialogs->answers = {dir / "other.vorbell"};
    a.save(true);
    EXPECT_EQ(h.dialogs->calls.size(), 2u);
    EXPECT_EQ(a.path, dir / "other.vorbell");
    // Cancelled: nothing changes.
    a.status = "kept";
    // The single answer went to the save before, so this dialog is cancelled. The marker status
    // shows that a cancel writes no message of its own.
    a.save(true);
    EXPECT_EQ(a.path, dir / "other.vorbell");
    EXPECT_EQ(a.status, "kept");
}

TEST(Save, ARenameOntoAnExistingFileAsksAgain) {
    Harness h;
    app::App& a = *h.app;
    const auto dir = scratch("again");
    { std::ofstream(dir / "taken.vorbell") << "keep me"; }
    // The dialog asked about taken.txt, but the forced extension makes the target taken.vorbell,
    // an existing file nobody agreed to replace. So save asks a second time, offering the full new
    // path, and the nullopt cancels there.
    h.dialogs->answers = {dir / "taken.txt", std::nullopt};
    a.save(false);
    ASSERT_EQ(h.dialogs->calls.size(), 2u);
    EXPECT_EQ(h.dialogs->calls[1].default_name, (dir / "taken.vorbell").string());
    EXPECT_FALSE(a.path);
    std::ifstream in(dir / "taken.vorbell");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "keep me");
    // Chosen again in the dialog (which asked about it): written.
    h.dialogs->answers = {dir / "taken.txt", dir / "taken.vorbell"};
    // The second answer already has the forced extension and equals the path that was offered, so
    // it counts as consent and no third dialog is needed.
    a.save(false);
    EXPECT_EQ(a.path, dir / "taken.vorbell");
}

TEST(Save, AFailedSaveKeepsTheProjectPath) {
    Harness h;
    app::App& a = *h.app;
    const auto dir = scratch("fail");
    a.path = dir / "first.vorbell";
    // The folder "missing" is never created, so the write must fail.
    const auto bad = dir / "missing" / "x.vorbell";
    h.dialogs->answers = {bad};
    a.save(true);
    // The path moves only after a successful write. Otherwise the next plain Save would go to the
    // place that just failed.
    EXPECT_EQ(a.path, dir / "first.vorbell");
    // Finding the prefix at position 0 means the status starts with it. The rest is the reason for
    // the failure, which is left open here.
    EXPECT_EQ(a.status.rfind("Could not save " + bad.string() + ": ", 0), 0u) << a.status;
}

TEST(NewAndOpen, NewIsOneUndoStepWithoutThePath) {
    Harness h;
    app::App& a = *h.app;
    a.open_path(kData + "/kart.vorbell");
    const doc::Doc kart = a.doc;
    // Leaves no terrain load in progress for the rest of the test.
    a.load_rx.reset();
    a.new_doc();
    EXPECT_EQ(a.doc, doc::Doc{});
    EXPECT_FALSE(a.path);
    EXPECT_EQ(a.status, "New document.");
    EXPECT_EQ(a.name_buf, "My Track");
    // Two New commands may add at most two steps, so two undos must get back to the kart. If each
    // recorded two steps, the second undo would still show an empty document.
    a.new_doc();
    a.undo();
    a.undo();
    EXPECT_EQ(a.doc, kart);
    // Undo brings back the document but not its path, so the Save below has to ask instead of
    // silently writing over the kart's file.
    EXPECT_FALSE(a.path);
    h.dialogs->answers = {std::nullopt};
    a.save(false);
    EXPECT_EQ(h.dialogs->calls.size(), 1u);  // asks for a path
}

TEST(NewAndOpen, OpenCancelledOrFailing) {
    Harness h;
    app::App& a = *h.app;
    // Gives the document content and one undo step, so that a failed open which reset or replaced
    // either would be noticed.
    a.edit([](doc::Doc& d) { d.meta.name = "Mine"; });
    const doc::Doc before = a.doc;
    a.status = "before";
    a.open();
    ASSERT_EQ(h.dialogs->calls.size(), 1u);
    EXPECT_EQ(h.dialogs->calls[0].kind, "open");
    EXPECT_EQ(h.dialogs->calls[0].filters, kProject);
    EXPECT_EQ(a.status, "before");
    const auto dir = scratch("open");
    { std::ofstream(dir / "bad.vorbell") << "(meta: oops"; }
    h.dialogs->answers = {dir / "bad.vorbell"};
    a.open();
    EXPECT_EQ(a.status.rfind("Could not open " + (dir / "bad.vorbell").string() + ": ", 0), 0u) << a.status;
    EXPECT_EQ(a.doc, before);
    EXPECT_EQ(a.history.undo_stack.size(), 1u);
    // A FIFO is refused at once, never waited on.
    ASSERT_EQ(::mkfifo((dir / "pipe.vorbell").c_str(), 0600), 0);
    h.dialogs->answers = {dir / "pipe.vorbell"};
    // By default, opening a FIFO for reading blocks until something opens it for writing. Nothing
    // does here, so a check of the file type that came too late would hang the test rather than
    // fail it.
    a.open();
    EXPECT_EQ(a.status, "Could not open " + (dir / "pipe.vorbell").string() + ": not a regular file");
    EXPECT_EQ(a.doc, before);
    EXPECT_EQ(a.history.undo_stack.size(), 1u);
    h.dialogs->answers = {kData + "/kart.vorbell"};
    a.open();
    EXPECT_EQ(a.status, "Opened " + kData + "/kart.vorbell");
    // Unlike New, a successful open drops the history, including the edit made at the start.
    EXPECT_TRUE(a.history.undo_stack.empty());
}

// The kart with a billboard whose picture is only a PNG's signature and
// header (31 bytes): it opens as it is, the scene built with the picture
// shown magenta.
TEST(NewAndOpen, ABillboardPictureOfOnlyItsHeaderOpens) {
    Harness h;
    app::App& a = *h.app;
    const std::string path = kData + "/hostile/header_only_billboard.vorbell";
    a.open_path(path);
    ASSERT_EQ(a.doc, doc::load(path).value());
    ASSERT_EQ(a.doc.images.size(), 1u);
    // Decoding gives a small opaque magenta image in place of the unreadable one, while the
    // document itself still equals what was loaded.
    EXPECT_EQ(*images::decoded(a.doc.images[0]), codec::Image::filled(4, 4, {255, 0, 255, 255}));
}

TEST(Export, RefusedUntilTheTerrainIsLoadedAndTheChecksPass) {
    Harness h;
    app::App& a = *h.app;
    const std::string terrain_text =
        "The terrain for this track isn't loaded yet. Wait for it (or press Retry), then export.";
    // The document now asks for terrain that differs from a.loaded, which is enough to refuse the
    // export although no load is running.
    a.doc.terrain.real = doc::TerrainSrc::Real{{46, 7}, 1000};
    a.export_(false);
    EXPECT_EQ(a.status, terrain_text);
    EXPECT_EQ(a.export_error, terrain_text);
    a.doc.terrain = a.loaded;
    // The terrain matches again, so this tests the other reason for refusal: a load still in
    // progress. Holding the receiver is what counts, no message is ever sent.
    a.load_rx = app::channel<app::LoadResult>().second;
    a.export_(true);
    EXPECT_EQ(a.status, terrain_text);
    a.load_rx.reset();

    // The last field marks an error. The refusal names the first error, "no start": the warning
    // before it is skipped and the error after it is not mentioned.
    a.issues = {
        {"steep", std::nullopt, false}, {"no start", std::nullopt, true}, {"late", std::nullopt, true}};
    a.export_(false);
    EXPECT_EQ(a.status, "Fix the errors under Checks before exporting: no start");
    EXPECT_EQ(a.export_error, "no start");
    EXPECT_TRUE(h.dialogs->calls.empty());
    EXPECT_EQ(a.doc.meta.version, "1.0");

    // Warnings alone do not block; a cancelled dialog leaves the version.
    a.issues.resize(1);
    a.export_(true);
    ASSERT_EQ(h.dialogs->calls.size(), 1u);
    EXPECT_EQ(h.dialogs->calls[0].title, "Export track as zip");
    // The suggested name comes from the track's name, "My Track", in lower case with the space as
    // an underscore.
    EXPECT_EQ(h.dialogs->calls[0].default_name, "my_track.zip");
    EXPECT_EQ(h.dialogs->calls[0].filters, (std::vector<app::FileFilter>{{"Zip", {"zip"}}}));
    EXPECT_EQ(a.doc.meta.version, "1.0");
    EXPECT_FALSE(a.export_rx);

    const auto dir = scratch("zip");
    h.dialogs->answers = {dir / "pack.txt"};
    a.export_(true);
    EXPECT_TRUE(a.export_rx);
    // The version goes up once a destination is chosen, before the job has run. The cancelled
    // dialog above left it at 1.0.
    EXPECT_EQ(a.doc.meta.version, "1.1");
    ASSERT_EQ(h.jobs->pending(), 1u);
    // The results below come from channels made here, so the queued job is not needed.
    h.jobs->drop();

    // The success texts name the version and path of the job's message.
    const auto zip = dir / "pack.zip";
    auto [tx, rx] = app::channel<app::ExportResult>();
    tx.send(app::ExportOk{zip, "1.1"});
    a.export_rx = std::move(rx);
    a.export_error = "old";
    // Takes the waiting result, turns it into the status and lets go of the receiver. A success
    // also clears the error of an earlier attempt.
    a.update_export();
    EXPECT_EQ(a.status,
              "Packed version 1.1 as " + zip.string() + ". Drag it into Content Manager to install.");
    EXPECT_FALSE(a.export_error);
    EXPECT_FALSE(a.export_rx);
    auto [tx2, rx2] = app::channel<app::ExportResult>();
    tx2.send(err("writing x: disk full"));
    a.export_rx = std::move(rx2);
    a.update_export();
    EXPECT_EQ(a.status, "Export failed: writing x: disk full");
    // The stored error is the bare reason; only the status carries the "Export failed: " prefix.
    EXPECT_EQ(a.export_error, "writing x: disk full");
}

TEST(Export, NumbersTooLargeToBuildAreCheckErrorsOfTheFile) {
    Harness h;
    app::App& a = *h.app;
    // The file still opens. Its bad number shows up as a check error with a position, and that
    // error is what blocks the export.
    a.open_path(kData + "/hostile/absurd_width.vorbell");
    const std::string message = "Main road point 4: width is beyond \u00b11000000 and cannot be built.";
    ASSERT_FALSE(a.issues.empty());
    EXPECT_EQ(a.issues[0], (checks::Issue{message, Vec3{140, 0, 70}, true}));
    a.export_(false);
    EXPECT_EQ(a.status, "Fix the errors under Checks before exporting: " + message);
    EXPECT_TRUE(h.dialogs->calls.empty());
    // Set back, the check is gone.
    a.edit([](doc::Doc& d) { d.roads[0].points[3].width = 8; });
    EXPECT_TRUE(std::none_of(a.issues.begin(), a.issues.end(), [](const auto& i) { return i.error; }));
}

TEST(Commit, TagsAreTrimmedAndTheNameKeptAsTyped) {
    Harness h;
    app::App& a = *h.app;
    // Split at the commas this gives " a", " ", "b ", "" and " c ". Trimming and dropping the
    // empty pieces leaves a, b and c.
    a.tags_buf = " a, ,b ,, c ";
    a.commit_tags();
    EXPECT_EQ(a.doc.meta.tags, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(a.history.undo_stack.size(), 1u);
    // The buffer keeps the typed text, so a commit does not change the field under the user's
    // hands.
    EXPECT_EQ(a.tags_buf, " a, ,b ,, c ");
    // Different text but the same three tags, so the document does not change and no undo step is
    // added.
    a.tags_buf = "a,b,   c";
    a.commit_tags();
    EXPECT_EQ(a.history.undo_stack.size(), 1u);

    a.name_buf = "Ring  ";
    a.export_error = "old";
    a.commit_name();
    EXPECT_EQ(a.doc.meta.name, "Ring  ");
    EXPECT_FALSE(a.export_error);
    EXPECT_EQ(a.history.undo_stack.size(), 2u);
    // Committing an unchanged name adds no step either.
    a.commit_name();
    EXPECT_EQ(a.history.undo_stack.size(), 2u);
}

}  // namespace
