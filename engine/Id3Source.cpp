// Reading a source's comment header into what its tag will hold. The fields are weighed as
// they stream in, so a header of hundreds of megabytes never sits in memory whole.
#include "engine/Id3Source.h"

#include <ogg/ogg.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <queue>
#include <set>
#include <utility>

#include "engine/SourceDecoder.h"
#include "platform/FileSystem.h"
#include "platform/TextFormat.h"

namespace {

constexpr size_t READ_CHUNK = 64 * 1024;
// A file whose first Vorbis stream has not begun by then has none the decoder would find.
constexpr size_t MAX_BYTES_BEFORE_STREAM = size_t{1} << 20;
// Of a field too large to keep, only its start is read: enough for its name.
constexpr size_t KEY_PREFIX = 256;
// What a frame adds to its text: header, encoding, byte order marks, language, terminators,
// and a description as long as the longest one written for a known key.
constexpr size_t FRAME_OVERHEAD = 64;
// The tag's header and the padding written after its frames.
constexpr size_t TAG_OVERHEAD = 10 + 1024;
// Converted fields named in the note; the count says how many there were in all.
constexpr size_t NAMED_CONVERSIONS = 5;

std::string SizeText(size_t bytes) {
    if (bytes % (size_t{1} << 20) == 0)
        return Format("%zu MiB", bytes >> 20);
    if (bytes % 1024 == 0)
        return Format("%zu KiB", bytes >> 10);
    return Format("%zu bytes", bytes);
}

uint32_t BigEndian32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

uint32_t LittleEndian32(const std::string& p) {
    auto b = [&](int i) { return uint32_t{static_cast<unsigned char>(p[i])}; };
    return b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
}

bool IsValidKey(const std::string& key) {
    if (key.empty())
        return false;
    for (char c : key) {
        if (c < 0x20 || c > 0x7D || c == '=')
            return false;
    }
    return true;
}

std::string Upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

enum class BlockResult { Ok, NotABlock, DataLonger };

// A picture block: type, MIME type, description, four numbers, then the data with its length.
BlockResult ParsePictureBlock(const std::vector<uint8_t>& block, CTagPicture& picture) {
    const size_t size = block.size();
    size_t at = 0;
    auto number = [&](uint32_t& value) {
        if (size - at < 4)
            return false;
        value = BigEndian32(block.data() + at);
        at += 4;
        return true;
    };
    auto text = [&](std::string& value) {
        uint32_t length = 0;
        if (!number(length) || length > size - at)
            return false;
        value.assign(reinterpret_cast<const char*>(block.data() + at), length);
        at += length;
        return true;
    };
    uint32_t ignored = 0;
    uint32_t dataLength = 0;
    if (!number(picture.type) || !text(picture.mimeType) || !text(picture.description) ||
        !number(ignored) || !number(ignored) || !number(ignored) || !number(ignored) ||
        !number(dataLength) || dataLength > size - at)
        return BlockResult::NotABlock;
    if (dataLength < size - at)
        return BlockResult::DataLonger;
    picture.data.assign(block.begin() + static_cast<long>(at), block.end());
    return BlockResult::Ok;
}

// The image format a MIME type names, as ImageMimeType names it from the bytes; empty for a
// type of no format known there (which is then taken as it is).
std::string KnownImageType(const std::string& mimeType) {
    std::string type;
    for (const char c : mimeType)
        type += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (type == "image/jpg" || type == "image/pjpeg")
        return "image/jpeg";
    for (const char* known :
         {"image/jpeg", "image/png", "image/gif", "image/webp", "image/bmp", "image/tiff"})
        if (type == known)
            return type;
    return {};
}

// Takes the fields one by one and keeps those that fit, leaving out pictures first (the
// largest first) and then the longest fields once the tag would grow too large.
class CFieldCollector {
public:
    CFieldCollector(const CId3TagLimits& limits, bool v23)
        : m_limits(limits),
          m_budget(limits.tagBytes > 2 * TAG_OVERHEAD ? limits.tagBytes - 2 * TAG_OVERHEAD : 0),
          m_textFactor(v23 ? 2 : 1) {}

