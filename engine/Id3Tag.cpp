// The source's Vorbis comments and pictures as an ID3v2 tag. TagLib's property interface does
// most of the mapping; what follows mends what it gets wrong for players and taggers.
#include "engine/Id3Tag.h"

#include "engine/Id3Source.h"

#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tpropertymap.h>
#include <taglib/uniquefileidentifierframe.h>
#include <taglib/unsynchronizedlyricsframe.h>
#include <taglib/xiphcomment.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <utility>

using namespace TagLib;
using namespace TagLib::ID3v2;

namespace {

constexpr const char* MUSICBRAINZ_UFID_OWNER = "http://musicbrainz.org";

// The descriptions that music taggers write and look for.
constexpr std::pair<const char*, const char*> kUserTextNames[] = {
    {"MUSICBRAINZ_ALBUMID", "MusicBrainz Album Id"},
    {"MUSICBRAINZ_ARTISTID", "MusicBrainz Artist Id"},
    {"MUSICBRAINZ_ALBUMARTISTID", "MusicBrainz Album Artist Id"},
    {"MUSICBRAINZ_RELEASEGROUPID", "MusicBrainz Release Group Id"},
    {"MUSICBRAINZ_RELEASETRACKID", "MusicBrainz Release Track Id"},
    {"MUSICBRAINZ_WORKID", "MusicBrainz Work Id"},
    {"MUSICBRAINZ_DISCID", "MusicBrainz Disc Id"},
    {"MUSICBRAINZ_TRMID", "MusicBrainz TRM Id"},
    {"MUSICBRAINZ_ORIGINALALBUMID", "MusicBrainz Original Album Id"},
    {"MUSICBRAINZ_ORIGINALARTISTID", "MusicBrainz Original Artist Id"},
    {"RELEASECOUNTRY", "MusicBrainz Album Release Country"},
    {"RELEASESTATUS", "MusicBrainz Album Status"},
    {"RELEASETYPE", "MusicBrainz Album Type"},
    {"ACOUSTID_ID", "Acoustid Id"},
    {"ACOUSTID_FINGERPRINT", "Acoustid Fingerprint"},
    {"MUSICIP_PUID", "MusicIP PUID"},
};

// Frames that ID3v2.3 lacks and that TagLib drops when it writes 2.3 (TDRC and TDOR are
// handled on their own: 2.3 has frames for the plain forms of a date).
constexpr const char* kFramesNotIn23[] = {"TDEN", "TDRL", "TDTG", "TMOO", "TPRO",
                                          "TSOA", "TSOP", "TSOT", "TSST"};

constexpr const char* SEPARATOR_23 = " / ";

String Joined(const StringList& values) {
    return values.toString(SEPARATOR_23);
}

// Takes a key's values out of the map; empty when it has none.
StringList Take(PropertyMap& map, const char* key) {
    auto it = map.find(key);
    if (it == map.end())
        return {};
    StringList values = it->second;
    map.erase(key);
    return values;
}

// Descriptions that must differ within a tag: base itself, then "base 2", "base 3", ... (or
// the fallback's, for an empty base). Each stem remembers where its numbers go on, since every
// number below was taken when it was passed: thousands of equal comments cost no more than
// thousands of different ones.
class CUniqueNames {
public:
    String Take(const String& base, const String& fallback) {
        String candidate = base;
        if (m_used.count(candidate)) {
            const String stem = base.isEmpty() ? fallback : base;
            int& next = m_next.try_emplace(stem, 2).first->second;
            do
                candidate = stem + " " + String::number(next++);
            while (m_used.count(candidate));
        }
        m_used.insert(candidate);
        return candidate;
    }
    bool IsEmpty() const { return m_used.empty(); }

private:
    std::set<String> m_used;
    std::map<String, int> m_next;
};

// "n" and a total become "n/N"; a number that already carries a total keeps it.
void CombineWithTotal(PropertyMap& map, const char* numberKey, const char* totalKey,
                      const char* otherTotalKey) {
    auto number = map.find(numberKey);
    if (number == map.end() || number->second.isEmpty() || number->second.front().find("/") >= 0)
        return;
    for (const char* key : {totalKey, otherTotalKey}) {
        auto total = map.find(key);
        if (total == map.end() || total->second.isEmpty() || total->second.front().isEmpty())
            continue;
        number->second.front() += "/" + total->second.front();
        map.erase(key);
        return;
    }
}

bool IsDigits(const String& text, int from, int count) {
    for (int i = from; i < from + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
    }
    return true;
}

int Number(const String& text, int from, int count) {
    int number = 0;
    for (int i = from; i < from + count; ++i)
        number = number * 10 + (text[i] - '0');
    return number;
}

bool IsCalendarDay(int year, int month, int day) {
    static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1])
        return false;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month != 2 || day < 29 || leap;
}

