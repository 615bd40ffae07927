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

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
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