    // The largest field worth reading whole: anything larger cannot fit.
    size_t StoreLimit() const { return m_budget; }

    // A whole field "KEY=value", or only its start when it is larger than StoreLimit().
    void Add(std::string&& entry, bool whole) {
        const size_t equals = entry.find('=');
        std::string key = equals == std::string::npos ? std::string() : entry.substr(0, equals);
        if (!IsValidKey(key)) {
            ++m_unnamed;
            return;
        }
        if (++m_fields > m_limits.fields) {
            ++m_overCount;
            return;
        }
        key = Upper(std::move(key));
        entry.erase(0, equals + 1);
        if (key == "METADATA_BLOCK_PICTURE") {
            AddPictureBlock(std::move(entry), whole);
        } else if (key == "COVERART") {
            const int number = ++m_coverFields;
            if (!whole)
                m_notes.push_back(Format("Cover %d left out: %s", number, TooLarge().c_str()));
            else if (m_blocks == 0)
                Keep(Item{Kind::Cover,
                          number,
                          entry.size() / 4 * 3 + FRAME_OVERHEAD,
                          {},
                          std::move(entry),
                          {}});
        } else if (key == "COVERARTMIME") {
            // Kept by position, as the n-th one belongs to the n-th cover.
            m_coverMimeTypes.push_back(whole ? TextValue(key, std::move(entry)) : std::string());
        } else if (!whole) {
            m_notes.push_back(Format("Field %s left out: %s", key.c_str(), TooLarge().c_str()));
        } else {
            std::string value = TextValue(key, std::move(entry));
            const size_t cost = m_textFactor * (key.size() + value.size()) + FRAME_OVERHEAD;
            Keep(Item{Kind::Text, 0, cost, std::move(key), std::move(value), {}});
        }
    }

    CTagSource Finish() {
        CTagSource source;
        source.readable = true;
        if (m_unnamed > 0)
            source.notes.push_back(
                Format("%d comment field(s) left out: no valid field name", m_unnamed));
        if (!m_converted.empty()) {
            std::string names;
            size_t named = 0;
            for (const std::string& key : m_convertedOrder) {
                if (named++ == NAMED_CONVERSIONS) {
                    names += ", ...";
                    break;
                }
                names += (names.empty() ? "" : ", ") + key;
            }
            source.notes.push_back(
                Format("%d comment field(s) read as Latin-1, as they are not valid UTF-8: %s",
                       m_convertedFields, names.c_str()));
        }
        source.notes.insert(source.notes.end(), std::make_move_iterator(m_notes.begin()),
                            std::make_move_iterator(m_notes.end()));
        if (m_overCount > 0)
            source.notes.push_back(Format("%zu comment field(s) left out: a tag holds at most %zu",
                                          m_overCount, m_limits.fields));
        if (m_coverFields > 0 && m_blocks > 0)
            source.notes.push_back(Format(
                "%d legacy cover field(s) left out: the source has picture blocks", m_coverFields));

        for (Item& item : m_items) {
            if (!item.kept)
                continue;
            if (item.kind == Kind::Text)
                source.texts.push_back({std::move(item.key), std::move(item.value)});
            else if (item.kind == Kind::Picture)
                source.pictures.push_back(std::move(item.picture));
            else if (m_blocks == 0)
                AddCover(item, source);
        }
        return source;
    }

private:
    enum class Kind { Text, Picture, Cover };
    struct Item {
        Kind kind;
        int number;  // of a picture or a cover, counted from 1
        size_t cost;
        std::string key;
        std::string value;  // a text's value; a cover's base64
        CTagPicture picture;
        bool kept = true;
    };
    // The next to leave out on top: the largest, of equal ones the latest.
    using Candidates = std::priority_queue<std::pair<size_t, size_t>>;

