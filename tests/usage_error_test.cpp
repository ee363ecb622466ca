// Usage errors of every host program, as a user types them: each is refused with status 2
// before any work, in a message that names the program, the option and the form it expects.
// Every number is read one way by every program (hostio/Numbers.h), so the same text is taken or
// refused alike wherever it is typed.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "FwTest.h"

using namespace kesi::test;

namespace {

// KESI_BENCH_DIR is a string macro the build has to define. Wrapping it in std::string first makes
// each + a string concatenation, since two literals cannot be added.
std::string benchExe(const std::string& name) { return std::string(KESI_BENCH_DIR) + "/" + name; }

// One command line and what must come of it. The rows below fill the fields by position, so a
// field added or moved here has to be added or moved in each row as well.
struct Case {
    // Kept apart from path because a refusal must start with this name alone, without the
    // directory the program is run from.
    std::string program;  // its name, which leads its messages
    std::string path;
    // Pasted unquoted into a shell command, so the shell splits and unquotes it: "4 5" arrives as
    // two arguments, "--seed ''" passes an empty value, and an empty string runs the program with
    // no arguments.
    std::string args;
    // 2 for a refusal. Two rows expect something else, 0 and 1: their hexadecimal numbers must be
    // accepted, so the program goes on to run.
    int status;
    // Each piece is searched for on its own, so their order is not checked and the text between
    // them may change freely.
    std::vector<std::string> says;  // each in what it prints
};

}  // namespace