// yyyy, yyyy-mm-dd or yyyy-mm-ddThh:mm: the dates that 2.3's year, date and time frames hold
// without loss. A month or day that no calendar has would come out of the date frame as
// another day, so such a date stays whole in a frame of its own.
bool FitsDateFrames23(const String& date) {
    const int size = static_cast<int>(date.size());
    if (size != 4 && size != 10 && size != 16)
        return false;
    if (!IsDigits(date, 0, 4))
        return false;
    if (size >= 10 &&
        (date[4] != '-' || date[7] != '-' || !IsDigits(date, 5, 2) || !IsDigits(date, 8, 2) ||
         !IsCalendarDay(Number(date, 0, 4), Number(date, 5, 2), Number(date, 8, 2))))
        return false;
    return size < 16 ||
           (date[10] == 'T' && date[13] == ':' && IsDigits(date, 11, 2) && IsDigits(date, 14, 2) &&
            Number(date, 11, 2) < 24 && Number(date, 14, 2) < 60);
}

// Whether a 2.4 frame must become TXXX in a 2.3 tag, where TagLib would drop or cut it.
bool NeedsUserTextIn23(const Frame& frame) {
    const ByteVector id = frame.frameID();
    for (const char* missing : kFramesNotIn23) {
        if (id == missing)
            return true;
    }
    const auto* text = dynamic_cast<const TextIdentificationFrame*>(&frame);
    if (!text)
        return false;
    const StringList values = text->fieldList();
    if (id == "TDRC")
        return values.size() != 1 || !FitsDateFrames23(values.front());
    if (id == "TDOR")
        return values.size() != 1 || values.front().size() != 4 || !IsDigits(values.front(), 0, 4);
    return false;
}

void SetEncoding(Frame* frame, String::Type encoding) {
    if (auto* text = dynamic_cast<TextIdentificationFrame*>(frame))
        text->setTextEncoding(encoding);
    else if (auto* comment = dynamic_cast<CommentsFrame*>(frame))
        comment->setTextEncoding(encoding);
    else if (auto* lyrics = dynamic_cast<UnsynchronizedLyricsFrame*>(frame))
        lyrics->setTextEncoding(encoding);
    else if (auto* picture = dynamic_cast<AttachedPictureFrame*>(frame))
        picture->setTextEncoding(encoding);
}

