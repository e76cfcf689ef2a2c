#pragma once

#include "bmpfile/bmp_file.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>

// Little-endian reads over a file held in memory. Every read is checked against the end:
// a read that would pass it throws BmpReadError naming the file and the section being read,
// so no caller ever indexes the buffer by hand.
class ByteCursor {
public:
    ByteCursor(std::span<const std::uint8_t> bytes, std::string fileName)
        : m_bytes(bytes)
        , m_fileName(std::move(fileName))
    { }

    // What is being read, for the message of a read past the end ("info header").
    void SetSection(const char* section) { m_section = section; }

    std::size_t Position() const { return m_position; }
    std::size_t Size() const { return m_bytes.size(); }
    std::size_t Remaining() const { return m_bytes.size() - m_position; }
    bool Has(std::uint64_t count) const { return count <= Remaining(); }

    void Require(std::uint64_t count) const
    {
        if (!Has(count))
            throw BmpReadError("\"" + m_fileName + "\" is cut off inside its " + m_section + " (the file has "
                + std::to_string(m_bytes.size()) + " bytes, the " + m_section + " needs "
                + std::to_string(m_position + count) + ")");
    }

    void Seek(std::size_t position)
    {
        if (position > m_bytes.size())
            Require(position - m_position);
        m_position = position;
    }
    void Skip(std::uint64_t count)
    {
        Require(count);
        m_position += static_cast<std::size_t>(count);
    }

    std::uint8_t ReadU8()
    {
        Require(1);
        return m_bytes[m_position++];
    }
    std::uint16_t ReadU16()
    {
        Require(2);
        auto value = static_cast<std::uint16_t>(m_bytes[m_position] | (m_bytes[m_position + 1] << 8));
        m_position += 2;
        return value;
    }
    std::uint32_t ReadU32()
    {
        Require(4);
        std::uint32_t value = 0;
        for (int i = 3; i >= 0; --i)
            value = (value << 8) | m_bytes[m_position + static_cast<std::size_t>(i)];
        m_position += 4;
        return value;
    }
    std::int32_t ReadI32() { return static_cast<std::int32_t>(ReadU32()); }

    // The next `count` bytes, consumed.
    std::span<const std::uint8_t> Take(std::uint64_t count)
    {
        Require(count);
        auto taken = m_bytes.subspan(m_position, static_cast<std::size_t>(count));
        m_position += static_cast<std::size_t>(count);
        return taken;
    }

private:
    std::span<const std::uint8_t> m_bytes;
    std::string m_fileName;
    const char* m_section = "header";
    std::size_t m_position = 0;
};
