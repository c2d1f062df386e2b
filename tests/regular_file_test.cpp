/*
 * Checks that the bounded readers return a regular file whole or fail with an exact message,
 * whatever kind of path they are given. One test builds its files in a scratch folder and runs a
 * table of cases through both the byte and the text reader; the other reads a /proc file, whose
 * reported size says nothing about its contents.
 */
#include "regular_file.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// Holds a folder named after the process and the running test, so tests run side by side do not
// share files. Leftovers under the same name are cleared first, and the destructor also runs when
// an ASSERT returns early.
struct Scratch {
    fs::path dir;
    Scratch() {
        dir = fs::temp_directory_path() / ("vorbell-regular-" + std::to_string(::getpid()) + "-" +
                                           testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    ~Scratch() { fs::remove_all(dir); }
};

TEST(RegularFile, ReadsRegularFilesWithinTheBoundAndRefusesEverythingElse) {
    Scratch s;
    const fs::path file = s.dir / "f.bin";
    std::ofstream(file, std::ios::binary) << std::string(100, 'x');
    // A sparse file of 16 GB: refused from its size, nothing reserved.
    const fs::path sparse = s.dir / "sparse.vorbell";
    {
        const int fd = ::open(sparse.c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        // The cast comes before the shift because 16 << 30 does not fit an int.
        ASSERT_EQ(::ftruncate(fd, off_t(16) << 30), 0);
        ::close(fd);
    }
    // A FIFO without a writer: the open does not wait for one.
    const fs::path fifo = s.dir / "pipe.vorbell";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    struct Case {
        const char* name;
        fs::path path;
        uint64_t max_bytes;
        std::string error;  // empty: read whole
    };
    // A file of 100 bytes passes a bound of 100 and fails one of 99, so the bound is inclusive.
    // The missing file expects the system's own wording for ENOENT.
    const Case kCases[] = {
        {"at the bound", file, 100, ""},
        {"over the bound", file, 99, "larger than 99 bytes"},
        {"sparse and huge", sparse, uint64_t(1) << 30, "larger than 1073741824 bytes"},
        {"a FIFO", fifo, 1000, "not a regular file"},
        {"a device without end", "/dev/zero", 1000, "not a regular file"},
        {"a folder", s.dir, 1000, "not a regular file"},
        {"missing", s.dir / "nope", 1000, std::strerror(ENOENT)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto bytes = regular_file::read_bytes(c.path, c.max_bytes);
        const auto text = regular_file::read_text(c.path, c.max_bytes);
        if (c.error.empty()) {
            ASSERT_TRUE(bytes) << bytes.error();
            ASSERT_TRUE(text) << text.error();
            EXPECT_EQ(bytes->size(), 100u);
            EXPECT_EQ(*text, std::string(100, 'x'));
        } else {
            ASSERT_FALSE(bytes);
            ASSERT_FALSE(text);
            EXPECT_EQ(bytes.error(), c.error);
            EXPECT_EQ(text.error(), c.error);
        }
    }
}

TEST(RegularFile, AFileLongerThanItsReportedSizeIsReadWithinTheBound) {
    // note: the files of /proc report no size, yet have contents.
    const auto status = regular_file::read_text("/proc/self/status", 1 << 20);
    ASSERT_TRUE(status) << status.error();
    EXPECT_NE(status->find("Name:"), std::string::npos);
    // The reported size of 0 would pass a bound of 4, so the limit has to hold while reading.
    const auto short_bound = regular_file::read_text("/proc/self/status", 4);
    ASSERT_FALSE(short_bound);
    EXPECT_EQ(short_bound.error(), "larger than 4 bytes");
}

}  // namespace
