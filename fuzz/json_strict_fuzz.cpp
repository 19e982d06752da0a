// The strict JSON reader against any bytes: a value it reads is written and read back unchanged,
// the lenient reader reads the same value, the text was UTF-8, and ReadJson agrees with it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "config/json_reader.h"
#include "fuzz_property.h"
#include "json_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace mendrake;
    using namespace mendrake::fuzz;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<Json> strict = ParseJson(text);
    const JsonReadResult read = ReadJson(text);
    Require(read.value.has_value() == strict.has_value() &&
                (read.error == JsonReadError::None) == strict.has_value(),
            "ReadJson gives a value exactly when ParseJson does", text);
    if (read.error == JsonReadError::NotUtf8) {
        Require(read.errorOffset == FindInvalidUtf8(text) && read.errorOffset < text.size(),
                "ReadJson names the first byte that is not UTF-8", text);
    }
    if (!strict)
        return 0;
    Require(*read.value == *strict, "ReadJson reads the value ParseJson reads", text);
    Require(FindInvalidUtf8(text) == std::string_view::npos, "strict JSON text is UTF-8", text);
    const std::optional<Json> lenient = ParseJsonLenient(text);
    Require(lenient.has_value() && *lenient == *strict,
            "the lenient reader reads strict JSON to the same value", text);
    RequireReadsBack(*strict, text);
    return 0;
}
