// The one-pass readings against the tree: whatever the bytes, an answer they give is the answer of
// reading the tree with the strict reader, and the compact text around a string is the writer's.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/json_reader.h"
#include "config/json_scan.h"
#include "config/json_writer.h"
#include "fuzz_property.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace mendrake;
    using namespace mendrake::fuzz;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<Json> tree = ParseJson(text);

    if (const std::optional<JsonTopLevel> top = ScanJsonTopLevel(text)) {
        Require(tree.has_value(), "the top is read only from strict JSON", text);
        Require(top->isArray == tree->is_array(), "the top is an array when the tree's is", text);
        Require(!top->isArray || top->elements == tree->size(),
                "the top array has the tree's number of elements", text);
    }

    // Paths of one and two members with short names, which the seeds use.
    for (const std::string_view path : {"3.V", "a", "3"}) {
        const std::optional<JsonAroundString> scan = ScanJsonStringAtPath(text, path, true);
        if (!scan)
            continue;
        Require(tree.has_value(), "a string is read only from strict JSON", text);
        const Json* member = JsonFindPath(*tree, path);
        Require(
            member != nullptr && member->is_string() && member->get<std::string>() == scan->value,
            "the string is the tree's string at the path", text);
        std::string written = scan->compact;
        std::string quoted;
        AppendJsonString(quoted, scan->value);
        written.insert(scan->at, quoted);
        Require(written == JsonToText(*tree), "the compact text is the writer's text", text);
    }
    return 0;
}
