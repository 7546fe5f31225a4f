// The tag built from a source's comments and pictures, read back with TagLib.
#include "engine/Id3Tag.h"

#include <gtest/gtest.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tpropertymap.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <thread>
#include <vector>

#include "engine/Id3Source.h"
#include "tests/fixtures/OggFixtures.h"
#include "tests/fixtures/TagTable.h"
#include "tests/fixtures/TempDir.h"

namespace {

using fixtures::OggStream;
using fixtures::PictureBlock;

// Only the frame count and the comments are set; everything else stays at OggStream's defaults, so
// the sources built here differ only in their comments.
OggStream ShortSource(std::vector<std::pair<std::string, std::string>> comments) {
    OggStream stream;
    stream.frames = 4410;
    stream.comments = std::move(comments);
    return stream;
}

// The bytes go out exactly as given, with no MP3 frames after them; a file holding only an ID3v2
// tag is all that TagLib and the size checks need. The size is cast because ofstream::write takes
// a signed count.
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
}

// Parameterized by the ID3v2 minor version, 3 or 4; each test gets its own temporary directory
// through the member, so runs at the two versions share no files.
class Id3TagVersion : public testing::TestWithParam<int> {
protected:
    fixtures::TempDir m_dir;
};

TEST_P(Id3TagVersion, EveryCommentAndPictureIsCarriedOver) {
    const std::string source = m_dir.File("tagged.ogg");
    fixtures::WriteOgg(source, ShortSource(fixtures::TaggedComments()));
    const CId3Tag tag = BuildId3Tag(source, GetParam());
    // front() in the failure message is evaluated only when the expectation fails, which is
    // exactly when m_notes is not empty, so it never reads an empty vector.
    EXPECT_TRUE(tag.m_notes.empty()) << tag.m_notes.front();
    ASSERT_FALSE(tag.m_bytes.empty());
    // The tag alone, as it will stand at the start of the MP3.
    const std::string mp3 = m_dir.File("tag.mp3");
    WriteBytes(mp3, tag.m_bytes);
    // The size that the header states, as Id3v2Size reads it, must equal the whole buffer, so
    // nothing trails the tag and nothing it counts is missing.
    EXPECT_EQ(fixtures::Id3v2Size(mp3), tag.m_bytes.size());
    EXPECT_EQ(fixtures::CheckCarriedTags(mp3, GetParam()), "");
}

INSTANTIATE_TEST_SUITE_P(Id3, Id3TagVersion, testing::Values(3, 4),
                         [](const auto& info) { return "v2_" + std::to_string(info.param); });

TEST(Id3Tag, AnyOtherVersionNumberWritesVersion3) {
    fixtures::TempDir dir;
    fixtures::WriteOgg(dir.File("a.ogg"), ShortSource({{"TITLE", "x"}}));
    for (int version : {0, 2, 5, -4}) {
        const CId3Tag tag = BuildId3Tag(dir.File("a.ogg"), version);
        ASSERT_GT(tag.m_bytes.size(), 10u);
        EXPECT_EQ(tag.m_bytes[3], 3) << version;
    }
}

// Fields that need more than TagLib's mapping, one case each.
struct FieldCase {
    // label becomes the test name through the instantiation's name generator, so it must hold only
    // letters, digits and underscores.
    const char* label;
    std::vector<std::pair<std::string, std::string>> comments;
    int version;
    std::string key;  // in TagLib's property view of the tag
    // Every value TagLib gives for key, in order, as UTF-8; a value that a 2.3 tag joins into one
    // text shows up as a single entry.
    std::vector<std::string> values;
};

class Id3TagField : public testing::TestWithParam<FieldCase> {};

// Builds the tag at the case's version, writes it alone as an MP3 and compares every value in
// TagLib's property view under the key. The whole map, printed as UTF-8, goes with each failure,
// so a value that landed under another key can be found.
TEST_P(Id3TagField, ReadsBackAsExpected) {
    const FieldCase& c = GetParam();
    fixtures::TempDir dir;
    fixtures::WriteOgg(dir.File("a.ogg"), ShortSource(c.comments));
    const CId3Tag tag = BuildId3Tag(dir.File("a.ogg"), c.version);
    EXPECT_TRUE(tag.m_notes.empty());
    WriteBytes(dir.File("a.mp3"), tag.m_bytes);
    // The false tells TagLib not to read audio properties; the file holds no audio frames to read.
    TagLib::MPEG::File file(dir.File("a.mp3").c_str(), false);
    ASSERT_TRUE(file.hasID3v2Tag());
    const TagLib::PropertyMap properties = file.ID3v2Tag()->properties();
    const std::string all = properties.toString().to8Bit(true);
    ASSERT_TRUE(properties.contains(c.key)) << all;
    std::vector<std::string> values;
    for (const TagLib::String& v : properties[c.key])
        values.push_back(v.to8Bit(true));
    EXPECT_EQ(values, c.values) << all;
}

// Here BuildId3Tag chooses the mapping. A TRACKNUMBER that already holds "4/9" keeps it, and the
// TRACKTOTAL of 12 is not applied, while DISCNUMBER 2 with DISCTOTAL 3 reads back as "2/3". A
// DESCRIPTION becomes the plain COMMENT unless a COMMENT already took that place. The third of
// three COMMENTs reads back under "COMMENT:COMMENT 2". Two STYLE values stay two in 2.4 but are
// joined as "a / b" in 2.3. Lower-case keys come back in upper case.
INSTANTIATE_TEST_SUITE_P(
    Id3, Id3TagField,
    testing::Values(
        FieldCase{"TrackNumberKeepsItsOwnTotal",
                  {{"TRACKNUMBER", "4/9"}, {"TRACKTOTAL", "12"}},
                  3,
                  "TRACKNUMBER",
                  {"4/9"}},
        FieldCase{"TrackTotalAloneIsKept", {{"TOTALTRACKS", "12"}}, 4, "TOTALTRACKS", {"12"}},
        FieldCase{"DiscTotal", {{"DISCNUMBER", "2"}, {"DISCTOTAL", "3"}}, 4, "DISCNUMBER", {"2/3"}},
        FieldCase{
            "DescriptionIsAComment", {{"DESCRIPTION", "About it"}}, 3, "COMMENT", {"About it"}},
        FieldCase{"DescriptionAfterAComment",
                  {{"COMMENT", "one"}, {"DESCRIPTION", "two"}},
                  4,
                  "COMMENT:DESCRIPTION",
                  {"two"}},
        FieldCase{"ThirdComment",
                  {{"COMMENT", "one"}, {"COMMENT", "two"}, {"COMMENT", "three"}},
                  3,
                  "COMMENT:COMMENT 2",
                  {"three"}},
        FieldCase{"UnsyncedLyrics", {{"UNSYNCEDLYRICS", "la la"}}, 3, "LYRICS", {"la la"}},
        // Descriptions "", "Lyrics" and "Lyrics 2"; TagLib reads the first two as LYRICS.
        FieldCase{"ThirdLyrics",
                  {{"UNSYNCEDLYRICS", "b"}, {"LYRICS", "a"}, {"LYRICS", "c"}},
                  4,
                  "LYRICS:LYRICS 2",
                  {"b"}},
        FieldCase{"MonthOnlyDateIsKeptWholeIn23", {{"DATE", "2003-05"}}, 3, "DATE", {"2003-05"}},
        FieldCase{"FullOriginalDateIsKeptWholeIn23",
                  {{"ORIGINALDATE", "1969-09-26"}},
                  3,
                  "ORIGINALDATE",
                  {"1969-09-26"}},
        FieldCase{"OriginalYearIn23", {{"ORIGINALDATE", "1969"}}, 3, "ORIGINALDATE", {"1969"}},
        FieldCase{
            "SortOrderIn23", {{"ARTISTSORT", "Beatles, The"}}, 3, "ARTISTSORT", {"Beatles, The"}},
        FieldCase{
            "ReleaseTimeIn23", {{"RELEASEDATE", "2004-01-02"}}, 3, "RELEASEDATE", {"2004-01-02"}},
        FieldCase{
            "MultipleCustomValuesIn24", {{"STYLE", "a"}, {"STYLE", "b"}}, 4, "STYLE", {"a", "b"}},
        FieldCase{
            "MultipleCustomValuesIn23", {{"STYLE", "a"}, {"STYLE", "b"}}, 3, "STYLE", {"a / b"}},
        FieldCase{"TwoTrackIds",
                  {{"MUSICBRAINZ_TRACKID", "a"}, {"MUSICBRAINZ_TRACKID", "b"}},
                  4,
                  "MUSICBRAINZ_TRACKID",
                  {"a", "b"}},
        FieldCase{"NonLatinGenreIn23", {{"GENRE", "Джаз"}}, 3, "GENRE", {"Джаз"}},
        FieldCase{"DiscSubtitleIn24", {{"DISCSUBTITLE", "Side B"}}, 4, "DISCSUBTITLE", {"Side B"}},
        FieldCase{"LowerCaseKeys", {{"title", "small"}}, 4, "TITLE", {"small"}},
        FieldCase{"ReleaseCountryKeepsItsTaggerName",
                  {{"RELEASECOUNTRY", "JP"}},
                  3,
                  "RELEASECOUNTRY",
                  {"JP"}}),
    [](const auto& info) { return std::string(info.param.label); });

