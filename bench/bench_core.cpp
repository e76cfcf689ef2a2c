/*
 * Times the fringe cleaner on a 4096 x 4096 sprite sheet in three pixel formats, each against a
 * memcpy of the same byte count. It also times an x8 stretch copy, with the fastest and with the
 * portable kernel, against a memset of a destination of the same size. Each clean iteration
 * restores the fringed pixels with timing paused, so every timed pass cleans the same input. main
 * registers four ratios with their targets and runs the benchmarks.
 */
#include "bench/ratio_report.h"
#include "bench/sprite_sheet.h"
#include "core/clean_fringe.h"
#include "core/kernel_choice.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr int kSide = 4096;

// Entries 1..15 lie near the key as (255 - i, i, 250); for example, entry 3 is (252, 3, 250). They
// give the 8-bit sheet table colours close to the key, while the rest come from multiples of i.
std::vector<TColor> Palette256()
{
    std::vector<TColor> palette { kSheetKey };
    for (int i = 1; i < 256; ++i)
        palette.push_back(ComposeColor(i < 16 ? 255 - i : i * 37, i < 16 ? i : i * 11, i < 16 ? 250 : i * 5));
    return palette;
}

void CleanBenchmark(benchmark::State& state, PixelFormat format)
{
    // Each run cleans a freshly fringed sheet.
    const PixelImage fringed = MakeSheet(kSide, kSide, std::move(format));
    // image starts as a copy, so its store has the same size as fringed's, which the restoring
    // copy below relies on.
    PixelImage image = fringed;
    for (auto _ : state) {
        state.PauseTiming();
        // Copying bytes into the existing store avoids allocating inside the loop, while still
        // giving each clean the fringe back.
        std::copy(fringed.StoreBytes().begin(), fringed.StoreBytes().end(), image.StoreBytes().begin());
        state.ResumeTiming();
        benchmark::DoNotOptimize(CleanFringe(image, 255, 0, 255, 12, 12, 12));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(image.StoreBytes().size()));
}

void CopyBenchmark(benchmark::State& state, std::size_t bytes)
{
    // Distinct fill values and ClobberMemory keep the copy from being dropped.
    std::vector<std::uint8_t> from(bytes, 1), to(bytes, 2);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}

void BM_CleanTrueColor(benchmark::State& state)
{
    CleanBenchmark(state, PixelFormat::TrueColor());
}
void BM_MemcpyTrueColor(benchmark::State& state)
{
    CopyBenchmark(state, std::size_t { kSide } * kSide * 4);
}
void BM_CleanBgr24(benchmark::State& state)
{
    CleanBenchmark(state, PixelFormat::Bgr24(RowOrder::BottomUp));
}
void BM_MemcpyBgr24(benchmark::State& state)
{
    CopyBenchmark(state, std::size_t { kSide } * kSide * 3);
}
void BM_CleanIndexed8(benchmark::State& state)
{
    CleanBenchmark(state, PixelFormat::Indexed(8, Palette256(), RowOrder::BottomUp));
}
void BM_MemcpyIndexed8(benchmark::State& state)
{
    CopyBenchmark(state, std::size_t { kSide } * kSide);
}

void BM_StretchCopyX8(benchmark::State& state)
{
    PixelImage source = MakeSheet(1024, 1024, PixelFormat::TrueColor());
    PixelImage dest = PixelImage::Create(8192, 8192, PixelFormat::TrueColor());
    // The display copy already exists: its pages are in place before timing starts.
    dest.StretchCopy({ 0, 0, 8192, 8192 }, source, { 0, 0, 1024, 1024 });
    for (auto _ : state) {
        dest.StretchCopy({ 0, 0, 8192, 8192 }, source, { 0, 0, 1024, 1024 });
        benchmark::ClobberMemory();
    }
}

void BM_StretchCopyX8Portable(benchmark::State& state)
{
    // The portable kernel applies only to this run; Fastest is restored afterwards, so later
    // benchmarks use the fastest kernel again.
    SetKernelChoice(KernelChoice::Portable);
    BM_StretchCopyX8(state);
    SetKernelChoice(KernelChoice::Fastest);
}

void BM_MemsetX8(benchmark::State& state)
{
    std::vector<std::uint8_t> dest(std::size_t { 8192 } * 8192 * 4, 0); // written: pages in place
    for (auto _ : state) {
        std::memset(dest.data(), 0x5A, dest.size());
        benchmark::ClobberMemory();
    }
}

} // namespace

BENCHMARK(BM_CleanTrueColor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyTrueColor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CleanBgr24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyBgr24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CleanIndexed8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyIndexed8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StretchCopyX8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StretchCopyX8Portable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemsetX8)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    AddRatio("clean_truecolor_vs_memcpy", "BM_CleanTrueColor", "BM_MemcpyTrueColor", 2.0);
    // The 24-bit clean is held to a looser target, 3.0, than the other two formats.
    AddRatio("clean_bgr24_vs_memcpy", "BM_CleanBgr24", "BM_MemcpyBgr24", 3.0);
    AddRatio("clean_indexed8_vs_memcpy", "BM_CleanIndexed8", "BM_MemcpyIndexed8", 2.0);
    AddRatio("stretch_x8_vs_memset", "BM_StretchCopyX8", "BM_MemsetX8", 1.5);
    return RunBenchmarksWithRatios(argc, argv);
}
