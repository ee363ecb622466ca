// The image packer and the set generator, as a user of the build meets them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <thread>

#include "FwImage.h"
#include "FwTest.h"
#include "InputFile.h"
#include "OutputFile.h"

using namespace kesi::test;
namespace fs = std::filesystem;

namespace {

void writeBody(const std::string& path, size_t len) {
    std::vector<uint8_t> body(len);
    for (size_t i = 0; i < len; i++) body[i] = static_cast<uint8_t>(i * 7 + 3);
    kesi::hostio::writeFile(path, body);
}

// A file that reports `len` bytes and holds none on disk.
void sparseFile(const std::string& path, uintmax_t len) {
    kesi::hostio::writeFile(path, {});
    fs::resize_file(path, len);
}

// Everything a reader gets from `path` until its writer closes it.
std::vector<uint8_t> readAll(const std::string& path) {
    std::vector<uint8_t> out;
    const int fd = ::open(path.c_str(), O_RDONLY);
    uint8_t buf[4096];
    for (ssize_t n; fd >= 0 && (n = ::read(fd, buf, sizeof buf)) > 0;) out.insert(out.end(), buf, buf + n);
    if (fd >= 0) ::close(fd);
    return out;
}

std::map<std::string, std::vector<uint8_t>> contents(const fs::path& dir) {
    std::map<std::string, std::vector<uint8_t>> out;
    for (const auto& e : fs::directory_iterator(dir))
        out[e.path().filename().string()] = kesi::hostio::readFile(e.path());
    return out;
}

// A tool run that must end, whatever the input: a tool that waits on a FIFO fails the case.
int runTool(const std::string& setup, const std::string& tool, const std::string& args, std::string* out) {
    CommandOutcome o = runEnding(toolPath(tool) + " " + args, setup);
    if (out) *out = o.out;
    return o.status;
}

}  // namespace

TEST(Mkfw, PacksHeaderBodyAndFill) {
    TempDir t;
    writeBody(t.file("body"), 5000);
    std::string cmd = toolPath("mkfw") + " -o " + t.file("x.fw") + " --body " + t.file("body") +
                      " --ver 0x01010000 --date 0x005342F9 --mem-addr 0xA0001000 --flag 0x0506F400";
    ASSERT_EQ(runCommand(cmd), 0);
    auto fw = kesi::hostio::readFile(t.file("x.fw"));
    auto body = kesi::hostio::readFile(t.file("body"));
    ASSERT_EQ(fw.size(), 6144u + 256u) << "header and body up to whole 2 KiB units, plus the header unit";
    KESI_IMG_HEADER h = kesi::tools::parseHeader(fw);
    EXPECT_EQ(h.Crc32, kesi::tools::crc32(body.data(), body.size()));
    EXPECT_EQ(h.VerNum, 0x01010000u);
    EXPECT_EQ(h.VerDate, 0x005342F9u);
    EXPECT_EQ(h.ImgLen, 5000u);
    EXPECT_EQ(h.MemAddr, 0xA0001000u);
    EXPECT_EQ(h.Flag, 0x0506F400u);
    EXPECT_EQ(h.Magic, 0xA324EB90u);
    EXPECT_TRUE(std::equal(body.begin(), body.end(), fw.begin() + 256));
    EXPECT_TRUE(std::all_of(fw.begin() + 256 + 5000, fw.end(), [](uint8_t c) { return c == 0; }));
}

TEST(Mkfw, StretchOptionSetsTheLengthExactly) {
    TempDir t;
    writeBody(t.file("body"), 100);
    // 8448 is 256 plus four units of 2048. The body of 100 bytes would get 2304 by default, so the
    // size shows that the option decides and not the body.
    ASSERT_EQ(runCommand(toolPath("mkfw") + " -o " + t.file("x.fw") + " --body " + t.file("body") + " --stretch 8448"),
              0);
    EXPECT_EQ(fs::file_size(t.file("x.fw")), 8448u);
}

