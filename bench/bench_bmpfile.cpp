/*
 * Benchmarks the BMP reader and writer against plain fread and fwrite of the same file, for a 4096
 * x 4096 sprite sheet at 24 and at 8 bits per pixel, and reports each pair as a named ratio with a
 * target. SheetOf builds each sheet on first use, writes it to the temp folder and reads it back
 * once, so every later benchmark shares that file, its decoded image and its size. main registers
 * the ratios and measures the peak memory of reading a sparse RLE file in a forked child before
 * any benchmark grows the process. It then runs the benchmarks, prints that memory line after
 * their output, and removes the sheet files.
 */
#include "bench/ratio_report.h"
#include "bench/sprite_sheet.h"
#include "bmpfile/bmp_file.h"
#include "fileio/large_pages.h"
#include "tests/support/bmp_builder.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kSide = 4096;

// The process id in the name keeps concurrent runs apart; within one process a name always maps to
// the same path, so repeated writes overwrite one file.
std::string TempPath(const std::string& name)
{
    return (std::filesystem::temp_directory_path()
        / ("halotrim-bench-" + std::to_string(::getpid()) + "-" + name))
        .string();
}

// Entry 0 is the sheet's key colour, followed by 255 more, filling the whole table an 8-bit sheet
// can index.
std::vector<TColor> Palette256()
{
    std::vector<TColor> palette { kSheetKey };
    for (int i = 1; i < 256; ++i)
        palette.push_back(ComposeColor(i * 37, i * 11, i * 5));
    return palette;
}

// One sprite sheet per depth, written once; the benchmarks read and rewrite it.
struct Sheet {
    // The sheet as the reader decodes it from the written file; the write benchmarks encode this
    // image.
    PixelImage image;
    std::string path;
    // Size of the file on disk, the byte count every read iteration reports.
    std::size_t bytes = 0;
};

// Slot 0 holds the 24-bit sheet and slot 1 any other depth (8 here); an empty path marks a slot
// not yet built. The image is read back from the file rather than taken from MakeSheet, so writes
// start from exactly what the reader yields. main calls this at the end only to remove the files,
// which builds any sheet no benchmark touched.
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

// A fresh image each iteration puts allocation and first touch of its store inside the timing, as
// in PlainRead; both report file bytes, so their rates compare directly.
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
        if (file == nullptr) {
            state.SkipWithError("cannot open the sheet");
            break;
        }
        std::size_t got = std::fread(buffer.get(), 1, sheet.bytes, file);
        std::fclose(file);
        benchmark::DoNotOptimize(got);
        benchmark::DoNotOptimize(buffer.get());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(sheet.bytes));
}

// Writes to a path of its own so the sheet the read benchmarks use stays intact, and reports the
// read file's size per iteration.
void WriteBmp(benchmark::State& state, int bits)
{
    Sheet& sheet = SheetOf(bits);
    const std::string path = TempPath("written" + std::to_string(bits) + ".bmp");
    for (auto _ : state)
        WriteBmpFile(sheet.image, path);
    std::filesystem::remove(path);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(sheet.bytes));
}

// Encoding happens once, outside the loop, so only opening, writing and closing the finished bytes
// is timed.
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

