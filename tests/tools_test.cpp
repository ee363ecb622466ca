// The image packer and the set generator, as a user of the build meets them.
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "FwImage.h"
#include "FwTest.h"

using namespace kesi::test;
namespace fs = std::filesystem;

namespace {

struct TempDir {
    fs::path path;
    TempDir() {
        char tmpl[] = "/tmp/kesi-tools-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path); }
    std::string file(const std::string& name) const { return (path / name).string(); }
};

void writeBody(const std::string& path, size_t len) {
    std::vector<uint8_t> body(len);
    for (size_t i = 0; i < len; i++) body[i] = static_cast<uint8_t>(i * 7 + 3);
    kesi::tools::writeFileAtomic(path, body);
}

}  // namespace

TEST(Mkfw, PacksHeaderBodyAndFill) {
    TempDir t;
    writeBody(t.file("body"), 5000);
    std::string cmd = toolPath("mkfw") + " -o " + t.file("x.fw") + " --body " + t.file("body") +
                      " --ver 0x01010000 --date 0x005342F9 --mem-addr 0xA0001000 --flag 0x0506F400";
    ASSERT_EQ(runCommand(cmd), 0);
    auto fw = kesi::tools::readFile(t.file("x.fw"));
    auto body = kesi::tools::readFile(t.file("body"));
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
    ASSERT_EQ(runCommand(toolPath("mkfw") + " -o " + t.file("x.fw") + " --body " + t.file("body") + " --stretch 8448"), 0);
    EXPECT_EQ(fs::file_size(t.file("x.fw")), 8448u);
}

TEST(Mkfw, BadInputExitsWithStatusTwoAndWritesNothing) {
    TempDir t;
    writeBody(t.file("body"), 3000);
    struct {
        const char* why;
        std::string args;
    } cases[] = {
        {"missing body file", "--body " + t.file("nope")},
        {"body is a directory", "--body " + t.path.string()},
        {"stretch shorter than header and body", "--body " + t.file("body") + " --stretch 2304"},
        {"stretch not header plus whole 2 KiB units", "--body " + t.file("body") + " --stretch 5000"},
        {"bad number", "--body " + t.file("body") + " --ver 12zz"},
        {"unknown option", "--body " + t.file("body") + " --colour red"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        std::string out;
        EXPECT_EQ(runCommand(toolPath("mkfw") + " -o " + t.file("x.fw") + " " + c.args + " 2>&1", &out), 2);
        EXPECT_NE(out.find("mkfw:"), std::string::npos) << "a message says what is wrong";
        EXPECT_FALSE(fs::exists(t.file("x.fw")));
        EXPECT_FALSE(fs::exists(t.file("x.fw.tmp")));
    }
}

TEST(Mkfwset, LeavesASetAloneWhenAskedIfEmpty) {
    TempDir t;
    writeBody(t.file("own.fw"), 10);
    ASSERT_EQ(runCommand(toolPath("mkfwset") + " --out " + t.path.string() + " --if-empty"), 0);
    EXPECT_FALSE(fs::exists(t.file("bst.fw")));
    ASSERT_EQ(runCommand(toolPath("mkfwset") + " --out " + t.path.string() + " --small --only bst,dtb"), 0);
    EXPECT_TRUE(fs::exists(t.file("bst.fw")));
    EXPECT_TRUE(fs::exists(t.file("dtb.fw")));
    EXPECT_FALSE(fs::exists(t.file("sys.fw")));
    EXPECT_TRUE(fs::exists(t.file("regioninfo.txt")));
}
