// The program carries every texture file its asset table names.
#include "embedded.hpp"
#include "assets.hpp"
#include "image_codec.hpp"

#include <gtest/gtest.h>

namespace {

// Looks up each non-empty color and normal name in the embedded set and decodes what it finds, so
// a missing or undecodable texture fails here.
TEST(Embedded, EveryAssetFileIsBuiltInAndDecodes) {
    for (const assets::Asset& a : assets::ASSETS) {
        for (std::string_view file : {a.color, a.normal}) {
            if (file.empty()) continue;
            SCOPED_TRACE(std::string(file));
            const auto bytes = embedded::texture(file);
            // Must be ASSERT: the next line dereferences the optional.
            ASSERT_TRUE(bytes.has_value());
            EXPECT_TRUE(codec::decode(*bytes, codec::kMaxPixels).has_value());
        }
    }
    EXPECT_FALSE(embedded::texture("no_such_file.jpg").has_value());
}

TEST(Embedded, FilesAreSortedByName) {
    const auto files = embedded::textures();
    ASSERT_FALSE(files.empty());
    // Strict less-than also rejects two files with the same name.
    for (size_t i = 1; i < files.size(); ++i) EXPECT_LT(files[i - 1].name, files[i].name);
}

}  // namespace
