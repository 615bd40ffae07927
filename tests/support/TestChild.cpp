// A small program the tests start in place of outside programs (converters,
// players, listers), so that no test needs a shell. Its first argument picks
// what it does; further arguments are steps run in order.
//
//   print TEXT     writes TEXT to standard output
//   eprint TEXT    writes TEXT to standard error
//   sleep MS       sleeps
//   flood BYTES    writes that many bytes to standard output
//   cat            copies standard input to standard output
//   exit N         exits with N
//   env NAME       prints the value of an environment variable
//   pwd            prints the working folder
//   args           prints every remaining argument on a line of its own, then exits
//   stubborn       ignores SIGTERM from here on
//   fork-sleep MS  leaves a child behind that holds the output open and sleeps
//   write-file PATH TEXT  creates PATH holding TEXT
//
// Started under the name "hang" it sleeps for a minute whatever it is
// given (a converter that never ends). Started as "mpv" it stands in for the
// media player: it writes its arguments one a line to $SL_CHILD_ARGS_FILE,
// then fails on a file whose name holds "unplayable", and otherwise prints
// the status texts the launcher asks for and keeps playing for a while.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

namespace {

std::string BaseName(const char* path) {
    const std::string p(path);
    const auto slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

int StandInMpv(int argc, char** argv) {
    if (const char* file = std::getenv("SL_CHILD_ARGS_FILE"); file != nullptr) {
        std::ofstream out(std::string(file) + ".part");
        for (int i = 1; i < argc; ++i) out << argv[i] << '\n';
        out.close();
        std::rename((std::string(file) + ".part").c_str(), file);
    }
    const std::string media = argc > 1 ? argv[argc - 1] : "";
    if (media.find("unplayable") != std::string::npos) {
        std::printf("Failed to recognize file format.\nExiting... (Errors when loading file)\n");
        return 2;
    }
    std::printf(" (+) Video --vid=1 (h264 320x240)\nSECTORLARK-PLAYING 0.000000\n");
    std::fprintf(stderr, "\r\x1b[KSECTORLARK-POSITION 12.500000\r");
    std::this_thread::sleep_for(std::chrono::seconds(20));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    const std::string self = BaseName(argv[0]);
    if (self == "hang") {
        std::this_thread::sleep_for(std::chrono::seconds(60));
        return 0;
    }
    if (self == "mpv") return StandInMpv(argc, argv);
    for (int i = 1; i < argc; ++i) {
        const std::string step = argv[i];
        const char* arg = i + 1 < argc ? argv[i + 1] : "";
        if (step == "print") {
            std::fputs(arg, stdout);
            ++i;
        } else if (step == "eprint") {
            std::fputs(arg, stderr);
            ++i;
        } else if (step == "sleep") {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(arg)));
            ++i;
        } else if (step == "flood") {
            long left = std::atol(arg);
            std::string block(65536, 'x');
            while (left > 0) {
                const long n = left < 65536 ? left : 65536;
                if (std::fwrite(block.data(), 1, static_cast<size_t>(n), stdout) != static_cast<size_t>(n)) return 3;
                left -= n;
            }
            ++i;
        } else if (step == "cat") {
            char buffer[4096];
            size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) std::fwrite(buffer, 1, n, stdout);
        } else if (step == "exit") {
            return std::atoi(arg);
        } else if (step == "env") {
            const char* value = std::getenv(arg);
            std::fputs(value != nullptr ? value : "(unset)", stdout);
            ++i;
        } else if (step == "pwd") {
            char buffer[4096];
            if (::getcwd(buffer, sizeof buffer) != nullptr) std::fputs(buffer, stdout);
        } else if (step == "args") {
            for (int j = i + 1; j < argc; ++j) std::printf("%s\n", argv[j]);
            return 0;
        } else if (step == "stubborn") {
            ::signal(SIGTERM, SIG_IGN);
        } else if (step == "fork-sleep") {
            const long ms = std::atol(arg);
            if (::fork() == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                _exit(0);
            }
            ++i;
        } else if (step == "write-file") {
            std::ofstream(arg) << (i + 2 < argc ? argv[i + 2] : "");
            i += 2;
        } else {
            std::fprintf(stderr, "unknown step %s\n", step.c_str());
            return 2;
        }
    }
    return 0;
}
