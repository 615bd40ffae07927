// sectorlark-cli: the command line over the library. It parses, asks and
// shows; the work is done by the library.

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <cstdio>
#include <string>

#include "cli/Commands.h"

int main(int argc, char** argv) {
    CLI::App app{"Quillmoor Sectorlark: finds and copies out deleted and lost files"};
    app.require_subcommand(1);

    std::string detectTarget;
    auto* detect = app.add_subcommand("detect", "Print the file system of a target and the engines made for it");
    detect->add_option("TARGET", detectTarget, "An image file, a block device, or a disk number")->required();

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : sl::cli::kExitUsage;
    }
    if (detect->parsed()) return sl::cli::RunDetect(detectTarget);
    return sl::cli::kExitUsage;
}
