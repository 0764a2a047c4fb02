// What the simulated bench costs a long soak: the wire traffic of monitoring passes
// (two channel selections, ten readings, a correction now and then, "*CLS") through the
// in-process line on the virtual clock, without the window around it.

#include "bench/BenchLine.h"
#include "bench/BenchModel.h"
#include "instruments/Link.h"
#include "virtual/VirtualPlatform.h"

#include <benchmark/benchmark.h>

namespace {

void soakTraffic(benchmark::State& state) {
    // The benchmark argument is in hours of virtual time: 1 gives 3,600,000 ms and 100 gives
    // 360,000,000 ms.
    const qint64 runMs = state.range(0) * 3600 * 1000;
    std::uint64_t commands = 0;
    std::int64_t passes = 0;
    for (auto _ : state) {
        // Platform, model and line are built anew in each iteration, so opening the line and the
        // start-up commands are part of the measured time.
        VirtualPlatform platform;
        BenchModel model{BenchConfig{}};
        BenchLine line(model);
        line.follow(platform);
        ignoreFailure(line.open(), "a bench without faults always opens");
        Link link(line, platform);
        for (const char* c : {"GRST", "ADR 6", "OUT ON"})
            link.sendAndWait({c, Ending::Cr}, 200);
        link.sendAndWait({"PV 140", Ending::CrLf}, 200);
        link.sendAndWait({"PC 7.9", Ending::Cr}, 400);
        QByteArray reply;
        // The clock is looked at only between passes, so the last pass runs to its end even when
        // it crosses runMs.
        while (platform.elapsedMs() < runMs) {
            for (const char* select :
                 {"CONF:VOLT:DC 120,0.0001,(@FRON1)", "CONF:VOLT:DC 10,0.00001,(@FRON2)"}) {
                link.sendAndWait({select, Ending::CrLf}, 200);
                for (int i = 0; i < 5; ++i) {
                    link.sendAndWait({"READ?", Ending::CrLf}, 400);
                    // Taking the reply after each reading keeps unread replies from piling up in
                    // the line.
                    line.read(&reply);
                    benchmark::DoNotOptimize(reply);
                    platform.sleepMs(200);
                }
            }
            // The count is raised before the test, so the correction follows passes 10, 20, 30 and
            // so on.
            if (++passes % 10 == 0)
                link.sendAndWait({"PC 7.9", Ending::Cr}, 200);
            link.sendAndWait({"*CLS", Ending::CrLf}, 200);
        }
        // The model dies with this iteration, so its count has to be collected here.
        commands += model.commandCount();
        benchmark::DoNotOptimize(model.log().size());
    }
    state.counters["passes"] = benchmark::Counter(static_cast<double>(passes));
    state.counters["commands"] = benchmark::Counter(static_cast<double>(commands));
    // The two flags turn the count into measured time per command: the rate is commands per
    // second, and the inversion gives its reciprocal.
    state.counters["ns/command"] = benchmark::Counter(
        static_cast<double>(commands), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK(soakTraffic)->Arg(1)->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
