#pragma once

#include "fileio/file_read.h"
#include "fileio/format_error.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <utility>
#include <vector>

// Reads over a picture file, either held in memory or read on demand in small pieces, in
// either byte order. Every read is checked against the end: a read that would pass it fails
// as a cut-off file naming the section being read, so no reader ever indexes the bytes by hand.
class ByteCursor {
public:
    ByteCursor(std::span<const std::uint8_t> bytes, std::string fileName, ImageFormat format)
        : m_bytes(bytes)
        , m_size(bytes.size())
        , m_fileName(std::move(fileName))
        , m_format(format)
    { }
    // Reads `file` as it is needed; its size is taken once, when it was opened.
    ByteCursor(FileReader& file, std::string fileName, ImageFormat format)
        : m_file(&file)
        , m_size(file.Size())
        , m_fileName(std::move(fileName))
        , m_format(format)
    { }

    const std::string& FileName() const { return m_fileName; }
    ImageFormat Format() const { return m_format; }
    // What is being read, for the failure of a read past the end; `chunk` names a PNG chunk.
    void SetSection(FileSection section, std::string chunk = {})
    {
        m_section = section;
        m_chunk = std::move(chunk);
    }

    std::uint64_t Position() const { return m_position; }
    std::uint64_t Size() const { return m_size; }
    std::uint64_t Remaining() const { return m_size - m_position; }
    bool Has(std::uint64_t count) const { return count <= Remaining(); }

    void Require(std::uint64_t count) const
    {
        if (!Has(count))
            throw CutOff(m_position + count);
    }

    void Seek(std::uint64_t position)
    {
        if (position > m_size)
            Require(position - m_position);
        m_position = position;
    }
    void Skip(std::uint64_t count)
    {
        Require(count);
        m_position += count;
    }

    std::uint8_t ReadU8() { return *Next(1); }
    std::uint16_t ReadU16()
    {
        const std::uint8_t* at = Next(2);
        return static_cast<std::uint16_t>(at[0] | (at[1] << 8));
    }
    std::uint32_t ReadU32()
    {
        const std::uint8_t* at = Next(4);
        return static_cast<std::uint32_t>(at[0] | (at[1] << 8) | (at[2] << 16))
            | (static_cast<std::uint32_t>(at[3]) << 24);
    }
    std::int32_t ReadI32() { return static_cast<std::int32_t>(ReadU32()); }
    std::uint32_t ReadU32BigEndian()
    {
        const std::uint8_t* at = Next(4);
        return (static_cast<std::uint32_t>(at[0]) << 24) | static_cast<std::uint32_t>(at[1] << 16)
            | static_cast<std::uint32_t>(at[2] << 8) | at[3];
    }

    // The next `count` bytes, consumed. Read from a file, they stay valid until the next read.
    std::span<const std::uint8_t> Take(std::uint64_t count)
    {
        const std::uint8_t* at = Next(count);
        return { at, static_cast<std::size_t>(count) };
    }

    // Copies what follows into `into`, as much as there is, and returns how many bytes that was.
    // Meant for pixel rows: from a file they go straight into `into`, through no buffer.
    std::size_t CopyTo(std::span<std::uint8_t> into)
    {
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), Remaining()));
        if (m_file) {
            if (m_file->ReadAt(m_position, into.first(count)) != count)
                throw CutOff(m_position + count); // the file shrank while it was read
        } else if (count > 0) {
            std::memcpy(into.data(), m_bytes.data() + m_position, count);
        }
        m_position += count;
        return count;
    }

    // The failure of a read that needs the file to reach `needed` bytes.
    ImageFormatError CutOff(std::uint64_t needed) const
    {
        FaultFacts facts;
        facts.section = m_section;
        facts.name = m_chunk;
        facts.position = static_cast<std::int64_t>(m_size);
        facts.value = static_cast<std::int64_t>(needed);
        return ImageFormatError(m_fileName, m_format, ImageFault::CutOff, facts);
    }

private:
    // The address of the next `count` bytes, which are then consumed.
    const std::uint8_t* Next(std::uint64_t count)
    {
        Require(count);
        const std::uint8_t* at = nullptr;
        if (!m_file) {
            at = m_bytes.data() + m_position;
        } else {
            if (m_position < m_windowStart || m_position + count > m_windowStart + m_window.size())
                Load(count);
            at = m_window.data() + (m_position - m_windowStart);
        }
        m_position += count;
        return at;
    }

    // Reads a piece of the file from the position on, large enough for `count` bytes and a
    // few kilobytes more, so that a header's fields do not cost a read each.
    void Load(std::uint64_t count)
    {
        constexpr std::uint64_t kPiece = 4096;
        const std::uint64_t wanted = std::min(std::max(count, kPiece), Remaining());
        m_window.resize(static_cast<std::size_t>(wanted));
        m_windowStart = m_position;
        const std::size_t got = m_file->ReadAt(m_position, m_window);
        m_window.resize(got);
        if (got < count)
            throw CutOff(m_position + count);
    }

    std::span<const std::uint8_t> m_bytes;
    FileReader* m_file = nullptr;
    std::vector<std::uint8_t> m_window; // the piece of m_file last read
    std::uint64_t m_windowStart = 0;
    std::uint64_t m_size = 0;
    std::string m_fileName;
    ImageFormat m_format;
    FileSection m_section = FileSection::FileHeader;
    std::string m_chunk;
    std::uint64_t m_position = 0;
};
