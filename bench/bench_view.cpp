#include "bench/ratio_report.h"
#include "bench/sprite_sheet.h"
#include "core/view.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

constexpr int kSide = 1024;
constexpr int kFactor = 8;
constexpr std::size_t kDisplayBytes = std::size_t { kSide * kFactor } * (kSide * kFactor) * sizeof(TColor);

// The main window as far as the view needs it: x8 checked, the display copy held here.
class BenchHost : public ViewHost {
public:
    bool ZoomItemChecked(int factor) const override { return factor == kFactor; }
    void SetImageControlWidth(int) override { }
    void SetImageControlHeight(int) override { }
    PixelImage& DisplayCopy() override { return m_display; }
    PixelImage& DisplayCopyAtControlSize() override { return m_display; }
    void SetMaskButtonCaption(std::string_view) override { }
    void DisplayCopyChanged() override { }

private:
    PixelImage m_display;
};

AppState OpenedSheet()
{
    AppState state;
    state.WorkBitmap = MakeSheet(kSide, kSide, PixelFormat::TrueColor());
    state.ImageWidth = kSide;
    state.ImageHeight = kSide;
    return state;
}

// Steady state: the first refresh outside the timing gives the display copy its size, so
// each timed refresh reads the zoom items and copies the enlarged image, with no resize.
void BM_RefreshViewX8(benchmark::State& state)
{
    AppState app = OpenedSheet();
    BenchHost host;
    RefreshView(app, host);
    for (auto _ : state) {
        RefreshView(app, host);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kDisplayBytes));
}

// The pass reads and writes every word whether it matches or not, so its cost does not
// depend on how many key pixels are left after the first iteration has painted them.
void BM_PaintMaskX8(benchmark::State& state)
{
    AppState app = OpenedSheet();
    BenchHost host;
    RefreshView(app, host);
    auto [red, green, blue] = SplitColor(kSheetKey);
    for (auto _ : state) {
        PaintMask(host.DisplayCopy(), red, green, blue);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kDisplayBytes));
}

void BM_MemsetDisplayX8(benchmark::State& state)
{
    std::vector<std::uint8_t> display(kDisplayBytes, 0);
    for (auto _ : state) {
        std::memset(display.data(), 0x5A, display.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kDisplayBytes));
}

void BM_MemcpyDisplayX8(benchmark::State& state)
{
    std::vector<std::uint8_t> from(kDisplayBytes, 1), to(kDisplayBytes, 2);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), kDisplayBytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kDisplayBytes));
}

} // namespace

BENCHMARK(BM_RefreshViewX8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemsetDisplayX8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaintMaskX8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyDisplayX8)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    AddRatio("refresh_x8_vs_memset", "BM_RefreshViewX8", "BM_MemsetDisplayX8", 2.0);
    AddRatio("paint_mask_x8_vs_memcpy", "BM_PaintMaskX8", "BM_MemcpyDisplayX8", 2.0);
    return RunBenchmarksWithRatios(argc, argv);
}