TEST(UsageErrors, EveryProgramRefusesBadNumbersAndOptionsInWordsThatNameThem) {
    TempDir t;
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before mkfw is started. A missing body therefore cannot be what mkfw refuses.
    std::ofstream(t.file("body")) << "body";
    const std::string campaign = KESI_CAMPAIGN_EXE, board = boardExe(), mkfw = toolPath("mkfw");
    // The trailing space lets a row append its options directly; image below ends in one for the
    // same reason.
    const std::string run = "run " + fwElf("fwprog-small") + " ";
    const std::string image = "-o " + t.file("x.fw") + " --body " + t.file("body") + " ";
    // Starts with the quote that closes the echoed value, so a row leaves its own quote open:
    // "'1.5" + notWhole + "1 to 1024" gives '1.5' is not a whole number: expected 1 to 1024. With
    // an empty value the two quotes meet as ''.
    const std::string notWhole = "' is not a whole number: expected ";
    // Several rows sit just past a limit. For example, --first-seed 18446744073709551200 leaves
    // 415 values above it, but the 500 seeds its message names need 499, so the range would pass
    // 18446744073709551615.
    const std::vector<Case> cases = {
        // kesi-campaign: every number within its bound, and the options that only go together.
        {"kesi-campaign", campaign, "--jobs 0", 2, {"--jobs: '0' is out of range: expected 1 to 1024"}},
        {"kesi-campaign", campaign, "--jobs 1.5", 2, {"--jobs: '1.5" + notWhole + "1 to 1024"}},
        {"kesi-campaign", campaign, "--seed -5", 2, {"--seed: '-5" + notWhole + "0 to 18446744073709551615"}},
        {"kesi-campaign", campaign, "--seed ''", 2, {"--seed: '" + notWhole}},
        {"kesi-campaign",
         campaign,
         "--seed 99999999999999999999",
         2,
         {"--seed: '99999999999999999999' is out of range: expected 0 to 18446744073709551615"}},
        {"kesi-campaign", campaign, "--first-seed -1", 2, {"--first-seed: '-1" + notWhole}},
        {"kesi-campaign", campaign, "--seeds -1", 2, {"--seeds: '-1" + notWhole + "1 to 100000"}},
        {"kesi-campaign", campaign, "--seeds 0", 2, {"--seeds: '0' is out of range: expected 1 to 100000"}},
        {"kesi-campaign",
         campaign,
         "--seeds 99999999999999999999",
         2,
         {"--seeds: '99999999999999999999' is out of range: expected 1 to 100000"}},
        {"kesi-campaign", campaign, "--seeds 100001", 2, {"--seeds: '100001' is out of range"}},
        {"kesi-campaign",
         campaign,
         "--first-seed 18446744073709551615 --seeds 2",
         2,
         {"--first-seed 18446744073709551615 with --seeds 2", "would pass 18446744073709551615"}},
        {"kesi-campaign", campaign, "--first-seed 18446744073709551200", 2, {"with --seeds 500"}},
        {"kesi-campaign", campaign, "--cut-op 0", 2, {"--cut-op: '0' is out of range: expected 1 to"}},
        {"kesi-campaign", campaign, "--cut-op -1", 2, {"--cut-op: '-1" + notWhole}},
        {"kesi-campaign",
         campaign,
         "--cut-points 10001",
         2,
         {"--cut-points: '10001' is out of range: expected 0 to 10000"}},
        {"kesi-campaign", campaign, "--console", 2, {"--console requires --seed"}},
        {"kesi-campaign", campaign, "--console --cut-op 5", 2, {"--console requires --seed"}},
        {"kesi-campaign", campaign, "--worker", 2, {"--worker needs --seed S or --cut-op N"}},
        {"kesi-campaign", campaign, "--seed 3 --cut-op 5", 2, {"excludes"}},
        {"kesi-campaign", campaign, "--seed 3 --seeds 5", 2, {"excludes"}},
        {"kesi-campaign", campaign, "--cut-op 5 --first-seed 2", 2, {"excludes"}},
        {"kesi-campaign", campaign, "--seed 3 --json " + t.file("c.json"), 2, {"excludes"}},
        {"kesi-campaign", campaign, "--seed 3 --jobs 4", 2, {"--seed excludes --jobs"}},
        {"kesi-campaign", campaign, "--cut-op 5 --threads", 2, {"--cut-op excludes --threads"}},
        {"kesi-campaign", campaign, "--seed 010", 2, {"--seed: '010" + notWhole, "without leading zeros"}},
        {"kesi-campaign", campaign, "--seed 0x10", 0, {"seed 16: "}},
        // kesi-board: the subcommand, the run's numbers and the fault options' numbers.
        {"kesi-board", board, "bogus", 2, {"'bogus' is not a subcommand: expected run"}},
        {"kesi-board", board, "", 2, {"no subcommand: expected run"}},
        {"kesi-board",
         board,
         run + "--power-cut 1e9",
         2,
         {"--power-cut: '1e9' is out of range: expected 0 to 10000000 s"}},
        {"kesi-board", board, run + "--power-cut 0x10", 2, {"--power-cut: '0x10' is not a number of seconds"}},
        {"kesi-board", board, run + "--max-seconds 0x10", 2, {"--max-seconds: '0x10' is not a number of seconds"}},
        {"kesi-board", board, run + "--max-seconds 1e8", 2, {"--max-seconds: '1e8' is out of range"}},
        {"kesi-board", board, run + "--max-seconds -1", 2, {"--max-seconds: '-1' is not a number of seconds"}},
        {"kesi-board", board, run + "--max-instructions 1e3", 2, {"--max-instructions: '1e3" + notWhole}},
        {"kesi-board", board, run + "--max-instructions 010", 2, {"--max-instructions: '010" + notWhole}},
        {"kesi-board", board, run + "--factory-bad 5,010", 2, {"--factory-bad: bad item \"010\"", "'010" + notWhole}},
        {"kesi-board",
         board,
         run + "--fail-program 5:99999999999",
         2,
         {"--fail-program: bad item \"5:99999999999\"", "'99999999999' is out of range: expected 0 to 4294967295"}},
        {"kesi-board", board, run + "--power-cut-op 0", 2, {"--power-cut-op: '0' is out of range: expected 1 to"}},
        {"kesi-board",
         board,
         run + "--seed 18446744073709551616",
         2,
         {"--seed: '18446744073709551616' is out of range"}},
        {"kesi-board",
         board,
         run + "--max-instructions 0x3E8 --factory-bad 0x10 --seed 0x5",
         1,
         {"instruction budget spent"}},
        // mkfw reads its header words the same way.
        {"mkfw", mkfw, image + "--ver 010", 2, {"--ver: '010" + notWhole + "0 to 4294967295"}},
        {"mkfw", mkfw, image + "--flag 1e3", 2, {"--flag: '1e3" + notWhole}},
        // The benchmarks.
        {"reference_run",
         benchExe("reference_run"),
         "--repeat 0",
         2,
         {"--repeat: '0' is out of range: expected 1 to 1000"}},
        {"reference_run", benchExe("reference_run"), "--repeat 2x", 2, {"--repeat: '2x" + notWhole}},
        {"reference_run", benchExe("reference_run"), "--profile 0", 2, {"--profile: '0' is out of range"}},
        {"reference_run", benchExe("reference_run"), "--repeat", 2, {"--repeat needs a value"}},
        {"reference_run", benchExe("reference_run"), "--bogus", 2, {"'--bogus' is not an option"}},
        {"board_bench", benchExe("board_bench"), "5", 2, {"'5' is not an option", "--pages N"}},
        {"board_bench", benchExe("board_bench"), "--pages 0", 2, {"--pages: '0' is out of range: expected 1 to 65536"}},
        {"board_bench", benchExe("board_bench"), "--repeat -1", 2, {"--repeat: '-1" + notWhole}},
        {"bch_bench", benchExe("bch_bench"), "--bogus", 2, {"'--bogus' is not an option"}},
        {"nand_writer_bench",
         benchExe("nand_writer_bench"),
         "0",
         2,
         {"blocks: '0' is out of range: expected 1 to 256"}},
        {"nand_writer_bench", benchExe("nand_writer_bench"), "5x", 2, {"blocks: '5x" + notWhole}},
        {"nand_writer_bench", benchExe("nand_writer_bench"), "4 5", 2, {"'5' is one argument too many"}},
    };
    // The checks in this loop are all EXPECTs, so a failing row is reported and the rows after it
    // still run.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program + " " + c.args);
        std::string out;
        // A program that takes a bad option and starts working is stopped after 60 seconds;
        // timeout then exits with 124, which no row expects. Otherwise it passes on the program's
        // own status. Joining stderr to stdout lets the checks below find a message on either
        // stream.
        EXPECT_EQ(runCommand("timeout 60 " + c.path + " " + c.args + " 2>&1", &out), c.status) << out;
        if (c.status == 2) {
            // rfind with position 0 can match only at the very start, so this is a prefix test:
            // anything printed ahead of the message, on either stream, fails it.
            EXPECT_EQ(out.rfind(c.program + ": ", 0), 0u) << "the program leads: " << out;
        }
        for (const std::string& words : c.says) EXPECT_NE(out.find(words), std::string::npos) << out;
    }
    // Both mkfw rows name this output file, so finding it would mean that one of them wrote before
    // refusing. It is checked once after the loop and does not tell which.
    EXPECT_FALSE(std::filesystem::exists(t.file("x.fw")));
    // Named only by the row that combines --seed with --json; that refusal must come before the
    // report file is created.
    EXPECT_FALSE(std::filesystem::exists(t.file("c.json")));
}
