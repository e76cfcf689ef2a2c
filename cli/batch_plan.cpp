#include "cli/batch_plan.h"

#include "cli/mask_files.h"
#include "fileio/quoting.h"
#include "imagefile/image_file.h"
#include "imagefile/image_formats.h"
#include "imagefile/picture_types.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <map>
#include <optional>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// The mask picture or the preview of a file whose output is `relative` below the output
// folder, below `folder`.
std::string MarkedName(const std::string& folder, const fs::path& relative)
{
    if (folder.empty() || relative.empty())
        return {};
    // A mask picture's name says its format.
    const FormatEntry& maskFormat = FormatEntryOf(kMaskFormat);
    fs::path mask = fs::path(folder) / relative;
    if (FormatOfName(relative.string()) != &maskFormat)
        mask += maskFormat.extensions.front();
    return mask.string();
}

// Where the cleaned file of an input goes, when it would be `path`: with --transparent, always
// a name of the format transparent files are written in.
std::string OutputName(const BatchOptions& options, fs::path path)
{
    const FormatEntry& written = FormatEntryOf(kTransparentFileFormat);
    if (!options.transparent || FormatOfName(path.string()) == &written)
        return path.string();
    if (FormatOfName(path.string()) != nullptr)
        path.replace_extension(written.extensions.front());
    else
        path += written.extensions.front();
    return path.string();
}

// Names the mask and preview of `item`, whose output is `relative` below the output folder.
void NameMarked(const BatchOptions& options, BatchItem& item, const fs::path& relative)
{
    item.mask = MarkedName(options.maskDir, relative);
    item.preview = MarkedName(options.previewDir, relative);
}

// "*.bmp and *.png": the names a walk takes.
std::string PicturePatterns()
{
    std::vector<std::string> patterns;
    for (const FormatEntry& format : ImageFormats())
        for (const char* extension : format.extensions)
            patterns.push_back(std::string("*") + extension);
    std::string text;
    for (std::size_t i = 0; i < patterns.size(); ++i)
        text += (i == 0 ? "" : i + 1 < patterns.size() ? ", " : " and ") + patterns[i];
    return text;
}

// The file a path names, told apart from its other names (links, "./a" and "a").
struct NodeIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    auto operator<=>(const NodeIdentity&) const = default;
};

std::optional<NodeIdentity> NodeOf(const std::string& path)
{
    struct stat info { };
    if (::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    return NodeIdentity { info.st_dev, info.st_ino };
}

// A spelling of the path that is the same for every name of a location that does not exist
// yet: absolute, with the links of its existing folders resolved. Outputs share a few
// folders, so each folder is resolved once.
class Places {
public:
    std::string Of(const std::string& path)
    {
        fs::path absolute = fs::absolute(path).lexically_normal();
        fs::path folder = absolute.parent_path();
        auto known = m_folders.find(folder.string());
        if (known == m_folders.end()) {
            std::error_code error;
            fs::path resolved = fs::weakly_canonical(folder, error);
            known = m_folders.emplace(folder.string(), error ? folder : resolved).first;
        }
        return (known->second / absolute.filename()).string();
    }

private:
    std::map<std::string, fs::path> m_folders;
};

// Walks a folder for the files whose names end in a picture format's extension, depth first, each folder's
// entries in name order. Folder links are not followed, so a link back up the tree cannot loop. An output
// folder or a mask folder inside the walked one is passed over: its files are this tool's results, not
// sprites to clean again (nor masks to check on the next run).
void WalkFolder(
    const fs::path& root, const BatchOptions& options, std::vector<BatchItem>& items, bool (*stopRequested)())
{
    const std::optional<NodeIdentity> outputFolder
        = options.output == OutputMode::OutDir ? NodeOf(options.outDir) : std::nullopt;
    const std::optional<NodeIdentity> maskFolder
        = options.maskDir.empty() ? std::nullopt : NodeOf(options.maskDir);
    const std::optional<NodeIdentity> previewFolder
        = options.previewDir.empty() ? std::nullopt : NodeOf(options.previewDir);
    struct Pending {
        fs::path path;
        fs::path relative;
        bool isFolder;
    };
    std::vector<Pending> stack { { root, {}, true } };
    while (!stack.empty()) {
        if (stopRequested != nullptr && stopRequested())
            throw PlanStopped();
        Pending current = std::move(stack.back());
        stack.pop_back();
        if (!current.isFolder) {
            BatchItem item { current.path.string(), {}, {}, {}, {} };
            if (options.output == OutputMode::OutDir)
                item.output = OutputName(options, fs::path(options.outDir) / current.relative);
            NameMarked(options, item, current.relative);
            items.push_back(std::move(item));
            continue;
        }
        std::error_code error;
        fs::directory_iterator entries(current.path, error);
        std::vector<Pending> children;
        for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
            const fs::directory_entry& entry = *entries;
            std::error_code statusError;
            bool isLink = entry.is_symlink(statusError);
            if (!isLink && entry.is_directory(statusError)) {
                const std::optional<NodeIdentity> folder = NodeOf(entry.path().string());
                if (folder && (folder == outputFolder || folder == maskFolder || folder == previewFolder))
                    continue;
                children.push_back({ entry.path(), current.relative / entry.path().filename(), true });
            } else if (FormatOfName(entry.path().string()) != nullptr && entry.is_regular_file(statusError)) {
                children.push_back({ entry.path(), current.relative / entry.path().filename(), false });
            }
        }
        if (error) {
            items.push_back(
                { current.path.string(), {}, "cannot read the folder: " + error.message(), {}, {} });
            continue;
        }
        std::sort(children.begin(), children.end(),
            [](const Pending& a, const Pending& b) { return a.path.filename() < b.path.filename(); });
        for (auto child = children.rbegin(); child != children.rend(); ++child)
            stack.push_back(std::move(*child));
    }
}

