#include "image_probe.hpp"

#include <cstring>

namespace image_probe {

namespace {

constexpr uint8_t kPngSig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint32_t be16(const uint8_t* p) {
    return uint32_t(p[0]) << 8 | p[1];
}

std::optional<Info> png(std::span<const uint8_t> b) {
    // Signature, then the IHDR chunk: length 13, "IHDR", width, height,
    // bit depth, colour type, ...
    if (b.size() < 8 + 8 + 13 || be32(&b[8]) != 13 || std::memcmp(&b[12], "IHDR", 4) != 0)
        return std::nullopt;
    Info info{Kind::png, be32(&b[16]), be32(&b[20]), 0, b[24]};
    const uint8_t colour = b[25];
    switch (colour) {
        case 0:
            info.channels = 1;
            break;
        case 2:
            info.channels = 3;
            break;
        case 3:
            info.channels = 3;
            info.bits = 8;
            break;  // palette entries are 8-bit RGB
        case 4:
            info.channels = 2;
            break;
        case 6:
            info.channels = 4;
            break;
        default:
            return std::nullopt;
    }
    if (info.bits != 1 && info.bits != 2 && info.bits != 4 && info.bits != 8 && info.bits != 16)
        return std::nullopt;
    if (info.bits < 8) info.bits = 8;  // expanded on decoding
    // Transparency of an RGB or palette image comes in a tRNS chunk before IDAT.
    if (colour == 2 || colour == 3) {
        // note: a file may end inside the header's checksum, before `at`.
        size_t at = 8 + 12 + 13;
        while (at <= b.size() && b.size() - at >= 8) {
            const uint32_t len = be32(&b[at]);
            const uint8_t* type = &b[at + 4];
            if (std::memcmp(type, "tRNS", 4) == 0) {
                info.channels = 4;
                break;
            }
            if (std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "IEND", 4) == 0) break;
            if (len > b.size() - at - 8 || b.size() - at - 8 - len < 4) break;
            at += 12 + size_t(len);
        }
    }
    return info;
}

std::optional<Info> jpeg(std::span<const uint8_t> b) {
    // Walk the marker segments after SOI up to the first frame header.
    size_t at = 2;
    while (at + 4 <= b.size()) {
        if (b[at] != 0xff) return std::nullopt;
        const uint8_t marker = b[at + 1];
        if (marker == 0xff) {  // fill byte
            ++at;
            continue;
        }
        if (marker == 0xd8 || marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {  // no length
            at += 2;
            continue;
        }
        if (marker == 0xd9 || marker == 0xda) return std::nullopt;  // end or scan before any frame
        const uint32_t len = be16(&b[at + 2]);
        if (len < 2 || len > b.size() - at - 2) return std::nullopt;
        const bool frame =
            marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
        if (frame) {
            // length, precision, height, width, components
            if (len < 8) return std::nullopt;
            const uint8_t* f = &b[at + 4];
            Info info{Kind::jpeg, be16(&f[3]), be16(&f[1]), 0, f[0]};
            const uint8_t comps = f[5];
            if (comps == 1)
                info.channels = 1;
            else if (comps == 3 || comps == 4)
                info.channels = 3;
            else
                return std::nullopt;
            return info;
        }
        at += 2 + len;
    }
    return std::nullopt;
}

}  // namespace

std::optional<Kind> kind(std::span<const uint8_t> bytes) {
    if (bytes.size() >= 8 && std::memcmp(bytes.data(), kPngSig, 8) == 0) return Kind::png;
    if (bytes.size() >= 3 && bytes[0] == 0xff && bytes[1] == 0xd8 && bytes[2] == 0xff) return Kind::jpeg;
    return std::nullopt;
}

std::optional<Info> probe(std::span<const uint8_t> bytes) {
    const auto k = kind(bytes);
    if (!k) return std::nullopt;
    return *k == Kind::png ? png(bytes) : jpeg(bytes);
}

}  // namespace image_probe