// Pictures that are broken, too large or stored the old way.
struct PictureCase {
    const char* label;
    std::vector<std::pair<std::string, std::string>> comments;
    // The exact lines expected in m_notes, in order; an empty list means the build must give no
    // note at all.
    std::vector<std::string> notes;
    // Type, MIME type and bytes of one APIC frame; the list gives the frames in the order they are
    // expected in the tag.
    struct Expected {
        int type;
        std::string mimeType;
        std::vector<uint8_t> data;
    };
    std::vector<Expected> pictures;
};

// The images are built once for all cases. kUnknown, made with the kind "none", is expected back
// as application/octet-stream in the legacy case, so its bytes must match no known image kind.
const std::vector<uint8_t> kJpeg = fixtures::FakeImage("jpeg", 700, 7);
const std::vector<uint8_t> kPng = fixtures::FakeImage("png", 500, 8);
const std::vector<uint8_t> kUnknown = fixtures::FakeImage("none", 300, 9);
// A well-formed type 3 (front cover) JPEG block. Several cases put it beside a broken one to show
// that the good picture survives and keeps its place in the order.
const std::string kJpegBlock = fixtures::PictureComment({3, "image/jpeg", "", kJpeg});

// A PNG whose signature lost a byte on its way (a text-mode copy turned "\r\n" into "\n").
std::vector<uint8_t> BrokenPng() {
    // Working on a copy leaves kPng whole for the other cases.
    std::vector<uint8_t> png = kPng;
    // Dropping one byte from the signature shifts everything after it, so the data is one byte
    // shorter and no longer starts the way its stated PNG type requires.
    png.erase(png.begin() + 4);
    return png;
}

// A picture block whose data length field states `stated` bytes, followed by `data`.
std::string BlockStating(uint32_t stated, const std::vector<uint8_t>& data) {
    // Lays out a FLAC picture block by hand: type 3, the MIME length and MIME text, a zero-length
    // description, width 640, height 480, depth 24, colour count 0, then the stated data length
    // and the data. Stating fewer bytes than follow leaves data past the block's end; stating more
    // asks for data that is not there.
    std::vector<uint8_t> block;
    // put appends the value most significant byte first, as the block's integers are big-endian:
    // 640 becomes 00 00 02 80.
    auto put = [&](uint32_t value) {
        for (int shift = 24; shift >= 0; shift -= 8)
            block.push_back(static_cast<uint8_t>(value >> shift));
    };
    const std::string mime = "image/jpeg";
    put(3);
    put(static_cast<uint32_t>(mime.size()));
    block.insert(block.end(), mime.begin(), mime.end());
    put(0);
    for (uint32_t value : {640u, 480u, 24u, 0u, stated})
        put(value);
    block.insert(block.end(), data.begin(), data.end());
    // The block is returned as base64, the form a METADATA_BLOCK_PICTURE comment holds.
    return fixtures::Base64(block);
}

class Id3TagPicture : public testing::TestWithParam<PictureCase> {};

// Each case gets a TITLE appended after its own comments, so a dropped or broken picture must not
// take the other fields with it. The APIC frames are then compared, in order, against the expected
// list.
TEST_P(Id3TagPicture, KeepsTheGoodOnesAndNamesTheRest) {
    const PictureCase& c = GetParam();
    fixtures::TempDir dir;
    auto comments = c.comments;
    comments.emplace_back("TITLE", "still here");
    fixtures::WriteOgg(dir.File("a.ogg"), ShortSource(comments));
    const CId3Tag tag = BuildId3Tag(dir.File("a.ogg"), 4);
    EXPECT_EQ(tag.m_notes, c.notes);
    WriteBytes(dir.File("a.mp3"), tag.m_bytes);
    TagLib::MPEG::File file(dir.File("a.mp3").c_str(), false);
    ASSERT_TRUE(file.hasID3v2Tag());
    EXPECT_EQ(file.ID3v2Tag()->title().to8Bit(true), "still here");
    const TagLib::ID3v2::FrameList frames = file.ID3v2Tag()->frameList("APIC");
    // Asserting the count first keeps the loop from indexing frames past their end.
    ASSERT_EQ(frames.size(), c.pictures.size());
    for (size_t i = 0; i < c.pictures.size(); ++i) {
        // frameList hands out base Frame pointers; the cast reaches type, MIME type and data, and
        // the assertion ends the case before a null could be used.
        const auto* apic = dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame*>(frames[i]);
        ASSERT_NE(apic, nullptr);
        EXPECT_EQ(apic->type(), c.pictures[i].type) << i;
        EXPECT_EQ(apic->mimeType().to8Bit(true), c.pictures[i].mimeType) << i;
        const auto& data = c.pictures[i].data;
        EXPECT_EQ(apic->picture(), TagLib::ByteVector(reinterpret_cast<const char*>(data.data()),
                                                      static_cast<unsigned>(data.size())))
            << i;
    }
}