    std::string TooLarge() const {
        return "the tag would grow past " + SizeText(m_limits.tagBytes);
    }

    // A value as UTF-8; one that is not is taken for Latin-1, as older taggers wrote.
    std::string TextValue(const std::string& key, std::string value) {
        if (IsValidUtf8(value))
            return value;
        ++m_convertedFields;
        if (m_converted.insert(key).second)
            m_convertedOrder.push_back(key);
        return Latin1ToUtf8(value);
    }

    void AddPictureBlock(std::string&& base64, bool whole) {
        const int number = ++m_blocks;
        if (number == 1)
            DropCovers();
        if (!whole) {
            m_notes.push_back(Format("Picture %d left out: %s", number, TooLarge().c_str()));
            return;
        }
        std::vector<uint8_t> block;
        const bool decoded = DecodeBase64(base64, block);
        base64 = std::string();
        if (!decoded) {
            m_notes.push_back(Format("Picture %d left out: not valid base64", number));
            return;
        }
        CTagPicture picture;
        switch (ParsePictureBlock(block, picture)) {
            case BlockResult::NotABlock:
                m_notes.push_back(Format("Picture %d left out: not a picture block", number));
                return;
            case BlockResult::DataLonger:
                m_notes.push_back(Format(
                    "Picture %d left out: its data is longer than its block states", number));
                return;
            case BlockResult::Ok:
                break;
        }
        KeepPicture(number, std::move(picture));
    }

public:
    // A picture block the container holds beside the comments (FLAC), already parsed.
    void AddPicture(CTagPicture&& picture) {
        const int number = ++m_blocks;
        if (number == 1)
            DropCovers();
        KeepPicture(number, std::move(picture));
    }

private:
    // A type that names an image format whose mark the bytes lack: bytes of another format
    // take their own type, with a line; bytes of none are left out (a player would show a
    // broken picture), with a line. False when the picture is left out.
    static bool CheckPictureBytes(const char* what, int number, CTagPicture& picture,
                                  std::vector<std::string>& notes) {
        const std::string stated = KnownImageType(picture.mimeType);
        if (stated.empty())
            return true;
        const std::string actual = ImageMimeType(picture.data.data(), picture.data.size());
        if (actual == stated)
            return true;
        if (actual == "application/octet-stream") {
            notes.push_back(Format("%s %d left out: its data is not the %s its type states", what,
                                   number, stated.c_str()));
            return false;
        }
        notes.push_back(Format("%s %d is %s, not the %s its type states", what, number,
                               actual.c_str(), stated.c_str()));
        picture.mimeType = actual;
        return true;
    }

    void KeepPicture(int number, CTagPicture&& picture) {
        if (picture.data.size() > ID3_MAX_PICTURE_BYTES) {
            m_notes.push_back(Format("Picture %d left out: larger than 16 MiB", number));
            return;
        }
        if (!CheckPictureBytes("Picture", number, picture, m_notes))
            return;
        picture.description = TextValue("METADATA_BLOCK_PICTURE", std::move(picture.description));
        if (picture.mimeType.empty())
            picture.mimeType = ImageMimeType(picture.data.data(), picture.data.size());
        const size_t cost = picture.data.size() + picture.mimeType.size() +
                            m_textFactor * picture.description.size() + FRAME_OVERHEAD;
        Keep(Item{Kind::Picture, number, cost, {}, {}, std::move(picture)});
    }