TEST(Mkfw, NumbersInEveryAcceptedFormAndOptionsInAnyOrder) {
    TempDir t;
    writeBody(t.file("body"), 100);
    std::string out;
    ASSERT_EQ(runTool("", "mkfw",
                      "--flag=4294967295 --stretch 0X900 --mem-addr 0XFFFFFFFF --date 0 --body " + t.file("body") +
                          " --ver 0xa0B1c2D3 -o " + t.file("x.fw"),
                      &out),
              0)
        << out;
    auto fw = kesi::hostio::readFile(t.file("x.fw"));
    EXPECT_EQ(fw.size(), 0x900u);
    KESI_IMG_HEADER h = kesi::tools::parseHeader(fw);
    EXPECT_EQ(h.VerNum, 0xA0B1C2D3u);
    EXPECT_EQ(h.VerDate, 0u);
    EXPECT_EQ(h.MemAddr, 0xFFFFFFFFu);
    EXPECT_EQ(h.Flag, 0xFFFFFFFFu) << "decimal up to the top of 32 bits";
}

TEST(Mkfw, ReplacesAnOlderImageAndLeavesOtherFilesAlone) {
    TempDir t;
    // Three files of different sizes stand in the directory beforehand, so each can be told apart
    // afterwards: the old x.fw of 7 bytes must become 2304, while x.fw.tmp must keep its 9.
    writeBody(t.file("body"), 100);
    writeBody(t.file("x.fw"), 7);
    writeBody(t.file("x.fw.tmp"), 9);  // a name a careless writer would take for its own
    ASSERT_EQ(runCommand(toolPath("mkfw") + " -o " + t.file("x.fw") + " --body " + t.file("body")), 0);
    EXPECT_EQ(fs::file_size(t.file("x.fw")), 2304u);
    EXPECT_EQ(fs::file_size(t.file("x.fw.tmp")), 9u);
    EXPECT_EQ(listing(t.path).size(), 3u) << "no temporary file left";
    // The mask can be read only by setting it, so it is set to 0 and put back at once. It belongs
    // to the whole process: a file created between the two calls would get wider permissions.
    mode_t mask = umask(0);
    umask(mask);
    // With a mask of 022 this expects 0644. Temporary files made by mkstemp have 0600, so a plain
    // rename of one would leave the image unreadable to other users.
    EXPECT_EQ(static_cast<mode_t>(fs::status(t.file("x.fw")).permissions()), 0666 & ~mask)
        << "the new file has the permissions of any new file, not a private temporary file's";
}

TEST(Mkfw, HelpListsTheOptionsAndWritesNothing) {
    TempDir t;
    for (const char* flag : {"--help", "-h"}) {
        SCOPED_TRACE(flag);
        std::string out;
        // The run starts inside the empty directory, so a file written under a relative default
        // name would land there and show in the listing below.
        ASSERT_EQ(runCommand("cd " + t.path.string() + " && " + toolPath("mkfw") + " " + flag, &out), 0);
        for (const char* opt : {"-o", "--body", "--ver", "--date", "--mem-addr", "--flag", "--stretch"})
            EXPECT_NE(out.find(opt), std::string::npos) << opt;
        EXPECT_TRUE(listing(t.path).empty());
    }
}

