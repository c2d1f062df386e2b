// File dialogs: the forced-extension save and zenity run without a shell.
#include "app/dialogs.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>

// Turns a file request into a zenity command line, runs it as a child process and reads the chosen
// path from its output. The argument builders are separate from the running, and `Zenity::ask`
// joins them: it hands the arguments to its `spawn_` and treats a failed start, a nonzero status
// or empty output alike as no choice. `save_as` sits above this and works with any `Dialogs`,
// asking again until the name with the forced extension is settled.
extern char** environ;

namespace app::dialog {

std::optional<std::filesystem::path> save_as(Dialogs& dialogs, std::string_view title,
                                             std::string_view default_name,
                                             const std::vector<FileFilter>& filters, std::string_view ext) {
    std::string name(default_name);
    while (true) {
        const std::optional<std::filesystem::path> chosen = dialogs.save_file(title, name, filters);
        if (!chosen) return std::nullopt;
        std::filesystem::path forced = *chosen;
        // Replaces an existing extension instead of adding to it: with "zip", both "lap" and
        // "lap.txt" become "lap.zip". If that file exists the dialog opens again, and choosing
        // "lap.zip" there ends the loop because nothing is renamed.
        forced.replace_extension(std::string(ext));
        // With an error code `exists` does not throw for a failed lookup; it gives false, and the
        // path is returned as if free.
        std::error_code ec;
        // note: the dialog asked about overwriting the name it was given; a
        // renamed file that exists is offered again for the user to confirm.
        if (forced == *chosen || !std::filesystem::exists(forced, ec)) return forced;
        name = forced.string();
    }
}

// ---------------------------------------------------------------- zenity

namespace {

void add_filters(std::vector<std::string>& argv, const std::vector<FileFilter>& filters) {
    for (const FileFilter& f : filters) {
        // "Image" with png and jpg gives "--file-filter=Image | *.png *.jpg", one argument with
        // its spaces kept.
        std::string arg = "--file-filter=" + f.name + " |";
        for (const std::string& e : f.extensions) arg += " *." + e;
        argv.push_back(std::move(arg));
    }
}

}  // namespace

std::vector<std::string> zenity_open_args(const std::vector<FileFilter>& filters) {
    std::vector<std::string> argv{"zenity", "--file-selection"};
    add_filters(argv, filters);
    return argv;
}

std::vector<std::string> zenity_save_args(std::string_view title, std::string_view default_name,
                                          const std::vector<FileFilter>& filters) {
    // The overwrite question asked here is what `save_as` relies on when the chosen name needs no
    // change.
    std::vector<std::string> argv{"zenity", "--file-selection", "--save", "--confirm-overwrite"};
    if (!title.empty()) argv.push_back("--title=" + std::string(title));
    if (!default_name.empty()) argv.push_back("--filename=" + std::string(default_name));
    add_filters(argv, filters);
    return argv;
}

std::vector<std::string> zenity_folder_args(std::string_view title) {
    std::vector<std::string> argv{"zenity", "--file-selection", "--directory"};
    if (!title.empty()) argv.push_back("--title=" + std::string(title));
    return argv;
}

std::optional<Ran> spawn(const std::vector<std::string>& argv) {
    if (argv.empty()) return std::nullopt;
    int fds[2];
    // Both ends close on exec; the copy made onto stdout does not carry that flag, so the child
    // keeps the pipe only as its output.
    if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // These pointers lead into the strings of `argv`, which must stay unchanged until the spawn;
    // the list ends with a null as exec requires.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write end, or the read below would never see the end of the output.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return std::nullopt;
    }
    Ran ran;
    char buf[4096];
    while (true) {
        // Output is drained before waiting, since a child blocked on a full pipe would never exit.
        // An interrupted read is retried; other errors end the loop with what has arrived.
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n > 0) {
            ran.out.append(buf, size_t(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(fds[0]);
    int st = 0;
    while (waitpid(pid, &st, 0) < 0) {
        if (errno != EINTR) return ran;
    }
    // A child ended by a signal has no exit code and gets -1, which cannot be mistaken for
    // success.
    ran.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return ran;
}

bool on_path(std::string_view name) {
    const char* path = std::getenv("PATH");
    if (!path || name.empty()) return false;
    std::string_view rest = path;
    while (true) {
        const size_t colon = rest.find(':');
        // With no colon left this takes the whole rest, so the last entry is tried too.
        // "/usr/bin::/bin" gives "/usr/bin", an empty entry that is skipped, and "/bin".
        std::string_view dir = rest.substr(0, colon);
        if (!dir.empty()) {
            const std::string candidate = std::string(dir) + "/" + std::string(name);
            if (access(candidate.c_str(), X_OK) == 0) return true;
        }
        if (colon == std::string_view::npos) return false;
        rest.remove_prefix(colon + 1);
    }
}

std::optional<std::filesystem::path> Zenity::ask(const std::vector<std::string>& argv) {
    std::optional<Ran> ran = spawn_(argv);
    // zenity ends with 0 and the path when one was chosen, 1 when cancelled.
    if (!ran || ran->status != 0) return std::nullopt;
    std::string out = std::move(ran->out);
    // Removes just the one newline that ends the output, so other whitespace in the file name
    // survives.
    if (!out.empty() && out.back() == '\n') out.pop_back();
    if (out.empty()) return std::nullopt;
    return std::filesystem::path(out);
}

std::optional<std::filesystem::path> Zenity::open_file(const std::vector<FileFilter>& filters) {
    return ask(zenity_open_args(filters));
}

std::optional<std::filesystem::path> Zenity::save_file(std::string_view title, std::string_view default_name,
                                                       const std::vector<FileFilter>& filters) {
    return ask(zenity_save_args(title, default_name, filters));
}

std::optional<std::filesystem::path> Zenity::pick_folder(std::string_view title) {
    return ask(zenity_folder_args(title));
}

}  // namespace app::dialog