    void AddCover(Item& item, CTagSource& source) {
        const int number = item.number;
        CTagPicture picture;
        if (!DecodeBase64(item.value, picture.data)) {
            source.notes.push_back(Format("Cover %d left out: not valid base64", number));
            return;
        }
        if (picture.data.size() > ID3_MAX_PICTURE_BYTES) {
            source.notes.push_back(Format("Cover %d left out: larger than 16 MiB", number));
            return;
        }
        // These fields held the album cover; any further ones are of no known kind.
        picture.type = number == 1 ? 3 : 0;
        const size_t index = static_cast<size_t>(number - 1);
        if (index < m_coverMimeTypes.size())
            picture.mimeType = m_coverMimeTypes[index];
        if (picture.mimeType.empty())
            picture.mimeType = ImageMimeType(picture.data.data(), picture.data.size());
        if (!CheckPictureBytes("Cover", number, picture, source.notes))
            return;
        source.pictures.push_back(std::move(picture));
    }

    void Keep(Item&& item) {
        if (item.cost > m_budget) {  // would push out everything else, then itself
            m_notes.push_back(Describe(item) + " left out: " + TooLarge());
            return;
        }
        const size_t index = m_items.size();
        m_total += item.cost;
        (item.kind == Kind::Text ? m_texts : m_pictures).push({item.cost, index});
        m_items.push_back(std::move(item));
        while (m_total > m_budget)
            LeaveOut(!m_pictures.empty() ? m_pictures : m_texts);
    }

    void LeaveOut(Candidates& candidates) {
        Item& item = m_items[candidates.top().second];
        candidates.pop();
        if (!item.kept)
            return;
        Drop(item);
        m_notes.push_back(Describe(item) + " left out: " + TooLarge());
    }

    static std::string Describe(const Item& item) {
        if (item.kind == Kind::Text)
            return "Field " + item.key;
        return Format("%s %d", item.kind == Kind::Cover ? "Cover" : "Picture", item.number);
    }

    void Drop(Item& item) {
        item.kept = false;
        m_total -= item.cost;
        item.value = std::string();
        item.picture = CTagPicture();
    }

    // Picture blocks take the place of the older cover fields, read or still to come.
    void DropCovers() {
        for (Item& item : m_items) {
            if (item.kind == Kind::Cover && item.kept)
                Drop(item);
        }
    }

    const CId3TagLimits m_limits;
    const size_t m_budget;
    const size_t m_textFactor;
    std::vector<Item> m_items;
    Candidates m_pictures;  // and covers
    Candidates m_texts;
    size_t m_total = 0;
    size_t m_fields = 0;
    size_t m_overCount = 0;
    int m_unnamed = 0;
    int m_blocks = 0;
    int m_coverFields = 0;
    std::vector<std::string> m_coverMimeTypes;
    int m_convertedFields = 0;
    std::set<std::string> m_converted;
    std::vector<std::string> m_convertedOrder;
    std::vector<std::string> m_notes;
};

// The comment header's bytes in, fields out: vendor, count, then each field with its length.
class CCommentParser {
public:
    // magic: what the packet starts with, "\x03vorbis" or "OpusTags".
    CCommentParser(CFieldCollector& fields, std::string magic)
        : m_fields(fields), m_magic(std::move(magic)) {}

    void Feed(const unsigned char* data, size_t size) {
        while (size > 0 && m_phase != Phase::Done && m_phase != Phase::Broken) {
            if (m_phase == Phase::Vendor || m_phase == Phase::Field) {
                const size_t take = static_cast<size_t>(std::min<uint64_t>(m_remaining, size));
                if (m_phase == Phase::Field) {
                    const size_t keep =
                        m_whole ? take
                                : std::min(take, KEY_PREFIX - std::min(KEY_PREFIX, m_field.size()));
                    m_field.append(reinterpret_cast<const char*>(data), keep);
                }
                data += take;
                size -= take;
                m_remaining -= take;
                if (m_remaining == 0)
                    EndPart();
                continue;
            }
            const size_t need = (m_phase == Phase::Magic ? m_magic.size() : 4) - m_small.size();
            const size_t take = std::min(need, size);
            m_small.append(reinterpret_cast<const char*>(data), take);
            data += take;
            size -= take;
            if (take == need)
                EndFixedPart();
        }
    }

