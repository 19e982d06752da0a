// Throughput of the stored-secret cipher against its ceiling: raw Blowfish ECB of the same
// library on the same data. The feedback mode cannot do better than one block encryption per
// block, so the ratio shows what the mode itself costs.
#include "install/stored_secret_cipher.h"

#include <benchmark/benchmark.h>
#include <cryptopp/blowfish.h>
#include <cryptopp/modes.h>

#include <sstream>
#include <string>

namespace {

constexpr std::size_t kMessageSize = 64u << 20;  // 64 MiB
constexpr std::string_view kPassphrase = "Benchmark passphrase 0123456+/";

const std::string& Message() {
    static const std::string message = [] {
        std::string bytes(kMessageSize, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>(i * 131);
        return bytes;
    }();
    return message;
}

void BM_EncryptStream(benchmark::State& state) {
    const std::string& message = Message();
    std::istringstream in(message);
    std::ostringstream out;
    for (auto _ : state) {
        in.clear();
        in.seekg(0);
        out.seekp(0);  // after the first round the output buffer is reused, not regrown
        mendrake::EncryptStream(in, out, kPassphrase, "");
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * message.size()));
}

void BM_EncryptBytes(benchmark::State& state) {
    const std::string& message = Message();
    for (auto _ : state) {
        std::string cipher = mendrake::EncryptBytes(message, kPassphrase, "");
        benchmark::DoNotOptimize(cipher.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * message.size()));
}

void BM_DecryptStream(benchmark::State& state) {
    const std::string cipher = mendrake::EncryptBytes(Message(), kPassphrase, "");
    std::istringstream in(cipher);
    std::ostringstream out;
    for (auto _ : state) {
        in.clear();
        in.seekg(0);
        out.seekp(0);
        mendrake::DecryptStream(in, out, kPassphrase, "");
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * cipher.size()));
}

// The ceiling: Blowfish ECB over the same 64 MiB, same key size, into a preallocated buffer.
void BM_BlowfishEcbCeiling(benchmark::State& state) {
    const std::string& message = Message();
    const auto key = mendrake::DeriveCipherKey(kPassphrase);
    CryptoPP::ECB_Mode<CryptoPP::Blowfish>::Encryption ecb(key.data(), key.size());
    std::string output(message.size(), '\0');
    for (auto _ : state) {
        ecb.ProcessData(reinterpret_cast<CryptoPP::byte*>(output.data()),
                        reinterpret_cast<const CryptoPP::byte*>(message.data()), message.size());
        benchmark::DoNotOptimize(output.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * message.size()));
}

// For comparison, the library's own chained mode: CBC encryption waits on the previous block
// just as ours does, so it shows what chaining alone costs against ECB.
void BM_BlowfishCbcEncrypt(benchmark::State& state) {
    const std::string& message = Message();
    const auto key = mendrake::DeriveCipherKey(kPassphrase);
    const CryptoPP::byte iv[CryptoPP::Blowfish::BLOCKSIZE] = {};
    CryptoPP::CBC_Mode<CryptoPP::Blowfish>::Encryption cbc(key.data(), key.size(), iv);
    std::string output(message.size(), '\0');
    for (auto _ : state) {
        cbc.ProcessData(reinterpret_cast<CryptoPP::byte*>(output.data()),
                        reinterpret_cast<const CryptoPP::byte*>(message.data()), message.size());
        benchmark::DoNotOptimize(output.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * message.size()));
}

BENCHMARK(BM_BlowfishEcbCeiling)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_EncryptStream)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_EncryptBytes)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DecryptStream)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_BlowfishCbcEncrypt)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
