#include "gltf.hpp"

// note: system headers come first: the implementation includes its JSON
// parser under hidden visibility, which would otherwise hide the system
// calls declared by headers that the parser pulls in.
#include <sys/stat.h>

#include <cstring>
#include <exception>
// The implementation's file writers use streams even without its own file
// access; they are never called.
#include <fstream>
#include <optional>
#define TINYGLTF_IMPLEMENTATION
#include <tiny_gltf.h>

#include "image_codec.hpp"
#include "image_probe.hpp"
#include "regular_file.hpp"

#if !defined(TINYGLTF_NO_STB_IMAGE) || !defined(TINYGLTF_NO_STB_IMAGE_WRITE) || !defined(TINYGLTF_NO_FS)
#error "the glTF reader must be built without its own image codec and file access"
#endif

namespace gltf {

namespace {

// What the callbacks of one import see.
struct Context {
    const Document* doc = nullptr;  // being filled by the reader
    // The folder that URIs resolve against, with its trailing "/"; none when
    // the import may reach no file.
    std::optional<std::string> folder;
};

// The URI part of a path the reader built from our folder, or none when the
// path is not inside it or the URI is not a plain relative file name.
std::optional<std::string_view> uri_inside(const std::string& path, const Context* ctx) {
    if (!ctx || !ctx->folder) return std::nullopt;
    const std::string& f = *ctx->folder;
    if (path.size() <= f.size() || path.compare(0, f.size(), f) != 0) return std::nullopt;
    const std::string_view uri = std::string_view(path).substr(f.size());
    if (!safe_relative_uri(uri)) return std::nullopt;
    return uri;
}

bool file_exists(const std::string& path, void* user) {
    if (!uri_inside(path, static_cast<const Context*>(user))) return false;
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string expand_path(const std::string& path, void*) {
    return path;
}

bool read_whole_file(std::vector<unsigned char>* out, std::string* err, const std::string& path, void* user) {
    if (!uri_inside(path, static_cast<const Context*>(user))) {
        if (err) *err += "outside the model's folder";
        return false;
    }
    auto bytes = regular_file::read_bytes(path, kMaxFileBytes);
    if (!bytes) {
        if (err) *err += bytes.error();
        return false;
    }
    *out = std::move(*bytes);
    return true;
}

bool write_whole_file(std::string* err, const std::string&, const std::vector<unsigned char>&, void*) {
    if (err) *err += "writing is not supported";
    return false;
}

// Decodes one image's bytes with our codec into the layouts described in the
// header.
bool load_image(tinygltf::Image* image, const int index, std::string* err, std::string*, int, int,
                const unsigned char* bytes, int size, void* user) {
    const auto* ctx = static_cast<const Context*>(user);
    const std::string what = "image " + std::to_string(index);
    std::span<const uint8_t> data;
    if (image->bufferView >= 0) {
        // note: the reader hands over a buffer view's bytes without checking
        // that the view lies inside its buffer; the bytes are only read here.
        const auto& views = ctx->doc->bufferViews;
        if (size_t(image->bufferView) >= views.size()) return *err += what + ": no such buffer view", false;
        const tinygltf::BufferView& view = views[size_t(image->bufferView)];
        if (view.buffer < 0 || size_t(view.buffer) >= ctx->doc->buffers.size())
            return *err += what + ": no such buffer", false;
        const auto& buf = ctx->doc->buffers[size_t(view.buffer)].data;
        if (view.byteOffset > buf.size() || view.byteLength > buf.size() - view.byteOffset)
            return *err += what + ": buffer view outside its buffer", false;
        data = {buf.data() + view.byteOffset, view.byteLength};
    } else {
        if (size <= 0 || !bytes) return *err += what + ": no data", false;
        data = {bytes, size_t(size)};
    }

    const auto info = image_probe::probe(data);
    if (info && uint64_t(info->width) * info->height > kMaxImagePixels)
        return *err += what + ": larger than " + std::to_string(kMaxImagePixels) + " pixels", false;
    auto img = codec::decode(data, kMaxImagePixels);
    if (!img) return *err += what + ": could not decode the picture", false;

    image->width = int(img->width);
    image->height = int(img->height);
    image->pixel_type = TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE;
    image->as_is = false;
    const uint8_t channels = info ? info->channels : 4;
    const uint8_t bits = info ? info->bits : 8;
    image->bits = bits;
    image->component = channels;
    if (bits == 8 && channels == 4) {
        image->image = std::move(img->px);
    } else if (bits == 8 && channels == 3) {
        image->image.resize(size_t(img->width) * img->height * 3);
        for (size_t i = 0, j = 0; j < image->image.size(); i += 4, j += 3)
            std::memcpy(&image->image[j], &img->px[i], 3);
    } else {
        image->image.clear();  // a layout that no caller uses: the picture is not kept
        if (bits != 8) image->pixel_type = TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT;
    }
    return true;
}

// note: the reader turns JSON extras into values recursively; deep nesting
// would exhaust the stack, so it is refused before parsing.
bool nesting_ok(std::span<const uint8_t> json) {
    int depth = 0;
    bool in_string = false, escaped = false;
    for (const uint8_t c : json) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxJsonDepth) return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}

Result<Document> import(std::span<const uint8_t> bytes, std::optional<std::string> folder) {
    if (bytes.size() > kMaxFileBytes) return err("larger than " + std::to_string(kMaxFileBytes) + " bytes");
    const bool glb = bytes.size() >= 4 && std::memcmp(bytes.data(), "glTF", 4) == 0;
    std::span<const uint8_t> json = bytes;
    if (glb && bytes.size() >= 20)
        json = bytes.subspan(20, std::min<size_t>(le32(&bytes[12]), bytes.size() - 20));
    if (!nesting_ok(json)) return err("JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");

    Document doc;
    Context ctx{&doc, std::move(folder)};
    tinygltf::TinyGLTF reader;
    reader.SetImageLoader(load_image, &ctx);
    reader.SetFsCallbacks({file_exists, expand_path, read_whole_file, write_whole_file, &ctx});
    std::string error, warning;
    bool ok = false;
    // note: the reader joins a URI onto this folder (and onto "."); our
    // callbacks check every path it builds.
    const std::string base = ctx.folder ? *ctx.folder : std::string();
    try {
        if (glb)
            ok = reader.LoadBinaryFromMemory(&doc, &error, &warning, bytes.data(), unsigned(bytes.size()),
                                             base);
        else
            ok = reader.LoadASCIIFromString(&doc, &error, &warning,
                                            reinterpret_cast<const char*>(bytes.data()),
                                            unsigned(bytes.size()), base);
    } catch (const std::exception& e) {
        return err(e.what());
    }
    if (!ok) {
        error = trimmed(std::move(error));
        return err(error.empty() ? std::string("not a glTF file") : error);
    }
    return doc;
}

}  // namespace

bool safe_relative_uri(std::string_view uri) {
    if (uri.empty() || uri.front() == '/') return false;
    if (uri.find('\0') != uri.npos || uri.find('\\') != uri.npos) return false;
    // A scheme ("data:", "file:", "C:") ends the first segment with a colon.
    const std::string_view first = uri.substr(0, uri.find('/'));
    if (first.find(':') != first.npos) return false;
    size_t at = 0;
    while (at <= uri.size()) {
        const size_t end = std::min(uri.find('/', at), uri.size());
        if (uri.substr(at, end - at) == "..") return false;
        at = end + 1;
    }
    return true;
}

Result<Document> import_file(const std::string& path) {
    auto bytes = regular_file::read_bytes(path, kMaxFileBytes);
    if (!bytes) return err(bytes.error());
    // The model's folder as the reader joins paths: "dir/" for "dir/x.glb",
    // "./" for a bare file name.
    const size_t slash = path.find_last_of('/');
    std::string folder = slash == path.npos ? std::string("./") : path.substr(0, slash + 1);
    return import(*bytes, std::move(folder));
}

Result<Document> import_bytes(std::span<const uint8_t> bytes) {
    return import(bytes, std::nullopt);
}

}  // namespace gltf
