#include "platform/embedded_resource.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace mendrake {
namespace {

TEST(EmbeddedResource, UnknownNameFailsClearly) {
    try {
        EmbeddedResource("NO_SUCH_SCRIPT");
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Resource NO_SUCH_SCRIPT not found");
    }
}

TEST(EmbeddedResource, HelpdeskScriptsKeepTheirExactBytes) {
    const struct {
        const char* requested;
        const char* firstLine;
        bool crlf;
        const char* ending;
    } cases[] = {
        {"cleanDb_1_4", "-- Helpdesk v1.4 | CleanDB", false,
         "UPDATE helpdesk.\"Reports\" SET \"ReportStatus\" = 0;\n"},
        {"cleanDb_10_3", "-- CleanDB | Helpdesk v10.3", false,
         "0;\n\n-- w przyszlosci do przemyslenia rozszerzenie: Absences, Chat, Attachments\n\n"},
        {"cleanDb_10_5", "-- CleanDB | Helpdesk v10.5", false, "\"ReportStatus\" = 0;"},
        {"cleanDb_11_0", "-- CleanDB | Helpdesk v11 (Skyfold Web 11)", false,
         "\"ReportStatus\" = 0;\n"},
        {"cleanDb_14_0",
         "-- CleanDB | Helpdesk v12.0, v12.1, v12.5, v13.0, v13.5, v14.0 (Skyfold Web 12.0, "
         "12.1, 12.5, 13.0, 13.5, 14.0)",
         true, "\"ReportStatus\" = 0;"},
    };
    for (const auto& c : cases) {
        const std::string_view text = EmbeddedResource(c.requested);
        EXPECT_EQ(text.substr(0, text.find_first_of("\r\n")), c.firstLine) << c.requested;
        EXPECT_EQ(text.find('\r') != std::string_view::npos, c.crlf) << c.requested;
        EXPECT_TRUE(text.ends_with(c.ending)) << c.requested;
    }
    // The older scripts leave out the HandlerEvents deletions of the newer helpdesk.
    EXPECT_EQ(EmbeddedResource("CLEANDB_10_5").find("\"Group\" IN (1,6)"), std::string_view::npos);
    EXPECT_NE(EmbeddedResource("CLEANDB_11_0").find("\"Group\" IN (1,6)"), std::string_view::npos);
}

// 64-bit FNV-1a: enough to tell any change of the bytes from the text they were checked against.
std::uint64_t Fnv1a64(std::string_view bytes) {
    std::uint64_t hash = 0xcbf29ce484222325u;
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 0x100000001b3u;
    }
    return hash;
}

// Every line of each script, with its line ends, as the suite documents it: the two scripts given
// in full, and the three derived from CLEANDB_14_0 line by line as the documentation tells. The
// sizes and digests were taken once from those documented texts; a statement dropped or changed
// in a compiled-in script fails here even when no seed row reaches it.
TEST(EmbeddedResource, EachHelpdeskScriptIsItsDocumentedTextByteForByte) {
    const struct {
        const char* name;
        std::size_t size;
        std::uint64_t digest;
    } cases[] = {
        {"CLEANDB_1_4", 1457, 0x40a8686e77ebc6c1u},  {"CLEANDB_10_3", 3119, 0x1935f85dc22f7a19u},
        {"CLEANDB_10_5", 3041, 0x5385e25c9e92f76eu}, {"CLEANDB_11_0", 3193, 0x61ef45a5349958f7u},
        {"CLEANDB_14_0", 4606, 0x37ce4db946152b7bu},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string_view text = EmbeddedResource(c.name);
        EXPECT_EQ(text.size(), c.size);
        EXPECT_EQ(Fnv1a64(text), c.digest);
    }
}

TEST(EmbeddedResource, NamesMatchIgnoringCaseAndBytesAreWhole) {
    for (const auto& entry : EmbeddedResourceTable()) {
        std::string lower = entry.name;
        for (char& ch : lower)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        const auto bytes = EmbeddedResource(lower);
        EXPECT_EQ(bytes.size(), static_cast<std::size_t>(entry.end - entry.begin)) << entry.name;
        EXPECT_EQ(static_cast<const void*>(bytes.data()), static_cast<const void*>(entry.begin));
    }
}

}  // namespace
}  // namespace mendrake
