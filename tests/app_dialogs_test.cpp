// File dialogs: zenity's argument lists through the spawn seam, running a
// program without a shell, and the built-in browser's choices.
#include "app/dialogs.hpp"

#include <imgui.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace {

using app::dialog::Ran;
using Args = std::vector<std::string>;

// Cleared before use because the browser tests compare whole folder listings, where one leftover
// file would show up.
std::filesystem::path scratch(const std::string& name) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("vorbell_dialogs_test_" + std::to_string(getpid())) / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

TEST(Zenity, ArgumentsPerCallAndAnswers) {
    std::vector<Args> calls;
    std::optional<Ran> answer = Ran{0, "/home/me/a b.vorbell\n"};
    // Captures by reference: every call is recorded, and assigning to answer later changes what
    // the same Zenity object gets back next.
    app::dialog::Zenity z([&](const Args& argv) {
        calls.push_back(argv);
        return answer;
    });
    // The newline that ends the output is removed, while the space inside the path stays.
    EXPECT_EQ(z.open_file({{"vorbell", {"vorbell"}}}), std::filesystem::path("/home/me/a b.vorbell"));
    z.save_file("Export track as zip", "my_track.zip", {{"Zip", {"zip"}}});
    // An empty title and an empty name leave out --title and --filename altogether, rather than
    // passing them without a value. Both extensions share one filter argument, separated by a
    // space.
    z.save_file("", "", {{"Image", {"png", "jpg"}}});
    z.pick_folder("Export track into folder");
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0], (Args{"zenity", "--file-selection", "--file-filter=vorbell | *.vorbell"}));
    EXPECT_EQ(calls[1],
              (Args{"zenity", "--file-selection", "--save", "--confirm-overwrite",
                    "--title=Export track as zip", "--filename=my_track.zip", "--file-filter=Zip | *.zip"}));
    EXPECT_EQ(calls[2], (Args{"zenity", "--file-selection", "--save", "--confirm-overwrite",
                              "--file-filter=Image | *.png *.jpg"}));
    EXPECT_EQ(calls[3],
              (Args{"zenity", "--file-selection", "--directory", "--title=Export track into folder"}));

    // Cancelled (status 1), an empty answer, a program that did not start.
    for (const std::optional<Ran>& a : {std::optional<Ran>(Ran{1, ""}), std::optional<Ran>(Ran{0, "\n"}),
                                        std::optional<Ran>(Ran{-1, "/x\n"}), std::optional<Ran>()}) {
        // The case with status -1 comes with a usable path, so it shows that output counts only
        // when the status is 0.
        answer = a;
        EXPECT_FALSE(z.pick_folder("t"));
    }
}

TEST(Spawn, RunsTheProgramWithoutAShell) {
    // The argument reaches the program as one word: no shell expands it.
    const auto ran = app::dialog::spawn({"printf", "%s|", "$HOME; echo no"});
    ASSERT_TRUE(ran);
    EXPECT_EQ(ran->status, 0);
    EXPECT_EQ(ran->out, "$HOME; echo no|");
    // A program that ran and failed still gives a result with its status. Only one that could not
    // be started, or an empty argument list, gives none.
    const auto failed = app::dialog::spawn({"false"});
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->status, 1);
    EXPECT_FALSE(app::dialog::spawn({"vorbell-no-such-program"}));
    EXPECT_FALSE(app::dialog::spawn({}));
    EXPECT_TRUE(app::dialog::on_path("printf"));
    EXPECT_FALSE(app::dialog::on_path("vorbell-no-such-program"));
}

TEST(Browser, ListsChoosesAndAsksBeforeReplacing) {
    const auto dir = scratch("browse");
    std::filesystem::create_directories(dir / "sub");
    std::filesystem::create_directories(dir / ".hidden");
    for (const char* f : {"b.vorbell", "a.VORBELL", "notes.txt"}) std::ofstream(dir / f) << "x";
    const std::vector<app::FileFilter> filters = {{"vorbell", {"vorbell"}}};

    app::dialog::Browser open = app::dialog::browser(app::dialog::Kind::Open, "", "", filters, dir);
    // Folders come before files. The filter ignores case, so a.VORBELL is listed, while notes.txt
    // and the hidden folder are left out.
    EXPECT_EQ(open.entries,
              (std::vector<app::dialog::Entry>{{"sub", true}, {"a.VORBELL", false}, {"b.vorbell", false}}));
    open.name = "missing.vorbell";
    open.accept();
    EXPECT_FALSE(open.done);
    open.name = "sub";
    open.accept();  // a folder name goes into the folder
    EXPECT_EQ(open.folder, (dir / "sub").lexically_normal());
    // Names are looked up in the current folder, which is now sub, so the browser must go back
    // before b.vorbell can be found.
    open.enter(dir);
    open.name = "b.vorbell";
    open.accept();
    EXPECT_TRUE(open.done);
    EXPECT_EQ(open.result, dir / "b.vorbell");

    // A suggested name with a full path is split up: its folder wins over the start folder "/" and
    // only the last part becomes the name.
    app::dialog::Browser save =
        app::dialog::browser(app::dialog::Kind::Save, "", (dir / "b.vorbell").string(), filters, "/");
    EXPECT_EQ(save.folder, dir.lexically_normal());
    EXPECT_EQ(save.name, "b.vorbell");
    // The file exists, so accept only raises the question, and confirm gives the result. The new
    // name below is accepted in one step.
    save.accept();
    EXPECT_FALSE(save.done);
    EXPECT_TRUE(save.replace);
    save.confirm();
    EXPECT_EQ(save.result, dir / "b.vorbell");
    app::dialog::Browser fresh =
        app::dialog::browser(app::dialog::Kind::Save, "", "new.vorbell", filters, dir);
    fresh.accept();
    EXPECT_EQ(fresh.result, dir / "new.vorbell");

    // Only folders are listed here, and accepting the name of one chooses it, where the Open
    // browser above went into it.
    app::dialog::Browser folder = app::dialog::browser(app::dialog::Kind::Folder, "Pick", "", {}, dir);
    EXPECT_EQ(folder.entries, (std::vector<app::dialog::Entry>{{"sub", true}}));
    folder.name = "sub";
    folder.accept();
    EXPECT_EQ(folder.result, dir / "sub");
}

