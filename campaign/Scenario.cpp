#include "Scenario.h"

#include <algorithm>
#include <random>
#include <sstream>
#include <stdexcept>

#include "File.h"
#include "NandFaultOptions.h"

namespace kesi::campaign {

namespace {

using board::FaultParse;
using board::NandFaults;

struct OptionParser {
    const char* name;
    FaultParse (*parse)(std::string_view, NandFaults&);
};
constexpr OptionParser kParsers[] = {
    {"--factory-bad", board::parseFactoryBad},
    {"--fail-erase", board::parseFailErase},
    {"--fail-program", board::parseFailProgram},
    {"--lose-program", board::parseLostProgram},
    {"--flip", board::parseFlip},
    {"--weak-page", board::parseWeakPage},
    {"--stuck-busy", board::parseStuckBusy},
    {"--dma-error", board::parseDmaError},
    {"--program-ecc-fail", board::parseProgramEccFail},
    {"--power-cut", board::parsePowerCut},
    {"--power-cut-op", board::parsePowerCutOp},
};

constexpr const char* kDmaKinds[] = {
    "fio-read",      "fio-addr",  "main-bus",  "main-mem",   "main-addr",       "main-desc-addr", "main-desc-dma",
    "main-desc-mem", "spare-bus", "spare-mem", "spare-addr", "spare-desc-addr", "spare-desc-dma", "spare-desc-mem"};

constexpr int kKernel = 7, kHibernation = 9, kTable = 1;
constexpr uint32_t kBbtSearchBlocks = 64;  // the top blocks that hold the bad-block table copies

// Draws from one seed's generator; every choice of the scenario goes through here.
class Draw {
public:
    Draw(uint64_t seed, const Layout& layout) : rng_(seed), layout_(layout) {}

    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }
    uint32_t uniform(uint32_t lo, uint32_t hi) {  // lo..hi inclusive
        return std::uniform_int_distribution<uint32_t>(lo, hi)(rng_);
    }
    template <class T, size_t N>
    const T& pick(const T (&items)[N]) {
        return items[uniform(0, N - 1)];
    }
    // Index by weight.
    size_t weighted(std::initializer_list<unsigned> weights) {
        std::vector<unsigned> w(weights);
        return std::discrete_distribution<size_t>(w.begin(), w.end())(rng_);
    }

    std::pair<uint32_t, uint32_t> range(int id) const { return layout_.firmware.at(static_cast<size_t>(id)); }
    uint32_t top() const { return layout_.blocks - 1; }

    // A block where a fault matters: mostly the blocks a run writes first (the first blocks of
    // each partition with an image, both blocks of the partition table, the kernel's
    // device-tree block, both ends of the hibernation partition, the top blocks where the
    // bad-block table copies go), sometimes any block of the chip.
    uint32_t block() {
        if (chance(0.2)) return uniform(0, top());
        switch (weighted({3, 3, 3, 3, 2, 2, 3, 2, 2, 3})) {
            case 0: return firstBlocks(0);
            case 1: return firstBlocks(kTable);
            case 2: return firstBlocks(2);
            case 3: return firstBlocks(4);
            case 4: return firstBlocks(5);
            case 5: return firstBlocks(6);
            case 6: {  // the kernel: its first blocks, or its last one and the one before
                const auto [s, n] = range(kKernel);
                return chance(0.5) ? firstBlocks(kKernel) : s + n - 1 - uniform(0, 1);
            }
            case 7: return firstBlocks(8);
            case 8: {
                const auto [s, n] = range(kHibernation);
                return chance(0.5) ? s : s + n - 1;
            }
            default: return top() - uniform(0, 7);
        }
    }
    // A page where a fault matters: the small images fill the first pages of their blocks.
    uint32_t page() { return chance(0.7) ? uniform(0, 7) : uniform(0, layout_.pagesPerBlock - 1); }

private:
    uint32_t firstBlocks(int id) {
        const auto [s, n] = range(id);
        return s + uniform(0, std::min<uint32_t>(n, 3) - 1);
    }

    std::mt19937_64 rng_;
    const Layout& layout_;
};

std::string n(uint32_t v) { return std::to_string(v); }

// "B:P": a page where a fault matters on a block where one does. Each draw below is a statement
// of its own, since the operands of one expression may be evaluated in any order (GCC and clang
// differ), and a seed must name one scenario whatever the compiler; the page comes first, the
// order in which the seeds have always been drawn.
std::string blockPage(Draw& d) {
    const uint32_t page = d.page();
    return n(d.block()) + ":" + n(page);
}

}  // namespace

const char* imageSetName(ImageSet set) { return set == ImageSet::Small ? "small" : "default"; }