void CheckCollisions(const std::vector<BatchItem>& items, const BatchOptions& options)
{
    std::vector<std::string> problems;
    Places places;
    if (options.output == OutputMode::OutDir || options.output == OutputMode::File) {
        std::map<NodeIdentity, const BatchItem*> inputs;
        for (const BatchItem& item : items) {
            if (auto identity = NodeOf(item.input); identity && item.failure.empty())
                inputs.emplace(*identity, &item);
        }
        std::map<std::string, const BatchItem*> outputs;
        for (const BatchItem& item : items) {
            if (item.output.empty() || item.output == kStandardStream)
                continue;
            auto [previous, added] = outputs.emplace(places.Of(item.output), &item);
            if (!added)
                problems.push_back(Quoted(previous->second->input) + " and " + Quoted(item.input)
                    + " would both be written to " + Quoted(item.output));
            if (auto identity = NodeOf(item.output)) {
                if (auto input = inputs.find(*identity); input != inputs.end())
                    problems.push_back(Quoted(item.output) + " (the output of " + Quoted(item.input)
                        + ") is the input " + Quoted(input->second->input)
                        + ": use --in-place to replace inputs, or another output");
            }
        }
    } else if (options.output == OutputMode::InPlace) {
        std::map<NodeIdentity, const BatchItem*> seen;
        std::map<std::string, const BatchItem*> seenMissing;
        for (const BatchItem& item : items) {
            if (!item.failure.empty())
                continue;
            const BatchItem* previous = nullptr;
            if (auto identity = NodeOf(item.input)) {
                auto [at, added] = seen.emplace(*identity, &item);
                previous = added ? nullptr : at->second;
            } else {
                auto [at, added] = seenMissing.emplace(places.Of(item.input), &item);
                previous = added ? nullptr : at->second;
            }
            if (previous != nullptr)
                problems.push_back(Quoted(previous->input) + " and " + Quoted(item.input)
                    + " are the same file, which would be replaced twice");
        }
    }
    // A mask or a preview must not land on another of them, on an input or on an output.
    if (!options.maskDir.empty() || !options.previewDir.empty()) {
        std::map<NodeIdentity, const BatchItem*> inputs;
        std::map<std::string, const BatchItem*> outputs;
        for (const BatchItem& item : items) {
            if (!item.failure.empty())
                continue;
            if (auto identity = NodeOf(item.input))
                inputs.emplace(*identity, &item);
            if (!item.output.empty() && item.output != kStandardStream)
                outputs.emplace(places.Of(item.output), &item);
        }
        std::map<std::string, const BatchItem*> pictures;
        ReadLimits limits;
        limits.maxPixels = options.maxPixels;
        for (const OwnPicture kind : { OwnPicture::Mask, OwnPicture::Preview }) {
            const std::string what = OwnPictureName(kind);
            const char* option = kind == OwnPicture::Mask ? "--mask-dir" : "--preview-dir";
            for (const BatchItem& item : items) {
                const std::string& name = kind == OwnPicture::Mask ? item.mask : item.preview;
                if (name.empty() || !item.failure.empty())
                    continue;
                const std::string place = places.Of(name);
                const std::string of = Quoted(name) + " (the " + what + " of " + Quoted(item.input) + ")";
                auto [previous, added] = pictures.emplace(place, &item);
                if (!added)
                    problems.push_back(
                        of + " is also the mask or preview of " + Quoted(previous->second->input));
                const auto identity = NodeOf(name);
                const auto input = identity ? inputs.find(*identity) : inputs.end();
                if (input != inputs.end())
                    problems.push_back(
                        of + " is the input " + Quoted(input->second->input) + ": choose another " + option);
                else if (auto output = outputs.find(place); output != outputs.end())
                    problems.push_back(of + " is the output of " + Quoted(output->second->input)
                        + ": choose another " + option);
                else if (const MaskStanding standing = LookAtMaskName(name, limits, kind);
                         standing.place != MaskPlace::Free && standing.place != MaskPlace::OwnMask)
                    // A picture of its kind this tool wrote may be replaced by a new one; anything
                    // else is someone's.
                    problems.push_back(of + " is " + WhatStands(standing, kind)
                        + "; it is left alone: move it, or choose another " + option);
            }
        }
    }
    if (problems.empty())
        return;
    std::string message = "nothing was written: ";
    for (std::size_t i = 0; i < problems.size(); ++i)
        message += (i == 0 ? "" : "\n  ") + problems[i];
    throw CollisionError(message);
}

