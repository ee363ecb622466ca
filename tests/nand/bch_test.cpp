/*
 * Checks the Bch encoder and decoder against field arithmetic and a bit-serial division written
 * here, so a fault in the codec cannot hide behind itself. The fixture encodes random data into a
 * Word, flips chosen stream bits in a copy, decodes that copy in place and compares it with the
 * untouched original. Strengths 6 and 8 run the same parameterised tests, with a random generator
 * seeded from the strength so that a run can be repeated. Separate tests below cover construction
 * limits, short lengths and the unused padding bits.
 */
#include "Bch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace kesi::board {
namespace {

// GF(2^13) arithmetic by shift and add, independent of the codec's tables.
uint32_t gfMul(uint32_t a, uint32_t b) {
    // Each set bit of b adds (XORs) the matching shifted copy of a, so the loop runs once per bit
    // of b up to its highest set bit. A b of 0 gives 0.
    uint32_t product = 0;
    while (b != 0) {
        if (b & 1u) product ^= a;
        b >>= 1;
        a <<= 1;
        // Keeps a below 2^13 after each shift: 0x201B has bit 13 set, so the XOR removes that bit
        // and folds it into the low ones. For example 0x1000 doubled is 0x2000, which becomes
        // 0x001B. This holds only if a starts below 2^13.
        if (a & (1u << 13)) a ^= 0x201B;
    }
    return product;
}

uint32_t gfPow(uint32_t a, unsigned e) {
    // Plain repeated multiplication, which is enough for the exponents used here (at most 2t, so
    // 16). An exponent of 0 gives 1.
    uint32_t r = 1;
    for (unsigned i = 0; i < e; ++i) r = gfMul(r, a);
    return r;
}

// One sector as the codec sees it. The defaulted comparison covers whole bytes, so it also notices
// a change in the padding bits that the stream-bit helpers below do not reach.
struct Word {
    std::vector<uint8_t> data;
    std::vector<uint8_t> parity;
    bool operator==(const Word&) const = default;
};

class BchTest : public ::testing::TestWithParam<int> {
protected:
    // Only the strength is passed, so the data length is the codec's default, which a test below
    // pins at 518 bytes.
    BchTest() : bch_(GetParam()), rng_(0xB0C4u + static_cast<unsigned>(GetParam())) {}

    int t() const { return bch_.t(); }
    int dataBits() const { return static_cast<int>(bch_.dataBytes() * 8); }
    // Counts real code bits and leaves padding out: 4144 + 78 = 4222 for t = 6 and 4144 + 104 =
    // 4248 for t = 8. Positions drawn below this bound therefore cannot land on a padding bit.
    int codeBits() const { return dataBits() + bch_.parityBits(); }

    Word randomCodeword() {
        // Both buffers must have their exact size before encode, which throws on any other length.
        Word w{std::vector<uint8_t>(bch_.dataBytes()), std::vector<uint8_t>(bch_.parityBytes())};
        std::uniform_int_distribution<int> byte(0, 255);
        for (auto& b : w.data) b = static_cast<uint8_t>(byte(rng_));
        bch_.encode(w.data, w.parity);
        return w;
    }

    // Stream bit s: bits of the data bytes then of the parity bytes, each byte MSB first.
    void flipStreamBit(Word& w, int s) const {
        if (s < dataBits()) {
            // Stream bit 10, for instance, is byte 1 with mask 0x80 >> 2 = 0x20. bit() must use
            // the same order, or distance() and evaluate() would look at other bits than the ones
            // flipped.
            w.data[s / 8] ^= static_cast<uint8_t>(0x80u >> (s % 8));
        } else {
            const int q = s - dataBits();
            w.parity[q / 8] ^= static_cast<uint8_t>(0x80u >> (q % 8));
        }
    }

    std::vector<int> randomPositions(int count) {
        // Shuffling all positions and keeping the first few gives distinct ones. Independent draws
        // could repeat a position, and two flips of one bit cancel, leaving fewer errors than the
        // test expects. The count must not exceed codeBits(), as the resize would then append
        // zeros.
        std::vector<int> all(static_cast<std::size_t>(codeBits()));
        std::iota(all.begin(), all.end(), 0);
        std::shuffle(all.begin(), all.end(), rng_);
        all.resize(static_cast<std::size_t>(count));
        return all;
    }

    int distance(const Word& a, const Word& b) const {
        int d = 0;
        for (int s = 0; s < codeBits(); ++s) d += bit(a, s) != bit(b, s);
        return d;
    }

