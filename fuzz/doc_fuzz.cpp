// Feeds arbitrary bytes to the document reader. A text that reads must write
// back to a text that reads to an equal document.
#include "doc.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto d = doc::deserialize(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!d.ok()) return 0;
    auto text = doc::serialize(*d);
    if (!text.ok()) std::abort();
    auto again = doc::deserialize(*text);
    if (!again.ok() || !(*again == *d)) std::abort();
    return 0;
}
