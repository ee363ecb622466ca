// kesi-board's exit status on whole runs of the small set: 0 only when the run handed back and
// its result record reports every carried image programmed (verified, with --verify); 1 with
// the reasons, naming the failed partitions, when a fault fails a partition, when a power cut
// asked for never comes, or when the instruction budget ends the run.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "FwTest.h"

using namespace kesi::test;

namespace {

// Every partition the small set carries, as the problems name them when each fails.
const std::vector<std::string> kAllFailed = {
    "partition 0 (Bootstrap) failed: the result record reports 1",
    "partition 2 (Bootloader) failed: the result record reports 1",
    "partition 4 (System Software) failed: the result record reports 1",
    "partition 5 (DSP uCode) failed: the result record reports 1",
    "partition 6 (System ROM Data) failed: the result record reports 1",
    "partition 7 (Linux Kernel) failed: the result record reports 1",
    "partition 8 (Linux Root FS) failed: the result record reports 1",
};

}  // namespace

TEST(RunStatus, TheStatusAndTheProblemsTellWhatTheRunDid) {
    const struct {
        const char* args;
        int status;
        std::vector<std::string> problems;  // each begins the problem at its place
        bool programmedSectorsFail;         // BCH failures on programmed pages, not only on erased ones
        std::optional<uint64_t> budget;     // --max-instructions: at most so many ran
    } cases[] = {
        {"", 0, {}, false, {}},
        {"--verify", 0, {}, false, {}},
        {"--write-protect", 1, kAllFailed, false, {}},
        {"--write-protect --verify", 1, kAllFailed, false, {}},
        // Weak pages beyond BCH on both blocks of the bootloader's range (blocks 3-4).
        {"--weak-page 3:1:8,4:1:8 --verify",
         1,
         {"partition 2 (Bootloader) failed: the result record reports 1"},
         true,
         {}},
        {"--power-cut 99999",
         1,
         {"the power cut asked for at 99999 s of modelled time never came: the run ended at "},
         false,
         {}},
        {"--power-cut-op 99999999999",
         1,
         {"the power cut asked for during chip operation 99999999999 never came: the run ended after "},
         false,
         {}},
        {"--max-instructions 1000",
         1,
         {"the run did not hand back: hang in _KesiResetHandler: instruction budget spent",
          "no result record at 0x042B0000: its magic reads "},
         false,
         1000},
        {"--max-instructions 0", 1, {"the run did not hand back: hang", "no result record"}, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        std::string out;
        const int status = runCommand(boardExe() + " run " + fwElf("fwprog-small") + " --json " + c.args, &out);
        EXPECT_EQ(status, c.status);
        const nlohmann::json j = nlohmann::json::parse(out);
        EXPECT_EQ(j["status"], c.status);
        const auto problems = j["problems"].get<std::vector<std::string>>();
        ASSERT_EQ(problems.size(), c.problems.size()) << j["problems"].dump(1);
        for (size_t i = 0; i < problems.size(); i++) EXPECT_EQ(problems[i].rfind(c.problems[i], 0), 0u) << problems[i];
        if (c.budget) {
            EXPECT_LE(j["instructions"].get<uint64_t>(), *c.budget);
            EXPECT_EQ(j["exit"], "hang");
        } else {
            EXPECT_EQ(j["exit"], "handback");
        }
        if (j["verify"].is_object()) {
            EXPECT_EQ(j["verify"]["ok"], true) << "no partition reported programmed is wrong";
        }
        const nlohmann::json& nand = j["nand"];
        EXPECT_EQ(nand["sectors_failed_programmed"] > 0, c.programmedSectorsFail) << nand.dump();
        if (c.status == 0) {
            EXPECT_GT(nand["sectors_failed_erased"], 0) << "the firmware reads erased pages";
        }
    }
}

// The text report ends with the status and the same reasons; the exit status agrees.
TEST(RunStatus, TheReportListsTheFailedPartitionsUnderStatusOne) {
    std::string out;
    EXPECT_EQ(runCommand(boardExe() + " run " + fwElf("fwprog-small") + " --write-protect", &out), 1);
    const size_t at = out.find("=== status 1:\n");
    ASSERT_NE(at, std::string::npos) << out;
    std::string expected = "=== status 1:\n";
    for (const std::string& p : kAllFailed) expected += "    " + p + " (bad image magic, or the block write failed)\n";
    EXPECT_EQ(out.substr(at), expected);
    EXPECT_NE(out.find("    NAND: "), std::string::npos);
    EXPECT_NE(out.find(" on erased pages, 0 on programmed pages), "), std::string::npos) << out;
}