    bool bit(const Word& w, int s) const {
        if (s < dataBits()) return (w.data[s / 8] >> (7 - s % 8)) & 1u;
        const int q = s - dataBits();
        return (w.parity[q / 8] >> (7 - q % 8)) & 1u;
    }

    // The codeword polynomial (stream bit 0 = highest power) evaluated at alpha^j.
    uint32_t evaluate(const Word& w, unsigned j) const {
        // The element 2 stands for alpha, so x is alpha^j.
        const uint32_t x = gfPow(2, j);
        uint32_t value = 0;
        // Horner's rule: each step multiplies what came before by x and adds the next bit, so bit
        // 0 ends up with the highest power. Bits 1, 0, 1 give ((1·x) + 0)·x + 1 = x^2 + 1.
        for (int s = 0; s < codeBits(); ++s) value = gfMul(value, x) ^ static_cast<uint32_t>(bit(w, s));
        return value;
    }

    bool isCodeword(const Word& w) const {
        // A word belongs to the code exactly when it vanishes at alpha^1 to alpha^2t, the roots
        // that give the designed distance 2t+1. No codec result is used beyond the sizes and t.
        for (unsigned j = 1; j <= 2u * static_cast<unsigned>(t()); ++j) {
            if (evaluate(w, j) != 0) return false;
        }
        return true;
    }

    // Corrects w in place and returns the number of bits changed, or Bch::kUncorrectable.
    int decode(Word& w) const { return bch_.decode(w.data, w.parity); }

