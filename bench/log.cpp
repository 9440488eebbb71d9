// Cost of a log statement on the emitting thread: one the filter disables, and one that passes
// and is formatted for both sinks (console to /dev/null, file line queued for the writer thread).

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "log/log.hpp"
#include "log/setup.hpp"
#include "log/targets.hpp"

namespace {

namespace fs = std::filesystem;

// The function-local static runs the lambda on the first call only, so both benchmarks, and each
// repeated run of them by the library, share one installed logger whichever starts first.
void install_once() {
    static const bool installed = [] {
        // mkdtemp overwrites the six X characters in place, so the template has to be a writable
        // string of its own and not a literal.
        std::string pattern = (fs::temp_directory_path() / "vez-bench-log-XXXXXX").string();
        const fs::path dir = mkdtemp(pattern.data());
        std::error_code error;
        auto writer =
            std::make_shared<vez::log::LogWriter>(vez::log::RollingFile::open({.dir = dir}, error));
        writer->start();
        // Nothing here closes the descriptor: the console sink goes on writing to it for the rest
        // of the process.
        const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        return bool(vez::log::install({.filter = vez::log::Filter::defaults(),
                                       .console_fd = devnull,
                                       .ansi = true,
                                       .file = writer}));
    }();
    (void)installed;
}

void BM_DisabledStatement(benchmark::State& state) {
    install_once();
    std::uint64_t counter = 0;
    for (auto _ : state) {
        VEZ_TRACE(vez::log::targets::device_poller, "Datagram received", {"seq", ++counter},
                  {"bytes", 115});
        // Keeps the counter observable, so the loop is not optimised away when the statement
        // itself does nothing.
        benchmark::DoNotOptimize(counter);
    }
}
BENCHMARK(BM_DisabledStatement);

void BM_EnabledStatementToBothSinks(benchmark::State& state) {
    install_once();
    // Built before the loop, so constructing the string is not timed.
    const std::string address = "192.168.1.20";
    std::uint64_t counter = 0;
    for (auto _ : state) {
        VEZ_DEBUG(vez::log::targets::state, "Device updated", {"address", address},
                  {"seq", ++counter}, {"online", true}, {"peak", -12.5});
    }
}
BENCHMARK(BM_EnabledStatementToBothSinks);

}  // namespace

BENCHMARK_MAIN();
