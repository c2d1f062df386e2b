// Track id, road samples and PNG file bytes.
#include "export/track.hpp"

#include <algorithm>
#include <cstdint>

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace export_::track {

std::string track_id(std::string_view name) {
    // note: the root locale, so the id never depends on the user's language
    // (a Turkish locale would lower-case "I" to a dotless, non-ASCII letter).
    // note: ICU lengths are 32-bit; a longer name is cut (a negative length
    // would make ICU read to a terminator that a view does not have).
    const int32_t len = int32_t(std::min<size_t>(name.size(), size_t(INT32_MAX)));
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), len));
    text.toLower(icu::Locale::getRoot());
    std::string id;
    for (int32_t i = 0; i < text.length(); ++i) {
        const char16_t c = text.charAt(i);
        const bool keep = (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9');
        if (keep) id.push_back(char(c));
        else if (!id.empty() && id.back() != '_') id.push_back('_');
    }
    while (!id.empty() && id.back() == '_') id.pop_back();
    return id.empty() ? "vorbell_track" : id;
}

std::vector<std::vector<road::Sample>> sample_roads(const std::vector<doc::Road>& roads) {
    std::vector<std::vector<road::Sample>> out;
    out.reserve(roads.size());
    for (const doc::Road& r : roads) out.push_back(road::sample(r, 1.0f));
    return out;
}

namespace {

Result<std::vector<uint8_t>> encoded(std::vector<uint8_t> bytes, uint32_t width, uint32_t height) {
    if (bytes.empty())
        return err("could not encode a " + std::to_string(width) + " x " + std::to_string(height) + " image as PNG");
    return bytes;
}

}  // namespace

Result<std::vector<uint8_t>> png(const codec::Image& img) {
    return encoded(codec::encode_png(img), img.width, img.height);
}

Result<std::vector<uint8_t>> png(const codec::RgbImage& img) {
    return encoded(codec::encode_png_rgb(img), img.width, img.height);
}

}  // namespace export_::track