// Peak memory of reading a compressed file that is mostly a hole: a 16 x 16 RLE8 picture at
// the start of a 2 GiB sparse file. The whole file is kept (an unchanged save writes it
// back), so the read needs the file's size once; holding it twice would double the figure.
// Measured in a child process, so that nothing else the benchmarks allocated counts.
std::string MeasureSparseRleMemory()
{
    // 1 << 31 bytes, 2 GiB; starting from a 64-bit value keeps the shift out of int range.
    constexpr std::int64_t kFileBytes = std::int64_t { 2 } << 30;
    bmptest::FileSpec layout;
    layout.width = 16;
    layout.height = 16;
    layout.bitsPerPixel = 8;
    // Compression 1 is BI_RLE8 in the BMP format.
    layout.compression = 1;
    layout.table = bmptest::DistinctTable(4);
    layout.pixels
        = bmptest::Rle8Rows(16, 16, [](int x, int y) { return static_cast<std::uint32_t>((x + y) % 4); });
    const bmptest::Bytes bytes = bmptest::BuildFile(layout);
    const std::string path = TempPath("sparse-rle.bmp");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Growing the file after the picture adds bytes that read as zeros.
    std::filesystem::resize_file(path, static_cast<std::uintmax_t>(kFileBytes));

    int channel[2];
    // Returned when the pipe, fork, read or child fails, so the ratio line always appears with its
    // 1.10 target.
    std::string notMeasured = "ratio read_sparse_rle_peak_memory_vs_file not-measured 1.10\n";
    if (::pipe(channel) != 0)
        return notMeasured;
    // On a failed fork, child is -1: the read is skipped and status stays 1, giving the
    // not-measured line.
    const pid_t child = ::fork();
    if (child == 0) {
        rusage before {};
        ::getrusage(RUSAGE_SELF, &before);
        PixelImage image;
        ReadBmpFile(image, path);
        rusage after {};
        ::getrusage(RUSAGE_SELF, &after);
        // ru_maxrss counts KiB here, hence the factor 1024; as a peak it never falls, so the
        // difference is the read's rise above what the child inherited.
        const std::int64_t grown = (std::int64_t { after.ru_maxrss } - before.ru_maxrss) * 1024;
        // The child exits with 1 if the write fell short or the picture did not decode to width
        // 16, and the parent then reports it as not measured.
        const bool ok = ::write(channel[1], &grown, sizeof grown) == static_cast<ssize_t>(sizeof grown);
        ::_exit(ok && image.Width() == 16 ? 0 : 1);
    }
    ::close(channel[1]);
    std::int64_t grown = 0;
    // With the parent's write end closed, the read returns at end of file instead of blocking if
    // the child dies before writing.
    const bool got
        = child > 0 && ::read(channel[0], &grown, sizeof grown) == static_cast<ssize_t>(sizeof grown);
    ::close(channel[0]);
    int status = 1;
    if (child > 0)
        ::waitpid(child, &status, 0);
    std::filesystem::remove(path);
    if (!got || status != 0)
        return notMeasured;
    char line[256];
    // The ratio is growth over file size: a growth of 1 GiB prints 0.50 against the 1.10 target.
    std::snprintf(line, sizeof line,
        "sparse RLE file of %lld bytes: peak memory grew by %lld bytes while reading it\n"
        "ratio read_sparse_rle_peak_memory_vs_file %.2f 1.10\n",
        static_cast<long long>(kFileBytes), static_cast<long long>(grown),
        static_cast<double>(grown) / static_cast<double>(kFileBytes));
    return line;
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
    // Large stores are offered for huge pages, as both programs offer them.
    SetFreshStoreAdvice(AdviseLargePages);
    // Each ratio pairs a library benchmark with its plain counterpart by name, with 2.0 as the
    // target.
    AddRatio("read_bmp24_vs_fread", "BM_ReadBmp24", "BM_FreadBmp24", 2.0);
    AddRatio("write_bmp24_vs_fwrite", "BM_WriteBmp24", "BM_FwriteBmp24", 2.0);
    AddRatio("read_bmp8_vs_fread", "BM_ReadBmp8", "BM_FreadBmp8", 2.0);
    AddRatio("write_bmp8_vs_fwrite", "BM_WriteBmp8", "BM_FwriteBmp8", 2.0);
    // Measured first, while this process is still small, and reported with the other ratios.
    const std::string sparseRle = MeasureSparseRleMemory();
    int status = RunBenchmarksWithRatios(argc, argv);
    std::fputs(sparseRle.c_str(), stdout);
    // Removes both sheet files.
    for (int bits : { 24, 8 })
        std::filesystem::remove(SheetOf(bits).path);
    return status;
}
