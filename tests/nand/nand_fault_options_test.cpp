/*
 * Pins down how text given to the NAND fault options becomes a NandFaults value, in three steps:
 * good text fills in the expected faults, malformed text is refused without touching them, and
 * well-formed text that names something the chip lacks is caught later by checkFaultsFit. The
 * cases are table rows holding a parser function and its input, and one loop per table runs them.
 * The parsers add to the NandFaults they are handed, so the loops build a new one for each row.
 * Parsing knows nothing of the chip's size; that is why the fit check is a separate call made
 * after it.
 */
#include "NandChip.h"
#include "NandFaultOptions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kesi::board {
namespace {

// Compares the whole set of faults rather than the one field a parser is meant to fill, so a
// parser that writes to the wrong field, or to a second one, fails its row. A field added to
// NandFaults has to be added here too, or differences in it go unnoticed.
bool sameFaults(const NandFaults& a, const NandFaults& b) {
    // The list fields compare element by element in order, so "5,700" has to give 5 and then 700;
    // the same blocks in another order count as different.
    return a.factoryBad == b.factoryBad && a.failErase == b.failErase && a.failEraseResidue == b.failEraseResidue &&
           a.failProgram == b.failProgram && a.lostProgram == b.lostProgram && a.flips == b.flips &&
           a.weakPages == b.weakPages && a.stuckBusy == b.stuckBusy && a.writeProtected == b.writeProtected &&
           a.dmaErrors == b.dmaErrors && a.programEccFail == b.programEccFail && a.powerCut == b.powerCut &&
           a.seed == b.seed;
}

using Parser = FaultParse (*)(std::string_view, NandFaults&);

// One row of the accepted table. The option name only labels a failure; the parser is called
// directly, so nothing here checks that an option is wired to its parser.
struct Accepted {
    const char* option;
    Parser parse;
    const char* value;
    // The complete state after parsing into a default NandFaults, including the fields that must
    // stay at their defaults.
    NandFaults expected;
};

// This and the builders below start from a default NandFaults and set only what one option may
// change, so that comparing with sameFaults also proves the other fields untouched.
NandFaults withFactoryBad(std::vector<uint32_t> v) {
    NandFaults f;
    f.factoryBad = std::move(v);
    return f;
}
NandFaults withFailErase(std::vector<uint32_t> v) {
    NandFaults f;
    f.failErase = std::move(v);
    return f;
}
// The page of an entry is optional: "9" gives {9, nullopt} and "9:63" gives {9, 63}. An unset page
// is not the same as page 0, and the rows keep the two apart.
NandFaults withFailProgram(std::vector<NandBlockPage> v) {
    NandFaults f;
    f.failProgram = std::move(v);
    return f;
}
NandFaults withLostProgram(std::vector<NandBlockPage> v) {
    NandFaults f;
    f.lostProgram = std::move(v);
    return f;
}
// The fields run block, page, sector, bit count, and the last number is the count however many
// come before it. So "3:2:9" is block 3, page 2, no sector, 9 bits, and "3:9" leaves out the page
// as well. A trailing "seeded" sets the positions and is not counted among the numbers.
NandFaults withFlips(std::vector<NandFlip> v) {
    NandFaults f;
    f.flips = std::move(v);
    return f;
}
// Weak pages share the NandFlip type and the text form of flips, but land in a field of their own;
// "40:3:8" is block 40, page 3, no sector, 8 bits.
NandFaults withWeakPages(std::vector<NandFlip> v) {
    NandFaults f;
    f.weakPages = std::move(v);
    return f;
}
// One --fail-erase value can feed two lists. "12:3,13,14:0" puts 13 in failErase, and {12, 3} and
// {14, 0} in failEraseResidue. Each list keeps the order of the text, and a residue of 0 still
// goes to the second list, so "14:0" differs from "14".
NandFaults withResidue(std::vector<uint32_t> plain, std::vector<NandEraseResidue> v) {
    NandFaults f;
    f.failErase = std::move(plain);
    f.failEraseResidue = std::move(v);
    return f;
}
// Two options share the powerCut field, one giving a time and the other an operation number. Each
// row passes nullopt for the half its option does not set.
NandFaults withPowerCut(std::optional<double> at, std::optional<uint64_t> op) {
    NandFaults f;
    f.powerCut = {at, op};
    return f;
}
NandFaults withSeed(uint64_t seed) {
    NandFaults f;
    f.seed = seed;
    return f;
}
// For "all" the row passes a list holding one default entry, which is different from an empty
// list: that would mean no stuck-busy fault at all.
NandFaults withStuck(std::vector<NandStuckBusy> v) {
    NandFaults f;
    f.stuckBusy = std::move(v);
    return f;
}
NandFaults withDmaErrors(std::vector<DmaError> v) {
    NandFaults f;
    f.dmaErrors = std::move(v);
    return f;
}
// Takes the same block and page entries as withFailProgram but fills another field, so mixing up
// the two parsers shows in sameFaults.
NandFaults withProgramEccFail(std::vector<NandBlockPage> v) {
    NandFaults f;
    f.programEccFail = std::move(v);
    return f;
}

// Numbers may be decimal or hexadecimal with either case of prefix and digits: "0XfF" is 15 * 16 +
// 15 = 255. The rows also reach the largest accepted values, 4294967295 for a block, the full 64
// bits for a seed or an operation number, and 10000000 for a power-cut time. The rejected table
// holds the neighbours just past these limits, so a changed limit needs both tables changed.
TEST(NandFaultOptions, WellFormedValuesBecomeFaults) {
    const std::vector<Accepted> cases = {
        {"--factory-bad", parseFactoryBad, "5,700", withFactoryBad({5, 700})},
        {"--factory-bad", parseFactoryBad, "0", withFactoryBad({0})},
        {"--factory-bad", parseFactoryBad, "4294967295", withFactoryBad({4294967295u})},
        {"--factory-bad", parseFactoryBad, "0x10,0XfF", withFactoryBad({16, 255})},
        {"--fail-erase", parseFailErase, "12", withFailErase({12})},
        {"--fail-erase", parseFailErase, "12,13", withFailErase({12, 13})},
        {"--fail-program", parseFailProgram, "9", withFailProgram({{9, std::nullopt}})},
        {"--fail-program", parseFailProgram, "9:63", withFailProgram({{9, 63}})},
        {"--fail-program", parseFailProgram, "9:1,10", withFailProgram({{9, 1}, {10, std::nullopt}})},
        {"--lose-program", parseLostProgram, "1:2", withLostProgram({{1, 2}})},
        {"--lose-program", parseLostProgram, "1,4:63", withLostProgram({{1, std::nullopt}, {4, 63}})},
        {"--fail-erase", parseFailErase, "12:3,13,14:0", withResidue({13}, {{12, 3}, {14, 0}})},
        {"--flip", parseFlip, "3:2:1:6", withFlips({{3, 2, 1, 6}})},
        {"--flip", parseFlip, "3:2:1:6,0:0:3:7", withFlips({{3, 2, 1, 6}, {0, 0, 3, 7}})},
        {"--flip", parseFlip, "3:2:9", withFlips({{3, 2, std::nullopt, 9}})},
        {"--flip", parseFlip, "3:9", withFlips({{3, std::nullopt, std::nullopt, 9}})},
        {"--flip", parseFlip, "0x3:0x2:0:0x9", withFlips({{3, 2, 0, 9}})},
        {"--flip", parseFlip, "3:2:1:6:seeded,3:9:seeded",
         withFlips({{3, 2, 1, 6, FlipPositions::Seeded}, {3, std::nullopt, std::nullopt, 9, FlipPositions::Seeded}})},
        {"--weak-page", parseWeakPage, "40:3:8", withWeakPages({{40, 3, std::nullopt, 8}})},
        {"--weak-page", parseWeakPage, "40:2,41:0:1:7:seeded",
         withWeakPages({{40, std::nullopt, std::nullopt, 2}, {41, 0, 1, 7, FlipPositions::Seeded}})},
        {"--power-cut", parsePowerCut, "0.25", withPowerCut(0.25, std::nullopt)},
        {"--power-cut", parsePowerCut, "0", withPowerCut(0.0, std::nullopt)},
        {"--power-cut", parsePowerCut, "12", withPowerCut(12.0, std::nullopt)},
        {"--power-cut", parsePowerCut, ".5", withPowerCut(0.5, std::nullopt)},
        {"--power-cut", parsePowerCut, "2e-3", withPowerCut(0.002, std::nullopt)},
        {"--power-cut", parsePowerCut, "1.", withPowerCut(1.0, std::nullopt)},
        {"--power-cut", parsePowerCut, "10000000", withPowerCut(1e7, std::nullopt)},
        {"--power-cut-op", parsePowerCutOp, "1", withPowerCut(std::nullopt, 1)},
        {"--power-cut-op", parsePowerCutOp, "18446744073709551615", withPowerCut(std::nullopt, UINT64_MAX)},
        {"--seed", parseSeed, "0", withSeed(0)},
        {"--seed", parseSeed, "18446744073709551615", withSeed(UINT64_MAX)},
        {"--seed", parseSeed, "0x5", withSeed(5)},
        {"--seed", parseSeed, "0xFFFFFFFFFFFFFFFF", withSeed(UINT64_MAX)},
        {"--stuck-busy", parseStuckBusy, "all", withStuck({{}})},
        {"--stuck-busy", parseStuckBusy, "reset", withStuck({{NandOp::Reset, std::nullopt, std::nullopt}})},
        {"--stuck-busy", parseStuckBusy, "erase", withStuck({{NandOp::Erase, std::nullopt, std::nullopt}})},
        {"--stuck-busy", parseStuckBusy, "erase:7", withStuck({{NandOp::Erase, 7, std::nullopt}})},
        {"--stuck-busy", parseStuckBusy, "program:7:2", withStuck({{NandOp::Program, 7, 2}})},
        {"--stuck-busy", parseStuckBusy, "program:0x7:0", withStuck({{NandOp::Program, 7, 0}})},
        {"--stuck-busy", parseStuckBusy, "read:1,erase",
         withStuck({{NandOp::Read, 1, std::nullopt}, {NandOp::Erase, std::nullopt, std::nullopt}})},
        {"--dma-error", parseDmaError, "fio-read",
         withDmaErrors({{DmaErrorKind::FioRead, std::nullopt, std::nullopt}})},
        {"--dma-error", parseDmaError, "spare-mem:4:2", withDmaErrors({{DmaErrorKind::SpareMem, 4, 2}})},
        {"--dma-error", parseDmaError, "main-bus:4,fio-addr",
         withDmaErrors(
             {{DmaErrorKind::MainBus, 4, std::nullopt}, {DmaErrorKind::FioAddr, std::nullopt, std::nullopt}})},
        {"--dma-error", parseDmaError, "main-addr",
         withDmaErrors({{DmaErrorKind::MainAddr, std::nullopt, std::nullopt}})},
        {"--dma-error", parseDmaError, "spare-addr:7", withDmaErrors({{DmaErrorKind::SpareAddr, 7, std::nullopt}})},
        {"--dma-error", parseDmaError, "main-desc-addr:1:2", withDmaErrors({{DmaErrorKind::MainDescAddr, 1, 2}})},
        {"--dma-error", parseDmaError, "main-desc-dma",
         withDmaErrors({{DmaErrorKind::MainDescDma, std::nullopt, std::nullopt}})},
        {"--dma-error", parseDmaError, "main-desc-mem:3",
         withDmaErrors({{DmaErrorKind::MainDescMem, 3, std::nullopt}})},
        {"--dma-error", parseDmaError, "spare-desc-addr",
         withDmaErrors({{DmaErrorKind::SpareDescAddr, std::nullopt, std::nullopt}})},
        {"--dma-error", parseDmaError, "spare-desc-dma:0:63", withDmaErrors({{DmaErrorKind::SpareDescDma, 0, 63}})},
        {"--dma-error", parseDmaError, "spare-desc-mem,main-addr:2",
         withDmaErrors(
             {{DmaErrorKind::SpareDescMem, std::nullopt, std::nullopt}, {DmaErrorKind::MainAddr, 2, std::nullopt}})},
        {"--program-ecc-fail", parseProgramEccFail, "9", withProgramEccFail({{9, std::nullopt}})},
        {"--program-ecc-fail", parseProgramEccFail, "9:63,10", withProgramEccFail({{9, 63}, {10, std::nullopt}})},
    };
    for (const Accepted& c : cases) {
        // The rows share the same assertion lines, so without this label a failure would not tell
        // which value caused it.
        SCOPED_TRACE(std::string(c.option) + " " + c.value);
        // Declared inside the loop because the parsers append; a shared object would carry the
        // faults of earlier rows into the comparison.
        NandFaults faults;
        const FaultParse result = c.parse(c.value, faults);
        // A non-fatal check, so one bad row does not hide the results of the rows after it.
        EXPECT_TRUE(result.ok()) << result.error;
        EXPECT_TRUE(sameFaults(faults, c.expected));
    }
}

// An option given several times extends the list instead of replacing it, and an option of another
// kind leaves that list alone.
TEST(NandFaultOptions, RepeatedOptionsAddUp) {
    NandFaults faults;
    ASSERT_TRUE(parseFactoryBad("5", faults).ok());
    ASSERT_TRUE(parseFactoryBad("700,9", faults).ok());
    ASSERT_TRUE(parseFlip("1:2:3:4", faults).ok());
    // The order is that of the command line, 5 from the first call and then 700 and 9 from the
    // second, neither sorted nor merged.
    NandFaults expected = withFactoryBad({5, 700, 9});
    expected.flips = {{1, 2, 3, 4}};
    EXPECT_TRUE(sameFaults(faults, expected));
}

// Refusal is all or nothing. In "5,abc" and "1:2:3:4,1" the first item is valid and the second is
// not, so a parser that stored items as it read them would leave the first behind and fail here.
TEST(NandFaultOptions, MalformedValuesAreRejectedAndChangeNothing) {
    struct Rejected {
        const char* option;
        Parser parse;
        const char* value;
    };
    // Several rows mark choices that are easy to undo by accident. "010" is refused instead of
    // being read as octal 8 or decimal 10, and signs and surrounding spaces are refused too.
    // 4294967296 and 0x100000000 are both 2^32, one past the largest block number. "1e-999" is too
    // small for a double and is refused, not rounded to the accepted 0. For stuck-busy, "reset"
    // takes no block and "erase" takes a block but no page.
    const std::vector<Rejected> cases = {
        {"--factory-bad", parseFactoryBad, ""},
        {"--factory-bad", parseFactoryBad, "5,"},
        {"--factory-bad", parseFactoryBad, ",5"},
        {"--factory-bad", parseFactoryBad, "5,,6"},
        {"--factory-bad", parseFactoryBad, "5 "},
        {"--factory-bad", parseFactoryBad, " 5"},
        {"--factory-bad", parseFactoryBad, "-5"},
        {"--factory-bad", parseFactoryBad, "+5"},
        {"--factory-bad", parseFactoryBad, "010"},
        {"--factory-bad", parseFactoryBad, "0x"},
        {"--factory-bad", parseFactoryBad, "0x1g"},
        {"--factory-bad", parseFactoryBad, "0x100000000"},
        {"--factory-bad", parseFactoryBad, "4294967296"},
        {"--factory-bad", parseFactoryBad, "5,abc"},
        {"--fail-erase", parseFailErase, "5:1:2"},
        {"--fail-erase", parseFailErase, "5:"},
        {"--fail-erase", parseFailErase, "b"},
        {"--fail-program", parseFailProgram, "5:"},
        {"--fail-program", parseFailProgram, ":5"},
        {"--fail-program", parseFailProgram, "5:1:2"},
        {"--fail-program", parseFailProgram, "5::1"},
        {"--lose-program", parseLostProgram, "1:"},
        {"--lose-program", parseLostProgram, "1:2:3"},
        {"--flip", parseFlip, "1"},
        {"--flip", parseFlip, "1:2:3:4:5"},
        {"--flip", parseFlip, "1:2:seeded:4"},
        {"--flip", parseFlip, "1:seeded"},
        {"--flip", parseFlip, "1:2:spread"},
        {"--flip", parseFlip, "1:0"},
        {"--flip", parseFlip, "1:2:0:seeded"},
        {"--weak-page", parseWeakPage, ""},
        {"--weak-page", parseWeakPage, "40"},
        {"--weak-page", parseWeakPage, "40:3:0"},
        {"--weak-page", parseWeakPage, "40:3:1:2:3"},
        {"--weak-page", parseWeakPage, "40:3:seeded:seeded"},
        {"--power-cut", parsePowerCut, ""},
        {"--power-cut", parsePowerCut, "-1"},
        {"--power-cut", parsePowerCut, "+1"},
        {"--power-cut", parsePowerCut, " 1"},
        {"--power-cut", parsePowerCut, "1s"},
        {"--power-cut", parsePowerCut, "inf"},
        {"--power-cut", parsePowerCut, "nan"},
        {"--power-cut", parsePowerCut, "1e999"},
        {"--power-cut", parsePowerCut, "1e-999"},
        {"--power-cut", parsePowerCut, "10000000.5"},
        {"--power-cut", parsePowerCut, "1e9"},
        {"--power-cut", parsePowerCut, "."},
        {"--power-cut", parsePowerCut, "1e"},
        {"--power-cut", parsePowerCut, "e5"},
        {"--power-cut", parsePowerCut, "1.2.3"},
        {"--power-cut", parsePowerCut, "0x10"},
        {"--power-cut", parsePowerCut, "1,2"},
        {"--power-cut-op", parsePowerCutOp, "0"},
        {"--power-cut-op", parsePowerCutOp, "-1"},
        {"--power-cut-op", parsePowerCutOp, "1.5"},
        {"--power-cut-op", parsePowerCutOp, "18446744073709551616"},
        {"--seed", parseSeed, ""},
        {"--seed", parseSeed, "-1"},
        {"--seed", parseSeed, "05"},
        {"--seed", parseSeed, "18446744073709551616"},
        {"--seed", parseSeed, "0x10000000000000000"},
        {"--flip", parseFlip, "1:2:3:0"},
        {"--flip", parseFlip, "1:2:x:4"},
        {"--flip", parseFlip, "1:02:4"},
        {"--flip", parseFlip, "1:2:3:4,1"},
        {"--stuck-busy", parseStuckBusy, ""},
        {"--stuck-busy", parseStuckBusy, "write"},
        {"--stuck-busy", parseStuckBusy, "ERASE"},
        {"--stuck-busy", parseStuckBusy, "all:1"},
        {"--stuck-busy", parseStuckBusy, "reset:0"},
        {"--stuck-busy", parseStuckBusy, "erase:1:2"},
        {"--stuck-busy", parseStuckBusy, "erase:"},
        {"--stuck-busy", parseStuckBusy, "read:1:2:3"},
        {"--dma-error", parseDmaError, "fio"},
        {"--dma-error", parseDmaError, "main-mem:"},
        {"--dma-error", parseDmaError, "main-mem:1:2:3"},
        {"--dma-error", parseDmaError, "fio-read,"},
        {"--dma-error", parseDmaError, "desc-addr"},
        {"--dma-error", parseDmaError, "main-desc"},
        {"--dma-error", parseDmaError, "main-addr:x"},
        {"--dma-error", parseDmaError, "spare-desc-mem:1:2:3"},
        {"--program-ecc-fail", parseProgramEccFail, ""},
        {"--program-ecc-fail", parseProgramEccFail, "all"},
        {"--program-ecc-fail", parseProgramEccFail, "5:"},
        {"--program-ecc-fail", parseProgramEccFail, "5:1:2"},
        {"--program-ecc-fail", parseProgramEccFail, "5,-1"},
    };
    for (const Rejected& c : cases) {
        // The value is quoted so that an empty one, or one with a space at either end, can be seen
        // in the failure message.
        SCOPED_TRACE(std::string(c.option) + " \"" + c.value + "\"");
        // Starts with one fault already present. With an empty start, a parser that cleared the
        // object on failure would go unnoticed; here both a lost block 1 and an added entry break
        // the comparison.
        NandFaults faults = withFactoryBad({1});
        const FaultParse result = c.parse(c.value, faults);
        EXPECT_FALSE(result.ok());
        EXPECT_TRUE(sameFaults(faults, withFactoryBad({1}))) << "a rejected value adds nothing";
    }
}

// Values of the right form that name what the chip lacks: the chip's own refusal, for the option
// to name; the values that fit pass.
TEST(NandFaultOptions, FaultsOutsideTheChipAreRefusedWithWhatTheChipLacks) {
    const struct {
        const char* option;
        Parser parse;
        const char* value;
        // Only a fragment of the message is needed, since it is searched for inside the error
        // text; some rows give the whole sentence and others just the telling part, such as
        // "sector 4".
        const char* says;  // empty: the chip takes it
    } cases[] = {
        {"--factory-bad", parseFactoryBad, "2047", ""},
        {"--factory-bad", parseFactoryBad, "5,2048", "block 2048 is past the chip (2048 blocks)"},
        {"--fail-erase", parseFailErase, "3000", "block 3000 is past the chip (2048 blocks)"},
        {"--fail-erase", parseFailErase, "3:16897", "a page has 16896 cells, not 16897"},
        {"--fail-program", parseFailProgram, "3000", "block 3000 is past the chip (2048 blocks)"},
        {"--fail-program", parseFailProgram, "3:64", "page 64 is past the block (64 pages)"},
        {"--lose-program", parseLostProgram, "2048:0", "block 2048 is past the chip"},
        {"--program-ecc-fail", parseProgramEccFail, "7:99", "page 99 is past the block"},
        {"--flip", parseFlip, "2047:63:3:6", ""},
        {"--flip", parseFlip, "2048:6", "block 2048 is past the chip"},
        {"--flip", parseFlip, "1:64:6", "flip names page 64"},
        {"--flip", parseFlip, "1:0:4:6", "sector 4"},
        {"--flip", parseFlip, "1:0:0:300", "cannot flip 300 distinct bits"},
        {"--weak-page", parseWeakPage, "4096:1", "block 4096 is past the chip"},
        {"--stuck-busy", parseStuckBusy, "erase:2048", "block 2048 is past the chip"},
        {"--stuck-busy", parseStuckBusy, "read:1:64", "page 64 is past the block"},
        {"--dma-error", parseDmaError, "fio-read:2048", "block 2048 is past the chip"},
        {"--dma-error", parseDmaError, "main-bus:1:64", "page 64 is past the block"},
    };
    // The default chip sets the limits the rows rely on: 2048 blocks, so 2047 is the last; 64
    // pages to a block, so 63 is the last; and 16896 cells to a page, which is 2112 bytes of 8
    // bits. Changing those defaults means changing the rows.
    const NandConfig config;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.option) + " " + c.value);
        NandFaults faults;
        // Fatal on purpose: a refused value adds no faults, so the fit check below would be
        // judging an empty set and its result would mean nothing.
        ASSERT_TRUE(c.parse(c.value, faults).ok()) << "the form is right";
        const FaultParse fit = checkFaultsFit(faults, config);
        // Rows that should fit must leave the loop here, because searching for an empty string
        // succeeds in any text and the check below would pass whatever the error said.
        if (!*c.says) {
            EXPECT_TRUE(fit.ok()) << fit.error;
            continue;
        }
        // Also covers a fault wrongly taken as fitting: an empty error does not contain the
        // fragment, so the search finds nothing and the row fails.
        EXPECT_NE(fit.error.find(c.says), std::string::npos) << fit.error;
        // Searching backwards from position 0 can match only at the very start, so this tests the
        // prefix alone; "nand:" further along would be allowed.
        EXPECT_EQ(fit.error.rfind("nand:", 0), std::string::npos) << "the option, not the model, leads: " << fit.error;
    }
}

}  // namespace
}  // namespace kesi::board
