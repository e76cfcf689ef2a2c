/*
 * Turns a picture-reading failure or a refused transparency key into a Russian reason string.
 * RussianReason switches on the fault kind and builds the text from the error's FaultFacts fields:
 * value, other, position, limit, width, height, name and secondName. What each field means depends
 * on the fault. Helpers in the anonymous namespace write counts with nouns that agree in number,
 * put file sections into the genitive that "внутри" takes, and translate known channel and
 * compression names. Nothing is kept between calls; each call builds a new string.
 */
#include "imagefile/russian_reasons.h"

#include "fileio/quoting.h"

#include <cstdio>

namespace {

// Plain decimal from std::to_string: no digit grouping, and a minus sign for negative values.
std::string Number(std::int64_t value)
{
    return std::to_string(value);
}

// The Russian plural form for a count: one (1, 21, ...), few (2-4, 22-24, ...) or many.
const char* Plural(std::int64_t count, const char* one, const char* few, const char* many)
{
    // The sign is dropped so that a negative count takes the same form as its absolute value.
    // Traces: 21 gives lastTwo 21 and last 1, so "one"; 23 gives "few"; 112 gives lastTwo 12, so
    // "many"; 0 gives last 0, so "many".
    const std::int64_t lastTwo = (count < 0 ? -count : count) % 100;
    const std::int64_t last = lastTwo % 10;
    // The teens are tested before the last digit because 11 ends in 1 but takes the "many" form,
    // as in "11 байт".
    if (lastTwo >= 11 && lastTwo <= 14)
        return many;
    if (last == 1)
        return one;
    if (last >= 2 && last <= 4)
        return few;
    return many;
}

std::string Bytes(std::int64_t count)
{
    // The "one" and "many" forms are both "байт", so only 2–4 endings differ: 3 gives "3 байта", 5
    // gives "5 байт", 21 gives "21 байт".
    return Number(count) + " " + Plural(count, "байт", "байта", "байт");
}

std::string Pixels(std::int64_t count)
{
    return Number(count) + " " + Plural(count, "пиксель", "пикселя", "пикселей");
}

// The section, as "внутри" takes it.
std::string Section(const FaultFacts& facts)
{
    // All three DIB header kinds share one wording. A chunk section adds the chunk's type from
    // facts.name. Any enumerator not listed falls through to the generic "данных" after the
    // switch.
    switch (facts.section) {
    case FileSection::FileHeader:
        return "заголовка файла";
    case FileSection::DibHeader:
    case FileSection::CoreHeader:
    case FileSection::InfoHeader:
        return "заголовка изображения";
    case FileSection::ColorMasks:
        return "цветовых масок";
    case FileSection::ColorTable:
        return "таблицы цветов";
    case FileSection::PixelData:
        return "данных пикселей";
    case FileSection::Signature:
        return "подписи PNG";
    case FileSection::ChunkHeader:
        return "заголовка блока";
    case FileSection::Chunk:
        return "блока " + facts.name;
    }
    return "данных";
}

std::string Size(const FaultFacts& facts)
{
    // Width and height joined by an ASCII "x", for example "640 x 480".
    return Number(facts.width) + " x " + Number(facts.height);
}

std::string Channel(const std::string& english)
{
    // Returns the genitive adjective that goes before "канала" in the mask messages. Any other
    // channel name is passed back unchanged, in English.
    if (english == "red")
        return "красного";
    if (english == "green")
        return "зелёного";
    if (english == "blue")
        return "синего";
    return english;
}

// A compression's name: the codecs' own names stay, the two described in words are worded.
std::string Compression(const std::string& english)
{
    // Only these two descriptive English names are translated. A codec name such as a compression
    // scheme's own label is returned as it stands.
    if (english == "alpha bit fields")
        return "битовые маски с альфа-каналом";
    if (english == "unknown")
        return "неизвестное";
    return english;
}

} // namespace

