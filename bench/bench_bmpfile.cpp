#include "bench/ratio_report.h"
#include "bench/sprite_sheet.h"
#include "bmpfile/bmp_file.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kSide = 4096;

std::string TempPath(const std::string& name)
{
    return (std::filesystem::temp_directory_path()
        / ("halotrim-bench-" + std::to_string(::getpid()) + "-" + name))
        .string();
}

std::vector<TColor> Palette256()
{
    std::vector<TColor> palette { kSheetKey };
    for (int i = 1; i < 256; ++i)
        palette.push_back(ComposeColor(i * 37, i * 11, i * 5));
    return palette;
}

// One sprite sheet per depth, written once; the benchmarks read and rewrite it.
struct Sheet {
    PixelImage image;
    std::string path;
    std::size_t bytes = 0;
};

Sheet& SheetOf(int bits)
{
    static Sheet sheets[2];
    Sheet& sheet = sheets[bits == 24 ? 0 : 1];
    if (sheet.path.empty()) {
        PixelFormat format = bits == 24 ? PixelFormat::Bgr24(RowOrder::BottomUp)
                                        : PixelFormat::Indexed(8, Palette256(), RowOrder::BottomUp);
        sheet.path = TempPath("sheet" + std::to_string(bits) + ".bmp");
        WriteBmpFile(MakeSheet(kSide, kSide, std::move(format)), sheet.path);
        ReadBmpFile(sheet.image, sheet.path);
        sheet.bytes = std::filesystem::file_size(sheet.path);
    }
    return sheet;
}

void ReadBmp(benchmark::State& state, int bits)
{
    Sheet& sheet = SheetOf(bits);
    for (auto _ : state) {
        PixelImage image;
        ReadBmpFile(image, sheet.path);
        benchmark::DoNotOptimize(image.StoreBytes().data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(sheet.bytes));
}

void PlainRead(benchmark::State& state, int bits)
{
    Sheet& sheet = SheetOf(bits);
    // What a plain program does: a new buffer for the file, filled by fread. The reader too
    // makes a new image each time; the first touch of fresh memory is part of both.
    for (auto _ : state) {
        std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[sheet.bytes]);
        std::FILE* file = std::fopen(sheet.path.c_str(), "rb");
        std::size_t got = std::fread(buffer.get(), 1, sheet.bytes, file);
        std::fclose(file);
        benchmark::DoNotOptimize(got);
        benchmark::DoNotOptimize(buffer.get());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(sheet.bytes));
}

void WriteBmp(benchmark::State& state, int bits)
{
    Sheet& sheet = SheetOf(bits);
    const std::string path = TempPath("written" + std::to_string(bits) + ".bmp");
    for (auto _ : state)
        WriteBmpFile(sheet.image, path);
    std::filesystem::remove(path);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(sheet.bytes));
}

void PlainWrite(benchmark::State& state, int bits)
{
    Sheet& sheet = SheetOf(bits);
    const std::vector<std::uint8_t> bytes = EncodeBmp(sheet.image);
    const std::string path = TempPath("plain" + std::to_string(bits) + ".bmp");
    for (auto _ : state) {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        benchmark::DoNotOptimize(std::fwrite(bytes.data(), 1, bytes.size(), file));
        std::fclose(file);
    }
    std::filesystem::remove(path);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}

void BM_ReadBmp24(benchmark::State& state)
{
    ReadBmp(state, 24);
}
void BM_FreadBmp24(benchmark::State& state)
{
    PlainRead(state, 24);
}
void BM_WriteBmp24(benchmark::State& state)
{
    WriteBmp(state, 24);
}
void BM_FwriteBmp24(benchmark::State& state)
{
    PlainWrite(state, 24);
}
void BM_ReadBmp8(benchmark::State& state)
{
    ReadBmp(state, 8);
}
void BM_FreadBmp8(benchmark::State& state)
{
    PlainRead(state, 8);
}
void BM_WriteBmp8(benchmark::State& state)
{
    WriteBmp(state, 8);
}
void BM_FwriteBmp8(benchmark::State& state)
{
    PlainWrite(state, 8);
}

} // namespace

BENCHMARK(BM_ReadBmp24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FreadBmp24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteBmp24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FwriteBmp24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadBmp8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FreadBmp8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteBmp8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FwriteBmp8)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    AddRatio("read_bmp24_vs_fread", "BM_ReadBmp24", "BM_FreadBmp24", 2.0);
    AddRatio("write_bmp24_vs_fwrite", "BM_WriteBmp24", "BM_FwriteBmp24", 2.0);
    AddRatio("read_bmp8_vs_fread", "BM_ReadBmp8", "BM_FreadBmp8", 2.0);
    AddRatio("write_bmp8_vs_fwrite", "BM_WriteBmp8", "BM_FwriteBmp8", 2.0);
    int status = RunBenchmarksWithRatios(argc, argv);
    for (int bits : { 24, 8 })
        std::filesystem::remove(SheetOf(bits).path);
    return status;
}
