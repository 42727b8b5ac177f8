// JSON from the cloud: parseJson never throws, and a text it takes writes compactly to a
// text that reads back to the same written bytes.
#include <cstddef>
#include <cstdint>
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
    const auto again = core::parseJson(written);
    if (!again || core::writeCompactJson(*again) != written)
        std::abort();
    (void)core::jsonValueText(*value);
    return 0;
}