TEST(Browser, ATypedPathIsFollowedOrRefused) {
    const auto dir = scratch("typed");
    std::filesystem::create_directories(dir / "sub");
    std::ofstream(dir / "track.zip") << "x";
    using app::dialog::Kind;
    struct Case {
        const char* name;
        Kind kind;
        std::string typed;
        std::optional<std::filesystem::path> result;  // none: the browser stays open
        std::filesystem::path folder;                 // shown afterwards
        bool refused;                                 // with a message
    };
    // Leaves the folder and comes back in by its own name: "../typed/sub/new.zip" must end up as
    // sub/new.zip inside dir.
    const std::string up = "../" + dir.filename().string();
    // In the row with the suggested name, a full path was added behind "track.zip". That is an
    // existing plain file, so the path leads through a file as if it were a folder and has to be
    // refused.
    const Case kCases[] = {
        {"an absolute path", Kind::Save, (dir / "sub" / "new.zip").string(), dir / "sub" / "new.zip", dir,
         false},
        {"a relative path", Kind::Save, "sub/new.zip", dir / "sub" / "new.zip", dir, false},
        {"a relative path up and down", Kind::Save, up + "/sub/new.zip", dir / "sub" / "new.zip", dir, false},
        {"a path to a folder", Kind::Save, (dir / "sub").string() + "/", std::nullopt, dir / "sub", false},
        {"a path after the suggested name", Kind::Save, "track.zip" + (dir / "mine.zip").string(),
         std::nullopt, dir, true},
        {"a folder that does not exist", Kind::Save, "nowhere/new.zip", std::nullopt, dir, true},
        {"a file to open that does not exist", Kind::Open, "sub/missing.zip", std::nullopt, dir, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A new browser for each row, so no folder or message carries over from the row before.
        app::dialog::Browser b = app::dialog::browser(c.kind, "", "", {}, dir);
        b.name = c.typed;
        b.accept();
        EXPECT_EQ(b.done, c.result.has_value());
        if (c.result) {
            EXPECT_EQ(b.result, c.result->lexically_normal());
        }
        // Accepting a file in another folder leaves the shown folder as it was; only the path to a
        // folder moves it.
        EXPECT_EQ(b.folder, c.folder.lexically_normal());
        EXPECT_EQ(!b.message.empty(), c.refused) << b.message;
    }
    // A folder that does not exist (any more) shows its nearest existing
    // parent, and says so.
    app::dialog::Browser gone =
        app::dialog::browser(Kind::Save, "", "x.zip", {}, dir / "track.zip" / "home" / "user");
    EXPECT_EQ(gone.folder, dir.lexically_normal());
    EXPECT_TRUE(gone.list_error.empty());
    EXPECT_NE(gone.message.find((dir / "track.zip" / "home" / "user").string()), std::string::npos);
    EXPECT_EQ(gone.name, "x.zip");
}

TEST(Browser, RunsFramesUntilEscapeCancels) {
    ImGuiContext* gui = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // Keeps ImGui from writing its settings file into the working directory.
    io.IniFilename = nullptr;
    // No platform backend runs here, so the test has to supply the size and frame time that
    // NewFrame needs.
    io.DisplaySize = {800, 600};
    io.DeltaTime = 1.0f / 60.0f;
    // This is an index into KeysDown and must be the same one the frame loop sets below.
    io.KeyMap[ImGuiKey_Escape] = 41;
    unsigned char* px = nullptr;
    int w = 0, h = 0;
    // Called for its side effect of building the font atlas, without which NewFrame asserts. The
    // pixels are not used.
    io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
    int frames = 0;
    // The dialog hands over a draw function that returns false once it is finished. The limit of
    // ten frames ends the loop even if Escape is ignored, so the test fails instead of hanging.
    app::dialog::BuiltIn dialogs([&](const std::function<bool()>& draw) {
        for (bool open = true; open && frames < 10; ++frames) {
            io.KeysDown[41] = frames == 2;  // Escape in the third frame
            ImGui::NewFrame();
            open = draw();
            ImGui::Render();
        }
    });
    EXPECT_FALSE(dialogs.save_file("Save", "x.vorbell", {{"vorbell", {"vorbell"}}}));
    // The counter also goes up after the last frame: Escape is down while it is 2, draw returns
    // false, and it ends at 3. A missed key would give 10.
    EXPECT_EQ(frames, 3);
    ImGui::DestroyContext(gui);
}

}  // namespace
