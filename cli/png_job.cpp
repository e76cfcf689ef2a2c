/*
 * Handles one PNG from reading to writing, for the batch tool. `RunPngJob` decodes the file,
 * optionally takes the key from the bottom-left pixel, and cleans the rows with the window or
 * connected rule. It then writes the mask and, only when pixels changed, the new image. The result
 * carries the header, the counts and the key actually used, so report lines can use `DescribePng`.
 */
#include "cli/png_job.h"

#include "bmpfile/file_access.h"

#include <array>

bool LooksLikePng(const std::string& path)
{
    try {
        FileReader reader(path);
        std::array<std::uint8_t, kPngSignature.size()> head {};
        // `ReadAt` returns how many bytes it got, so a file shorter than the signature fails the
        // size test before the signature is compared.
        return reader.ReadAt(0, head) == head.size() && IsPngSignature(head);
    } catch (const std::exception&) {
        return false;
    }
}

std::string DescribePng(const PngHeader& header)
{
    std::string kind;
    switch (header.colorType) {
    case PngColorType::Grey:
        kind = "grey";
        break;
    case PngColorType::Rgb:
        kind = "RGB";
        break;
    case PngColorType::Indexed:
        kind = "indexed";
        break;
    case PngColorType::GreyAlpha:
        kind = "grey+alpha";
        break;
    case PngColorType::Rgba:
        kind = "RGBA";
        break;
    }
    // A colour type outside the five cases leaves `kind` empty, giving a line such as "4x4 8-bit
    // PNG".
    return std::to_string(header.width) + "x" + std::to_string(header.height) + " "
        + std::to_string(header.bitDepth) + "-bit " + kind + " PNG" + (header.interlaced ? " interlaced" : "");
}

PngJobResult RunPngJob(const PngJob& job)
{
    PngJobResult result;
    PngImage image;
    {
        // The file's bytes go as soon as the rows are unpacked: only the rows stay.
        const FileBytes file = ReadWholeFile(job.input);
        image = DecodePng(file.Bytes(), job.input, job.limits);
    }
    result.header = image.header;
    result.window = job.window;
    // Row height-1 is the bottom row, so the corner is pixel (0, height-1), and the job's own key
    // is replaced by its channels.
    if (job.keyFromCorner) {
        const TColor corner = image.ColorAt(0, image.header.height - 1);
        result.window.keyRed = RedOf(corner);
        result.window.keyGreen = GreenOf(corner);
        result.window.keyBlue = BlueOf(corner);
    }
    result.clean = job.joined ? CleanPngConnected(image, result.window) : CleanPng(image, result.window);

    const SyncToDisk sync = job.sync ? SyncToDisk::Yes : SyncToDisk::No;
    // The mask is written even when nothing changed, so a dry run can still produce masks.
    if (!job.maskOutput.empty()) {
        const std::vector<std::uint8_t> mask = EncodeMaskPng(image, result.window.Key());
        ReplaceFileContent(job.maskOutput, mask, {}, sync);
    }
    // The output is the original leading chunks untouched, then the re-encoded image data with the
    // original trailing chunks appended in one buffer.
    if (result.clean.counts.changed > 0 && !job.output.empty()) {
        PixelStore data = EncodePngImageData(image);
        const std::size_t dataBytes = data.size();
        data.resize(dataBytes + image.trailing.size());
        std::copy(image.trailing.begin(), image.trailing.end(), data.begin() + static_cast<std::ptrdiff_t>(dataBytes));
        ReplaceFileContent(job.output, image.leading, data, sync);
        result.written = true;
    }
    return result;
}
