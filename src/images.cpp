/*
 * Turns PNG or JPEG bytes into document records (base64 text under an id hashed from the stored
 * bytes) and turns such records back into pictures and face materials. Packing checks the header,
 * shrinks and pads the picture where needed, encodes it again and hashes the result. Reading goes
 * through one process-wide cache, guarded by a mutex that is released while hashing and decoding
 * run. A record that cannot be read yields a magenta picture instead of an error, so drawing code
 * still gets an image.
 */
#include "images.hpp"

#include "image_probe.hpp"
#include "resample.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace images {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string hex16(uint64_t v) {
    // Sixteen digits and the terminating NUL. The zero padding gives ids a fixed width, which
    // matters because they are compared as strings.
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
    return buf;
}

std::span<const uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// One decoded record: its picture and whether its id is the hash of its bytes.
struct Decoded {
    material::ImagePtr image;
    // Stays false when the base64 itself is damaged, since there are then no bytes to hash.
    bool genuine = false;
};

// The decoded pictures by (id, hash of the base64 data), and the data hashes
// by the shared text they were computed from (held weakly, so a new text at
// a reused address is hashed afresh). Entries are never removed.
struct Cache {
    std::mutex mutex;
    std::map<std::pair<std::string, uint64_t>, Decoded> images;
    std::unordered_map<const std::string*, std::pair<std::weak_ptr<const std::string>, uint64_t>> hashes;
};
Cache& cache() {
    static Cache c;
    return c;
}

// Hashes the base64 text, not the bytes it encodes; a null text counts as empty. The hash is
// remembered per shared string, so repeated lookups of one record do not read the whole text
// again.
uint64_t data_hash(const std::shared_ptr<const std::string>& data) {
    if (!data) return fnv1a64({});
    Cache& c = cache();
    {
        std::lock_guard lock(c.mutex);
        // An expired weak pointer locks to null and so differs from `data`, which makes a stale
        // entry miss; the store below then overwrites it.
        if (const auto it = c.hashes.find(data.get());
            it != c.hashes.end() && it->second.first.lock() == data)
            return it->second.second;
    }
    const uint64_t h = fnv1a64(bytes_of(*data));
    std::lock_guard lock(c.mutex);
    c.hashes[data.get()] = {data, h};
    return h;
}

material::ImagePtr magenta() {
    return std::make_shared<const codec::Image>(codec::Image::filled(4, 4, {255, 0, 255, 255}));
}

// The id is checked before the picture is decoded, so bytes that match their id but hold no
// readable picture give magenta with `genuine` true.
Decoded decode_record(const doc::PackedImage& rec) {
    const auto bytes = unbase64(rec.data ? std::string_view(*rec.data) : std::string_view());
    if (!bytes) return {magenta(), false};
    const bool genuine = hex16(fnv1a64(*bytes)) == rec.id;
    const auto info = image_probe::probe(*bytes);
    // Refuses an oversized side before decoding. The pixel limit passed to the decoder is not
    // enough alone: a picture twice kMaxRecordSide wide and one pixel tall would pass it. When the
    // probe finds no header facts, the check after decoding covers the sides.
    if (info && (info->width > kMaxRecordSide || info->height > kMaxRecordSide)) return {magenta(), genuine};
    const auto img = codec::decode(*bytes, uint64_t(kMaxRecordSide) * kMaxRecordSide);
    if (!img || img->width > kMaxRecordSide || img->height > kMaxRecordSide) return {magenta(), genuine};
    return {std::make_shared<const codec::Image>(material::fit4(*img)), genuine};
}

std::pair<Decoded, uint64_t> lookup(const doc::PackedImage& rec) {
    // Takes and releases the cache mutex itself, so it must run before the locks below: std::mutex
    // is not recursive.
    const uint64_t h = data_hash(rec.data);
    Cache& c = cache();
    // The data hash is part of the key so that two records with the same id but different data do
    // not get each other's picture.
    std::pair<std::string, uint64_t> key{rec.id, h};
    {
        std::lock_guard lock(c.mutex);
        if (const auto it = c.images.find(key); it != c.images.end()) return {it->second, h};
    }
    // note: decoded without the lock; another thread may decode the same
    // record meanwhile, and the later store replaces the earlier, equal one.
    Decoded d = decode_record(rec);
    std::lock_guard lock(c.mutex);
    c.images.insert_or_assign(std::move(key), d);
    return {d, h};
}

}  // namespace

// FNV-1a: xor first, then multiply, wrapping modulo 2^64. Empty input returns the starting value.
// Stored ids depend on this result, so changing it would make existing records stop matching their
// ids.
uint64_t fnv1a64(std::span<const uint8_t> bytes) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (const uint8_t b : bytes) {
        h ^= b;
        h *= 0x100000001b3ull;
    }
    return h;
}

