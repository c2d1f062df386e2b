// Untrusted picture bytes the ways a project meets them: the header probe
// reads only the bytes it is given and, when the picture decodes, agrees
// with the decoder on its kind and size; as an image record of a project
// (written, read back, decoded for a billboard face) and as a picture the
// user adds, they never fault and give pictures of the sizes promised.
#include "doc.hpp"
#include "image_codec.hpp"
#include "image_probe.hpp"
#include "images.hpp"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <variant>

namespace {

// note: enough for the seeds and what a few kilobytes of deflate expand to,
// so each run stays quick.
constexpr uint64_t kMaxFuzzPixels = uint64_t(1) << 22;

bool fits4(const codec::Image& img, uint32_t max_side) {
    return img.width >= 4 && img.height >= 4 && img.width % 4 == 0 && img.height % 4 == 0 &&
           img.width <= max_side && img.height <= max_side &&
           img.px.size() == size_t(img.width) * img.height * 4;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);

    const auto info = image_probe::probe(bytes);
    if (info && image_probe::kind(bytes) != info->kind) std::abort();
    if (info && (info->channels < 1 || info->channels > 4)) std::abort();
    if (info && uint64_t(info->width) * info->height <= kMaxFuzzPixels)
        if (const auto img = codec::decode(bytes, kMaxFuzzPixels))
            if (img->width != info->width || img->height != info->height) std::abort();

    // The bytes as the picture of a billboard in a project file.
    doc::Doc d;
    const std::string id = "f" + std::to_string(images::fnv1a64(bytes));
    d.images.push_back({id, "fuzz", std::make_shared<const std::string>(images::base64(bytes))});
    doc::Prop board;
    board.model = "gen/billboard";
    board.image = id;
    d.props.push_back(board);
    const auto text = doc::serialize(d);
    if (!text.ok()) std::abort();
    const auto back = doc::deserialize(*text);
    if (!back.ok() || back->images.size() != 1) std::abort();
    const auto shown = images::decoded(back->images[0]);
    if (!shown || !fits4(*shown, images::kMaxRecordSide)) std::abort();
    const material::Mat face = images::face_mat(back->images, id);
    const auto* simple = std::get_if<material::Mat::Simple>(&face.form);
    if (!simple || simple->diffuse.image != shown) std::abort();

    // The bytes as a picture the user adds.
    if (info && uint64_t(info->width) * info->height > kMaxFuzzPixels) return 0;
    const auto packed = images::pack("fuzz", bytes);
    if (!packed.ok()) return 0;
    const auto stored = images::unbase64(*packed->data);
    if (!stored.ok()) std::abort();
    const auto stored_info = image_probe::probe(*stored);
    if (!stored_info || stored_info->width > images::kMaxSide || stored_info->height > images::kMaxSide ||
        stored_info->width % 4 != 0 || stored_info->height % 4 != 0)
        std::abort();
    return 0;
}
