// The BCH code of the flash controller's ECC engine: encoding and decoding of one sector.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kesi::board {

// Binary BCH code over GF(2^13) with the primitive polynomial x^13 + x^4 + x^3 + x + 1
// (0x201B), shortened to one ECC sector of the flash controller: 512 main bytes followed by
// spare bytes 0 to 5 of the sector's spare slice (BI, Rsv1, Lsn[3], Pub), 518 bytes in all.
// The generator is the product of the distinct minimal polynomials of alpha^1 .. alpha^2t;
// 2^13 - 1 = 8191 is prime, so every one has degree 13 and the parity is 13t bits:
// t = 6 gives 78 bits in 10 bytes, t = 8 gives 104 bits in 13 bytes.
//
// Bit order and packing. The data bytes and then the parity bytes form one bit stream, each
// byte most significant bit first; stream bit 0 (bit 7 of data byte 0) is the coefficient of
// the highest power x^(N-1) of the codeword polynomial, N = 8 * dataBytes + 13t, and the last
// parity bit is the coefficient of x^0. Encoding is systematic: parity(x) = data(x) * x^13t
// mod g(x). When 13t is not a multiple of 8 the low bits of the last parity byte are padding:
// encode writes them as 1 (left unprogrammed), decode ignores and never changes them, and
// flips there are neither corrected nor counted.
//
// Erased pages. No mask is applied to the parity. An erased sector (all data and all parity
// bytes 0xFF) is then not a codeword: the all-ones word of length N < 8191 would need g(x) to
// divide 1 + x + ... + x^(N-1), which fails at every root alpha^i since 8191 does not divide
// i * N; and for t = 6 and t = 8 it is farther than t bits from any codeword, so it decodes
// as uncorrectable (the tests check both strengths). Hardware BCH engines of this kind report
// erased pages as uncorrectable, and the firmware's erased-page check relies on that.
//
// What the board relies on: encode fills exactly parityBytes() bytes; decode returns the
// number of corrected bits 0..t (in data or parity) and leaves the corrected codeword in the
// caller's buffers, or -1 (uncorrectable, including an error locator whose degree differs
// from its number of roots inside the shortened code) and then changes nothing; a clean
// sector costs one table-driven remainder pass and a compare; an erased sector is -1.
class Bch {
public:
    static constexpr int kFieldBits = 13;
    static constexpr unsigned kPrimitivePolynomial = 0x201B;
    static constexpr int kFieldOrder = (1 << kFieldBits) - 1;  // 8191 non-zero field elements
    static constexpr std::size_t kSectorDataBytes = 518;       // 512 main + 6 spare bytes
    static constexpr int kMaxT = 9;                            // parity register is 128 bits
    static constexpr int kUncorrectable = -1;

    // Throws std::invalid_argument for t outside 1..kMaxT or a codeword longer than 8191 bits.
    explicit Bch(int t, std::size_t dataBytes = kSectorDataBytes);

    int t() const noexcept { return t_; }
    int parityBits() const noexcept { return parityBits_; }
    std::size_t parityBytes() const noexcept { return parityBytes_; }
    std::size_t dataBytes() const noexcept { return dataBytes_; }
    // Binary coefficients of the generator polynomial, index = power of x.
    const std::vector<uint8_t>& generator() const noexcept { return generator_; }

    // data.size() must be dataBytes() and parity.size() parityBytes(), else
    // std::invalid_argument.
    void encode(std::span<const uint8_t> data, std::span<uint8_t> parity) const;
    int decode(std::span<uint8_t> data, std::span<uint8_t> parity) const;

private:
    // Up to 128 parity bits, left-aligned: the coefficient of x^(13t-1) is bit 63 of hi.
    struct Reg {
        uint64_t hi = 0;
        uint64_t lo = 0;
    };

    void checkSizes(std::size_t data, std::size_t parity) const;
    Reg remainder(std::span<const uint8_t> data) const;
    Reg unpackParity(std::span<const uint8_t> parity) const;
    uint16_t mul(uint16_t a, uint16_t b) const noexcept;
    bool splits(const std::array<uint16_t, 2 * kMaxT + 2>& c, int degree) const;

    int t_;
    std::size_t dataBytes_;
    int parityBits_;
    std::size_t parityBytes_;
    int codeBits_;               // N: data bits plus parity bits
    std::vector<uint16_t> exp_;  // alpha^i for i in 0 .. 2 * 8191 - 1
    std::vector<uint16_t> log_;  // log_[alpha^i] = i; log_[0] unused
    std::vector<uint8_t> generator_;
    // Remainder tables for eight bytes at a time: slice_[k][b] = b(x) * x^(13t + 8 * (7 - k))
    // mod g(x), byte k of a group of eight (k = 0 first); slice_[7] is the one-byte table.
    std::array<std::array<Reg, 256>, 8> slice_{};
};

}  // namespace kesi::board