TEST(Mkfw, BadInputExitsWithStatusTwoAndWritesNothing) {
    TempDir t, big;
    writeBody(t.file("body"), 3000);
    ASSERT_TRUE(makeNode(Node::Fifo, t.file("fifo")));
    ASSERT_TRUE(makeNode(Node::Directory, t.file("sub")));
    ASSERT_TRUE(makeNode(Node::Socket, t.file("socket")));
    ASSERT_TRUE(makeNode(Node::DanglingLink, t.file("dangling")));
    fs::create_symlink(t.file("body"), t.file("link"));
    fs::create_hard_link(t.file("body"), t.file("hard-link"));
    // Bodies that report lengths at the 32-bit limits of a stretch (sparse: nothing is stored).
    sparseFile(big.file("over"), kesi::tools::kMaxBodyLength + 1ull);
    sparseFile(big.file("nodefault"), 0xFFFFF701ull);
    sparseFile(big.file("max"), kesi::tools::kMaxBodyLength);
    const auto before = listing(t.path);
    const auto body = kesi::hostio::readFile(t.file("body"));
    const std::string o = "-o " + t.file("x.fw");
    const std::string b = " --body " + t.file("body");
    struct {
        const char* why;
        std::string args;
        std::string says;         // the message names what is wrong
        std::string prefix = "";  // shell set-up of the run
    } cases[] = {
        {"missing body file", o + " --body " + t.file("nope"),
         "--body: " + t.file("nope") + ": cannot open: No such file"},
        {"body is a directory", o + " --body " + t.path.string(), "--body: " + t.path.string() + " is a directory"},
        {"stretch shorter than header and body", o + b + " --stretch 2304", "cannot hold"},
        {"stretch not header plus whole 2 KiB units", o + b + " --stretch 5000", "multiple of 2048"},
        {"bad number", o + b + " --ver 12zz", "--ver"},
        {"unknown option", o + b + " --colour red", "--colour"},
        // Bodies that cannot be read whole, refused before any read.
        {"body is a FIFO (no writer: never waited on)", o + " --body " + t.file("fifo"),
         "--body: " + t.file("fifo") + " is a FIFO"},
        {"body is an endless device", o + " --body /dev/zero", "--body: /dev/zero is a character device"},
        {"body is a socket", o + " --body " + t.file("socket"), "--body: " + t.file("socket") + " is a socket"},
        {"body under a regular file", o + " --body " + t.file("body") + "/x", "Not a directory"},
        {"body path empty", o + " --body ''", "--body"},
        {"body longer than any stretch carries", o + " --body " + big.file("over"), "longer than"},
        {"body whose default stretch passes 32 bits", o + " --body " + big.file("nodefault"), "32 bits"},
        {"longest body with a stretch one header short", o + " --body " + big.file("max") + " --stretch 0xFFFFF800",
         "cannot hold"},
        // Stretch lengths.
        {"stretch 0", o + b + " --stretch 0", "--stretch"},
        {"stretch shorter than the header", o + b + " --stretch 100", "cannot hold"},
        {"stretch at the top of 32 bits, not whole units", o + b + " --stretch 0xFFFFFFFF", "multiple of 2048"},
        {"stretch past 32 bits", o + b + " --stretch 4294967296", "--stretch"},
        // Numbers in forms that C would read differently or not at all.
        {"negative number", o + b + " --ver -1", "--ver"},
        {"number with a plus sign", o + b + " --date +5", "--date"},
        {"number with a leading space", o + b + " --mem-addr ' 5'", "--mem-addr"},
        {"number with a trailing space", o + b + " --flag '5 '", "--flag"},
        {"leading zero (octal in C)", o + b + " --ver 010", "leading zeros"},
        {"hexadecimal prefix without digits", o + b + " --ver 0x", "--ver"},
        {"hexadecimal with a bad digit", o + b + " --ver 0x1g", "--ver"},
        {"hexadecimal past 32 bits", o + b + " --date 0x100000000", "out of range"},
        {"decimal past 64 bits", o + b + " --date 99999999999999999999999", "out of range"},
        {"wrapped negative", o + b + " --ver -18446744073709551615", "--ver"},
        {"empty number", o + b + " --flag ''", "--flag"},
        {"exponent form", o + b + " --flag 1e3", "--flag"},
        // The command line itself.
        {"value missing at the end", o + b + " --ver", "--ver"},
        {"output value missing, the next option taken for it", "-o" + b, "-o"},
        {"option given twice", o + b + " --ver 1 --ver 2", "--ver"},
        {"body not given", o, "--body"},
        {"output not given", b, "-o"},
        {"stray argument", o + b + " extra", "extra"},
        // Outputs that cannot or must not be written.
        {"output path empty", "-o ''" + b, "-o"},
        {"output is a directory", "-o " + t.file("sub") + b, "-o: " + t.file("sub") + " is a directory"},
        {"output is a socket", "-o " + t.file("socket") + b, "-o: " + t.file("socket") + " is a socket"},
        {"output is a dangling link", "-o " + t.file("dangling") + b, "is a dangling symbolic link"},
        {"output in a missing directory", "-o " + t.file("none/x.fw") + b, "No such file"},
        {"output under a regular file", "-o " + t.file("body") + "/x.fw" + b, "Not a directory"},
        {"output is the body", "-o " + t.file("body") + b, "-o: " + t.file("body") + " is the body"},
        {"output is the body by another name", "-o " + t.path.string() + "/./body" + b, "is the body"},
        {"output is a link to the body", "-o " + t.file("link") + b, "is the body"},
        {"output is a hard link to the body", "-o " + t.file("hard-link") + b, "is the body"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        std::string out;
        EXPECT_EQ(runTool(c.prefix, "mkfw", c.args, &out), 2) << out;
        EXPECT_EQ(out.rfind("mkfw: ", 0), 0u) << "a message says what is wrong: " << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
        EXPECT_EQ(listing(t.path), before) << "no output file, no temporary file";
        EXPECT_TRUE(kesi::hostio::readFile(t.file("body")) == body);
    }
}

TEST(StretchLength, DefaultAndRequestedLengthsAtTheLimitsOfThirtyTwoBits) {
    using kesi::tools::stretchLength;
    // Calls the length rule directly with 64-bit body lengths, so no file is needed. A requested
    // length of 0 asks for the default: header and body rounded up to 2048, plus 256. For a body
    // of 0x800 that is 2304, then 4096, then 4352.
    struct {
        uint64_t body;
        uint32_t requested;
        uint64_t expected;  // 0: refused
    } cases[] = {
        {0, 0, 2304},
        {0x800, 0, 4352},     // the bootstrap of the production set
        {0x120CC, 0, 76032},  // and the bootloader
        {0, 256, 256},
        {1, 256, 0},
        {0xFFFFF700, 0, 0xFFFFF900},  // the longest body with a default stretch
        {0xFFFFF701, 0, 0},
        {0xFFFFF800, 0xFFFFF900, 0xFFFFF900},  // the longest body a stretch carries
        {0xFFFFF801, 0xFFFFF900, 0},
        {0x100000000, 0, 0},
        {0xFFFFFFFFFFFFFFFF, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("body " + std::to_string(c.body) + ", stretch " + std::to_string(c.requested));
        // 0 can stand for a refusal because a stretch holds at least its 256-byte header, so no
        // accepted length is 0.
        if (c.expected)
            EXPECT_EQ(stretchLength(c.body, c.requested), c.expected);
        else
            EXPECT_THROW(stretchLength(c.body, c.requested), kesi::tools::ImageError);
    }
}

TEST(Mkfwset, LeavesASetAloneWhenAskedIfEmpty) {
    TempDir t;
    // A single foreign file is enough to make the directory count as not empty, even though it is
    // no image of the set.
    writeBody(t.file("own.fw"), 10);
    // Skipping the work counts as success, so a build step can call the tool again without
    // failing.
    ASSERT_EQ(runCommand(toolPath("mkfwset") + " --out " + t.path.string() + " --if-empty"), 0);
    EXPECT_FALSE(fs::exists(t.file("bst.fw")));
    // Without --if-empty the same directory is written to in spite of own.fw. A list of kinds
    // limits the images, yet regioninfo.txt comes with them.
    ASSERT_EQ(runCommand(toolPath("mkfwset") + " --out " + t.path.string() + " --small --only bst,dtb"), 0);
    EXPECT_TRUE(fs::exists(t.file("bst.fw")));
    EXPECT_TRUE(fs::exists(t.file("dtb.fw")));
    EXPECT_FALSE(fs::exists(t.file("sys.fw")));
    EXPECT_TRUE(fs::exists(t.file("regioninfo.txt")));
}

TEST(Mkfwset, BadInputExitsWithStatusTwoAndWritesNothing) {
    TempDir t;
    writeBody(t.file("file"), 10);
    ASSERT_TRUE(makeNode(Node::DanglingLink, t.file("dangling")));
    const auto before = listing(t.path);
    const std::string set = t.file("set");
    struct {
        const char* why;
        std::string args;
        std::string says;
    } cases[] = {
        {"unknown kind", "--out " + set + " --only bst,xyz", "'xyz'"},
        {"kind with no image in the set", "--out " + set + " --only pba", "'pba' (the SD firmware update code)"},
        {"kind in upper case", "--out " + set + " --only BST", "'BST'"},
        {"kind named twice", "--out " + set + " --only bst,bld,bst", "'bst' named twice"},
        {"kind named twice across two lists", "--out " + set + " --only bst --only bld,bst", "'bst' named twice"},
        {"empty list", "--out " + set + " --only ''", "--only"},
        {"list of commas only", "--out " + set + " --only ,", "--only"},
        {"empty kind inside the list", "--out " + set + " --only bst,,sys", "--only: an empty image kind"},
        {"empty kind at the end of the list", "--out " + set + " --only bst,", "--only: an empty image kind"},
        {"list value missing", "--out " + set + " --only", "--only"},
        {"kinds as separate arguments", "--out " + set + " --only bst bld", "bld"},
        {"out not given", "--small", "--out"},
        {"out value missing", "--small --out", "--out"},
        {"out path empty", "--out ''", "--out"},
        {"out is a regular file", "--out " + t.file("file"),
         "--out: " + t.file("file") + " is a regular file, not a directory"},
        {"out under a regular file", "--out " + t.file("file") + "/set",
         "--out: " + t.file("file") + "/set: cannot make the directory"},
        {"out under a regular file, deeper", "--out " + t.file("file") + "/a/b",
         "--out: " + t.file("file") + "/a/b: cannot make the directory"},
        {"out is a dangling link", "--out " + t.file("dangling"),
         "--out: " + t.file("dangling") + " is a dangling symbolic link"},
        {"unknown option", "--out " + set + " --colour red", "--colour"},
        {"stray argument", "--out " + set + " extra", "extra"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        std::string out;
        EXPECT_EQ(runTool("", "mkfwset", c.args, &out), 2) << out;
        EXPECT_EQ(out.rfind("mkfwset: ", 0), 0u) << "a message says what is wrong: " << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
        EXPECT_EQ(listing(t.path), before);
    }
}

TEST(Mkfwset, ASetThatFailsPartWayLeavesTheOlderSetAsItWas) {
    TempDir t;
    ASSERT_EQ(runCommand(toolPath("mkfwset") + " --out " + t.path.string() + " --small --only bst,bld"), 0);
    writeBody(t.file("regioninfo.txt"), 5);  // the user's own load regions
    const auto before = contents(t.path);
    // bst.fw and bld.fw fit under the limit; sys.fw does not. The set was built: status 1.
    std::string out;
    EXPECT_EQ(runTool("ulimit -f 64;", "mkfwset", "--out " + t.path.string() + " --small", &out), 1);
    EXPECT_NE(out.find("mkfwset: --out: " + t.file("sys.fw") + ": cannot write: File too large"), std::string::npos)
        << out;
    EXPECT_TRUE(contents(t.path) == before) << "no file of the set replaced, no new or temporary file";
}

TEST(Mkfwset, ASetDirectoryWithShellCharactersInItsName) {
    TempDir t;
    std::string dir = t.file("it's $(touch pwned) set");
    ASSERT_EQ(runCommand(toolPath("mkfwset") + " --out " + shellWord(dir) + " --small --only dtb"), 0);
    auto fw = kesi::hostio::readFile(dir + "/dtb.fw");
    ASSERT_EQ(fw.size(), 12544u);
    EXPECT_EQ(fw[256], 0xD0);
    EXPECT_EQ(fw[259], 0xED) << "a flattened device tree from dtc";
    EXPECT_FALSE(fs::exists(t.file("pwned")));
    EXPECT_FALSE(fs::exists("pwned"));
    EXPECT_EQ(listing(dir).size(), 2u) << "dtb.fw and regioninfo.txt, no scratch file of dtc's";
}

TEST(Mkfwset, HelpListsTheOptionsAndTheKinds) {
    std::string out;
    ASSERT_EQ(runCommand(toolPath("mkfwset") + " --help", &out), 0);
    // The kinds are looked for as one string, so their order in the help text counts too. pba is
    // not among them, in line with its refusal above.
    for (const char* s : {"--out", "--if-empty", "--only", "--small", "bst,bld,sys,rom,dsp,lnx,dtb,rfs"})
        EXPECT_NE(out.find(s), std::string::npos) << s;
}

// The one writer of every host program's output: a new or regular file is replaced (through a
// link as well) and keeps its permission bits; a character device or a FIFO is written into;
// anything else is refused, leaves no temporary file and stays what it was.
TEST(OutputFile, ReplacesFilesWritesIntoStreamsAndRefusesTheRest) {
    TempDir t;
    const std::vector<uint8_t> data = {1, 2, 3};
    mode_t mask = umask(0);
    umask(mask);
    for (const auto& [name, mode] : {std::pair{"private", 0600}, std::pair{"shared", 0754}}) {
        writeBody(t.file(name), 10);
        fs::permissions(t.file(name), static_cast<fs::perms>(mode));
    }
    writeBody(t.file("old"), 10);
    fs::permissions(t.file("old"), static_cast<fs::perms>(0640));
    fs::create_symlink(t.file("old"), t.file("link-to-old"));
    const struct {
        std::string name, node;
        mode_t mode;
    } replaced[] = {
        {"new", "a regular file", 0666 & ~mask},  // a new file's permissions, not a temporary file's
        {"private", "a regular file", 0600},
        {"shared", "a regular file", 0754},
        {"link-to-old", "link to " + t.file("old"), 0640},  // the file the link names is replaced
    };
    for (const auto& c : replaced) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kesi::hostio::outputProblem(t.file(c.name)), "");
        kesi::hostio::writeFile(t.file(c.name), data);
        EXPECT_EQ(nodeAt(t.file(c.name)), c.node) << "a link stays a link";
        EXPECT_EQ(kesi::hostio::readFile(t.file(c.name)), data);
        EXPECT_EQ(static_cast<mode_t>(fs::status(t.file(c.name)).permissions()), c.mode);
    }

    // Streams: the bytes go through, the node stays, no temporary file beside it.
    ASSERT_TRUE(makeNode(Node::Fifo, t.file("fifo")));
    const bool device = makeNode(Node::CharDevice, t.file("null-device"));
    std::vector<std::string> streams = {"/dev/null", t.file("fifo")};
    if (device) streams.push_back(t.file("null-device"));
    for (const std::string& path : streams) {
        SCOPED_TRACE(path);
        const auto before = listing(t.path);
        std::vector<uint8_t> got;
        std::thread reader;
        if (path == t.file("fifo")) reader = std::thread([&] { got = readAll(path); });
        EXPECT_EQ(kesi::hostio::outputProblem(path), "");
        kesi::hostio::writeFile(path, data);
        if (reader.joinable()) {
            reader.join();
            EXPECT_EQ(got, data) << "the reader of the FIFO took every byte";
        }
        EXPECT_EQ(listing(t.path), before);
    }

    std::vector<Node> refused = {Node::Directory, Node::Socket, Node::LinkToDirectory, Node::DanglingLink};
    if (device && makeNode(Node::BlockDevice, t.file("block-device")))
        refused.push_back(Node::BlockDevice);
    else
        std::cout << "not made here: a block device\n";
    const auto before = listing(t.path);
    for (Node kind : refused) {
        SCOPED_TRACE(nodeKind(kind));
        const std::string path = kind == Node::BlockDevice ? t.file("block-device")
                                                           : t.file("node-" + std::to_string(static_cast<int>(kind)));
        if (kind != Node::BlockDevice) {
            ASSERT_TRUE(makeNode(kind, path));
        }
        const auto was = listing(t.path);
        const std::string problem = kesi::hostio::outputProblem(path);
        EXPECT_EQ(problem, path + " is " + nodeKind(kind) + ", not a regular file, character device or FIFO to write");
        EXPECT_THROW(kesi::hostio::writeFile(path, data), kesi::hostio::FileError);
        EXPECT_EQ(listing(t.path), was) << "nothing replaced, no temporary file";
    }
}

// A set is all or nothing: every target is checked and every file written before the first
// rename, so a target refused, or a node put in the place of the last file meanwhile, leaves
// every file of the set as it was.
TEST(OutputSet, ATargetRefusedLeavesEveryFileOfTheSetAsItWas) {
    for (bool meanwhile : {false, true}) {
        SCOPED_TRACE(meanwhile ? "a directory put in place of the last file after the check" : "refused at the check");
        TempDir t;
        for (const char* name : {"a", "b"}) writeBody(t.file(name), 10);
        if (!meanwhile) fs::create_directory(t.file("c"));
        const auto before = listing(t.path);
        const std::vector<uint8_t> data(100, 7);
        EXPECT_THROW(
            {
                kesi::hostio::OutputSet set({t.file("a"), t.file("b"), t.file("c")});
                if (meanwhile) fs::create_directory(t.file("c"));
                set.write({data, data, data});
            },
            kesi::hostio::FileError);
        if (meanwhile) fs::remove(t.file("c"));
        auto after = listing(t.path);
        EXPECT_EQ(after, before) << "no file replaced, no temporary file left";
    }
}

// The one reader of every input: only a regular file, and a FIFO is never waited on.
TEST(InputFile, ReadsARegularFileAndRefusesTheRest) {
    TempDir t;
    writeBody(t.file("file"), 10);
    fs::create_symlink(t.file("file"), t.file("link"));
    EXPECT_EQ(kesi::hostio::readFile(t.file("link")), kesi::hostio::readFile(t.file("file")));
    EXPECT_THROW(kesi::hostio::readFile(t.file("file"), 9), kesi::hostio::FileError) << "longer than allowed";
    std::vector<std::pair<std::string, std::string>> refused = {
        {"/dev/zero", "a character device"},
        {t.file("missing"), ""},
    };
    for (Node kind : {Node::Directory, Node::Fifo, Node::Socket, Node::LinkToDirectory, Node::DanglingLink}) {
        const std::string path = t.file("node-" + std::to_string(static_cast<int>(kind)));
        ASSERT_TRUE(makeNode(kind, path));
        // A dangling link names nothing: like a missing file, it cannot be opened.
        refused.emplace_back(path, kind == Node::DanglingLink ? "" : nodeKind(kind));
    }
    for (const auto& [path, kind] : refused) {
        SCOPED_TRACE(path);
        const std::string problem = kesi::hostio::inputProblem(path);
        EXPECT_EQ(problem, kind.empty() ? path + ": cannot open: No such file or directory"
                                        : path + " is " + kind + ", not a regular file to read");
        EXPECT_THROW(kesi::hostio::readFile(path), kesi::hostio::FileError);
    }
}

// SIGINT, SIGTERM and SIGHUP during a long write: the program removes its temporary files and
// ends with the signal's status; the files it was replacing stay as they were.
TEST(HostFiles, ASignalDuringAWriteLeavesNoTemporaryFile) {
    TempDir big;
    sparseFile(big.file("body"), 768ull << 20);
    auto writing = [](const fs::path& dir) {
        return [dir] {
            for (const auto& e : fs::directory_iterator(dir))
                if (e.path().filename().string().find(".tmp-") != std::string::npos) return true;
            return false;
        };
    };
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        TempDir t;
        writeBody(t.file("old.fw"), 10);
        ASSERT_EQ(runCommand(toolPath("mkfwset") + " --out " + t.file("set") + " --only bst"), 0);
        const auto before = listing(t.path);
        EXPECT_EQ(
            interrupt({toolPath("mkfw"), "-o", t.file("old.fw"), "--body", big.file("body")}, writing(t.path), sig),
            sig);
        EXPECT_EQ(listing(t.path), before) << "mkfw";
        // mkfwset makes the set's temporary files before it builds the default set's bodies.
        EXPECT_EQ(interrupt({toolPath("mkfwset"), "--out", t.file("set")}, writing(t.file("set")), sig), sig);
        EXPECT_EQ(listing(t.path), before) << "mkfwset";
    }
}

// Between the check and the rename a node may take the target's place: the rename checks again.
TEST(OutputFile, ANodeThatTakesTheTargetsPlaceMeanwhileIsNotReplaced) {
    TempDir t;
    for (Node kind : {Node::Directory, Node::Fifo, Node::LinkToDirectory}) {
        SCOPED_TRACE(nodeKind(kind));
        const std::string path = t.file(std::string("out-") + std::to_string(static_cast<int>(kind)));
        {
            kesi::hostio::OutputFile out(path);
            out.write(std::vector<uint8_t>(100, 7));
            ASSERT_TRUE(makeNode(kind, path));
            const std::string was = nodeAt(path);
            EXPECT_THROW(out.commit(), kesi::hostio::FileError);
            EXPECT_EQ(nodeAt(path), was);
        }
        for (const auto& e : fs::directory_iterator(t.path))
            EXPECT_EQ(e.path().string().find(".tmp-"), std::string::npos) << "left behind: " << e.path();
    }
}
