// BCH-6 and BCH-8 over GF(2^13): table-driven encoding, syndromes, Berlekamp-Massey and a
// Chien search.
#include "Bch.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace kesi::board {

namespace {

constexpr int kRegBits = 128;

}  // namespace

Bch::Bch(int t, std::size_t dataBytes)
    : t_(t),
      dataBytes_(dataBytes),
      parityBits_(kFieldBits * t),
      parityBytes_(static_cast<std::size_t>((kFieldBits * t + 7) / 8)),
      codeBits_(0) {
    if (t < 1 || t > kMaxT)
        throw std::invalid_argument("Bch: t must be 1.." + std::to_string(kMaxT) + ", got " + std::to_string(t));
    if (dataBytes == 0 ||
        dataBytes * 8 + static_cast<std::size_t>(parityBits_) > static_cast<std::size_t>(kFieldOrder)) {
        throw std::invalid_argument("Bch: " + std::to_string(dataBytes) +
                                    " data bytes do not fit a shortened code of 8191 bits");
    }
    codeBits_ = static_cast<int>(dataBytes * 8) + parityBits_;

    // Field tables: alpha is the class of x modulo the primitive polynomial.
    exp_.resize(2 * kFieldOrder);
    log_.assign(kFieldOrder + 1, 0);
    unsigned x = 1;
    for (int i = 0; i < kFieldOrder; ++i) {
        if (i > 0 && x == 1) throw std::logic_error("Bch: field polynomial is not primitive");
        exp_[i] = static_cast<uint16_t>(x);
        log_[x] = static_cast<uint16_t>(i);
        x <<= 1;
        if (x & (1u << kFieldBits)) x ^= kPrimitivePolynomial;
    }
    for (int i = kFieldOrder; i < 2 * kFieldOrder; ++i) exp_[i] = exp_[i - kFieldOrder];

    // Generator: product of the minimal polynomials of the cyclotomic cosets that hold
    // 1 .. 2t. A minimal polynomial is the product of (x + alpha^c) over its coset; its
    // coefficients come out as 0 or 1.
    std::vector<bool> covered(kFieldOrder, false);
    generator_ = {1};
    for (int i = 1; i <= 2 * t; ++i) {
        if (covered[i]) continue;
        std::vector<uint16_t> minimal = {1};  // GF(2^13) coefficients, index = power
        int c = i;
        do {
            covered[c] = true;
            std::vector<uint16_t> next(minimal.size() + 1, 0);
            for (std::size_t k = 0; k < minimal.size(); ++k) {
                next[k + 1] ^= minimal[k];
                next[k] ^= mul(minimal[k], exp_[c]);
            }
            minimal = std::move(next);
            c = (2 * c) % kFieldOrder;
        } while (c != i);
        std::vector<uint8_t> product(generator_.size() + minimal.size() - 1, 0);
        for (std::size_t a = 0; a < generator_.size(); ++a) {
            for (std::size_t b = 0; b < minimal.size(); ++b) {
                if (minimal[b] > 1) throw std::logic_error("Bch: minimal polynomial is not binary");
                product[a + b] ^= static_cast<uint8_t>(generator_[a] & minimal[b]);
            }
        }
        generator_ = std::move(product);
    }
    if (static_cast<int>(generator_.size()) - 1 != parityBits_)
        throw std::logic_error("Bch: generator degree differs from 13t");

    // g(x) without its leading term, left-aligned like the parity register.
    Reg g;
    for (int k = 0; k < parityBits_; ++k) {
        if (generator_[k]) {
            const int bit = kRegBits - parityBits_ + k;
            if (bit >= 64) {
                g.hi |= uint64_t{1} << (bit - 64);
            } else {
                g.lo |= uint64_t{1} << bit;
            }
        }
    }
    // slice_[7][b] = b(x) * x^13t mod g(x), by the bit-serial division of one byte.
    for (unsigned b = 0; b < 256; ++b) {
        Reg r;
        for (int bit = 7; bit >= 0; --bit) {
            const bool feedback = ((r.hi >> 63) ^ (b >> bit)) & 1u;
            r.hi = (r.hi << 1) | (r.lo >> 63);
            r.lo <<= 1;
            if (feedback) {
                r.hi ^= g.hi;
                r.lo ^= g.lo;
            }
        }
        slice_[7][b] = r;
    }
    // One more byte of zeros after byte k: the register shifts by eight and folds its top byte.
    for (int k = 6; k >= 0; --k) {
        for (unsigned b = 0; b < 256; ++b) {
            const Reg& r = slice_[k + 1][b];
            const Reg& fold = slice_[7][r.hi >> 56];
            slice_[k][b] = Reg{((r.hi << 8) | (r.lo >> 56)) ^ fold.hi, (r.lo << 8) ^ fold.lo};
        }
    }
}