void BuildFrames(PropertyMap properties, std::vector<CTagPicture>& pictures, bool v23,
                 ID3v2::Tag& tag) {
    const String::Type encoding = v23 ? String::UTF16 : String::UTF8;

    CombineWithTotal(properties, "TRACKNUMBER", "TRACKTOTAL", "TOTALTRACKS");
    CombineWithTotal(properties, "DISCNUMBER", "DISCTOTAL", "TOTALDISCS");

    // Comments and lyrics: one frame per value in English, each with a description of its own;
    // the first has none, so players show it. (TagLib would write the language "XXX", and
    // several values as one TXXX frame.)
    auto addTextFrames = [&](std::initializer_list<std::pair<const char*, const char*>> keys,
                             auto makeFrame) {
        CUniqueNames used;
        for (const auto& [key, name] : keys) {
            for (const String& value : Take(properties, key)) {
                const String description =
                    used.Take(used.IsEmpty() ? String() : String(name), String(name));
                tag.addFrame(makeFrame(description, value));
            }
        }
    };
    addTextFrames({{"COMMENT", "Comment"}, {"DESCRIPTION", "Description"}},
                  [&](const String& description, const String& value) -> Frame* {
                      auto* frame = new CommentsFrame(encoding);
                      frame->setLanguage("eng");
                      frame->setDescription(description);
                      frame->setText(value);
                      return frame;
                  });
    addTextFrames({{"LYRICS", "Lyrics"}, {"UNSYNCEDLYRICS", "Lyrics"}},
                  [&](const String& description, const String& value) -> Frame* {
                      auto* frame = new UnsynchronizedLyricsFrame(encoding);
                      frame->setLanguage("eng");
                      frame->setDescription(description);
                      frame->setText(value);
                      return frame;
                  });

    StringList trackIds = Take(properties, "MUSICBRAINZ_TRACKID");
    if (!trackIds.isEmpty()) {
        tag.addFrame(new UniqueFileIdentifierFrame(MUSICBRAINZ_UFID_OWNER,
                                                   trackIds.front().data(String::UTF8)));
        // Only one UFID frame per owner: any further ids go where TagLib reads them back.
        trackIds.erase(trackIds.begin());
        if (!trackIds.isEmpty())
            tag.addFrame(new UserTextIdentificationFrame(
                "MUSICBRAINZ_TRACKID", v23 ? StringList(Joined(trackIds)) : trackIds, encoding));
    }
    for (const auto& [key, description] : kUserTextNames) {
        const StringList values = Take(properties, key);
        if (!values.isEmpty())
            tag.addFrame(new UserTextIdentificationFrame(
                description, v23 ? StringList(Joined(values)) : values, encoding));
    }

    if (v23) {
        for (auto& [key, values] : properties) {
            if (values.size() > 1)
                values = StringList(Joined(values));
        }
    }
    // Everything else: the named frames TagLib knows, a TXXX frame under its own key for the
    // rest.
    ID3v2::Tag named;
    named.setProperties(properties);
    // One at a time from the front: a copy of TagLib's list would share, and later delete,
    // the frames handed over.
    while (!named.frameList().isEmpty()) {
        Frame* frame = named.frameList().front();
        named.removeFrame(frame, false);
        if (auto* comment = dynamic_cast<CommentsFrame*>(frame))
            comment->setLanguage("eng");
        else if (auto* lyrics = dynamic_cast<UnsynchronizedLyricsFrame*>(frame))
            lyrics->setLanguage("eng");
        if (v23 && NeedsUserTextIn23(*frame)) {
            ID3v2::Tag one;  // owns the frame from here on
            one.addFrame(frame);
            for (const auto& [key, values] : one.properties())
                tag.addFrame(
                    new UserTextIdentificationFrame(key, StringList(Joined(values)), encoding));
            continue;
        }
        tag.addFrame(frame);
    }

    CUniqueNames pictureNames;
    for (CTagPicture& picture : pictures) {
        auto* frame = new AttachedPictureFrame;
        // ID3 knows the types 0 to 20, in one byte: any other number would be cut to a type the
        // source never meant (515 to a front cover).
        frame->setType(picture.type <= AttachedPictureFrame::PublisherLogo
                           ? static_cast<AttachedPictureFrame::Type>(picture.type)
                           : AttachedPictureFrame::Other);
        frame->setMimeType(String(picture.mimeType, String::Latin1));
        frame->setDescription(
            pictureNames.Take(String(picture.description, String::UTF8), "Picture"));
        frame->setPicture(ByteVector(reinterpret_cast<const char*>(picture.data.data()),
                                     static_cast<unsigned>(picture.data.size())));
        std::vector<uint8_t>().swap(picture.data);  // one copy at a time
        tag.addFrame(frame);
    }

    for (Frame* frame : tag.frameList())
        SetEncoding(frame, encoding);
}

}  // namespace

