// mkfw: packs a raw image body into a carried image file (.fw).
//   mkfw -o OUT.fw --body BODY [--ver N] [--date N] [--mem-addr N] [--flag N] [--stretch N]
// Numbers are decimal or 0x hexadecimal. Bad input exits with status 2, a write that fails with
// status 1; neither leaves an output file.
#include <iostream>
#include <string>
#include <vector>

#include "FwImage.h"
#include "InputFile.h"
#include "OutputFile.h"
#include "ToolOptions.h"

using namespace kesi::tools;
namespace hostio = kesi::hostio;

int main(int argc, char** argv) {
    hostio::installCleanup();
    std::string out, body;
    ImageFields fields;
    uint32_t stretch = 0;
    CLI::App app{"Packs a raw image body into a carried image file: the 256-byte header, the body and a zero fill.",
                 "mkfw"};
    app.add_option("-o", out, "the image file to write (a regular file, replaced; or a device or FIFO, written into)")
        ->required()
        ->type_name("OUT.fw")
        ->check(pathValue())
        ->check(outputFile());
    app.add_option("--body", body, "the raw image body, a regular file")
        ->required()
        ->type_name("BODY")
        ->check(pathValue());
    app.add_option("--ver", fields.verNum, "VerNum of the header (default 0)")->type_name("N")->transform(number32());
    app.add_option("--date", fields.verDate, "VerDate of the header (default 0)")
        ->type_name("N")
        ->transform(number32());
    app.add_option("--mem-addr", fields.memAddr, "MemAddr of the header (default 0)")
        ->type_name("N")
        ->transform(number32());
    app.add_option("--flag", fields.flag, "Flag of the header (default 0)")->type_name("N")->transform(number32());
    app.add_option("--stretch", stretch,
                   "length of the image file: 256 plus a multiple of 2048, at least 256 plus the body length "
                   "(default: header and body rounded up to 2048-byte units, plus 256)")
        ->type_name("N")
        ->transform(number32())
        ->check(CLI::Validator(
            [](std::string& s) {
                return s == "0" ? "0 is no stretch length: leave --stretch out for the default" : "";
            },
            ""));
    app.footer(
        "N: a 32-bit unsigned number, decimal (no leading zeros) or 0x hexadecimal. Status 2 on bad input, 1 when the "
        "image file cannot be written; neither leaves an output file.");
    if (auto status = parseCommandLine(app, argc, argv)) return *status;

    std::vector<uint8_t> image;
    try {
        if (hostio::sameFile(out, body))
            throw ImageError("-o: " + out + " is the body file itself; the body would be lost");
        hostio::InputFile in(body);
        // The length checks need only the body's size: a body that cannot fit is refused unread.
        stretchLength(in.size(), stretch);
        std::vector<uint8_t> data(in.size());
        in.read(data);
        in.expectEnd();
        image = packImage(data, fields, stretch);
    } catch (const ImageError& e) {
        std::cerr << "mkfw: " << e.what() << "\n";
        return kBadInput;
    } catch (const hostio::FileError& e) {
        std::cerr << "mkfw: --body: " << e.what() << "\n";
        return kBadInput;
    }
    try {
        hostio::writeFile(out, image);
    } catch (const hostio::FileError& e) {
        std::cerr << "mkfw: -o: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
