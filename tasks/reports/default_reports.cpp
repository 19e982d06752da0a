#include "tasks/reports/default_reports.h"

#include <optional>

#include "config/json.h"
#include "config/json_reader.h"
#include "platform/embedded_resource.h"
#include "platform/error.h"

namespace mendrake {
namespace {

constexpr std::string_view kDumpName = "SFREPORTSFULLDUMP";

[[noreturn]] void Missing(const std::string& path, std::string_view what) {
    throw Error(std::string(kDumpName) + ": " + path + " is missing or not " + std::string(what));
}

const Json& Member(const Json& object, const std::string& path, std::string_view name) {
    const Json* member = JsonMember(object, name);
    if (!member)
        Missing(path + "." + std::string(name), "there");
    return *member;
}

int IntegerAt(const Json& object, const std::string& path, std::string_view name) {
    const Json& value = Member(object, path, name);
    if (!value.is_number_integer())
        Missing(path + "." + std::string(name), "an integer");
    return value.get<int>();
}

const std::string& StringAt(const Json& object, const std::string& path, std::string_view name) {
    const Json& value = Member(object, path, name);
    if (!value.is_string())
        Missing(path + "." + std::string(name), "a string");
    return value.get_ref<const std::string&>();
}

const Json& ArrayAt(const Json& object, const std::string& path, std::string_view name) {
    const Json& value = Member(object, path, name);
    if (!value.is_array())
        Missing(path + "." + std::string(name), "an array");
    return value;
}

const Json& ObjectAt(const Json& array, const std::string& path, std::size_t index) {
    const Json& value = array[index];
    if (!value.is_object())
        Missing(path + "[" + std::to_string(index) + "]", "an object");
    return value;
}

}  // namespace

std::vector<DefaultReportCategory> ReadDefaultReports(std::string_view dumpText,
                                                      std::string_view language) {
    const std::optional<Json> root = ParseJson(dumpText);
    if (!root || !root->is_object())
        throw Error(std::string(kDumpName) + " is not a JSON object");
    const Json* categories = JsonMember(*root, language);
    if (!categories)
        throw Error(std::string(kDumpName) +
                    " has no report definitions for the database "
                    "language \"" +
                    std::string(language) + "\"");
    const std::string languagePath(language);
    if (!categories->is_array())
        Missing(languagePath, "an array");
    std::vector<DefaultReportCategory> out;
    for (std::size_t i = 0; i < categories->size(); ++i) {
        const std::string path = languagePath + "[" + std::to_string(i) + "]";
        const Json& category = ObjectAt(*categories, languagePath, i);
        DefaultReportCategory& c = out.emplace_back();
        c.reportType = IntegerAt(category, path, "reportType");
        c.categoryName = StringAt(category, path, "categoryName");
        const Json& definitions = ArrayAt(category, path, "reportDefinitions");
        const std::string definitionsPath = path + ".reportDefinitions";
        for (std::size_t j = 0; j < definitions.size(); ++j) {
            const std::string itemPath = definitionsPath + "[" + std::to_string(j) + "]";
            const Json& definition = ObjectAt(definitions, definitionsPath, j);
            c.definitions.push_back({IntegerAt(definition, itemPath, "reportType"),
                                     StringAt(definition, itemPath, "reportName"),
                                     StringAt(definition, itemPath, "definition")});
        }
    }
    return out;
}

std::vector<DefaultReportCategory> DefaultReportsFor(std::string_view language) {
    return ReadDefaultReports(EmbeddedResource(kDumpName), language);
}

}  // namespace mendrake