const char* damageName(Damage d) {
    switch (d) {
        case Damage::Magic: return "magic";
        case Damage::Version: return "version";
        case Damage::Date: return "date";
        case Damage::Crc: return "crc";
        case Damage::TooLong: return "too-long";
        case Damage::NoDtbRoom: return "no-dtb-room";
        case Damage::DtbVersion16: return "dtb-version-16";
        case Damage::DtbMagic: return "dtb-magic";
        case Damage::DtbTooLong: return "dtb-too-long";
    }
    return "?";
}

int expectedRefusal(Damage d) {
    switch (d) {
        case Damage::Magic: return -1;
        case Damage::Version: return -4;
        case Damage::Date: return -5;
        case Damage::Crc: return -3;
        case Damage::TooLong:
        case Damage::NoDtbRoom: return -2;
        case Damage::DtbTooLong: return -1;
        case Damage::DtbVersion16:
        case Damage::DtbMagic: return 0;
    }
    return 0;
}

NandFaults Scenario::faults() const {
    NandFaults f;
    f.seed = seed;
    for (const auto& [name, value] : faultOptions) {
        if (name == "--write-protect") {
            f.writeProtected = true;
            continue;
        }
        const auto* p = std::ranges::find(kParsers, std::string_view(name), &OptionParser::name);
        if (p == std::end(kParsers)) throw std::invalid_argument("no fault option " + name);
        if (FaultParse r = p->parse(value, f); !r.ok())
            throw std::invalid_argument(name + " " + value + ": " + r.error);
    }
    return f;
}

std::string Scenario::describe() const {
    std::ostringstream s;
    s << imageSetName(set) << " set";
    if (damage) s << ", damaged image: " << damageName(damage->kind) << " of partition " << damage->partition;
    if (foreignTable) s << ", an older programmer's partition table on flash";
    if (faultOptions.empty()) s << ", no flash faults";
    for (const auto& [name, value] : faultOptions) s << " " << name << (value.empty() ? "" : " " + value);
    return s.str();
}

std::optional<std::string> Scenario::boardCommand(const std::string& boardExe, const std::string& elf) const {
    if (damage || foreignTable) return std::nullopt;
    std::string c = hostio::shellWord(boardExe) + " run " + hostio::shellWord(elf) + " --verify";
    for (const auto& [name, value] : faultOptions) c += " " + name + (value.empty() ? "" : " " + value);
    return c + " --seed " + std::to_string(seed);
}

