// What the figures file costs a monitoring pass: the text alone, and the text written to a
// folder and put in the last file's place, as every pass does.
//   build/tests/station/figures_benchmark [--folder DIR]   (default: a folder under /tmp)

#include "SampleFigures.h"

#include "station/FiguresFile.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace {

QString folder;

Figures figures() {
    Figures f = sampleFigures(QStringLiteral("Tessaline"), QStringLiteral("UV-17 Süd"));
    for (const EventKindName& kind : EventKindNames)
        f.events.insert(kind.kind, 1);
    return f;
}

// Each pass's figures differ from the last one's, as a run's do.
void nextPass(Figures& f) {
    ++f.passes;
    f.lastPassSeconds += 7;
    f.shuntVoltage = 0.8f + float(f.passes % 17) * 1e-7f;
    f.deviationPercent = float(f.passes % 13) * 1e-4f;
    f.lampVoltage = 97.8f + float(f.passes % 29) * 1e-3f;
    f.supplyCurrent = 7.98f + float(f.passes % 7) * 1e-4f;
}

void figuresText(benchmark::State& state) {
    Figures f = figures();
    for (auto _ : state) {
        nextPass(f);
        benchmark::DoNotOptimize(FiguresFile::text(f));
    }
}
BENCHMARK(figuresText);

void figuresWrite(benchmark::State& state) {
    Figures f = figures();
    for (auto _ : state) {
        nextPass(f);
        if (!FiguresFile::write(folder, f)) {
            state.SkipWithError("the figures file could not be written");
            break;
        }
    }
}
BENCHMARK(figuresWrite);

// The same at a pass's pace: the file system has put the last file away before the next
// comes, as it has in a run (a pass every 6.6 s). Only the writes are timed.
void figuresWriteEveryPass(benchmark::State& state) {
    Figures f = figures();
    for (auto _ : state) {
        nextPass(f);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const auto start = std::chrono::steady_clock::now();
        const bool written = bool(FiguresFile::write(folder, f));
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!written) {
            state.SkipWithError("the figures file could not be written");
            break;
        }
    }
}
BENCHMARK(figuresWriteEveryPass)->UseManualTime()->Iterations(400);

} // namespace

int main(int argc, char** argv) {
    QTemporaryDir temporary;
    folder = temporary.path();
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--folder") == 0)
            folder = QString::fromLocal8Bit(argv[i + 1]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
