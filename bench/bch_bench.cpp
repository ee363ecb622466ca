// Prints the cost of the BCH codec per 518-byte sector: encode, clean decode, and decode
// with t errors. Figures only; nothing here passes or fails.
#include "Bch.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The body gets the call's index so it can step through prepared buffers. The result is the mean
// over the whole batch, with the loop and whatever else the body does included.
template <typename Body>
double nanosecondsPerCall(int calls, Body body) {
    const auto start = Clock::now();
    for (int i = 0; i < calls; ++i) body(i);
    const std::chrono::duration<double, std::nano> elapsed = Clock::now() - start;
    return elapsed.count() / calls;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        std::fprintf(stderr, "bch_bench: '%s' is not an option: bch_bench takes none\n", argv[1]);
        return 2;
    }
    using kesi::board::Bch;
    // The fixed seed gives the same sector contents in every run, so figures from two runs compare
    // like with like.
    std::mt19937 rng(1);
    for (const int t : {6, 8}) {
        const Bch bch(t);
        constexpr int kSectors = 64;
        std::vector<std::vector<uint8_t>> data(kSectors, std::vector<uint8_t>(bch.dataBytes()));
        std::vector<std::vector<uint8_t>> parity(kSectors, std::vector<uint8_t>(bch.parityBytes()));
        for (auto& d : data) {
            for (auto& b : d) b = static_cast<uint8_t>(rng());
        }
        const double encodeNs =
            nanosecondsPerCall(200'000, [&](int i) { bch.encode(data[i % kSectors], parity[i % kSectors]); });
        // Sums the decode results of the clean and the damaged batch together; the closing check
        // expects 0 from each clean call and t from each damaged one.
        int sink = 0;
        const double cleanNs =
            nanosecondsPerCall(200'000, [&](int i) { sink += bch.decode(data[i % kSectors], parity[i % kSectors]); });
        std::vector<uint8_t> damaged;
        const double errorNs = nanosecondsPerCall(20'000, [&](int i) {
            auto& d = data[i % kSectors];
            // For k from 0 to 7 the offsets k * 83 modulo 512 are 0, 83, 166, 249, 332, 415, 498
            // and 69, so the flips hit t different bytes, one bit in each. Their cost is part of
            // the measured time.
            for (int k = 0; k < t; ++k)
                d[static_cast<std::size_t>((k * 83 + i) % 512)] ^= static_cast<uint8_t>(1u << (k % 8));
            // A sector comes round again after 64 calls, so each call meets just t errors only if
            // decode has repaired the data in place.
            sink += bch.decode(d, parity[i % kSectors]);
        });
        std::vector<uint8_t> erasedData(bch.dataBytes(), 0xFF), erasedParity(bch.parityBytes(), 0xFF);
        int erasedSink = 0;
        const double erasedNs =
            nanosecondsPerCall(20'000, [&](int) { erasedSink += bch.decode(erasedData, erasedParity); });
        // With t = 6 the sums must be 120000 and -20000, the latter being -1 for each erased
        // sector. A mismatch only adds a note to the line; the exit status stays 0.
        std::printf(
            "t=%d: encode %.0f ns, clean decode %.0f ns, decode with %d errors %.0f ns, erased sector %.0f ns "
            "(sector %zu+%zu bytes)%s\n",
            t, encodeNs, cleanNs, t, errorNs, erasedNs, bch.dataBytes(), bch.parityBytes(),
            sink == 20'000 * t && erasedSink == -20'000 ? "" : " [unexpected decode results]");
    }
    return 0;
}