Scenario drawScenario(uint64_t seed, const Layout& layout) {
    Draw d(seed, layout);
    Scenario sc;
    sc.seed = seed;
    sc.set = d.chance(0.1) ? ImageSet::Default : ImageSet::Small;
    auto add = [&sc](const char* name, std::string value) { sc.faultOptions.emplace_back(name, std::move(value)); };
    // Where N flipped bits per sector go, in the --flip / --weak-page forms: one sector of a
    // page, every sector of a page, or every sector of every page of a block; spread evenly
    // or, sometimes, at places drawn from the seed.
    auto cells = [&d](uint32_t bits) {
        std::string at = n(d.block());
        switch (d.weighted({6, 3, 1})) {
            case 0: {
                const uint32_t sector = d.uniform(0, 3);  // before the page (see blockPage)
                at += ":" + n(d.page()) + ":" + n(sector);
                break;
            }
            case 1: at += ":" + n(d.page()); break;
            default: break;
        }
        return at + ":" + n(bits) + (d.chance(0.3) ? ":seeded" : "");
    };

    if (d.chance(0.12)) {
        static constexpr Damage kKinds[] = {Damage::Magic,        Damage::Version,  Damage::Date,
                                            Damage::Crc,          Damage::TooLong,  Damage::NoDtbRoom,
                                            Damage::DtbVersion16, Damage::DtbMagic, Damage::DtbTooLong};
        static constexpr int kIds[] = {0, 2, 4, 5, 6, 7, 8};
        ImageDamage dmg{d.pick(kKinds), d.pick(kIds)};
        // Only the bootstrap's carried stretch is longer than its limit: the others' too-long
        // lengths reach past their stretches.
        if (dmg.kind == Damage::TooLong && d.chance(0.5)) dmg.partition = 0;
        if (dmg.kind == Damage::NoDtbRoom || dmg.kind == Damage::DtbVersion16 || dmg.kind == Damage::DtbMagic ||
            dmg.kind == Damage::DtbTooLong)
            dmg.partition = kKernel;
        sc.damage = dmg;
    }
    if (d.chance(0.07)) {
        // A power cut during a chip operation, or at a modelled time, anywhere in a run of the
        // set: a clean small-set run takes about 12 700 chip operations and 8.2 s, a clean
        // default-set run about 78 600 and 20.8 s. A cut past the run's end never comes.
        const bool small = sc.set == ImageSet::Small;
        if (d.chance(0.7)) {
            add("--power-cut-op", n(d.uniform(1, small ? 13'500 : 80'000)));
        } else {
            const uint32_t ms = d.uniform(0, small ? 8'500 : 21'000);
            const std::string frac = n(1000 + ms % 1000).substr(1);
            add("--power-cut", n(ms / 1000) + "." + frac);
        }
    }
    if (d.chance(0.08)) {
        sc.foreignTable = true;
        // The erase pass wipes it unless the block fails its erase.
        if (d.chance(0.6)) add("--fail-erase", n(layout.firmware[kTable].first));
    }

    // Chip-wide faults: rare, since each decides the whole run.
    if (d.chance(0.03)) add("--write-protect", "");
    if (d.chance(0.04) && !sc.foreignTable) {
        switch (d.weighted({1, 1, 3, 3, 3})) {
            case 0: add("--stuck-busy", "reset"); break;
            case 1: add("--stuck-busy", "all"); break;
            case 2: add("--stuck-busy", "erase:" + n(d.block())); break;
            case 3: add("--stuck-busy", "program:" + blockPage(d)); break;
            default: add("--stuck-busy", "read:" + (d.chance(0.5) ? n(d.block()) : blockPage(d)));
        }
    }
    if (d.chance(0.01)) add("--dma-error", d.pick(kDmaKinds));

    if (d.chance(0.06)) return sc;  // the clean chip: every image must verify
    const uint32_t count = d.chance(0.6) ? d.uniform(1, 3) : d.chance(0.75) ? d.uniform(4, 8) : d.uniform(9, 20);
    for (uint32_t i = 0; i < count; i++) {
        switch (d.weighted({20, 10, 12, 12, 8, 10, 10, 8, 6, 3, 3, 1, 8, 8, 6})) {
            case 0: add("--factory-bad", n(d.block())); break;
            case 1: {  // a defective block: marked bad by the maker, and neither erases nor programs
                const std::string b = n(d.block());
                add("--factory-bad", b);
                add("--fail-erase", b);
                add("--fail-program", b);
                break;
            }
            case 2: add("--fail-erase", n(d.block())); break;
            case 3: add("--fail-program", d.chance(0.5) ? n(d.block()) : blockPage(d)); break;
            case 4: add("--lose-program", d.chance(0.3) ? n(d.block()) : blockPage(d)); break;
            case 5:  // correctable: within the 6 bits per sector the BCH code corrects
                add("--flip", cells(d.uniform(1, 6)));
                break;
            case 6:  // uncorrectable (fewer than 18 flips never touch the bad-block byte)
                add("--flip", cells(d.uniform(7, 17)));
                break;
            case 7: {
                const std::string kind = d.pick(kDmaKinds);
                const std::string page = d.chance(0.5) ? ":" + n(d.page()) : "";  // before the block
                add("--dma-error", kind + ":" + n(d.block()) + page);
                break;
            }
            case 8: add("--program-ecc-fail", d.chance(0.5) ? n(d.block()) : blockPage(d)); break;
            case 9: {  // the partition table's blocks both defective
                for (uint32_t b = layout.firmware[kTable].first;
                     b < layout.firmware[kTable].first + layout.firmware[kTable].second; b++) {
                    add("--factory-bad", n(b));
                    add("--fail-erase", n(b));
                    add("--fail-program", n(b));
                }
                break;
            }
            case 10: {  // the kernel's last block (the device tree's) defective
                const auto [s, c] = layout.firmware[kKernel];
                add("--factory-bad", n(s + c - 1));
                add("--fail-erase", n(s + c - 1));
                break;
            }
            case 11: {  // every block where a table copy may go bad from the factory: no room for a copy
                std::string list;
                for (uint32_t k = 0; k < kBbtSearchBlocks; k++) list += (k ? "," : "") + n(d.top() - k);
                add("--factory-bad", list);
                add("--fail-erase", list);
                break;
            }
            case 12:  // a weak page the BCH code corrects: harmless
                add("--weak-page", cells(d.uniform(1, 6)));
                break;
            case 13:  // a weak page beyond it: the page fails its read-back once programmed
                add("--weak-page", cells(d.uniform(7, 17)));
                break;
            default: {  // an erase that fails and leaves a few cells of each page programmed
                const uint32_t residue = d.chance(0.5) ? d.uniform(1, 8) : d.uniform(9, 256);  // before the block
                add("--fail-erase", n(d.block()) + ":" + n(residue));
                break;
            }
        }
    }
    return sc;
}

}  // namespace kesi::campaign