std::string RussianReason(const ImageFormatError& failure)
{
    const FaultFacts& facts = failure.Facts();
    switch (failure.Fault()) {
    case ImageFault::CutOff:
        // For CutOff, position is the number of bytes the file has and value is the number the
        // read needed. The needed count has no noun because "байт" was already said.
        return "файл обрывается внутри " + Section(facts) + ": в файле " + Bytes(facts.position) + ", нужно "
            + Number(facts.value);
    case ImageFault::NotAPicture: {
        // For NotAPicture, other is how many leading bytes are shown and value holds them. When
        // other is zero, the file was too short to show any, and each branch says so instead.
        const std::string start
            = facts.other > 0 ? "он начинается с " + BytesInHex(facts.value, facts.other) : "";
        switch (failure.Format()) {
        case ImageFormat::Bmp:
            return "это не файл BMP (" + (facts.other > 0 ? start + ", а не с «BM»" : "файл слишком короткий")
                + ")";
        case ImageFormat::Png:
            return "это не файл PNG ("
                + (facts.other > 0 ? start + ", а не с подписи PNG" : "файл слишком короткий") + ")";
        case ImageFormat::Unknown:
            // An unknown format leaves the inner switch and gets the message that names both
            // formats.
            break;
        }
        return "это не файл BMP и не PNG" + (facts.other > 0 ? " (" + start + ")" : std::string());
    }
    case ImageFault::Cancelled:
        return "чтение отменено";
    case ImageFault::SideTooLong:
        return "изображение " + Size(facts) + ": сторона может быть не больше " + Pixels(facts.limit);
    case ImageFault::TooManyPixels:
        // The pixel count shown is width times height, compared against facts.limit in the same
        // unit.
        return "изображение " + Size(facts) + " (" + Pixels(facts.width * facts.height)
            + ") больше предела в " + Pixels(facts.limit);
    case ImageFault::StoreTooLarge:
        return "изображению " + Size(facts) + " нужно " + Bytes(facts.value) + " памяти, больше предела в "
            + Bytes(facts.limit);
    case ImageFault::FileTooLarge:
        return "файл длиной " + Bytes(facts.value) + " больше предела в " + Bytes(facts.limit)
            + " для файла, который читается целиком";
    case ImageFault::NoMemory:
        return "недостаточно памяти (нужно " + Bytes(facts.value) + ")";
    case ImageFault::HeaderSize:
        return "неизвестный размер заголовка: " + Bytes(facts.value)
            + " (читаются 12, 40, а также 52 и больше)";
    case ImageFault::Planes:
        return "неверный файл BMP: цветовых плоскостей " + Number(facts.value) + ", а должна быть одна";
    case ImageFault::TableTooLong:
        // The noun follows "из", so it is genitive: 1 or 21 gives "записи", and every other count
        // gives "записей". For example, "из 300 записей".
        return "таблица цветов из " + Number(facts.value) + " "
            + Plural(facts.value, "записи", "записей", "записей") + " (не больше 256)";
    case ImageFault::BitDepth:
        return "неподдерживаемая глубина цвета: " + Number(facts.value)
            + " бит на пиксель (поддерживаются 1, 4, 8, 16, 24 и 32)";
    case ImageFault::Compression:
        return "неподдерживаемое сжатие " + Number(facts.value) + " (" + Compression(facts.name) + ")";
    case ImageFault::CompressionDepth:
        return "файл повреждён: сжатие " + facts.name + " при " + Number(facts.value)
            + " битах на пиксель (нужно " + Number(facts.other) + ")";
    case ImageFault::BitFieldsDepth:
        return "неподдерживаемые битовые маски при " + Number(facts.value)
            + " битах на пиксель (они поддерживаются при 16 и 32)";
    case ImageFault::MaskGaps:
        return "неверный файл BMP: в маске " + Channel(facts.name) + " канала " + MaskInHex(facts.value)
            + " есть разрыв (биты канала должны идти подряд)";
    case ImageFault::MaskPastPixel:
        return "неверный файл BMP: маска " + Channel(facts.name) + " канала " + MaskInHex(facts.value)
            + " выходит за " + Number(facts.other) + " бит пикселя";
    case ImageFault::MasksOverlap:
        return "неверный файл BMP: маска " + Channel(facts.name) + " канала " + MaskInHex(facts.value)
            + " пересекается с маской " + Channel(facts.secondName) + " канала " + MaskInHex(facts.other);
    case ImageFault::Width:
        return "файл повреждён: ширина " + Number(facts.value) + " (должна быть не меньше 1)";
    case ImageFault::ZeroHeight:
        return "файл повреждён: высота равна 0";
    case ImageFault::TopDownCompressed:
        return "неподдерживаемый файл " + facts.name
            + " со строками сверху вниз (сжатые строки хранятся снизу вверх)";
    case ImageFault::DamagedSignature:
        // value and other give the bytes found where the signature should be. The expected eight
        // signature bytes are printed next to them for comparison.
        return "повреждённая подпись PNG (" + BytesInHex(facts.value, facts.other)
            + "; файл PNG начинается с 89 50 4E 47 0D 0A 1A 0A)";
    case ImageFault::ChunkType:
        return "блок с недопустимым типом " + Quoted(facts.name) + " на байте " + Number(facts.position);
    case ImageFault::ChunkLength:
        return "блок " + facts.name + " длиной " + Bytes(facts.value) + " на байте " + Number(facts.position)
            + " — больше, чем может вместить блок (2147483647)";
    case ImageFault::Crc:
        return "ошибка CRC в блоке " + facts.name + " на байте " + Number(facts.position);
    case ImageFault::FirstChunk:
        return "первый блок — не IHDR (файл начинается с блока " + facts.name + ")";
    case ImageFault::HeaderLength:
        return "блок IHDR длиной " + Bytes(facts.value) + " вместо 13";
    case ImageFault::Dimensions:
        return "размер изображения " + Size(facts) + " недопустим в PNG";
    case ImageFault::ColorType:
        return "неизвестный тип цвета " + Number(facts.value);
    case ImageFault::DepthForType:
        return "тип цвета " + Number(facts.value) + " с глубиной " + Number(facts.other)
            + " бит, что недопустимо в PNG";
    case ImageFault::Methods:
        return "метод сжатия " + Number(facts.value) + " и метод фильтрации " + Number(facts.other)
            + "; существуют только 0 и 0";
    case ImageFault::InterlaceMethod:
        return "неизвестный метод чересстрочной развёртки " + Number(facts.value);
    case ImageFault::SplitImageData:
        // position is where the second, separated run of IDAT chunks starts.
        return "блоки IDAT идут не подряд (ещё один IDAT на байте " + Number(facts.position) + ")";
    case ImageFault::NoImageData:
        return "нет блока IDAT: в файле нет данных изображения";
    case ImageFault::SecondHeader:
        return "второй блок IHDR на байте " + Number(facts.position);
    case ImageFault::Animated:
        // The text tells the user that the whole file was left unchanged, not just that it could
        // not be read.
        return "анимированный PNG (в нём есть блок acTL); очистить можно было бы только первый кадр, поэтому "
               "файл оставлен как есть";
    case ImageFault::PaletteRepeated:
        return "второй блок PLTE";
    case ImageFault::PaletteAfterData:
        return "блок PLTE после данных изображения";
    case ImageFault::PaletteLength:
        // A valid PLTE length is a multiple of 3 from 3 to 768. The message states this rule
        // instead of restating the length it found.
        return "блок PLTE длиной " + Bytes(facts.value) + "; палитра содержит от 1 до 256 записей по 3 байта";
    case ImageFault::UnknownCriticalChunk:
        return "неизвестный обязательный блок " + facts.name + " на байте " + Number(facts.position)
            + "; пиксели нельзя прочитать надёжно";
    case ImageFault::MissingPalette:
        return "PNG с палитрой без блока PLTE";
    case ImageFault::GreyWithPalette:
        return "серый PNG с блоком PLTE";
    case ImageFault::ShortImageData:
        // value is the number of bytes inflated and other is the number the rows need. As in
        // CutOff, the second count has no noun.
        return "слишком мало данных изображения: распаковано " + Bytes(facts.value) + ", нужно "
            + Number(facts.other);
    case ImageFault::LongImageData:
        return "данных изображения больше, чем нужно (" + Bytes(facts.other) + ")";
    case ImageFault::BadImageData:
        return "данные изображения не распаковываются: сжатый поток повреждён или обрезан";
    case ImageFault::FilterType:
        return "строка с неизвестным типом фильтра " + Number(facts.value);
    }
    // Reached only for a fault value that none of the cases above matches.
    return "неизвестная ошибка";
}

std::string RussianReason(const TransparencyTaken& failure)
{
    // The key's channels are written as a comma-separated decimal triple, so magenta appears as
    // "255,0,255".
    const TColor key = failure.Key();
    return "блок tRNS уже делает прозрачным другой цвет, который есть у части пикселей, а у PNG этого типа "
           "прозрачным бывает только один цвет: ключ "
        + Number(RedOf(key)) + "," + Number(GreenOf(key)) + "," + Number(BlueOf(key))
        + " нельзя сделать прозрачным";
}
