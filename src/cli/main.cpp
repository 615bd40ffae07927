// sectorlark-cli: the command line over the library. It parses, asks and
// shows; the work is done by the library's jobs.

#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <signal.h>

#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/ScanCommand.h"
#include "cli/SignalWatcher.h"
#include "scanlog/ScanSession.h"

namespace {

// Declares the options that scan and recover share. CLI11 keeps references to the fields of o and
// writes them during parsing, so o must outlive the parse.
void AddScanOptions(CLI::App* command, sl::cli::ScanOptions& o) {
    command->add_option("TARGET", o.target, "An image file, a block device, or an entry number from 'disks'")
        ->required();
    auto* quick = command->add_flag("--quick", o.quick, "Look for deleted files only");
    auto* full = command->add_flag("--full", o.full, "Full (deep) scan: deleted, formatted and carved files (default)");
    // Giving both is a parse error; giving neither leaves both false, so the default is decided
    // where the options are used.
    quick->excludes(full);
    command->add_option("--types", o.types, "photo,audio,video,document,archive,other (default: all)")
        ->delimiter(',');
    auto* resume = command->add_flag("--resume", o.resume, "Continue a saved full scan of the target");
    auto* fresh = command->add_flag("--fresh", o.fresh, "Drop a saved full scan of the target and start anew");
    resume->excludes(fresh);
    command->add_flag("--json", o.json, "One JSON object per found file");
    // The range check applies to a value the user gives. Without the option threads keeps its 0,
    // which stands for the available processors, while a typed 0 is refused.
    command->add_option("--threads", o.threads, "Threads a full scan examines the target on (default: the processors available)")
        ->check(CLI::Range(1, 64));
}

}  // namespace

int main(int argc, char** argv) {
    // Must come before anything that may start a thread: threads inherit the signal mask, and one
    // with SIGINT unblocked could receive it and end the process.
    sl::cli::BlockInterrupts();
    // Past a file size limit a write should fail (and the file be listed as
    // failed) rather than end the whole run with SIGXFSZ.
    ::signal(SIGXFSZ, SIG_IGN);
    CLI::App app{"Quillmoor Sectorlark: finds and copies out deleted and lost files"};
    // Exactly one subcommand; a call with none is a parse error.
    app.require_subcommand(1);
    app.set_version_flag("--version", std::string("sectorlark-cli ") + SECTORLARK_VERSION);
    app.footer("Scan logs and saved full scans are kept in " + sl::ScanSession::DefaultScanLogDirectory() +
               " ($SECTORLARK_DATA_HOME, else $XDG_DATA_HOME or ~/.local/share, then \"Quillmoor Sectorlark/ScanLog\"); "
               "'sectorlark-cli scans' lists them.");

    bool disksJson = false;
    auto* disks = app.add_subcommand("disks", "List disks, volumes and free areas with their numbers");
    disks->add_flag("--json", disksJson, "One JSON object per entry");
    std::vector<std::string> disksImages;
    // Optional: without an IMAGE the vector stays empty and RunDisks gets an empty list.
    disks->add_option("IMAGE", disksImages, "Images of whole disks: list their partitions instead");

    std::string detectTarget;
    auto* detect = app.add_subcommand("detect", "Print the file system of a target and the engines made for it");
    detect->add_option("TARGET", detectTarget, "An image file, a block device, or an entry number")->required();

    // scan and recover each fill their own ScanOptions; the fields that only recover has options
    // for keep their defaults in this one.
    sl::cli::ScanOptions scanOptions;
    auto* scan = app.add_subcommand("scan", "Scan a target and list what was found");
    AddScanOptions(scan, scanOptions);

    sl::cli::ScanOptions recoverOptions;
    auto* recover = app.add_subcommand("recover", "Scan a target and copy what was found into DIR/<category>/");
    AddScanOptions(recover, recoverOptions);
    // Required, so RunRecover is not reached without a destination option.
    recover->add_option("--to", recoverOptions.destination, "The folder to copy into (on another drive)")->required();
    recover->add_option("--ext", recoverOptions.extensions, "Copy only these extensions (jpg,pdf,...)")
        ->delimiter(',');
    recover->add_flag("--force", recoverOptions.force, "Copy even into a folder on the scanned volume");
    recover->add_flag("--keep-folders", recoverOptions.keepFolders,
                      "Copy into DIR/<volume or carved>/<found folders>/ instead of DIR/<category>/");
    recover->add_flag("--no-sync", recoverOptions.noSync,
                      "End without waiting until the copies are on the destination's device");

    std::string imageSource, imageOutput;
    sl::cli::ImageOptions imageOptions;
    auto* image = app.add_subcommand("image", "Copy a volume or disk sector by sector into an image file");
    image->add_option("SOURCE", imageSource, "A block device, an entry number or an image file")->required();
    image->add_option("OUTPUT", imageOutput, "The image file to create (its map is OUTPUT.map)")->required();
    image->add_flag("--resume", imageOptions.resume, "Go on with the copy that OUTPUT.map describes");
    // Unlike --threads, 0 is accepted here and asks for no passes over bad sectors at the end.
    image->add_option("--retries", imageOptions.retries, "Passes over bad sectors at the end (default 1)")
        ->check(CLI::Range(0, 100));

    sl::cli::ScansOptions scansOptions;
    auto* scans = app.add_subcommand("scans", "List the saved full scans (scans forget N|--all removes them)");
    scans->add_flag("--json", scansOptions.json, "One JSON array of the saved scans");
    // A subcommand of scans, not of the program: plain 'scans' lists, and 'scans forget' removes.
    auto* forget = scans->add_subcommand("forget", "Remove saved full scans");
    // Not marked as required, because --all can stand in its place; the check after parsing
    // catches the case where both are absent.
    forget->add_option("N", scansOptions.number, "The number 'scans' lists the scan with");
    forget->add_flag("--all", scansOptions.all, "Every saved full scan");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 also reports --help and --version by throwing; exit prints their text and returns
        // 0. Its various codes for real errors are all turned into kExitUsage, so scripts see one
        // status for wrong usage.
        return app.exit(e) == 0 ? 0 : sl::cli::kExitUsage;
    }
    // The options are filled only once parse has returned, so the commands are started here and
    // not from callbacks during parsing.
    if (disks->parsed()) return sl::cli::RunDisks(disksJson, disksImages);
    if (detect->parsed()) return sl::cli::RunDetect(detectTarget);
    if (scan->parsed()) return sl::cli::RunScan(scanOptions);
    if (recover->parsed()) return sl::cli::RunRecover(recoverOptions);
    if (image->parsed()) return sl::cli::RunImage(imageSource, imageOutput, imageOptions);
    if (scans->parsed()) {
        scansOptions.forget = forget->parsed();
        // 0 stands for no number, so a typed 0 gets this message as well. Numbers beyond the list
        // are refused later by RunScans, which knows how many scans there are. With both N and
        // --all, --all decides.
        if (scansOptions.forget && !scansOptions.all && scansOptions.number == 0) {
            fmt::print(stderr, "sectorlark-cli: scans forget needs N or --all\n");
            return sl::cli::kExitUsage;
        }
        return sl::cli::RunScans(scansOptions);
    }
    // require_subcommand(1) already makes a missing subcommand a parse error; this return covers a
    // subcommand added above without a branch here.
    return sl::cli::kExitUsage;
}