std::string base64(std::span<const uint8_t> bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t v = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (const size_t rest = bytes.size() - i; rest > 0) {
        // One or two bytes are left, padded with zero bits. The single byte 0x4D gives the sextets
        // 19 and 16, hence "TQ==".
        const uint32_t v = uint32_t(bytes[i]) << 16 | (rest == 2 ? uint32_t(bytes[i + 1]) << 8 : 0);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Whitespace is dropped before the length check, so wrapped text is accepted; empty text gives an
// empty vector, not an error. A '=' outside the padding places has no table value and fails like
// any other foreign character.
Result<std::vector<uint8_t>> unbase64(std::string_view text) {
    static const auto kValue = [] {
        std::array<int8_t, 256> t{};
        t.fill(-1);
        for (int i = 0; i < 64; ++i) t[uint8_t(kAlphabet[i])] = int8_t(i);
        return t;
    }();
    std::string chars;
    chars.reserve(text.size());
    for (const char ch : text)
        if (ch != ' ' && ch != '\t' && ch != '\n' && ch != '\f' && ch != '\r') chars += ch;
    if (chars.size() % 4 != 0) return err("damaged image data");
    std::vector<uint8_t> out;
    out.reserve(chars.size() / 4 * 3);
    for (size_t i = 0; i < chars.size(); i += 4) {
        const char* q = &chars[i];
        const int pad = q[3] == '=' ? (q[2] == '=' ? 2 : 1) : 0;
        uint32_t v = 0;
        for (int k = 0; k < 4 - pad; ++k) {
            const int8_t d = kValue[uint8_t(q[k])];
            if (d < 0) return err("damaged image data");
            // The sextets land at bits 18, 12, 6 and 0. "TQ==" has two: 19 << 18 | 16 << 12 is
            // 0x4D0000, whose top byte is the single output byte.
            v |= uint32_t(d) << (18 - 6 * k);
        }
        out.push_back(uint8_t(v >> 16));
        if (pad < 2) out.push_back(uint8_t(v >> 8));
        if (pad < 1) out.push_back(uint8_t(v));
    }
    return out;
}

Result<doc::PackedImage> pack(std::string_view name, std::span<const uint8_t> bytes) {
    const auto kind = image_probe::kind(bytes);
    if (!kind) return err("not a PNG or JPEG image");
    const std::string unreadable = "could not read " + std::string(name);
    // note: the header is checked first so a crafted size never reaches the decoder.
    if (const auto info = image_probe::probe(bytes);
        info && uint64_t(info->width) * info->height > kMaxPackPixels)
        return err(unreadable);
    // note: a large plain PNG takes the one-pass way; its result is the
    // general way's, only sooner.
    std::optional<std::vector<uint8_t>> stored;
    if (*kind == image_probe::Kind::png) stored = shrink_plain_png(bytes);
    if (!stored) {
        // The limit is passed again because the header check above lets a picture through when the
        // probe returns none.
        auto img = codec::decode(bytes, kMaxPackPixels);
        if (!img || uint64_t(img->width) * img->height > kMaxPackPixels) return err(unreadable);
        const auto [w, h] = stored_size(img->width, img->height);
        if (w != img->width || h != img->height) img = resample::lanczos3(*img, w, h);
        // note: sides that already fit need no copy.
        if (img->width % 4 != 0 || img->height % 4 != 0 || img->width < 4 || img->height < 4)
            img = material::fit4(*img);
        // A JPEG stays a JPEG; a PNG is written as RGBA, which keeps its transparency.
        stored = *kind == image_probe::Kind::jpeg ? codec::encode_jpeg(*img, 90) : codec::encode_png(*img);
    }
    // The encoders report failure as an empty vector.
    if (stored->empty()) return err("could not encode " + std::string(name));

    doc::PackedImage rec;
    // The id covers the stored bytes, not the imported ones, because decode_record hashes the
    // stored bytes when it compares.
    rec.id = hex16(fnv1a64(*stored));
    rec.name = std::string(name);
    rec.data = std::make_shared<const std::string>(base64(*stored));
    return rec;
}

material::ImagePtr decoded(const doc::PackedImage& image) {
    return lookup(image).first.image;
}

// The first record with the id wins. No id, or an id without a record, gives the blank billboard
// asset.
material::Mat face_mat(std::span<const doc::PackedImage> images, std::optional<std::string_view> id) {
    if (id) {
        const auto it = std::find_if(images.begin(), images.end(),
                                     [&](const doc::PackedImage& r) { return r.id == *id; });
        if (it != images.end()) {
            const auto [d, h] = lookup(*it);
            material::Mat::Simple s;
            std::string name = "img_";
            name += it->id;
            // A record whose bytes do not match its id gets its data hash in the name as well, so
            // its texture does not share a name with the genuine picture of that id.
            if (!d.genuine) name.append("_").append(hex16(h));
            s.diffuse.name = std::move(name);
            s.diffuse.image = d.image;
            s.diffuse.fixed = false;
            return {s};
        }
    }
    return material::Mat::asset("billboard_blank");
}

}  // namespace images