// Pictures are numbered by their position among the METADATA_BLOCK_PICTURE fields, and covers
// among the COVERART fields, with the broken ones counted, so a bad second block gives "Picture
// 2". Types above 20 become 0, while 20 stays. A missing MIME type is taken from the bytes. A type
// that names another format gives way to the bytes' own, with a note, but "image/jpg" over JPEG
// bytes is kept as written. All COVERART fields go, with one counted line, once any picture block
// is present.
INSTANTIATE_TEST_SUITE_P(
    Id3, Id3TagPicture,
    testing::Values(
        PictureCase{"NotBase64",
                    {{"METADATA_BLOCK_PICTURE", "@@@not base64@@@"},
                     {"METADATA_BLOCK_PICTURE", kJpegBlock}},
                    {"Picture 1 left out: not valid base64"},
                    {{3, "image/jpeg", kJpeg}}},
        PictureCase{"Base64ButNoPictureBlock",
                    {{"METADATA_BLOCK_PICTURE", kJpegBlock},
                     {"METADATA_BLOCK_PICTURE", fixtures::Base64({1, 2, 3, 4, 5, 6})}},
                    {"Picture 2 left out: not a picture block"},
                    {{3, "image/jpeg", kJpeg}}},
        PictureCase{"BlockWithoutMimeTypeTakesItFromTheBytes",
                    {{"METADATA_BLOCK_PICTURE", fixtures::PictureComment({4, "", "", kPng})}},
                    {},
                    {{4, "image/png", kPng}}},
        PictureCase{"LegacyCoverWithItsMimeType",
                    {{"COVERART", fixtures::Base64(kPng)}, {"COVERARTMIME", "image/x-mine"}},
                    {},
                    {{3, "image/x-mine", kPng}}},
        PictureCase{
            "LegacyCoversWithoutMimeTypes",
            {{"COVERART", fixtures::Base64(kJpeg)}, {"COVERART", fixtures::Base64(kUnknown)}},
            {},
            {{3, "image/jpeg", kJpeg}, {0, "application/octet-stream", kUnknown}}},
        PictureCase{"LegacyCoverNotBase64",
                    {{"COVERART", "!!!!"}, {"COVERARTMIME", "image/png"}},
                    {"Cover 1 left out: not valid base64"},
                    {}},
        // Found by fuzzing: ID3 stores the type in one byte, so 515 became a front cover.
        PictureCase{
            "TypesBeyondTheTableAreOther",
            {{"METADATA_BLOCK_PICTURE", fixtures::PictureComment({515, "", "", kPng})},
             {"METADATA_BLOCK_PICTURE", fixtures::PictureComment({21, "", "", kPng})},
             {"METADATA_BLOCK_PICTURE", fixtures::PictureComment({0xFFFFFFFF, "", "", kPng})},
             {"METADATA_BLOCK_PICTURE", fixtures::PictureComment({20, "", "", kPng})}},
            {},
            {{0, "image/png", kPng},
             {0, "image/png", kPng},
             {0, "image/png", kPng},
             {20, "image/png", kPng}}},
        PictureCase{"DataLongerThanItsBlockStates",
                    {{"METADATA_BLOCK_PICTURE", BlockStating(600, kJpeg)},
                     {"METADATA_BLOCK_PICTURE", kJpegBlock}},
                    {"Picture 1 left out: its data is longer than its block states"},
                    {{3, "image/jpeg", kJpeg}}},
        PictureCase{"DataShorterThanItsBlockStates",
                    {{"METADATA_BLOCK_PICTURE", BlockStating(701, kJpeg)}},
                    {"Picture 1 left out: not a picture block"},
                    {}},
        PictureCase{"BlockCutInsideItsHeader",
                    {{"METADATA_BLOCK_PICTURE", fixtures::Base64({0, 0, 0, 3, 0, 0, 0, 9, 'i'})}},
                    {"Picture 1 left out: not a picture block"},
                    {}},
        // Bytes that are not what the type says: no picture at all is left out, a picture
        // of another format goes in under its own type.
        PictureCase{"PngWithABrokenSignature",
                    {{"METADATA_BLOCK_PICTURE",
                      fixtures::PictureComment({3, "image/png", "", BrokenPng()})},
                     {"METADATA_BLOCK_PICTURE", kJpegBlock}},
                    {"Picture 1 left out: its data is not the image/png its type states"},
                    {{3, "image/jpeg", kJpeg}}},
        PictureCase{
            "PngTypedAsJpeg",
            {{"METADATA_BLOCK_PICTURE", fixtures::PictureComment({3, "IMAGE/JPG", "", kPng})}},
            {"Picture 1 is image/png, not the image/jpeg its type states"},
            {{3, "image/png", kPng}}},
        PictureCase{
            "JpegUnderAnotherSpelling",
            {{"METADATA_BLOCK_PICTURE", fixtures::PictureComment({3, "image/jpg", "", kJpeg})}},
            {},
            {{3, "image/jpg", kJpeg}}},
        PictureCase{"LegacyCoverWithABrokenSignature",
                    {{"COVERART", fixtures::Base64(BrokenPng())}, {"COVERARTMIME", "image/png"}},
                    {"Cover 1 left out: its data is not the image/png its type states"},
                    {}},
        PictureCase{"LegacyCoverIgnoredBesidePictureBlocks",
                    {{"COVERART", fixtures::Base64(kPng)}, {"METADATA_BLOCK_PICTURE", kJpegBlock}},
                    {"1 legacy cover field(s) left out: the source has picture blocks"},
                    {{3, "image/jpeg", kJpeg}}}),
    [](const auto& info) { return std::string(info.param.label); });

// Pictures at the size limit: a picture block describes at most 16 MiB of data.
struct SizeCase {
    const char* label;
    // Length in bytes of the fake JPEG.
    size_t size;
    // true puts the data in a COVERART field as bare base64 instead of in a picture block.
    bool legacy;
    bool kept;
};

class Id3TagPictureSize : public testing::TestWithParam<SizeCase> {};

// A kept picture makes the tag longer than the picture itself. A dropped one leaves exactly one
// note and a tag that holds only the title: under 4096 bytes but longer than a bare 10-byte
// header.
TEST_P(Id3TagPictureSize, LargerThan16MiBIsLeftOut) {
    const SizeCase& c = GetParam();
    fixtures::TempDir dir;
    const std::vector<uint8_t> data = fixtures::FakeImage("jpeg", c.size, 3);
    const std::string value =
        c.legacy ? fixtures::Base64(data) : fixtures::PictureComment({3, "image/jpeg", "", data});
    fixtures::WriteOgg(
        dir.File("big.ogg"),
        ShortSource({{c.legacy ? "COVERART" : "METADATA_BLOCK_PICTURE", value}, {"TITLE", "big"}}));
    const CId3Tag tag = BuildId3Tag(dir.File("big.ogg"), 3);
    if (c.kept) {
        EXPECT_TRUE(tag.m_notes.empty());
        EXPECT_GT(tag.m_bytes.size(), c.size);
    } else {
        EXPECT_EQ(tag.m_notes,
                  std::vector<std::string>{c.legacy ? "Cover 1 left out: larger than 16 MiB"
                                                    : "Picture 1 left out: larger than 16 MiB"});
        EXPECT_LT(tag.m_bytes.size(), 4096u);  // the title, and padding
        EXPECT_GT(tag.m_bytes.size(), 10u);
    }
}

