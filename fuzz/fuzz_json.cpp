// JSON from the cloud: parseJson never throws, and a text it takes writes compactly to a
// text that reads back to the same written bytes. The written form keeps control
// characters inside strings unescaped (the bytes the cloud's signatures cover), which
// standard JSON, and so parseJson, refuses: such texts are only written.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json_compact_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const auto value = core::parseJson(text);
    if (!value)
        return 0;
    const std::string written = core::writeCompactJson(*value);
    if (std::any_of(written.begin(), written.end(), [](char c) { return c > 0 && c < 0x20; }))
        return 0;
    const auto again = core::parseJson(written);
    if (!again || core::writeCompactJson(*again) != written)
        std::abort();
    (void)core::jsonValueText(*value);
    return 0;
}
