// Load and store of a settings document of 1 MiB through the configuration mapping (parse, load
// into objects, write back, compact text with the exact escapes), against nlohmann's own parse
// and dump of the same text. The document has the shape of the server configuration: a few
// hundred certificates with their PEM texts.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "config/configuration.h"
#include "config/json_reader.h"
#include "config/json_writer.h"
#include "config/property_table.h"

namespace mendrake {
namespace {

class TBenchCertificate : public TkConfigurationOf<TBenchCertificate> {
  public:
    using TkConfigurationOf::TkConfigurationOf;
    static PropertyDeclarations PublishedProperties() {
        return {Published("X509PEMChain", &TBenchCertificate::X509PEMChain),
                Published("PrivateKeyPEM", &TBenchCertificate::PrivateKeyPEM),
                Published("Name", &TBenchCertificate::Name),
                Published("Enabled", &TBenchCertificate::Enabled),
                Published("Hosts", &TBenchCertificate::Hosts)};
    }
    std::string X509PEMChain;
    std::string PrivateKeyPEM;
    std::string Name;
    bool Enabled = false;
    std::vector<std::string> Hosts;
};

// SettingsDocument fills the console port and the list; the single certificate and the Android
// port keep their defaults in the measured document.
class TBenchServerConfig : public TkConfigurationOf<TBenchServerConfig> {
  public:
    using TkConfigurationOf::TkConfigurationOf;
    static PropertyDeclarations PublishedProperties() {
        return {Published("DefautCertificate", &TBenchServerConfig::DefautCertificate),
                Published("CustomCertificates", &TBenchServerConfig::CustomCertificates),
                Published("CustomConsolePort", &TBenchServerConfig::CustomConsolePort),
                Published("CustomAgentAndroidPort", &TBenchServerConfig::CustomAgentAndroidPort)};
    }
    ConfigurationItem<TBenchCertificate> DefautCertificate;
    TTkConfigurationList<TBenchCertificate> CustomCertificates;
    int CustomConsolePort = 0;
    int CustomAgentAndroidPort = 0;
};

// Makes repeatable filler in PEM layout, not a real key or certificate: the same seed gives the
// same text, so runs stay comparable. Each line is 64 characters plus CR LF, so 36 lines with the
// CERTIFICATE frame come to 36 * 66 + 56 = 2432 characters.
std::string PemText(const char* AKind, int ASeed, int ALines) {
    static constexpr char kBase64[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text = std::string("-----BEGIN ") + AKind + "-----\r\n";
    // Unsigned arithmetic wraps, so the negative seeds used for the private keys are well defined;
    // seed 0 starts at state 1.
    unsigned state = static_cast<unsigned>(ASeed) * 2654435761u + 1;
    for (int line = 0; line < ALines; ++line) {
        for (int i = 0; i < 64; ++i) {
            state = state * 1103515245u + 12345u;
            // Bits 16 to 21 give an index from 0 to 63, matching the alphabet's 64 letters; the
            // low bits of such a generator repeat after short periods. From state 1 the next state
            // is 1103527590, shifted 16838, masked 6: the letter G.
            text += kBase64[(state >> 16) & 63];
        }
        text += "\r\n";
    }
    return text + "-----END " + AKind + "-----\r\n";
}

// About 1 MiB of compact JSON with 300 certificates.
const std::string& SettingsDocument() {
    // Built once, on the first call; the benchmarks call this before their loops, so building the
    // document stays out of the measured time.
    static const std::string text = [] {
        auto config = TBenchServerConfig::Create();
        config->CustomConsolePort = 4443;
        for (int i = 0; i < 300; ++i) {
            auto cert = config->CustomCertificates.AddNew();
            cert->X509PEMChain = PemText("CERTIFICATE", i, 36);
            cert->PrivateKeyPEM = PemText("PRIVATE KEY", -i, 14);
            // The two bytes are the UTF-8 degree sign, which puts a non-ASCII character into each
            // name for the writers to handle.
            cert->Name = "Server certificate n\xc2\xb0" + std::to_string(i);
            cert->Enabled = i % 2 == 0;
            cert->Hosts = {"host-" + std::to_string(i) + ".example.org",
                           "10.0.0." + std::to_string(i % 250)};
        }
        return JsonToText(config->ToJson(true));
    }();
    return text;
}

void BM_MappingLoadStore(benchmark::State& AState) {
    const std::string& text = SettingsDocument();
    for (auto _ : AState) {
        auto config = TBenchServerConfig::Create();
        // A text that fails to parse would load as an empty object instead of stopping the
        // benchmark, and the figure would then mean little.
        config->FromJson(ParseJson(text).value_or(Json::object()), true);
        std::string stored = JsonToText(config->ToJson(true));
        benchmark::DoNotOptimize(stored);
    }
    // Counts the input text once per round, although a round both reads and writes it; the
    // nlohmann benchmarks count the same way, so the rates compare directly.
    AState.SetBytesProcessed(static_cast<std::int64_t>(AState.iterations() * text.size()));
    // Must match the number of certificates added in SettingsDocument.
    AState.counters["elements"] = 300;
}
BENCHMARK(BM_MappingLoadStore)->Unit(benchmark::kMillisecond);

void BM_NlohmannParseDump(benchmark::State& AState) {
    const std::string& text = SettingsDocument();
    for (auto _ : AState) {
        // This tree sorts members by name, so the output order can differ from the input;
        // non-ASCII characters are written unescaped.
        std::string stored = nlohmann::json::parse(text).dump();
        benchmark::DoNotOptimize(stored);
    }
    AState.SetBytesProcessed(static_cast<std::int64_t>(AState.iterations() * text.size()));
}
BENCHMARK(BM_NlohmannParseDump)->Unit(benchmark::kMillisecond);

// The same with the member-order-keeping tree that the mapping uses, and with nlohmann's ASCII
// escaping, for reference.
void BM_NlohmannOrderedParseDumpAscii(benchmark::State& AState) {
    const std::string& text = SettingsDocument();
    for (auto _ : AState) {
        std::string stored = nlohmann::ordered_json::parse(text).dump(-1, ' ', true);
        benchmark::DoNotOptimize(stored);
    }
    AState.SetBytesProcessed(static_cast<std::int64_t>(AState.iterations() * text.size()));
}
BENCHMARK(BM_NlohmannOrderedParseDumpAscii)->Unit(benchmark::kMillisecond);

// The parts of the mapping's round trip.
void BM_ParseOnly(benchmark::State& AState) {
    const std::string& text = SettingsDocument();
    for (auto _ : AState)
        benchmark::DoNotOptimize(ParseJson(text));
}
BENCHMARK(BM_ParseOnly)->Unit(benchmark::kMillisecond);

void BM_WriteOnly(benchmark::State& AState) {
    // Parsed once, outside the measured loop; the dereference relies on the document being valid
    // JSON.
    const Json document = *ParseJson(SettingsDocument());
    for (auto _ : AState)
        benchmark::DoNotOptimize(JsonToText(document));
}
BENCHMARK(BM_WriteOnly)->Unit(benchmark::kMillisecond);

// Leaves out the text work on both sides: what remains is creating the object, filling it from the
// tree and building a new tree.
void BM_LoadAndToJsonOnly(benchmark::State& AState) {
    const Json document = *ParseJson(SettingsDocument());
    for (auto _ : AState) {
        auto config = TBenchServerConfig::Create();
        config->FromJson(document, true);
        benchmark::DoNotOptimize(config->ToJson(true));
    }
}
BENCHMARK(BM_LoadAndToJsonOnly)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace mendrake

BENCHMARK_MAIN();