    Bch bch_;
    std::mt19937 rng_;
};

TEST_P(BchTest, ParityIsThirteenBitsPerCorrectableError) {
    EXPECT_EQ(bch_.parityBits(), 13 * t());
    // 78 bits round up to 10 bytes and 104 bits fill 13 exactly. The choice covers just the two
    // instantiated strengths; adding another to the suite needs its own value here.
    EXPECT_EQ(bch_.parityBytes(), t() == 6 ? 10u : 13u);
    EXPECT_EQ(bch_.dataBytes(), 518u);
}

TEST_P(BchTest, GeneratorVanishesAtAlphaOneToTwoT) {
    const auto& g = bch_.generator();
    // A polynomial of degree 13t has 13t + 1 coefficients. They are stored lowest power first, so
    // the last one is the leading 1 and the evaluation below walks the vector backwards.
    ASSERT_EQ(g.size(), static_cast<std::size_t>(13 * t() + 1));
    EXPECT_EQ(g.back(), 1);
    for (unsigned j = 1; j <= 2u * static_cast<unsigned>(t()); ++j) {
        const uint32_t x = gfPow(2, j);
        uint32_t value = 0;
        for (auto it = g.rbegin(); it != g.rend(); ++it) value = gfMul(value, x) ^ *it;
        EXPECT_EQ(value, 0u) << "g(alpha^" << j << ")";
    }
}

TEST_P(BchTest, EncodedSectorIsACodewordInTheDocumentedBitOrder) {
    for (int trial = 0; trial < 4; ++trial) {
        const Word w = randomCodeword();
        EXPECT_TRUE(isCodeword(w)) << "trial " << trial;
        // For t = 6, 78 % 8 = 6 and the mask is 0xFF >> 6 = 0x03. For t = 8 the remainder is 0;
        // without this check the mask would be 0xFF and would demand that a full parity byte be
        // all ones.
        if (bch_.parityBits() % 8 != 0) {
            const auto pad = static_cast<uint8_t>(0xFFu >> (bch_.parityBits() % 8));
            EXPECT_EQ(w.parity.back() & pad, pad) << "padding bits are left at 1";
        }
    }
}

TEST_P(BchTest, CleanSectorDecodesWithNoCorrection) {
    for (int trial = 0; trial < 200; ++trial) {
        const Word original = randomCodeword();
        Word received = original;
        ASSERT_EQ(decode(received), 0);
        ASSERT_EQ(received, original);
    }
    // All-zero data is a codeword with zero parity bits, an edge case that random data will
    // practically not produce.
    Word zeros{std::vector<uint8_t>(bch_.dataBytes(), 0), std::vector<uint8_t>(bch_.parityBytes())};
    bch_.encode(zeros.data, zeros.parity);
    EXPECT_EQ(decode(zeros), 0);
}

TEST_P(BchTest, UpToTRandomErrorsAreCorrectedAndCounted) {
    for (int errors = 0; errors <= t(); ++errors) {
        for (int trial = 0; trial < 60; ++trial) {
            SCOPED_TRACE(std::to_string(errors) + " errors, trial " + std::to_string(trial));
            const Word original = randomCodeword();
            Word received = original;
            for (const int s : randomPositions(errors)) flipStreamBit(received, s);
            // The exact count matters as well as the restored bytes, since a caller may judge the
            // wear of a page by it.
            ASSERT_EQ(decode(received), errors);
            ASSERT_EQ(received, original);
        }
    }
}

TEST_P(BchTest, ErrorsAtChosenPositionsAreCorrected) {
    const int d = dataBits();
    const int n = codeBits();
    struct Case {
        std::string name;
        std::vector<int> positions;
    };
    // Returns count consecutive positions starting at from, so run(n - t, t) ends on the last code
    // bit, n - 1.
    const auto run = [](int from, int count) {
        std::vector<int> v(static_cast<std::size_t>(count));
        std::iota(v.begin(), v.end(), from);
        return v;
    };
    // For t = 6, d is 4144 and n is 4222: the run across the boundary is 4141 to 4146, three bits
    // on each side, and the spare-byte run is 4099 to 4104, crossing from byte 512 into byte 513.
    // Each list must hold distinct positions, at most t of them, because its size is the expected
    // count.
    const std::vector<Case> cases = {
        {"first data bit", {0}},
        {"last data bit", {d - 1}},
        {"first parity bit", {d}},
        {"last parity bit", {n - 1}},
        {"both sides of the data/parity boundary", {d - 1, d}},
        {"t bits opening the sector", run(0, t())},
        {"t bits across the data/parity boundary", run(d - t() / 2, t())},
        {"t bits closing the parity", run(n - t(), t())},
        {"t bits in the spare bytes 512..517", run(512 * 8 + 3, t())},
        {"one bit in each of the first t parity bytes",
         [&] {
             std::vector<int> v;
             // Moves one byte and one bit further each time, so the errors form a diagonal: d, d +
             // 9, d + 18 and so on.
             for (int k = 0; k < t(); ++k) v.push_back(d + 8 * k + (k % 8));
             return v;
         }()},
        {"t bits spread over the whole codeword",
         [&] {
             std::vector<int> v;
             // Multiplying before dividing makes the last position exactly n - 1. For t = 6 the
             // positions are 0, 844, 1688, 2532, 3376 and 4221. A strength of 1 would divide by
             // zero.
             for (int k = 0; k < t(); ++k) v.push_back(k * (n - 1) / (t() - 1));
             return v;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Word original = randomCodeword();
        Word received = original;
        for (const int s : c.positions) flipStreamBit(received, s);
        EXPECT_EQ(decode(received), static_cast<int>(c.positions.size()));
        EXPECT_EQ(received, original);
    }
}

TEST_P(BchTest, EverySingleBitErrorIsLocated) {
    const Word original = randomCodeword();
    // Covers each data and parity bit once, so an error in the mapping from root to bit position
    // shows at the exact bit named in the message.
    for (int s = 0; s < codeBits(); ++s) {
        Word received = original;
        flipStreamBit(received, s);
        ASSERT_EQ(decode(received), 1) << "stream bit " << s;
        ASSERT_EQ(received, original) << "stream bit " << s;
    }
}

// With designed distance 2t+1, a word t+1 bits from its codeword c is at least t bits from
// any other codeword c', with equality only when d(c, c') = 2t+1. A correct bounded-distance
// decoder therefore either gives up or changes exactly t bits into such a c'; it never reports
// fewer corrections and never lands on c.
TEST_P(BchTest, TPlusOneErrorsAreUncorrectableOrAMiscorrectionOfExactlyT) {
    int uncorrectable = 0;
    for (int trial = 0; trial < 1500; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        const Word original = randomCodeword();
        Word received = original;
        for (const int s : randomPositions(t() + 1)) flipStreamBit(received, s);
        // The damaged word is kept besides the original: the first shows what decode changed, the
        // second how far the result is from what was written.
        const Word asRead = received;
        const int result = decode(received);
        if (result == Bch::kUncorrectable) {
            ++uncorrectable;
            ASSERT_EQ(received, asRead) << "a failed decode changes nothing";
            continue;
        }
        ASSERT_EQ(result, t());
        ASSERT_EQ(distance(received, asRead), t());
        ASSERT_EQ(distance(received, original), 2 * t() + 1);
        ASSERT_TRUE(isCodeword(received));
    }
    // Miscorrection is allowed but must be rare: fewer than 100 of the 1500 trials may end that
    // way. Without this bound a decoder that miscorrected every time would pass.
    EXPECT_GT(uncorrectable, 1400);
}

// Whatever the damage, a successful decode yields a codeword no more than t bits from what
// was read, and reports exactly the bits it changed.
TEST_P(BchTest, HeavyDamageNeverDecodesToANonCodeword) {
    for (int errors = t() + 2; errors <= 3 * t(); ++errors) {
        for (int trial = 0; trial < 100; ++trial) {
            SCOPED_TRACE(std::to_string(errors) + " errors, trial " + std::to_string(trial));
            // The original is not kept, because with this many errors a result other than the
            // written word is legitimate.
            Word received = randomCodeword();
            for (const int s : randomPositions(errors)) flipStreamBit(received, s);
            const Word asRead = received;
            const int result = decode(received);
            if (result == Bch::kUncorrectable) {
                ASSERT_EQ(received, asRead);
                continue;
            }
            // Zero is a valid result here: from 2t + 1 errors on, the damage can turn one codeword
            // into another.
            ASSERT_GE(result, 0);
            ASSERT_LE(result, t());
            ASSERT_EQ(distance(received, asRead), result);
            ASSERT_TRUE(isCodeword(received));
        }
    }
}

TEST_P(BchTest, ErasedSectorIsUncorrectable) {
    Word erased{std::vector<uint8_t>(bch_.dataBytes(), 0xFF), std::vector<uint8_t>(bch_.parityBytes(), 0xFF)};
    const Word asRead = erased;
    EXPECT_EQ(decode(erased), Bch::kUncorrectable);
    EXPECT_EQ(erased, asRead);
}

// The erased word is more than t bits from every codeword, so with up to t bits cleared it
// still is no codeword: it may be miscorrected, but is never reported clean.
TEST_P(BchTest, ErasedSectorWithFewClearedBitsIsNeverClean) {
    for (int cleared = 1; cleared <= t(); ++cleared) {
        for (int trial = 0; trial < 30; ++trial) {
            Word erased{std::vector<uint8_t>(bch_.dataBytes(), 0xFF), std::vector<uint8_t>(bch_.parityBytes(), 0xFF)};
            for (const int s : randomPositions(cleared)) flipStreamBit(erased, s);
            EXPECT_NE(decode(erased), 0) << cleared << " bits cleared, trial " << trial;
        }
    }
}

TEST_P(BchTest, BuffersOfTheWrongSizeAreRejected) {
    std::vector<uint8_t> data(bch_.dataBytes());
    std::vector<uint8_t> parity(bch_.parityBytes());
    std::vector<uint8_t> shortData(bch_.dataBytes() - 1);
    std::vector<uint8_t> longParity(bch_.parityBytes() + 1);
    // One argument is wrong in each call, so each throw has a single cause.
    EXPECT_THROW(bch_.encode(shortData, parity), std::invalid_argument);
    EXPECT_THROW(bch_.encode(data, longParity), std::invalid_argument);
    EXPECT_THROW(bch_.decode(shortData, parity), std::invalid_argument);
    EXPECT_THROW(bch_.decode(data, longParity), std::invalid_argument);
}

// Names the instances t6 and t8; GoogleTest requires such suffixes to be unique and free of spaces
// and punctuation.
INSTANTIATE_TEST_SUITE_P(Strengths, BchTest, ::testing::Values(6, 8),
                         [](const ::testing::TestParamInfo<int>& info) { return "t" + std::to_string(info.param); });

TEST(BchConstruction, StrengthAndLengthOutsideTheFieldAreRejected) {
    struct Case {
        int t;
        std::size_t dataBytes;
    };
    // Data and parity bits together must fit 8191, the number of nonzero field elements. With t =
    // 6, 1015 bytes give 8120 + 78 = 8198; with t = 8, 1011 bytes give 8088 + 104 = 8192, one too
    // many. One byte less gives 8190 and 8184, which fit.
    for (const Case c : {Case{0, 518}, Case{-1, 518}, Case{10, 518}, Case{6, 0}, Case{6, 1015}, Case{8, 1011}}) {
        SCOPED_TRACE("t " + std::to_string(c.t) + ", " + std::to_string(c.dataBytes) + " bytes");
        EXPECT_THROW(Bch(c.t, c.dataBytes), std::invalid_argument);
    }
    // The longest shortened codes that still fit 8191 bits.
    EXPECT_NO_THROW(Bch(6, 1014));
    EXPECT_NO_THROW(Bch(8, 1010));
}

// The codec reads eight data bytes per step and the rest one at a time: for every length
// around the group edges, and every strength, its parity equals a bit-serial division by the
// generator, and errors in the last data bit and the first parity bit are corrected.
TEST(BchLengths, ParityMatchesBitSerialDivisionAtEveryGroupEdge) {
    std::mt19937 rng(0x5EC7);
    for (const int t : {1, 4, 6, 8, 9}) {
        // Lengths 1 to 25 cover each remainder modulo 8 with no, one and two full groups, then 24
        // and 25 bytes after the third group.
        for (std::size_t n = 1; n <= 25; ++n) {
            SCOPED_TRACE("t " + std::to_string(t) + ", " + std::to_string(n) + " data bytes");
            const Bch bch(t, n);
            const auto& g = bch.generator();
            const int p = bch.parityBits();
            std::vector<uint8_t> data(n);
            for (auto& b : data) b = static_cast<uint8_t>(rng());
            // Remainder of data(x) * x^p by g(x), one bit at a time, highest power first.
            std::vector<uint8_t> rem(static_cast<std::size_t>(p), 0);  // rem[k]: coefficient of x^k
            for (std::size_t bit = 0; bit < 8 * n; ++bit) {
                const uint8_t in = (data[bit / 8] >> (7 - bit % 8)) & 1u;
                // The incoming bit meets the top of the remainder, which amounts to multiplying
                // the data by x^p. No extra p zero bits need to be pushed through afterwards.
                const uint8_t feedback = static_cast<uint8_t>(rem[static_cast<std::size_t>(p - 1)] ^ in);
                // Runs from high to low so that rem[k - 1] still holds its value from before this
                // step.
                for (int k = p - 1; k > 0; --k)
                    rem[static_cast<std::size_t>(k)] = static_cast<uint8_t>(
                        rem[static_cast<std::size_t>(k - 1)] ^ (feedback & g[static_cast<std::size_t>(k)]));
                rem[0] = static_cast<uint8_t>(feedback & g[0]);
            }
            std::vector<uint8_t> expected(bch.parityBytes(), 0);
            for (int q = 0; q < p; ++q) {
                // The highest power, x^(p-1), goes to the top bit of the first byte, matching the
                // stream order of the parity.
                if (rem[static_cast<std::size_t>(p - 1 - q)])
                    expected[static_cast<std::size_t>(q / 8)] |= static_cast<uint8_t>(0x80u >> (q % 8));
            }
            // For t = 1, 13 % 8 = 5, so the low three bits (0x07) of the second byte are set, as
            // encode leaves them.
            if (p % 8 != 0) expected.back() |= static_cast<uint8_t>(0xFFu >> (p % 8));
            std::vector<uint8_t> parity(bch.parityBytes());
            bch.encode(data, parity);
            EXPECT_EQ(parity, expected);

            std::vector<uint8_t> received = data;
            std::vector<uint8_t> receivedParity = parity;
            received.back() ^= 0x01;
            // Strength 1 can repair one error only, so the parity bit is damaged just for the
            // stronger codes.
            if (t >= 2) receivedParity.front() ^= 0x80;
            EXPECT_EQ(bch.decode(received, receivedParity), t >= 2 ? 2 : 1);
            EXPECT_EQ(received, data);
            EXPECT_EQ(receivedParity, parity);
        }
    }
}

// 78 parity bits leave the two low bits of the tenth parity byte unused.
TEST(BchPadding, PaddingBitsOfSixBitParityAreNeitherCheckedNorChanged) {
    const Bch bch(6);
    std::vector<uint8_t> data(bch.dataBytes(), 0x3C);
    std::vector<uint8_t> parity(bch.parityBytes());
    bch.encode(data, parity);
    EXPECT_EQ(parity[9] & 0x03, 0x03) << "encode leaves them at 1";
    const std::vector<uint8_t> original = data;
    for (const uint8_t pad : {0x00, 0x01, 0x02}) {
        // Keeps the six real parity bits and replaces the two unused ones with each value other
        // than the 3 that encode writes.
        parity[9] = static_cast<uint8_t>((parity[9] & 0xFC) | pad);
        const std::vector<uint8_t> asRead = parity;
        EXPECT_EQ(bch.decode(data, parity), 0) << "padding " << int{pad};
        // decode must hand the padding back as it was read, not restore it to ones.
        EXPECT_EQ(parity, asRead);
        EXPECT_EQ(data, original);
    }
}

}  // namespace
}  // namespace kesi::board