// 16u << 20 is 16,777,216 bytes, exactly 16 MiB, and is kept; 16,777,217 is left out. The 20 MiB
// legacy cover has no length field of its own, yet it falls under the same limit, with a "Cover"
// note.
INSTANTIATE_TEST_SUITE_P(Id3, Id3TagPictureSize,
                         testing::Values(SizeCase{"Block16MiB", 16u << 20, false, true},
                                         SizeCase{"BlockOneByteMore", (16u << 20) + 1, false,
                                                  false},
                                         SizeCase{"Legacy20MiB", 20u << 20, true, false}),
                         [](const auto& info) { return std::string(info.param.label); });

// Each of the six unreadable sources must give empty bytes and exactly one note. missing.ogg is
// never written, so its name alone stands for a file that does not exist.
TEST(Id3Tag, UnreadableSourcesGiveNoTagAndOneNote) {
    fixtures::TempDir dir;
    fixtures::WriteOgg(dir.File("good.ogg"), ShortSource({{"TITLE", "x"}}));
    fixtures::WriteTextFile(dir.File("text.ogg"), "not an Ogg file at all");
    fixtures::WriteTruncatedCopy(dir.File("good.ogg"), dir.File("cut.ogg"), 60);
    // A comment header over several pages, one of them lost or damaged.
    fixtures::WriteOgg(dir.File("long.ogg"),
                       ShortSource({{"TITLE", "x"}, {"COMMENT", std::string(200000, 'c')}}));
    // Makes sure page 2 exists in the long file before it is removed or damaged; with fewer pages
    // the copies would be broken in some other way or not at all.
    ASSERT_GT(fixtures::OggPageOffsets(dir.File("long.ogg")).size(), 4u);
    fixtures::WriteCopyWithoutPage(dir.File("long.ogg"), dir.File("lost-page.ogg"), 2);
    // The offset is taken from the undamaged file: 100 bytes past the start of page 2.
    fixtures::WriteFlippedCopy(dir.File("long.ogg"), dir.File("damaged-page.ogg"),
                               fixtures::OggPageOffsets(dir.File("long.ogg"))[2] + 100);
    // A header that counts more fields than it holds.
    fixtures::WritePageChangedCopy(
        dir.File("good.ogg"), dir.File("miscounted.ogg"), 1, [](ogg_page& page) {
            // Vendor length, vendor, then the field count.
            const unsigned char* body = page.body;
            // Page 1 carries the comment header: one packet-type byte and six identifying bytes,
            // then the vendor length as four little-endian bytes at 7 to 10. The vendor text
            // therefore starts at 11, and the field count follows it.
            const uint32_t vendor = body[7] | body[8] << 8 | body[9] << 16 | body[10] << 24;
            // Adding one to the count's lowest byte makes the header claim one more field than it
            // holds.
            page.body[11 + vendor] = static_cast<unsigned char>(page.body[11 + vendor] + 1);
        });
    // The undamaged long file must still give a tag, so the failures below come from the damage
    // and not from the 200000-byte comment.
    EXPECT_FALSE(BuildId3Tag(dir.File("long.ogg"), 3).m_bytes.empty());
    for (const char* name : {"missing.ogg", "text.ogg", "cut.ogg", "lost-page.ogg",
                             "damaged-page.ogg", "miscounted.ogg"}) {
        const CId3Tag tag = BuildId3Tag(dir.File(name), 3);
        EXPECT_TRUE(tag.m_bytes.empty()) << name;
        EXPECT_EQ(tag.m_notes,
                  std::vector<std::string>{"Tags left out: the source's comments cannot be read"})
            << name;
    }
}

// Two of the three names fall outside that range, one through a '~' and one through a non-ASCII
// letter. Both are counted in one note, and the valid TITLE still reaches the tag.
TEST(Id3Tag, FieldsWithoutAValidNameAreLeftOutWithANote) {
    fixtures::TempDir dir;
    // Field names are ASCII 0x20 to 0x7D.
    fixtures::WriteOgg(dir.File("a.ogg"),
                       ShortSource({{"TITLE", "kept"}, {"BAD~KEY", "x"}, {"ÄRGER", "y"}}));
    const CId3Tag tag = BuildId3Tag(dir.File("a.ogg"), 4);
    EXPECT_EQ(tag.m_notes,
              std::vector<std::string>{"2 comment field(s) left out: no valid field name"});
    WriteBytes(dir.File("a.mp3"), tag.m_bytes);
    TagLib::MPEG::File file(dir.File("a.mp3").c_str(), false);
    ASSERT_TRUE(file.hasID3v2Tag());
    EXPECT_EQ(file.ID3v2Tag()->title().to8Bit(true), "kept");
}