// --transparent writes PNG files: in place, a file of another format would become a PNG under
// its own name. Its first bytes tell; a file that cannot be read fails later, by itself.
void RefuseFormatChangesInPlace(const std::vector<BatchItem>& items)
{
    const FormatEntry& written = FormatEntryOf(kTransparentFileFormat);
    for (const BatchItem& item : items) {
        if (!item.failure.empty())
            continue;
        std::array<std::uint8_t, kFormatHeadBytes> head {};
        std::size_t count = 0;
        try {
            FileReader reader(item.input);
            count = reader.ReadAt(0, head);
        } catch (const std::exception&) {
            continue;
        }
        const ImageFormat format = ImageFile::RecogniseFormat(std::span(head).first(count));
        if (format == ImageFormat::Unknown || format == written.format)
            continue;
        throw UsageError(std::string("--transparent writes ") + written.name + " files, and "
            + Quoted(item.input) + " is a " + FormatEntryOf(format).name
            + " file: --in-place would give it another format under its own "
              "name; write the "
            + written.name + " files elsewhere with -o/--out-dir DIR or --output FILE");
    }
}

} // namespace

std::vector<BatchItem> PlanBatch(const BatchOptions& options, bool (*stopRequested)())
{
    std::vector<BatchItem> items;
    if (options.ReadsStandardInput()) {
        items.push_back(
            { kStandardStream, options.output == OutputMode::File ? options.outputFile : "", {}, {}, {} });
        CheckCollisions(items, options);
        return items;
    }
    for (const std::string& path : options.paths) {
        // An unset shell variable gives an empty argument: it names no file, but the
        // others are still cleaned.
        if (path.empty()) {
            items.push_back({ path, {}, "the name is empty", {}, {} });
            continue;
        }
        std::error_code error;
        fs::file_status status = fs::status(path, error);
        if (fs::is_directory(status)) {
            if (options.output == OutputMode::File)
                items.push_back(
                    { path, {}, "is a folder (--output takes a single file; use --out-dir)", {}, {} });
            else if (options.recursive)
                WalkFolder(path, options, items, stopRequested);
            else
                items.push_back({ path, {},
                    "is a folder (use -r to clean the " + PicturePatterns() + " files below it)", {}, {} });
            continue;
        }
        // Anything else is read as a file, whatever its name; one that is missing or
        // unreadable fails when it is opened, with the reader's own message.
        BatchItem item { path, {}, {}, {}, {} };
        NameMarked(options, item, fs::path(path).filename());
        if (options.output == OutputMode::OutDir)
            item.output = OutputName(options, fs::path(options.outDir) / fs::path(path).filename());
        else if (options.output == OutputMode::InPlace)
            item.output = path;
        else if (options.output == OutputMode::File)
            item.output = options.outputFile;
        items.push_back(std::move(item));
    }
    if (options.output == OutputMode::InPlace) {
        for (BatchItem& item : items)
            item.output = item.failure.empty() ? item.input : std::string {};
        if (options.transparent)
            RefuseFormatChangesInPlace(items);
    }
    CheckCollisions(items, options);
    return items;
}