uint16_t Bch::mul(uint16_t a, uint16_t b) const noexcept {
    if (a == 0 || b == 0) return 0;
    return exp_[log_[a] + log_[b]];
}

// Whether c(x) of degree `degree` (c_0 = 1) has `degree` distinct roots in GF(2^13): exactly
// when it divides x^8192 - x, the product of (x - a) over the field, that is when
// x^(2^13) = x modulo c(x). Thirteen squarings modulo c cost far less than a Chien search
// over the whole shortened code, which a locator without enough roots (an erased or a
// heavily damaged sector) would otherwise need before it is found uncorrectable.
bool Bch::splits(const std::array<uint16_t, 2 * kMaxT + 2>& c, int degree) const {
    if (degree == 1) {
        return true;  // c_1 x + 1 has the root 1 / c_1
    }
    const int logLead = log_[c[degree]];
    // r(x) = x, reduced (degree >= 2, so x is its own remainder).
    std::array<uint16_t, 2 * kMaxT> r{};
    r[1] = 1;
    for (int step = 0; step < kFieldBits; ++step) {
        std::array<uint16_t, 2 * kMaxT> sq{};
        for (int i = 0; i < degree; ++i) {
            sq[2 * i] = mul(r[i], r[i]);  // characteristic 2: the square has only even powers
        }
        for (int d = 2 * degree - 2; d >= degree; --d) {
            if (sq[d] == 0) continue;
            const int q = log_[sq[d]] + kFieldOrder - logLead;  // log of sq_d / c_degree
            for (int i = 0; i <= degree; ++i) {
                if (c[i] != 0) sq[d - degree + i] ^= exp_[(q + log_[c[i]]) % kFieldOrder];
            }
        }
        std::copy_n(sq.begin(), degree, r.begin());
    }
    for (int i = 0; i < degree; ++i) {
        if (r[i] != (i == 1 ? 1 : 0)) return false;
    }
    return true;
}

void Bch::checkSizes(std::size_t data, std::size_t parity) const {
    if (data != dataBytes_ || parity != parityBytes_) {
        throw std::invalid_argument("Bch: expected " + std::to_string(dataBytes_) + " data and " +
                                    std::to_string(parityBytes_) + " parity bytes, got " + std::to_string(data) +
                                    " and " + std::to_string(parity));
    }
}

// Eight bytes at a time: R' = (R * x^64 + D(x) * x^13t) mod g, D the group's 64 bits. The
// register's top 64 bits fold with D through one table per byte position; the low 64 move up.
// The bytes past the last whole group go one at a time:
// R' = (R * x^8 + b(x) * x^13t) mod g, the top byte of R folding into the table index.
Bch::Reg Bch::remainder(std::span<const uint8_t> data) const {
    Reg r;
    const uint8_t* p = data.data();
    const uint8_t* const groupsEnd = p + (data.size() & ~std::size_t{7});
    for (; p != groupsEnd; p += 8) {
        const uint64_t h = r.hi;
        const auto at = [&](int k) -> const Reg& { return slice_[k][((h >> (56 - 8 * k)) ^ p[k]) & 0xFFu]; };
        const Reg& a0 = at(0);
        const Reg& a1 = at(1);
        const Reg& a2 = at(2);
        const Reg& a3 = at(3);
        const Reg& a4 = at(4);
        const Reg& a5 = at(5);
        const Reg& a6 = at(6);
        const Reg& a7 = at(7);
        r.hi = r.lo ^ a0.hi ^ a1.hi ^ a2.hi ^ a3.hi ^ a4.hi ^ a5.hi ^ a6.hi ^ a7.hi;
        r.lo = a0.lo ^ a1.lo ^ a2.lo ^ a3.lo ^ a4.lo ^ a5.lo ^ a6.lo ^ a7.lo;
    }
    for (const uint8_t* const end = data.data() + data.size(); p != end; ++p) {
        const Reg& fold = slice_[7][(r.hi >> 56) ^ *p];
        r.hi = ((r.hi << 8) | (r.lo >> 56)) ^ fold.hi;
        r.lo = (r.lo << 8) ^ fold.lo;
    }
    return r;
}

Bch::Reg Bch::unpackParity(std::span<const uint8_t> parity) const {
    Reg r;
    for (std::size_t k = 0; k < parityBytes_; ++k) {
        uint8_t byte = parity[k];
        if (k + 1 == parityBytes_ && parityBits_ % 8 != 0) {
            byte &= static_cast<uint8_t>(0xFF00u >> (parityBits_ % 8));  // drop padding
        }
        if (k < 8) {
            r.hi |= uint64_t{byte} << (56 - 8 * k);
        } else {
            r.lo |= uint64_t{byte} << (56 - 8 * (k - 8));
        }
    }
    return r;
}