    bool Complete() const { return m_phase == Phase::Done; }

private:
    enum class Phase { Magic, VendorLength, Vendor, Count, FieldLength, Field, Done, Broken };

    void EndFixedPart() {
        const std::string part = std::move(m_small);
        m_small.clear();
        switch (m_phase) {
            case Phase::Magic:
                m_phase = part == m_magic ? Phase::VendorLength : Phase::Broken;
                return;
            case Phase::VendorLength:
                m_remaining = LittleEndian32(part);
                m_phase = Phase::Vendor;
                if (m_remaining == 0)
                    EndPart();
                return;
            case Phase::Count:
                m_fieldsLeft = LittleEndian32(part);
                m_phase = m_fieldsLeft == 0 ? Phase::Done : Phase::FieldLength;
                return;
            case Phase::FieldLength:
                m_remaining = LittleEndian32(part);
                m_whole = m_remaining <= m_fields.StoreLimit();
                m_field.clear();
                if (m_whole)
                    m_field.reserve(static_cast<size_t>(m_remaining));
                m_phase = Phase::Field;
                if (m_remaining == 0)
                    EndPart();
                return;
            default:
                return;
        }
    }

    void EndPart() {
        if (m_phase == Phase::Vendor) {
            m_phase = Phase::Count;
            return;
        }
        m_fields.Add(std::move(m_field), m_whole);
        m_field = std::string();
        m_phase = --m_fieldsLeft == 0 ? Phase::Done : Phase::FieldLength;
    }

