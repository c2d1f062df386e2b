/*
 * Turns a path into a name fit for display: file_name cuts the last component out as a view,
 * without copying, and passes it through utf8_lossy, which walks the bytes once and copies valid
 * sequences as they are.
 */
#include "app/file_name.hpp"

#include <cstdint>

namespace app {

std::string utf8_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    const auto* b = reinterpret_cast<const uint8_t*>(s.data());
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        const uint8_t c = b[i];
        if (c < 0x80) {
            out.push_back(char(c));
            ++i;
            continue;
        }
        size_t need = 0;
        // The narrowed ranges refuse what the length alone would let through: overlong forms after
        // E0 and F0, surrogates after ED, and values above U+10FFFF after F4. Lead bytes outside
        // the three branches keep `need` at 0 and are replaced singly.
        uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            need = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            need = 2;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            need = 3;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        }
        size_t j = i + 1;
        bool ok = need > 0;
        for (size_t k = 0; ok && k < need; ++k, ++j) {
            const uint8_t lo_k = k == 0 ? lo : 0x80, hi_k = k == 0 ? hi : 0xBF;
            // On a fault `j` stays on the offending byte, which is then decoded afresh: E2 82 41
            // gives one replacement for E2 82, then "A".
            if (j >= n || b[j] < lo_k || b[j] > hi_k) ok = false;
            if (!ok) break;
        }
        if (ok) {
            out.append(s.substr(i, j - i));
        } else {
            out.append("\xEF\xBF\xBD");  // the bytes up to the fault are one replacement
            j = j == i ? i + 1 : j;
        }
        i = j;
    }
    return out;
}

std::optional<std::string> file_name(std::string_view path) {
    while (true) {
        while (!path.empty() && path.back() == '/') path.remove_suffix(1);
        const size_t slash = path.rfind('/');
        const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
        // "a/b/." is cut to "a/b" and looked at again, giving "b". A lone "." has no slash to cut
        // at and ends as none below.
        if (last == "." && slash != std::string_view::npos) {
            path = path.substr(0, slash);
            continue;
        }
        if (last.empty() || last == "." || last == "..") return std::nullopt;
        return utf8_lossy(last);
    }
}

}  // namespace app
