// The fault campaign's judge (campaign/Run): what the faults of a scenario explain, and runs
// of the small set under power cuts, weak pages and erase residues judged and replayed on
// kesi-board with the command line the campaign prints.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>

#include "FwTest.h"
#include "Run.h"
#include "models/FlashUnit.h"

using namespace kesi::campaign;

namespace {

const Firmwares& firmwares() {
    static const Firmwares fw = Firmwares::load(KESI_FW_DIR);
    return fw;
}

constexpr int kBootloader = 2;

std::string num(std::uint32_t v) { return std::to_string(v); }

// The small set with the given fault options.
Scenario scenario(std::vector<std::pair<std::string, std::string>> options, std::uint64_t seed = 7) {
    Scenario sc;
    sc.seed = seed;
    sc.set = ImageSet::Small;
    sc.faultOptions = std::move(options);
    return sc;
}

// One option per block of the bootloader's range: "B" + suffix.
std::vector<std::pair<std::string, std::string>> everyBlock(const std::string& option, const std::string& suffix) {
    const auto [s, n] = firmwares().layout.firmware.at(kBootloader);
    std::vector<std::pair<std::string, std::string>> v;
    for (std::uint32_t b = s; b < s + n; b++) v.emplace_back(option, num(b) + suffix);
    return v;
}

template <class... V>
std::vector<std::pair<std::string, std::string>> join(V... lists) {
    std::vector<std::pair<std::string, std::string>> v;
    (v.insert(v.end(), lists.begin(), lists.end()), ...);
    return v;
}

// The bootloader's writer failing (-1): which faults explain it. A block is lost to the writer
// only where a sector may hold more flipped bits than BCH-6 corrects (defective cells and
// weak pages added up), or when its erase fails (with or without a residue).
TEST(CampaignJudge, ExplainsAWriterFailureOnlyByFaultsThatCanCauseIt) {
    const auto [s, n] = firmwares().layout.firmware.at(kBootloader);
    const struct {
        const char* what;
        std::vector<std::pair<std::string, std::string>> options;
        bool explained;
    } cases[] = {
        {"no faults", {}, false},
        {"a weak page beyond 6 bits on every block", everyBlock("--weak-page", ":0:7"), true},
        {"weak pages of 6 bits in every sector of every block", everyBlock("--weak-page", ":6"), false},
        {"seeded weak pages of 6 bits on every block", everyBlock("--weak-page", ":0:6:seeded"), false},
        {"a weak page of 3 and defective cells of 4 in the same sector",
         join(everyBlock("--weak-page", ":0:1:3"), everyBlock("--flip", ":0:1:4")), true},
        {"a weak page of 3 and defective cells of 4 in different sectors",
         join(everyBlock("--weak-page", ":0:1:3"), everyBlock("--flip", ":0:2:4")), false},
        {"defective cells of 6 bits in every page", everyBlock("--flip", ":6:seeded"), false},
        {"defective cells beyond 6 bits in one page", everyBlock("--flip", ":3:7"), true},
        {"an erase residue on the range's last block", {{"--fail-erase", num(s + n - 1) + ":5"}}, true},
        {"an erase residue on its first block only", {{"--fail-erase", num(s) + ":5"}}, false},
        {"erase residues on every block", everyBlock("--fail-erase", ":40"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto why = explainResult(scenario(c.options), firmwares(), kBootloader, -1);
        EXPECT_EQ(why.has_value(), c.explained) << why.value_or("");
    }
}

// A device tree whose length reaches past its stretch is not written, and the kernel fails once
// its own write and table entry are done: -1, unless the table or meta write that follows the
// kernel's fails, whose -3 or -4 the firmware keeps. Only the table's faults explain those.
TEST(CampaignJudge, ADeviceTreeNotWrittenExplainsMinusOneAndTheTablesFaultsTheirCodes) {
    const auto [tableStart, tableBlocks] = firmwares().layout.firmware.at(1);
    std::vector<std::pair<std::string, std::string>> tableDefective;
    for (std::uint32_t b = tableStart; b < tableStart + tableBlocks; b++)
        for (const char* o : {"--factory-bad", "--fail-erase", "--fail-program"}) tableDefective.emplace_back(o, num(b));
    const struct {
        const char* what;
        std::vector<std::pair<std::string, std::string>> options;
        int result;
        bool explained;
    } cases[] = {
        {"no other fault", {}, -1, true},
        {"no other fault, a table failure", {}, -3, false},
        {"no other fault, a meta failure", {}, -4, false},
        {"no other fault, an image too long", {}, -2, false},
        {"the table's blocks defective", tableDefective, -3, true},
        {"the table's blocks defective, the device tree's -1", tableDefective, -1, true},
        {"a program of the table block failing", {{"--fail-program", num(tableStart) + ":2"}}, -4, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ": " + std::to_string(c.result));
        Scenario sc = scenario(c.options);
        sc.damage = ImageDamage{Damage::DtbTooLong, 7};
        const auto why = explainResult(sc, firmwares(), 7, c.result);
        EXPECT_EQ(why.has_value(), c.explained) << why.value_or("");
    }
    // Two seeds whose table blocks are defective: the kernel reports -3, and the run is sound.
    for (const std::uint64_t seed : {700327u, 701394u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const Scenario sc = drawScenario(seed, firmwares().layout);
        ASSERT_TRUE(sc.damage && sc.damage->kind == Damage::DtbTooLong) << sc.describe();
        const RunOutcome r = runScenario(sc, firmwares());
        for (const Finding& f : r.findings) ADD_FAILURE() << findingKindName(f.kind) << ": " << f.what;
        const auto kernel = std::find_if(r.partitions.begin(), r.partitions.end(),
                                         [](const PartitionOutcome& p) { return p.id == 7; });
        ASSERT_NE(kernel, r.partitions.end());
        EXPECT_EQ(kernel->result, -3);
    }
}

// The promise itself, on the read-back of one clean run of the small set: a partition the
// record reports programmed that does not hold its image is a false success, and so is a
// damaged image the record reports programmed.
TEST(CampaignJudge, FindsAFalseSuccessInTheReadBack) {
    const auto [s, n] = firmwares().layout.firmware.at(kBootloader);
    kesi::board::FlashVerify clean, changed;
    RunOptions ro;
    ro.inspect = [&, s = s](kesi::board::Board& b) {
        kesi::board::NandChip& chip = b.flash().chip();
        clean = kesi::board::verifyFlash(b);
        // Clears the bits of the first byte of the bootloader's first page that has any set,
        // as the power on a cell does over the years: the page no longer holds its image.
        const std::uint32_t row = chip.geometry().row(s, 0);
        const auto page = chip.page(row);
        const auto at = std::find_if(page.begin(), page.end(), [](std::uint8_t c) { return c != 0; }) - page.begin();
        chip.connectWriteProtectPin([] { return true; });
        chip.setWriteProtectReleased(true);
        const std::uint8_t zero = 0;
        chip.program(row, static_cast<std::uint32_t>(at), {&zero, 1});
        changed = kesi::board::verifyFlash(b);
    };
    const Scenario sc = scenario({});
    const RunOutcome r = runScenario(sc, firmwares(), ro);
    ASSERT_TRUE(r.findings.empty());
    ASSERT_TRUE(clean.ok());

    Scenario damaged = sc;
    damaged.damage = ImageDamage{Damage::Magic, kBootloader};
    const struct {
        const char* what;
        const Scenario& sc;
        const kesi::board::FlashVerify& readBack;
        const char* says;  // of the one false success; empty: none
    } cases[] = {
        {"the read-back of the run", sc, clean, ""},
        {"a page of the bootloader changed after the run", sc, changed, "partition 2 (Bootloader) reported programmed: "},
        {"a bootloader with a wrong magic reported programmed", damaged, clean,
         "partition 2 (Bootloader) reported programmed with a damaged image (magic)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<Finding> findings = judgeReadBack(c.sc, firmwares(), c.readBack);
        if (!*c.says) {
            for (const Finding& f : findings) ADD_FAILURE() << findingKindName(f.kind) << ": " << f.what;
            continue;
        }
        ASSERT_EQ(findings.size(), 1u);
        EXPECT_EQ(findings[0].kind, FindingKind::FalseSuccess);
        EXPECT_EQ(findings[0].what.rfind(c.says, 0), 0u) << findings[0].what;
    }
}

// Runs of the small set judged, each replayed on kesi-board with the campaign's command line:
// the same end, the same power cut, the same results.
TEST(CampaignJudge, JudgesPowerCutsWeakPagesAndResiduesAndTheBoardCommandReplaysThem) {
    const auto [s, n] = firmwares().layout.firmware.at(kBootloader);
    const struct {
        const char* what;
        Scenario sc;
        const char* end;
        int bootloader;  // its result; 1: no record
    } cases[] = {
        {"a cut during an erase of the erase pass", scenario({{"--power-cut-op", "9000"}}), "power_cut", 1},
        {"a cut during a program of the bootloader", scenario({{"--power-cut-op", "10424"}}, 3), "power_cut", 1},
        {"a cut at a modelled time", scenario({{"--power-cut", "5.25"}}), "power_cut", 1},
        {"a cut past the run's end", scenario({{"--power-cut-op", "200000"}}), "handback", 0},
        {"a weak page beyond 6 bits on the bootloader's first block",
         scenario({{"--weak-page", num(s) + ":0:9:seeded"}}), "handback", 0},
        {"a weak page on every block of the bootloader", scenario(everyBlock("--weak-page", ":1:8")), "handback", -1},
        {"an erase residue on the bootloader's last block", scenario({{"--fail-erase", num(s + n - 1) + ":3"}}),
         "handback", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const RunOutcome r = runScenario(c.sc, firmwares());
        EXPECT_EQ(r.end, c.end) << r.endDetail;
        for (const Finding& f : r.findings) ADD_FAILURE() << findingKindName(f.kind) << ": " << f.what;
        std::optional<int> bootloader;
        for (const PartitionOutcome& p : r.partitions)
            if (p.id == kBootloader) bootloader = p.result;
        EXPECT_EQ(bootloader.value_or(1), c.bootloader);

        const auto command = c.sc.boardCommand(KESI_BOARD_EXE, firmwares().of(c.sc.set).elf);
        ASSERT_TRUE(command);
        std::string out;
        kesi::test::runCommand(*command + " --json", &out);
        const nlohmann::json j = nlohmann::json::parse(out);
        EXPECT_EQ(j.at("exit"), r.end);
        EXPECT_NE(r.endDetail.find(j.at("detail").get<std::string>()), std::string::npos)
            << r.endDetail << " / " << j.at("detail");
        std::vector<std::pair<int, int>> board, campaign;
        if (j.at("result").is_object())
            for (const auto& p : j.at("result").at("partitions"))
                board.emplace_back(p.at("id"), -p.at("result").get<int>());
        for (const PartitionOutcome& p : r.partitions)
            if (p.result) campaign.emplace_back(p.id, *p.result);
        EXPECT_EQ(board, campaign);
    }
}

}  // namespace