    CFieldCollector& m_fields;
    const std::string m_magic;
    Phase m_phase = Phase::Magic;
    std::string m_small;
    uint64_t m_remaining = 0;
    uint32_t m_fieldsLeft = 0;
    std::string m_field;
    bool m_whole = true;
};

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// How the comments of a file are read.
enum class CommentSource {
    Read,     // the comment header was streamed into the parser whole
    Missing,  // no stream a decoder here takes, or its comment header is cut or broken
    OggFlac,  // the stream is FLAC in Ogg: its blocks are read by the FLAC decoder
};

// The comment packet's start for each codec whose comments are streamed here.
const char* CommentMagic(SourceCodec codec, size_t& length) {
    length = codec == SourceCodec::Opus ? 8 : 7;
    return codec == SourceCodec::Opus ? "OpusTags" : "\x03vorbis";
}

// Streams the second packet (the comment header) of the stream the file's decoder takes into a
// parser: of the streams that begin at the file's start, the first Vorbis one, else the first
// Opus one. head holds the bytes already read from file. Missing when the file ends, or a page
// of that stream is missing, before the packet is whole. The file is read as a stream, never
// sought, so a source that delivers slowly delays only its own tag.
CommentSource ReadCommentPacket(std::FILE* file, const std::vector<unsigned char>& head,
                                CFieldCollector& fields, long& oggFlacSerial) {
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    if (!head.empty()) {
        char* buffer = ogg_sync_buffer(&sync, static_cast<long>(head.size()));
        if (buffer) {
            std::memcpy(buffer, head.data(), head.size());
            ogg_sync_wrote(&sync, static_cast<long>(head.size()));
        }
    }
    // The first page of the first stream of each codec, kept until the streams' first pages
    // have all come; the one chosen is read from its first page on.
    struct Candidate {
        bool found = false;
        long serial = 0;
        std::vector<unsigned char> header, body;
    };
    Candidate vorbis, opus, flac;
    std::unique_ptr<CCommentParser> parser;
    long serial = 0;
    long nextPage = 0;
    int packet = 0;  // of the chosen stream
    size_t read = head.size();
    bool done = false;
    bool broken = false;
    CommentSource result = CommentSource::Missing;

    // One page of the chosen stream; false once the packet is whole or the stream is broken.
    auto takePage = [&](const unsigned char* header, const unsigned char* body) {
        ogg_page page{};
        page.header = const_cast<unsigned char*>(header);
        page.header_len = 27 + header[26];
        page.body = const_cast<unsigned char*>(body);
        if (ogg_page_pageno(&page) != nextPage++) {
            broken = true;
            return;
        }
        const int segments = header[26];
        for (int i = 0; i < segments && !done; ++i) {
            const unsigned char lacing = header[27 + i];
            if (packet == 1)
                parser->Feed(body, lacing);
            body += lacing;
            if (lacing < 255 && ++packet == 2)
                done = true;
        }
    };
    // After the streams' first pages: the stream to read, or false when there is none.
    auto choose = [&]() {
        const SourceCodec codec = vorbis.found ? SourceCodec::Vorbis
                                  : opus.found ? SourceCodec::Opus
                                               : SourceCodec::Unknown;
        if (codec == SourceCodec::Unknown) {
            if (flac.found) {
                oggFlacSerial = flac.serial;
                result = CommentSource::OggFlac;
            }
            return false;
        }
        const Candidate& c = codec == SourceCodec::Vorbis ? vorbis : opus;
        size_t length = 0;
        const char* magic = CommentMagic(codec, length);
        parser = std::make_unique<CCommentParser>(fields, std::string(magic, length));
        serial = c.serial;
        takePage(c.header.data(), c.body.data());
        return true;
    };

    while (!done && !broken) {
        ogg_page page;
        const int found = ogg_sync_pageout(&sync, &page);
        if (found < 0)
            continue;  // bytes skipped to the next page
        if (found == 0) {
            if (!parser && read >= MAX_BYTES_BEFORE_STREAM)
                break;
            char* buffer = ogg_sync_buffer(&sync, READ_CHUNK);
            const size_t got = buffer ? std::fread(buffer, 1, READ_CHUNK, file) : 0;
            if (got == 0)
                break;
            ogg_sync_wrote(&sync, static_cast<long>(got));
            read += got;
            continue;
        }
        if (!parser) {
            // Streams begin together at the file's start.
            if (ogg_page_bos(&page)) {
                Candidate* slot = nullptr;
                if (page.body_len >= 7 && std::memcmp(page.body, "\x01vorbis", 7) == 0)
                    slot = &vorbis;
                else if (page.body_len >= 8 && std::memcmp(page.body, "OpusHead", 8) == 0)
                    slot = &opus;
                else if (page.body_len >= 5 && std::memcmp(page.body,
                                                           "\x7F"
                                                           "FLAC",
                                                           5) == 0)
                    slot = &flac;
                if (slot && !slot->found) {
                    slot->found = true;
                    slot->serial = ogg_page_serialno(&page);
                    slot->header.assign(page.header, page.header + page.header_len);
                    slot->body.assign(page.body, page.body + page.body_len);
                }
                continue;
            }
            if (!choose())
                break;
            if (done || broken)
                break;
        }
        if (ogg_page_serialno(&page) != serial)
            continue;
        takePage(page.header, page.body);
    }
    ogg_sync_clear(&sync);
    if (parser && done && !broken && parser->Complete())
        result = CommentSource::Read;
    return result;
}

int Base64Digit(unsigned char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

}  // namespace

bool IsValidUtf8(const std::string& text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int more = 0;
        uint32_t code = 0;
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
            code = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            code = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            code = c & 0x07;
        } else {
            return false;
        }
        if (end - p <= more)
            return false;
        for (int i = 1; i <= more; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            code = code << 6 | (p[i] & 0x3F);
        }
        // Overlong forms, surrogates and code points past Unicode's end.
        if ((more == 2 && code < 0x800) || (more == 3 && code < 0x10000) || code > 0x10FFFF ||
            (code >= 0xD800 && code <= 0xDFFF))
            return false;
        p += more + 1;
    }
    return true;
}

