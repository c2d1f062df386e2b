#include "gltf.hpp"

// note: system headers come first: the implementation includes its JSON
// parser under hidden visibility, which would otherwise hide the system
// calls declared by headers that the parser pulls in.
#include <sys/stat.h>

#include <cstring>
#include <exception>
#include <map>
#include <set>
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
    // The folder that URIs resolve against, with its trailing "/"; none when
    // the import may reach no file.
    std::optional<std::string> folder;
    // Decoded URIs of image files that no buffer names: the reader leaves
    // them alone, and only those of used images are read afterwards.
    std::set<std::string, std::less<>> image_files;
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

// note: anything that exists counts, so that reading a FIFO or a folder
// fails with its own reason instead of "File not found".
bool file_exists(const std::string& path, void* user) {
    if (!uri_inside(path, static_cast<const Context*>(user))) return false;
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::string expand_path(const std::string& path, void*) {
    return path;
}

bool read_whole_file(std::vector<unsigned char>* out, std::string* err, const std::string& path, void* user) {
    const auto* ctx = static_cast<const Context*>(user);
    const auto uri = uri_inside(path, ctx);
    if (!uri) {
        if (err) *err += "outside the model's folder";
        return false;
    }
    if (ctx->image_files.contains(*uri)) {
        if (err) *err += "read when used";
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

// note: pictures are decoded after the reader is done, once each and only
// those in use (see `decode_pictures`).
bool skip_image(tinygltf::Image*, const int, std::string*, std::string*, int, int, const unsigned char*, int,
                void*) {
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

using Json = nlohmann::json;

// Member `key` of a JSON object as an index, when it is a whole number >= 0.
std::optional<size_t> index_of(const Json& o, const char* key) {
    if (!o.is_object()) return std::nullopt;
    const auto it = o.find(key);
    if (it == o.end() || !it->is_number_unsigned()) return std::nullopt;
    return size_t(it->get<uint64_t>());
}

const Json* array_of(const Json& o, const char* key) {
    if (!o.is_object()) return nullptr;
    const auto it = o.find(key);
    return it != o.end() && it->is_array() ? &*it : nullptr;
}

std::optional<std::string> string_of(const Json& o, const char* key) {
    if (!o.is_object()) return std::nullopt;
    const auto it = o.find(key);
    if (it == o.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// How the reader is to see a document, worked out from its JSON before the
// reader parses it.
struct Plan {
    // The JSON to read when buffers named twice were folded together.
    std::optional<std::string> json;
    std::set<std::string, std::less<>> image_files;  // see Context
    std::vector<std::string> image_uris;             // by image index, as written
    uint64_t buffer_bytes = 0;                       // of the distinct buffers
};

// Buffers that name the same file or data (and length) are folded into
// the first: later ones become one byte of data and the views over them
// point at the first. Fails when the distinct buffers are too large.
Result<Plan> plan(std::span<const uint8_t> json) {
    Plan out;
    Json j = Json::parse(json.begin(), json.end(), nullptr, false);
    if (j.is_discarded() || !j.is_object()) return out;  // the reader reports it
    std::set<std::string, std::less<>> buffer_files;
    bool folded = false;
    if (Json* buffers = j.contains("buffers") && j["buffers"].is_array() ? &j["buffers"] : nullptr) {
        std::map<std::pair<std::string, uint64_t>, size_t> first;
        std::vector<size_t> into(buffers->size());
        uint64_t total = 0;
        for (size_t i = 0; i < buffers->size(); ++i) {
            const Json& b = (*buffers)[i];
            into[i] = i;
            const uint64_t length = index_of(b, "byteLength").value_or(0);
            if (const auto uri = string_of(b, "uri"); uri && !uri->empty()) {
                const bool data = tinygltf::IsDataURI(*uri);
                const std::string name = data ? *uri : tinygltf::dlib::urldecode(*uri);
                if (!data) buffer_files.insert(name);
                const auto [at, fresh] = first.emplace(std::pair{name, length}, i);
                if (!fresh) {
                    into[i] = at->second;
                    folded = true;
                    continue;
                }
            }
            total = length > UINT64_MAX - total ? UINT64_MAX : total + length;
        }
        out.buffer_bytes = total;
        if (total > kMaxModelBytes)
            return err("its buffers hold " + std::to_string(total) + " bytes, more than " +
                       std::to_string(kMaxModelBytes));
        if (folded) {
            if (j.contains("bufferViews") && j["bufferViews"].is_array())
                for (Json& v : j["bufferViews"])
                    if (const auto b = index_of(v, "buffer"); b && *b < into.size() && into[*b] != *b)
                        v["buffer"] = into[*b];
            for (size_t i = 0; i < buffers->size(); ++i)
                if (into[i] != i)
                    (*buffers)[i] =
                        Json{{"byteLength", 1}, {"uri", "data:application/octet-stream;base64,AA=="}};
            try {
                out.json = j.dump();
            } catch (const std::exception& e) {
                return err(e.what());
            }
        }
    }
    if (const Json* images = array_of(j, "images")) {
        for (const Json& im : *images) {
            out.image_uris.push_back(string_of(im, "uri").value_or(""));
            const std::string& uri = out.image_uris.back();
            if (uri.empty() || tinygltf::IsDataURI(uri)) continue;
            std::string name = tinygltf::dlib::urldecode(uri);
            if (!buffer_files.contains(name)) out.image_files.insert(std::move(name));
        }
    }
    return out;
}

// GLB bytes with the JSON chunk replaced and every later chunk as it was;
// none when the layout is not sound (the reader then reports it).
std::optional<std::vector<uint8_t>> with_json(std::span<const uint8_t> glb, std::string json) {
    if (glb.size() < 20) return std::nullopt;
    const uint64_t length = le32(&glb[8]), rest = 20 + uint64_t(le32(&glb[12]));
    if (length > glb.size() || rest > length) return std::nullopt;
    while (json.size() % 4) json += ' ';
    const uint64_t total = 20 + json.size() + (length - rest);
    if (total > UINT32_MAX) return std::nullopt;
    std::vector<uint8_t> out;
    out.reserve(size_t(total));
    auto put = [&](uint64_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
    };
    out.insert(out.end(), glb.begin(), glb.begin() + 8);
    put(total);
    put(json.size());
    out.insert(out.end(), {'J', 'S', 'O', 'N'});
    out.insert(out.end(), json.begin(), json.end());
    out.insert(out.end(), glb.begin() + ptrdiff_t(rest), glb.begin() + ptrdiff_t(length));
    return out;
}

// The images that a material of some mesh primitive takes as base colour or
// normal texture.
std::vector<bool> used_images(const Document& doc) {
    std::vector<bool> used(doc.images.size());
    auto use = [&](int texture) {
        if (texture < 0 || size_t(texture) >= doc.textures.size()) return;
        const int source = doc.textures[size_t(texture)].source;
        if (source >= 0 && size_t(source) < used.size()) used[size_t(source)] = true;
    };
    for (const tinygltf::Mesh& mesh : doc.meshes)
        for (const tinygltf::Primitive& p : mesh.primitives) {
            if (p.material < 0 || size_t(p.material) >= doc.materials.size()) continue;
            const tinygltf::Material& m = doc.materials[size_t(p.material)];
            use(m.pbrMetallicRoughness.baseColorTexture.index);
            use(m.normalTexture.index);
        }
    return used;
}

// Decodes the used images into `doc.pictures`, each distinct source once:
// first every source is found and its size read from its header, so that
// pictures too large together are refused before any is decoded. An image
// file that cannot be read is left out with a note; a picture that does not
// decode or passes a bound fails the import. `bytes` is what the buffers
// hold; image files add to it.
Result<void> decode_pictures(Document& doc, const Plan& plan, const Context& ctx, uint64_t bytes) {
    doc.pictures.assign(doc.images.size(), nullptr);
    const std::vector<bool> used = used_images(doc);
    struct Source {
        std::string what;  // "image {i}"
        std::span<const uint8_t> data;
        std::vector<uint8_t> owned;
        std::vector<size_t> images;  // that name it
    };
    std::vector<Source> sources;
    std::map<std::string, size_t, std::less<>> found;  // source key to its index in `sources`
    std::set<std::string, std::less<>> unread;         // files left out
    uint64_t pixels = 0;
    const std::string too_many = ": the model's pictures pass " + std::to_string(kMaxModelPixels) + " pixels";
    for (size_t i = 0; i < used.size(); ++i) {
        if (!used[i]) continue;
        const tinygltf::Image& image = doc.images[i];
        const std::string what = "image " + std::to_string(i);
        const std::string uri = i < plan.image_uris.size() ? plan.image_uris[i] : std::string();
        std::string key;
        Source s{what, {}, {}, {i}};
        if (image.bufferView >= 0) {
            const auto& views = doc.bufferViews;
            if (size_t(image.bufferView) >= views.size()) return err(what + ": no such buffer view");
            const tinygltf::BufferView& view = views[size_t(image.bufferView)];
            if (view.buffer < 0 || size_t(view.buffer) >= doc.buffers.size())
                return err(what + ": no such buffer");
            const auto& buf = doc.buffers[size_t(view.buffer)].data;
            if (view.byteOffset > buf.size() || view.byteLength > buf.size() - view.byteOffset)
                return err(what + ": buffer view outside its buffer");
            key = "view " + std::to_string(view.buffer) + " " + std::to_string(view.byteOffset) + " " +
                  std::to_string(view.byteLength);
            s.data = {buf.data() + view.byteOffset, view.byteLength};
        } else if (tinygltf::IsDataURI(uri)) {
            key = "data " + uri;
        } else if (!uri.empty()) {
            key = "file " + tinygltf::dlib::urldecode(uri);
        } else {
            continue;
        }
        if (unread.contains(key)) continue;
        if (const auto it = found.find(key); it != found.end()) {
            sources[it->second].images.push_back(i);
            continue;
        }
        if (key.starts_with("data ")) {
            std::string mime;
            if (!tinygltf::DecodeDataURI(&s.owned, mime, uri, 0, false)) return err(what + ": no data");
            s.data = s.owned;
        } else if (key.starts_with("file ")) {
            const std::string name = key.substr(5);
            const std::string left_out = what + " (" + uri + ") is left out: ";
            if (!ctx.folder || !safe_relative_uri(name)) {
                doc.notes.push_back(left_out + "outside the model's folder");
                unread.insert(key);
                continue;
            }
            auto read = regular_file::read_bytes(*ctx.folder + name, kMaxFileBytes);
            if (!read || read->empty()) {
                doc.notes.push_back(left_out + (read ? std::string("the file is empty") : read.error()));
                unread.insert(key);
                continue;
            }
            bytes += read->size();
            if (bytes > kMaxModelBytes)
                return err(what + ": the model's buffers and picture files pass " +
                           std::to_string(kMaxModelBytes) + " bytes");
            s.owned = std::move(*read);
            s.data = s.owned;
        }
        if (const auto info = image_probe::probe(s.data)) {
            const uint64_t n = uint64_t(info->width) * info->height;
            if (n > kMaxImagePixels)
                return err(what + ": larger than " + std::to_string(kMaxImagePixels) + " pixels");
            pixels += n;
            if (pixels > kMaxModelPixels) return err(what + too_many);
        }
        found.emplace(std::move(key), sources.size());
        sources.push_back(std::move(s));
    }

    uint64_t decoded = 0;
    for (Source& s : sources) {
        const auto info = image_probe::probe(s.data);
        auto img = codec::decode(s.data, kMaxImagePixels);
        if (!img) return err(s.what + ": could not decode the picture");
        decoded += uint64_t(img->width) * img->height;
        if (decoded > kMaxModelPixels) return err(s.what + too_many);
        s.owned = {};
        const uint8_t channels = info ? info->channels : 4;
        const uint8_t bits = info ? info->bits : 8;
        if (bits != 8 || (channels != 3 && channels != 4)) continue;  // a layout no texture takes
        if (channels == 3)
            for (size_t k = 3; k < img->px.size(); k += 4) img->px[k] = 255;
        const Picture picture = std::make_shared<const codec::Image>(std::move(*img));
        for (const size_t i : s.images) doc.pictures[i] = picture;
    }
    return {};
}

Result<Document> import(std::span<const uint8_t> bytes, std::optional<std::string> folder) {
    if (bytes.size() > kMaxFileBytes) return err("larger than " + std::to_string(kMaxFileBytes) + " bytes");
    const bool glb = bytes.size() >= 4 && std::memcmp(bytes.data(), "glTF", 4) == 0;
    std::span<const uint8_t> json = bytes;
    if (glb && bytes.size() >= 20)
        json = bytes.subspan(20, std::min<size_t>(le32(&bytes[12]), bytes.size() - 20));
    if (!nesting_ok(json)) return err("JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    Result<Plan> planned = plan(json);
    if (!planned) return err(planned.error());
    std::optional<std::vector<uint8_t>> rewritten;
    if (planned->json) {
        if (glb)
            rewritten = with_json(bytes, *planned->json);
        else
            rewritten.emplace(planned->json->begin(), planned->json->end());
        if (!rewritten) return err("Invalid glTF binary.");  // as the reader says it
        bytes = *rewritten;
    }

    Document doc;
    Context ctx{std::move(folder), planned->image_files};
    tinygltf::TinyGLTF reader;
    reader.SetImageLoader(skip_image, nullptr);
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
    rewritten.reset();
    if (auto decoded = decode_pictures(doc, *planned, ctx, planned->buffer_bytes); !decoded)
        return err(decoded.error());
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