void Bch::encode(std::span<const uint8_t> data, std::span<uint8_t> parity) const {
    checkSizes(data.size(), parity.size());
    const Reg r = remainder(data);
    for (std::size_t k = 0; k < parityBytes_; ++k)
        parity[k] = static_cast<uint8_t>(k < 8 ? r.hi >> (56 - 8 * k) : r.lo >> (56 - 8 * (k - 8)));
    if (parityBits_ % 8 != 0) parity[parityBytes_ - 1] |= static_cast<uint8_t>(0xFFu >> (parityBits_ % 8));
}

int Bch::decode(std::span<uint8_t> data, std::span<uint8_t> parity) const {
    checkSizes(data.size(), parity.size());
    const Reg computed = remainder(data);
    const Reg stored = unpackParity(parity);
    // The received word modulo g(x): zero exactly when every syndrome S1..S2t is zero.
    const Reg rem{computed.hi ^ stored.hi, computed.lo ^ stored.lo};
    if (rem.hi == 0 && rem.lo == 0) return 0;

    // Syndromes S_j = rem(alpha^j), j = 1..2t. Set bit q (from the top) of the register is
    // the coefficient of x^(13t-1-q); j * power stays below 2 * 8191, so no reduction.
    std::array<uint16_t, 2 * kMaxT + 1> s{};
    for (int q = 0; q < parityBits_; ++q) {
        const int bit = kRegBits - 1 - q;
        const bool set = bit >= 64 ? (rem.hi >> (bit - 64)) & 1u : (rem.lo >> bit) & 1u;
        if (!set) continue;
        const int power = parityBits_ - 1 - q;
        for (int j = 1; j < 2 * t_; j += 2) s[j] ^= exp_[j * power];
    }
    for (int j = 2; j <= 2 * t_; j += 2) {
        s[j] = mul(s[j / 2], s[j / 2]);  // binary word: S_2j = S_j^2
    }

    // Berlekamp-Massey: shortest LFSR c(x) generating S1..S2t.
    std::array<uint16_t, 2 * kMaxT + 2> c{};
    std::array<uint16_t, 2 * kMaxT + 2> b{};
    c[0] = 1;
    b[0] = 1;
    int length = 0;
    int shift = 1;
    uint16_t lastDiscrepancy = 1;
    for (int n = 0; n < 2 * t_; ++n) {
        uint16_t d = s[n + 1];
        for (int i = 1; i <= length; ++i) d ^= mul(c[i], s[n + 1 - i]);
        if (d == 0) {
            ++shift;
            continue;
        }
        const uint16_t scale = exp_[log_[d] + kFieldOrder - log_[lastDiscrepancy]];
        const auto previous = c;
        for (int i = 0; i + shift <= 2 * t_ + 1; ++i) c[i + shift] ^= mul(scale, b[i]);
        if (2 * length <= n) {
            length = n + 1 - length;
            b = previous;
            lastDiscrepancy = d;
            shift = 1;
        } else {
            ++shift;
        }
    }
    if (length > t_ || !splits(c, length)) return kUncorrectable;

    // Chien search over the powers 0..N-1 of the shortened code: an error at power p makes
    // c(alpha^-p) = 0. term[i] holds log(c_i) - i * p modulo 8191.
    std::array<int, kMaxT + 1> term{};
    std::array<bool, kMaxT + 1> present{};
    for (int i = 1; i <= length; ++i) {
        present[i] = c[i] != 0;
        term[i] = present[i] ? log_[c[i]] : 0;
    }
    std::array<int, kMaxT> errors{};
    int found = 0;
    for (int p = 0; p < codeBits_ && found < length; ++p) {
        uint16_t sum = 1;  // c_0
        for (int i = 1; i <= length; ++i) {
            if (present[i]) {
                sum ^= exp_[term[i]];
                term[i] -= i;
                if (term[i] < 0) term[i] += kFieldOrder;
            }
        }
        if (sum == 0) errors[found++] = p;
    }
    if (found != length) return kUncorrectable;

    for (int k = 0; k < found; ++k) {
        const int p = errors[k];
        if (p < parityBits_) {
            const int q = parityBits_ - 1 - p;
            parity[q / 8] ^= static_cast<uint8_t>(0x80u >> (q % 8));
        } else {
            const int stream = codeBits_ - 1 - p;
            data[stream / 8] ^= static_cast<uint8_t>(0x80u >> (stream % 8));
        }
    }
    return found;
}

}  // namespace kesi::board