std::string Latin1ToUtf8(const std::string& text) {
    std::string utf8;
    utf8.reserve(text.size() * 2);
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            utf8 += ch;
        } else {
            utf8 += static_cast<char>(0xC0 | c >> 6);
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return utf8;
}

bool DecodeBase64(const std::string& text, std::vector<uint8_t>& data) {
    data.clear();
    if (text.empty() || text.size() % 4 != 0)
        return false;
    data.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int digits[4];
        int padding = 0;
        for (int j = 0; j < 4; ++j) {
            const auto c = static_cast<unsigned char>(text[i + j]);
            if (c == '=' && last && j >= 2) {
                ++padding;
                digits[j] = 0;
                continue;
            }
            digits[j] = padding > 0 ? -1 : Base64Digit(c);  // nothing after padding
            if (digits[j] < 0)
                return false;
        }
        const uint32_t group =
            static_cast<uint32_t>(digits[0]) << 18 | static_cast<uint32_t>(digits[1]) << 12 |
            static_cast<uint32_t>(digits[2]) << 6 | static_cast<uint32_t>(digits[3]);
        data.push_back(static_cast<uint8_t>(group >> 16));
        if (padding < 2)
            data.push_back(static_cast<uint8_t>(group >> 8));
        if (padding < 1)
            data.push_back(static_cast<uint8_t>(group));
    }
    return true;
}

CTagSource ReadTagSource(const std::string& path, const CId3TagLimits& limits, bool v23) {
    CFieldCollector fields(limits, v23);
    // Opened the way any reader would open it: the file may be slow to deliver, and only this
    // file's tag waits for it.
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return {};
    // A native FLAC file starts with its signature, perhaps after an ID3v2 tag.
    std::vector<unsigned char> head(10);
    head.resize(std::fread(head.data(), 1, head.size(), file.get()));
    size_t signatureAt = 0;
    if (head.size() == 10 && std::memcmp(head.data(), "ID3", 3) == 0 && !(head[6] & 0x80) &&
        !(head[7] & 0x80) && !(head[8] & 0x80) && !(head[9] & 0x80)) {
        signatureAt = 10 +
                      (size_t{head[6]} << 21 | size_t{head[7]} << 14 | size_t{head[8]} << 7 |
                       size_t{head[9]}) +
                      ((head[5] & 0x10) ? 10 : 0);
    }
    if (signatureAt + 4 <= MAX_BYTES_BEFORE_STREAM) {
        while (head.size() < signatureAt + 4) {
            const size_t had = head.size();
            head.resize(signatureAt + 4);
            head.resize(had + std::fread(head.data() + had, 1, head.size() - had, file.get()));
            if (head.size() == had)
                break;
        }
    }
    CSourceKind kind;
    kind.codec = SourceCodec::Flac;
    const bool nativeFlac =
        head.size() >= signatureAt + 4 && std::memcmp(head.data() + signatureAt, "fLaC", 4) == 0;
    if (!nativeFlac) {
        const CommentSource found = ReadCommentPacket(file.get(), head, fields, kind.serial);
        if (found == CommentSource::Read)
            return fields.Finish();
        if (found == CommentSource::Missing)
            return {};
        kind.ogg = true;
    }
    file.reset();
    // FLAC's comment and picture blocks are bounded by the format (16 MiB each), so the
    // decoder's reading of them whole is safe.
    const std::unique_ptr<ISourceDecoder> decoder =
        OpenSourceDecoder(OpenRegularFile(path), kind, true);
    if (!decoder)
        return {};
    for (std::string& field : decoder->Comments()) {
        const bool whole = field.size() <= fields.StoreLimit();
        fields.Add(std::move(field), whole);
    }
    for (CSourcePicture& p : decoder->Pictures())
        fields.AddPicture(CTagPicture{p.type, std::move(p.mimeType), std::move(p.description),
                                      std::move(p.data)});
    return fields.Finish();
}