std::string ImageMimeType(const uint8_t* data, size_t size) {
    auto starts = [&](const char* magic, size_t length, size_t offset = 0) {
        return size >= offset + length && std::memcmp(data + offset, magic, length) == 0;
    };
    if (starts("\xFF\xD8\xFF", 3))
        return "image/jpeg";
    if (starts("\x89PNG\r\n\x1A\n", 8))
        return "image/png";
    if (starts("GIF87a", 6) || starts("GIF89a", 6))
        return "image/gif";
    if (starts("RIFF", 4) && starts("WEBP", 4, 8))
        return "image/webp";
    if (starts("BM", 2))
        return "image/bmp";
    if (starts("II*\0", 4) || starts("MM\0*", 4))
        return "image/tiff";
    return "application/octet-stream";
}

std::mutex& Id3TagLock() {
    // TagLib's strings share state between threads without a lock we can see
    // (ThreadSanitizer caught two files' tags being built at once), so one at a time.
    static std::mutex tagLib;
    return tagLib;
}

// The size an ID3v2 header states for what follows it, or -1 when the bytes are no tag.
static long long StatedSize(const ByteVector& bytes) {
    if (bytes.size() < 10 || !bytes.startsWith("ID3"))
        return -1;
    long long size = 0;
    for (unsigned i = 6; i < 10; ++i) {
        const auto digit = static_cast<unsigned char>(bytes[i]);
        if (digit & 0x80)
            return -1;
        size = size << 7 | digit;
    }
    return size + ((bytes[5] & 0x10) ? 10 : 0);
}

CId3Tag BuildId3Tag(const std::string& sourcePath, int version, const Id3LockWait& lockWait,
                    const CId3TagLimits& limits, bool leaveOutLoudness) {
    CId3Tag result;
    const bool v23 = version != 4;
    try {
        CTagSource source = ReadTagSource(sourcePath, limits, v23);
        if (!source.readable) {
            result.m_notes = {"Tags left out: the source's comments cannot be read"};
            return result;
        }
        result.m_notes = std::move(source.notes);

        std::unique_lock<std::mutex> oneAtATime(Id3TagLock(), std::try_to_lock);
        if (!oneAtATime.owns_lock()) {
            if (lockWait)
                lockWait(true);
            oneAtATime.lock();
            if (lockWait)
                lockWait(false);
        }

        Ogg::XiphComment comments;
        for (CTagText& text : source.texts) {
            if (leaveOutLoudness &&
                (text.key.rfind("REPLAYGAIN_", 0) == 0 || text.key.rfind("R128_", 0) == 0)) {
                result.m_loudnessLeftOut = true;
                continue;
            }
            // A value ends at its first NUL, as every reader in C sees it. Inside an ID3 text a
            // NUL parts values, and TagLib's reading of a date frame holding one corrupts its
            // memory (found by fuzzing).
            if (const size_t nul = text.value.find('\0'); nul != std::string::npos)
                text.value.resize(nul);
            comments.addField(String(text.key, String::Latin1), String(text.value, String::UTF8),
                              false);
            text.value = std::string();
        }
        ID3v2::Tag tag;
        BuildFrames(comments.properties(), source.pictures, v23, tag);
        if (tag.frameList().isEmpty())
            return result;
        const ByteVector bytes = tag.render(v23 ? ID3v2::v3 : ID3v2::v4);
        // The fields kept were weighed from above, so this holds; if it ever did not, a tag
        // whose header misstates its size would hide the audio from every player.
        if (bytes.size() > limits.tagBytes ||
            StatedSize(bytes) != static_cast<long long>(bytes.size()) - 10) {
            result.m_notes.push_back("Tags left out: they do not fit in an ID3v2 tag");
            return result;
        }
        result.m_bytes.assign(bytes.begin(), bytes.end());
    } catch (const std::exception&) {
        result.m_bytes.clear();
        result.m_notes.push_back("Tags left out: the source's comments cannot be read");
    }
    return result;
}
