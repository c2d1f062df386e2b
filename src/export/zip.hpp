#pragma once
// Zip archives of a folder under one root folder: files only, raw DEFLATE
// when it is smaller, a fixed time stamp, so the same folder always packs to
// the same bytes.
// Based on: the PKWARE ZIP file format (APPNOTE), without ZIP64; DEFLATE by
// libdeflate, CRC-32 by zlib.
#include "big_bytes.hpp"
#include "result.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace export_::zip {

// Most entries an archive takes, so that the 16-bit counts always fit.
inline constexpr size_t kMaxFiles = 65534;

// The contents of a file are deflated in blocks of this many bytes, each on
// its own and all joined into one stream, so that a large file is packed on
// every core. note: the blocks lie where the size puts them, never where the
// threads do, so the stream is the same whatever the number of threads.
inline constexpr size_t kBlock = size_t(256) << 10;

// A file's data as the archive holds it.
struct Packed {
    uint32_t crc = 0;   // CRC-32 of the contents
    uint64_t size = 0;  // bytes of the contents
    bool deflated = false;
    Bytes stream;  // the raw DEFLATE stream when deflated, else empty (stored)
    bool operator==(const Packed&) const = default;
};

// The CRC-32 of `contents` and their raw DEFLATE stream at level 6 when that
// is smaller than they are (never for empty contents). Each block of
// `kBlock` bytes is compressed on its own and ends on a byte boundary (the
// last one ends the stream), the blocks on several threads; contents of one
// block give libdeflate's one-pass stream.
Packed pack(std::span<const uint8_t> contents);

// Writes the bytes [from, to) of a file to `out` (to - from bytes); called
// on several threads at once, each for its own run of bytes.
using Reader = std::function<void(size_t from, size_t to, uint8_t* out)>;

// `pack` of the `size` bytes that `read` gives, each block read just before
// it is compressed, so that the whole contents are never held at once.
Packed pack(size_t size, const Reader& read);

// Where an entry's data lies in a `Spool`: `size` bytes from byte `at`.
struct Spooled {
    uint64_t at = 0, size = 0;
};

// A file without a name that holds the data of an archive's entries while
// they are made, so that the data of all of them is never held in memory at
// once. The system removes it when it is closed, also when the process is
// killed. `add` may be called on several threads at once.
class Spool {
public:
    // A spool in the folder of `target` (the archive to be written), where
    // the archive's bytes will go anyway. Fails with "writing {target}:
    // {reason}" when that folder is not there (as `disk::reason` names it),
    // else "cannot write in {folder} (the zip's files wait there until it
    // is made): {system error}".
    static Result<std::unique_ptr<Spool>> make(const std::filesystem::path& target);
    ~Spool();
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    // Appends `data`; where it lies. Fails as `make` does.
    Result<Spooled> add(std::span<const uint8_t> data);
    int fd() const { return fd_; }

private:
    Spool(int fd, std::filesystem::path target) : fd_(fd), target_(std::move(target)) {}
    int fd_ = -1;
    std::filesystem::path target_;
    std::mutex mutex_;
    uint64_t size_ = 0;
};

// One entry of an archive: its name ("/" separators, UTF-8), its packed form
// and, for an entry that is stored, its contents (which are its data); or,
// when `spooled`, its data in the archive's spool (the packed stream or the
// contents; `packed` then needs no stream).
struct Entry {
    std::string name;
    std::shared_ptr<const Packed> packed;
    SharedBytes contents;  // may be null when deflated
    std::optional<Spooled> spooled;
};

// Writes the archive of `entries`, in their order, as `target`: the local
// headers with the data, the central directory and the end record. The
// bytes go to a new file without a name in the target's folder, which is
// linked in as `target` when nothing is there, else under the temporary
// name (the target's name with the extension "zip.tmp", or the next free
// "{that}-1", "{that}-2", ... when it is in use) and renamed over `target`.
// Where the file system has no files without names (or one cannot be
// linked), the bytes go to a new file at the temporary name, created
// exclusively and never through a link. What earlier writes left when they
// were stopped is removed first: files of this user's at the temporary
// names that are empty or begin as an archive does, and empty spools; a
// link, a file linked elsewhere or anything else there stays. Fails with
// "too many files to zip ({})", "a file name is too long for a zip file",
// "the track is too large for a zip file (over 4 GB)", "writing {temporary
// path}: {reason}" when the temporary file cannot be made, or "writing
// {target}: {reason}" (the reason as `disk::reason` names it, e.g. "a
// folder of that name is in the way").
// The data of spooled entries is read from `spool`, which must then be given.
Status write(const std::vector<Entry>& entries, const std::filesystem::path& target,
             const Spool* spool = nullptr);

// The files below `folder`, depth first, each folder's entries in byte order
// of their names, a subfolder's files at its sorted place. Symbolic links
// are followed only when they lead to a file or folder inside `folder`; a
// link to a folder already walked (a cycle among them) is left out, as is
// any link that leads outside or nowhere. Fails with the system's error text.
Result<std::vector<std::filesystem::path>> files(const std::filesystem::path& folder);

// Packs the files of `folder` into the zip file `target`, each named
// "{root}/{path below folder}" with "/" separators. The archive is held in
// memory (each entry's data) and written as `write` writes it. Errors:
// "too many files to zip ({})", "reading {}: {reason}", "the track is too
// large for a zip file (over 4 GB)", those of `write`, or the system's
// error text of the listing.
Status zip_dir(const std::filesystem::path& folder, std::string_view root,
               const std::filesystem::path& target);

}  // namespace export_::zip