// The leading bytes of each input pick the MIME type. Anything not recognised, including a start
// cut short and an empty buffer, must give application/octet-stream and not a guess.
TEST(Id3Tag, MimeTypeFromMagicBytes) {
    const std::pair<std::vector<uint8_t>, const char*> cases[] = {
        {{0xFF, 0xD8, 0xFF, 0xDB}, "image/jpeg"},
        {{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}, "image/png"},
        {{'G', 'I', 'F', '8', '9', 'a'}, "image/gif"},
        {{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'}, "image/webp"},
        {{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, "application/octet-stream"},
        {{'B', 'M', 0, 0}, "image/bmp"},
        {{0xFF, 0xD8}, "application/octet-stream"},  // cut short
        {{}, "application/octet-stream"},
    };
    for (const auto& [bytes, mime] : cases)
        EXPECT_EQ(ImageMimeType(bytes.data(), bytes.size()), mime);
}

// Files converted side by side build their tags at the same moment; each must come out as it
// would alone. ThreadSanitizer watches the shared library state.
TEST(Id3Tag, TagsBuiltAtTheSameMomentAreEachWhole) {
    // The tag built alone is the reference; eight threads then build from the same source at once,
    // and each result must match it byte for byte.
    fixtures::TempDir dir;
    const std::string source = dir.File("a.ogg");
    fixtures::WriteOgg(source, ShortSource(fixtures::TaggedComments()));
    const std::vector<uint8_t> alone = BuildId3Tag(source, 3).m_bytes;
    ASSERT_FALSE(alone.empty());
    constexpr int THREADS = 8;
    // Each thread writes only its own slot, sized before any thread starts, so the vector is never
    // resized while they run.
    std::vector<std::vector<uint8_t>> built(THREADS);
    std::vector<std::thread> threads;
    for (int i = 0; i < THREADS; ++i)
        threads.emplace_back([&, i] { built[i] = BuildId3Tag(source, 3).m_bytes; });
    for (auto& t : threads)
        t.join();
    for (const auto& bytes : built)
        EXPECT_EQ(bytes, alone);
}

// The frames of a tag as written, in order: id and payload. Version 4 states frame sizes
// syncsafe, version 3 plainly.
std::vector<std::pair<std::string, std::vector<uint8_t>>> RawFrames(
    const std::vector<uint8_t>& tag) {
    // Frames start after the 10-byte tag header. Each frame has a 10-byte header, with its
    // four-byte id first and its size in bytes 4 to 7. The walk ends where an id would start with
    // a zero byte (the start of padding), when fewer than 10 bytes remain, or at a frame whose
    // size runs past the buffer.
    std::vector<std::pair<std::string, std::vector<uint8_t>>> frames;
    if (tag.size() < 10)
        return frames;
    // Byte 3 of the tag header is the major version; only 4 switches to syncsafe sizes.
    const bool v24 = tag[3] == 4;
    size_t at = 10;
    while (at + 10 <= tag.size() && tag[at] != 0) {
        // Size bytes 00 00 02 01 read as 2 << 7 | 1 = 257 in 2.4 and as 2 << 8 | 1 = 513 in 2.3.
        size_t size = 0;
        for (size_t i = 4; i < 8; ++i)
            size = v24 ? size << 7 | (tag[at + i] & 0x7F) : size << 8 | tag[at + i];
        // A frame that would run past the end stops the walk, so part of a frame is never copied.
        if (at + 10 + size > tag.size())
            break;
        frames.emplace_back(std::string(tag.begin() + static_cast<long>(at),
                                        tag.begin() + static_cast<long>(at) + 4),
                            std::vector<uint8_t>(tag.begin() + static_cast<long>(at) + 10,
                                                 tag.begin() + static_cast<long>(at + 10 + size)));
        at += 10 + size;
    }
    return frames;
}

// A frame's payload as Latin-1 text after its encoding byte; "" when there is no such frame.
std::string Latin1Frame(const std::vector<uint8_t>& tag, const std::string& id) {
    // Only the first frame with the id counts. Encoding byte 0, which is Latin-1 in ID3v2, gives
    // the rest of the payload as text. Any other encoding gives "(not Latin-1)", so a UTF-16 frame
    // never compares equal to the expected text.
    for (const auto& [frameId, payload] : RawFrames(tag)) {
        if (frameId == id && !payload.empty() && payload[0] == 0)
            return std::string(payload.begin() + 1, payload.end());
        if (frameId == id)
            return "(not Latin-1)";
    }
    return "";
}

// The tag as TagLib reads it from the start of an MP3, checked to state its own size.
struct ReadBack {
    TagLib::PropertyMap properties;
    std::vector<std::string> pictures;  // descriptions of the APIC frames, in order
    // Number of COMM frames, counted apart from the property view.
    size_t comments = 0;
};

// Every call writes to the same read-back.mp3, replacing the one before, and checks the stated
// size on the way. A file without a tag adds a failure and returns the empty ReadBack, so the
// caller's checks fail instead of touching a null tag.
ReadBack ReadTag(const fixtures::TempDir& dir, const CId3Tag& tag) {
    ReadBack back;
    const std::string mp3 = dir.File("read-back.mp3");
    WriteBytes(mp3, tag.m_bytes);
    EXPECT_EQ(fixtures::Id3v2Size(mp3), tag.m_bytes.size());
    TagLib::MPEG::File file(mp3.c_str(), false);
    if (!file.hasID3v2Tag()) {
        ADD_FAILURE() << "no tag";
        return back;
    }
    back.properties = file.ID3v2Tag()->properties();
    for (const auto* frame : file.ID3v2Tag()->frameList("APIC"))
        back.pictures.push_back(
            dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame*>(frame)->description().to8Bit(
                true));
    back.comments = file.ID3v2Tag()->frameList("COMM").size();
    return back;
}

std::string Property(const ReadBack& back, const std::string& key) {
    const auto it = back.properties.find(key);
    return it == back.properties.end() ? "(none)" : it->second.toString("|").to8Bit(true);
}

// A 2.3 date frame holds day and month: only a day that a calendar has makes one. Any other
// date stays whole in a frame of its own.
struct DateCase {
    const char* label;
    std::string date;
    std::string tdat;             // "" for none
    std::string year;             // TYER, "" for none
    // The default copies date. This works only because date is declared, and so initialized,
    // before readBack; the cases given with four values take this default.
    std::string readBack = date;  // TagLib shows a time after a space
};

class Id3TagDate23 : public testing::TestWithParam<DateCase> {};

// Only 2.3 splits a date into frames: "2003-05-21" must give TDAT "2105", day then month, and TYER
// "2003". Where the day or the time is not a real one, both frames are expected to be absent, and
// TagLib still reads the whole value back under DATE.
TEST_P(Id3TagDate23, OnlyACalendarDayMakesADateFrame) {
    const DateCase& c = GetParam();
    fixtures::TempDir dir;
    fixtures::WriteOgg(dir.File("a.ogg"), ShortSource({{"DATE", c.date}}));
    const CId3Tag tag = BuildId3Tag(dir.File("a.ogg"), 3);
    EXPECT_TRUE(tag.m_notes.empty());
    EXPECT_EQ(Latin1Frame(tag.m_bytes, "TDAT"), c.tdat);
    EXPECT_EQ(Latin1Frame(tag.m_bytes, "TYER"), c.year);
    EXPECT_EQ(Property(ReadTag(dir, tag), "DATE"), c.readBack);
}

// 2020-02-29 is a real day, but 2021-02-29 is not, and neither is 1900-02-29, since a century year
// is a leap year only when divisible by 400. April has 30 days. Hour 24 and minute 60 stop a real
// day from being split as well. TagLib shows the time after a space where the T stood.
INSTANTIATE_TEST_SUITE_P(
    Id3, Id3TagDate23,
    testing::Values(DateCase{"Day", "2003-05-21", "2105", "2003"},
                    DateCase{"LeapDay", "2020-02-29", "2902", "2020"},
                    DateCase{"DayAndTime", "2020-01-02T23:59", "0201", "2020", "2020-01-02 23:59"},
                    DateCase{"MonthThirteen", "2020-13-45", "", ""},
                    DateCase{"MonthZero", "2020-00-10", "", ""},
                    DateCase{"DayZero", "2020-01-00", "", ""},
                    DateCase{"LeapDayOfACommonYear", "2021-02-29", "", ""},
                    DateCase{"LeapDayOfACentury", "1900-02-29", "", ""},
                    DateCase{"ThirtyFirstOfApril", "2020-04-31", "", ""},
                    DateCase{"Hour24", "2020-01-02T24:00", "", "", "2020-01-02 24:00"},
                    DateCase{"Minute60", "2020-01-02T10:60", "", "", "2020-01-02 10:60"}),
    [](const auto& info) { return std::string(info.param.label); });

// Found by fuzzing: a date holding NULs and a T made TagLib free memory twice.
TEST_P(Id3TagVersion, ValuesEndAtTheirFirstNul) {
    // The template's three header packets are reused; only the comment header in the middle is
    // replaced.
    fixtures::WriteOgg(m_dir.File("template.ogg"), ShortSource({}));
    const auto headers = fixtures::OggPackets(m_dir.File("template.ogg"), 3);
    ASSERT_EQ(headers.size(), 3u);
    // The NULs need the constructor that takes a length, since a plain literal stops at the first
    // NUL: "DATE=20\0\0TD=2" is 7 + 2 + 4 = 13 bytes, and "ARTIST=Bj\0rk" is 12.
    const std::string fields[] = {"TITLE=kept", std::string("DATE=20\0\0TD=2", 13),
                                  std::string("ARTIST=Bj\0rk", 12)};
    // A comment header built by hand: packet type 3 and "vorbis", a vendor length of 0 as four
    // little-endian bytes, then a field count of 3 as four little-endian bytes.
    std::vector<uint8_t> comments = {3, 'v', 'o', 'r', 'b', 'i', 's', 0, 0, 0, 0, 3, 0, 0, 0};
    for (const std::string& field : fields) {
        const auto size = static_cast<uint32_t>(field.size());
        // Lengths are little-endian, and setting only the low byte is enough because every field
        // here is under 256 bytes.
        comments.insert(comments.end(), {static_cast<uint8_t>(size), 0, 0, 0});
        comments.insert(comments.end(), field.begin(), field.end());
    }
    // The framing bit of 1 closes the header.
    comments.push_back(1);
    WriteBytes(m_dir.File("a.ogg"), fixtures::OggFromPackets({headers[0], comments, headers[2]}));
    const CId3Tag tag = BuildId3Tag(m_dir.File("a.ogg"), GetParam());
    EXPECT_TRUE(tag.m_notes.empty());
    const ReadBack back = ReadTag(m_dir, tag);
    EXPECT_EQ(Property(back, "TITLE"), "kept");
    // Each value must end at its first NUL: "Bj" and "20", with the "TD=2" after the NULs gone.
    EXPECT_EQ(Property(back, "ARTIST"), "Bj");
    EXPECT_EQ(Property(back, "DATE"), "20");
}

// Comments from older taggers in Latin-1: taken as such, with one line for them all.
TEST_P(Id3TagVersion, TextThatIsNotUtf8IsReadAsLatin1) {
    // Three fields are not valid UTF-8, while ALBUM is. The note counts three but names ARTIST
    // only once, though two ARTIST fields need Latin-1. In 2.4 the two ARTIST values stay apart;
    // in 2.3 they are joined with " / ".
    fixtures::WriteOgg(m_dir.File("a.ogg"), ShortSource({{"TITLE", "Caf\xe9 del Mar"},
                                                         {"ARTIST", "Bj\xf6rk"},
                                                         {"ALBUM", "Débuts"},
                                                         {"ARTIST", "\xc0 deux"}}));
    const CId3Tag tag = BuildId3Tag(m_dir.File("a.ogg"), GetParam());
    EXPECT_EQ(tag.m_notes, std::vector<std::string>{"3 comment field(s) read as Latin-1, as they "
                                                    "are not valid UTF-8: TITLE, ARTIST"});
    const ReadBack back = ReadTag(m_dir, tag);
    EXPECT_EQ(Property(back, "TITLE"), "Café del Mar");
    EXPECT_EQ(Property(back, "ARTIST"), GetParam() == 4 ? "Björk|À deux" : "Björk / À deux");
    EXPECT_EQ(Property(back, "ALBUM"), "Débuts");  // valid UTF-8 stays as it is
}

// Field names have no length limit, so a note naming several long ones runs past any fixed
// line buffer; it must come out whole, ending in its "...".
TEST_P(Id3TagVersion, ANoteNamingLongFieldsIsNotCut) {
    // Six names of 70 letters each, A to F, each with a Latin-1 value. The note must count six,
    // list the first five joined by ", ", and end in ", ..." in place of the sixth.
    std::vector<std::pair<std::string, std::string>> comments;
    std::string names;
    for (char c = 'A'; c <= 'F'; ++c) {
        const std::string key = std::string(70, c);
        comments.emplace_back(key, "Caf\xe9");
        if (c <= 'E')
            names += (names.empty() ? "" : ", ") + key;
    }
    fixtures::WriteOgg(m_dir.File("a.ogg"), ShortSource(comments));
    const CId3Tag tag = BuildId3Tag(m_dir.File("a.ogg"), GetParam());
    EXPECT_EQ(tag.m_notes, std::vector<std::string>{"6 comment field(s) read as Latin-1, as they "
                                                    "are not valid UTF-8: " +
                                                    names + ", ..."});
}

TEST(Id3Tag, Utf8IsToldFromOtherBytes) {
    // The empty string and a string with a NUL inside both count as valid. One 0xFF after a valid
    // two-byte character is enough to make the whole string invalid.
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"plain", true},
        {"D\xc3\xa9"
         "buts \xd0\x94 \xe5\x9d\x82 \xf0\x9f\x8e\xb5",
         true},
        {std::string("nul\0inside", 10), true},
        {"\xe9t\xe9", false},
        {"\xc3", false},              // cut short
        {"\xe5\x9d", false},          // cut short
        {"\xc0\xaf", false},          // overlong
        {"\xe0\x80\xaf", false},      // overlong
        {"\xed\xa0\x80", false},      // a surrogate
        {"\xf4\x90\x80\x80", false},  // past U+10FFFF
        {"\x80", false},              // a continuation byte alone
        {"\xc3\xa9\xff", false},
    };
    for (const auto& [text, valid] : cases)
        EXPECT_EQ(IsValidUtf8(text), valid) << testing::PrintToString(text);
    // Each byte becomes the code point of the same value, so 0xF6 gives ö and 0xFF gives ÿ, each
    // written as two UTF-8 bytes.
    EXPECT_EQ(Latin1ToUtf8("Bj\xf6rk \xff"), "Björk ÿ");
}

TEST(Id3Tag, Base64IsReadStrictly) {
    // Eight characters stand for 6 bytes, less one per '=': "AAECAw==" gives 4 and "AAECAwQ="
    // gives 5. "/+/+" covers the two non-alphanumeric characters of the standard alphabet.
    const std::pair<std::string, std::vector<uint8_t>> good[] = {
        {"AAECAw==", {0, 1, 2, 3}}, {"AAECAwQ=", {0, 1, 2, 3, 4}}, {"/+/+", {0xFF, 0xEF, 0xFE}}};
    // data is reused across calls, so each good case must leave exactly its own bytes in it, not
    // bytes appended to the previous ones.
    std::vector<uint8_t> data;
    for (const auto& [text, bytes] : good) {
        EXPECT_TRUE(DecodeBase64(text, data)) << text;
        EXPECT_EQ(data, bytes) << text;
    }
    // Rejected: the empty string, a length that is not a multiple of four, '=' in the middle or
    // three times over, anything after the padding, a line break, and the URL-safe characters -
    // and _.
    for (const char* bad : {"", "AAE", "AA=A", "A===", "AA==AAAA", "AAE\n", "AA-_"})
        EXPECT_FALSE(DecodeBase64(bad, data)) << bad;
}

// The whole tag stays below a cap: pictures go first, the largest first, then the longest
// fields, each with a line; what is written always states its own size. The cap is small
// here, so that the cases stay quick under the sanitizers.
struct CapCase {
    const char* label;
    int version;
    std::vector<std::pair<std::string, std::string>> comments;
    // Exact notes; each part left out must give its own line ending in kPast.
    std::vector<std::string> notes;
    std::vector<std::string> kept;      // property keys still there
    std::vector<std::string> leftOut;   // property keys gone
    std::vector<std::string> pictures;  // descriptions of the pictures kept
};

// A type 3 JPEG picture block whose description identifies it when read back; the fake image's
// length sets how much of the cap it takes.
std::pair<std::string, std::string> Pic(const char* description, size_t size) {
    return {"METADATA_BLOCK_PICTURE",
            fixtures::PictureComment(
                {3, "image/jpeg", description, fixtures::FakeImage("jpeg", size, 5)})};
}

// size copies of 'x', all ASCII, so the UTF-8 byte count equals size.
std::pair<std::string, std::string> Text(const char* key, size_t size) {
    return {key, std::string(size, 'x')};
}

// 64 * 1024 is 65,536 bytes; kPast must name the same size, as the notes are compared exactly.
constexpr size_t kSmallCap = 64 * 1024;
const std::string kPast = ": the tag would grow past 64 KiB";

class Id3TagCap : public testing::TestWithParam<CapCase> {};

// No callback, and a cap of kSmallCap. Whatever is left out, the bytes must stay within the cap,
// and ReadTag checks that the header states their true size.
TEST_P(Id3TagCap, LeavesOutWhatWouldPassIt) {
    const CapCase& c = GetParam();
    fixtures::TempDir dir;
    fixtures::WriteOgg(dir.File("a.ogg"), ShortSource(c.comments));
    CId3TagLimits limits;
    limits.tagBytes = kSmallCap;
    const CId3Tag tag = BuildId3Tag(dir.File("a.ogg"), c.version, {}, limits);
    EXPECT_EQ(tag.m_notes, c.notes);
    EXPECT_LE(tag.m_bytes.size(), kSmallCap);
    const ReadBack back = ReadTag(dir, tag);
    for (const std::string& key : c.kept)
        EXPECT_TRUE(back.properties.contains(key)) << key;
    for (const std::string& key : c.leftOut)
        EXPECT_FALSE(back.properties.contains(key)) << key;
    EXPECT_EQ(back.pictures, c.pictures);
}

// Sums against 65,536: pictures of 10,000 + 30,000 + 20,000 plus 15,000 of text make 75,000, and
// dropping only the 30,000 picture is enough. In the second case the 20,000 picture goes even
// though the 40,000 COMMENT is larger. Three fields of 67,000 in all lose only the 30,000 COMMENT.
// A 100,000 field or picture goes on its own, and the small items stay. 40,000 characters pass the
// cap in 2.3, where they take 80,000 bytes, but fit in 2.4.
INSTANTIATE_TEST_SUITE_P(
    Id3, Id3TagCap,
    testing::Values(
        CapCase{"LargestPictureFirst",
                4,
                {Pic("p1", 10000),
                 Pic("p2", 30000),
                 Pic("p3", 20000),
                 Text("COMMENT", 15000),
                 {"TITLE", "t"}},
                {"Picture 2" + std::string(" left out") + kPast},
                {"COMMENT", "TITLE"},
                {},
                {"p1", "p3"}},
        CapCase{"PicturesBeforeTheLongestField",
                4,
                {Text("COMMENT", 40000), Pic("p1", 20000), Text("LYRICS", 10000)},
                {"Picture 1 left out" + kPast},
                {"COMMENT", "LYRICS"},
                {},
                {}},
        CapCase{
            "ThenTheLongestField",
            4,
            {Text("COMMENT", 30000), Text("LYRICS", 25000), Text("ARTIST", 12000), {"TITLE", "t"}},
            {"Field COMMENT left out" + kPast},
            {"LYRICS", "ARTIST", "TITLE"},
            {"COMMENT"},
            {}},
        CapCase{"AFieldLargerThanTheWholeTagTakesNothingElseWithIt",
                4,
                {Pic("p1", 5000), Text("COMMENT", 100000), {"TITLE", "t"}},
                {"Field COMMENT left out" + kPast},
                {"TITLE"},
                {"COMMENT"},
                {"p1"}},
        CapCase{"TextTakesTwiceItsBytesInUtf16",
                3,
                {Pic("p1", 5000), Text("COMMENT", 40000), {"TITLE", "t"}},
                {"Field COMMENT left out" + kPast},
                {"TITLE"},
                {"COMMENT"},
                {"p1"}},
        CapCase{"TheSameFitsInUtf8",
                4,
                {Pic("p1", 5000), Text("COMMENT", 40000), {"TITLE", "t"}},
                {},
                {"TITLE", "COMMENT"},
                {},
                {"p1"}},
        CapCase{"ALegacyCoverIsAPicture",
                4,
                {{"COVERART", fixtures::Base64(fixtures::FakeImage("png", 30000, 4))},
                 Text("COMMENT", 40000)},
                {"Cover 1 left out" + kPast},
                {"COMMENT"},
                {},
                {}},
        CapCase{"APictureLargerThanTheWholeTag",
                4,
                {Pic("p1", 100000), Pic("p2", 1000), {"TITLE", "t"}},
                {"Picture 1 left out" + kPast},
                {"TITLE"},
                {},
                {"p2"}}),
    [](const auto& info) { return std::string(info.param.label); });

// The same at full size, with the cap every conversion has: pictures near the picture limit.
TEST(Id3Tag, TagCapAtFullSize) {
    fixtures::TempDir dir;
    // Three pictures of 15 MiB make 45 MiB. The 12 MiB comment takes 24 MiB in 2.3, as in the
    // small-cap cases, reaching 69 MiB. Dropping one picture leaves 54 MiB, under the cap and
    // above the 50 MiB floor checked below. Of the three equal pictures, the third is the one
    // expected to go.
    const size_t picture = size_t{15} << 20;
    fixtures::WriteOgg(dir.File("a.ogg"), ShortSource({Pic("p1", picture),
                                                       Pic("p2", picture),
                                                       Pic("p3", picture),
                                                       Text("COMMENT", size_t{12} << 20),
                                                       {"TITLE", "t"}}));
    const CId3Tag tag = BuildId3Tag(dir.File("a.ogg"), 3);
    EXPECT_EQ(tag.m_notes,
              std::vector<std::string>{"Picture 3 left out: the tag would grow past 64 MiB"});
    EXPECT_LE(tag.m_bytes.size(), ID3_MAX_TAG_BYTES);
    EXPECT_GT(tag.m_bytes.size(), size_t{50} << 20);
    const ReadBack back = ReadTag(dir, tag);
    EXPECT_EQ(back.pictures, (std::vector<std::string>{"p1", "p2"}));
    EXPECT_EQ(Property(back, "TITLE"), "t");
}

// Equal comments and picture descriptions get numbered names in one pass: before, each
// searched from "2" again, and thousands took seconds under the lock every file shares.
TEST(Id3Tag, ThousandsOfEqualCommentsAreNamedInOnePass) {
    fixtures::TempDir dir;
    constexpr size_t COMMENTS = 8000;
    // 8000 equal COMMENT fields must all become COMM frames, each with a description of its own.
    std::vector<std::pair<std::string, std::string>> comments(COMMENTS, {"COMMENT", "same"});
    fixtures::WriteOgg(dir.File("a.ogg"), ShortSource(comments));
    const auto start = std::chrono::steady_clock::now();
    const CId3Tag tag = BuildId3Tag(dir.File("a.ogg"), 3);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(tag.m_notes.empty());
    size_t frames = 0;
    std::string last;
    // COMM frames are counted from the raw bytes, and the payload of the last one is kept.
    for (const auto& [id, payload] : RawFrames(tag.m_bytes)) {
        if (id == "COMM") {
            ++frames;
            last.assign(payload.begin(), payload.end());
        }
    }
    EXPECT_EQ(frames, COMMENTS);
    // The last one's description, in UTF-16: "Comment 7999".
    std::string ascii;
    // The description is UTF-16, so each ASCII character comes with a zero byte. Keeping only
    // printable ASCII bytes drops those and leaves text that find can search.
    for (char c : last) {
        if (c >= ' ' && c <= '~')
            ascii += c;
    }
    EXPECT_NE(ascii.find("Comment 7999"), std::string::npos) << ascii;
    // Seconds even under the sanitizers; the search from "2" took 20 s here.
    EXPECT_LT(took, std::chrono::seconds(8));
}

TEST(Id3Tag, NumberedNamesSkipThoseTaken) {
    fixtures::TempDir dir;
    const std::vector<uint8_t> image = fixtures::FakeImage("png", 100, 1);
    fixtures::WriteOgg(
        dir.File("a.ogg"),
        ShortSource(
            {{"METADATA_BLOCK_PICTURE",
              fixtures::PictureComment({3, "image/png", "Cover 2", image})},
             {"METADATA_BLOCK_PICTURE", fixtures::PictureComment({3, "image/png", "Cover", image})},
             {"METADATA_BLOCK_PICTURE", fixtures::PictureComment({3, "image/png", "Cover", image})},
             {"METADATA_BLOCK_PICTURE", fixtures::PictureComment({3, "image/png", "", image})},
             {"METADATA_BLOCK_PICTURE", fixtures::PictureComment({3, "image/png", "", image})}}));
    // Descriptions are made unique in order. "Cover 2" keeps its name; the second "Cover" would
    // become "Cover 2", but that is taken, so it gets "Cover 3". The second empty description
    // becomes "Picture 2".
    const CId3Tag tag = BuildId3Tag(dir.File("a.ogg"), 4);
    EXPECT_EQ(ReadTag(dir, tag).pictures,
              (std::vector<std::string>{"Cover 2", "Cover", "Cover 3", "", "Picture 2"}));
}

// Past a bound, fields are left out with one line: each costs time under the shared lock.
TEST(Id3Tag, FieldsPastTheBoundAreLeftOutWithOneLine) {
    fixtures::TempDir dir;
    std::vector<std::pair<std::string, std::string>> comments;
    for (int i = 0; i < 150; ++i)
        comments.emplace_back("COMMENT", "c" + std::to_string(i));
    fixtures::WriteOgg(dir.File("a.ogg"), ShortSource(comments));
    CId3TagLimits limits;
    // With a bound of 100, the 150 COMMENTs plus the ENCODER make 151, so 51 are left out. The
    // ENCODER, which is not a COMM frame, is among the 100 kept, leaving 99 comments.
    limits.fields = 100;
    const CId3Tag tag = BuildId3Tag(dir.File("a.ogg"), 4, {}, limits);
    // The fixture's ENCODER field comes first and counts.
    EXPECT_EQ(tag.m_notes,
              std::vector<std::string>{"51 comment field(s) left out: a tag holds at most 100"});
    EXPECT_EQ(ReadTag(dir, tag).comments, 99u);
}

// A source that keeps its reader waiting (a pipe here, a slow disk at home) holds up no
// other file's tag: it is read before the shared lock is taken.
TEST(Id3Tag, ASlowSourceHoldsUpNoOtherTag) {
    fixtures::TempDir dir;
    const std::string fifo = dir.File("slow.ogg");
    // Opening a FIFO for reading blocks until a writer opens it, so the slow build is held while
    // reading its source and nothing is written yet.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fixtures::WriteOgg(dir.File("a.ogg"), ShortSource({{"TITLE", "quick"}}));
    auto slow = std::async(std::launch::async, [&] { return BuildId3Tag(fifo, 3); });
    // The pause lets the slow build reach its read before the quick one starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto quick = std::async(std::launch::async, [&] { return BuildId3Tag(dir.File("a.ogg"), 3); });
    // Ten seconds is far more than a short source needs; the quick build finishes in time only if
    // the slow one holds no lock while it reads.
    const bool done = quick.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(done);
    // Now the slow one gets its bytes, and the quick one its turn if it had to wait.
    {
        std::ifstream in(dir.File("a.ogg"), std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>()};
        // Opening the FIFO for writing releases the reader. Closing it at the end of the block
        // gives end of file, so the slow build finishes with the same bytes as a.ogg.
        std::ofstream out(fifo, std::ios::binary);
        out << bytes;
    }
    EXPECT_EQ(slow.get().m_bytes, quick.get().m_bytes);
}

// While another file's tag is being built, the wait is reported, so that the stall watch
// does not take it for a stage that stopped.
TEST(Id3Tag, WaitingForAnotherTagIsReported) {
    fixtures::TempDir dir;
    fixtures::WriteOgg(dir.File("a.ogg"), ShortSource({{"TITLE", "x"}}));
    // The callback gets true when the build has to wait for the shared lock and false once it has
    // the lock; a build with nothing in the way must not call it at all.
    std::vector<bool> calls;
    const auto record = [&](bool waiting) { calls.push_back(waiting); };
    EXPECT_FALSE(BuildId3Tag(dir.File("a.ogg"), 3, record).m_bytes.empty());
    EXPECT_TRUE(calls.empty());  // nothing in the way

    std::atomic<bool> waiting{false};
    // Holding the lock on this thread forces the next build to wait.
    std::unique_lock<std::mutex> other(Id3TagLock());
    auto build = std::async(std::launch::async, [&] {
        return BuildId3Tag(dir.File("a.ogg"), 3, [&](bool w) {
            record(w);
            // waiting is atomic because the build's thread sets it while this thread polls it.
            // calls is read only after get(), which orders the read after the build's writes.
            waiting = w;
        });
    });
    // Polls for up to ten seconds: 1000 turns of 10 ms.
    for (int i = 0; i < 1000 && !waiting; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(waiting);
    // 50 ms later the build must still be blocked, as the lock is still held here.
    EXPECT_EQ(build.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    other.unlock();
    EXPECT_FALSE(build.get().m_bytes.empty());
    // Exactly one report that the wait began and one that it ended.
    EXPECT_EQ(calls, (std::vector<bool>{true, false}));
}

// The comments come from the Vorbis stream the decoder plays, wherever its pages lie among
// another stream's.
TEST(Id3Tag, CommentsOfASoundTrackBesideAVideo) {
    fixtures::TempDir dir;
    // Both orders of the two streams' pages must give the sound stream's TITLE and no notes.
    for (auto layout : {fixtures::MuxLayout::VideoFirst, fixtures::MuxLayout::SoundFirst}) {
        const std::string path = dir.File(std::string(fixtures::MuxLayoutName(layout)) + ".ogg");
        fixtures::WriteMultiplexedOgg(path, ShortSource({{"TITLE", "sound track"}}), layout);
        const CId3Tag tag = BuildId3Tag(path, 4);
        EXPECT_TRUE(tag.m_notes.empty()) << fixtures::MuxLayoutName(layout);
        EXPECT_EQ(Property(ReadTag(dir, tag), "TITLE"), "sound track")
            << fixtures::MuxLayoutName(layout);
    }
}

}  // namespace
