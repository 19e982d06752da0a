// The lenient JSON reader against any bytes: it reads strict JSON as the strict reader does,
// what it reads is written as strict JSON that reads back unchanged, and comments and blanks
// around a text change nothing.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/json_reader.h"
#include "fuzz_property.h"
#include "json_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace mendrake;
    using namespace mendrake::fuzz;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<Json> lenient = ParseJsonLenient(text);
    const std::optional<Json> strict = ParseJson(text);
    if (strict) {
        Require(lenient.has_value() && *lenient == *strict,
                "the lenient reader reads strict JSON to the same value", text);
    }
    // No quote in the frame, and each comment closed where it stands: the frame can neither end
    // nor open anything of the text, so it reads as the text alone.
    const std::string framed = " /* head */\t" + std::string(text) + "\n// tail\r\n";
    const std::optional<Json> inFrame = ParseJsonLenient(framed);
    Require(inFrame.has_value() == lenient.has_value() && (!lenient || *inFrame == *lenient),
            "comments and blanks around the text change nothing", framed);
    if (lenient)
        RequireReadsBack(*lenient, text);
    return 0;
}
