/*
 * Tests how instrument data goes into and out of a WAV file's chunks. BuildInstrumentJson and its
 * selection variant turn an InstrumentData into TNGE text. ParseInstrumentChunk reads that text
 * from LIST/INFO sub-chunks, and ReadSmplChunk and ReadAcidChunk fill the unity note and the
 * tempo. WriteInstrumentChunk, UpdateSmplChunk and UpdateAcidChunk edit a vector of RiffChunk in
 * place. The read tests pin down defaults, clamping, the size and depth limits, and how log lines
 * are collapsed. The write tests pin down byte layout, padding and sizes. A round trip writes the
 * chunks with one set of data and reads them back into another.
 */
#include "document/instrument_chunks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/wav_builder.h"

namespace zandrel {
namespace {

using namespace zandrel::test;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Copies exactly four id bytes and sets the size from the data's length. For "LIS" the fourth byte
// copied is the string's terminating 0.
RiffChunk MakeChunk(const char* id, Bytes data) {
  RiffChunk c;
  std::memcpy(c.id.data(), id, 4);
  c.size = static_cast<uint32_t>(data.size());
  c.data = std::move(data);
  return c;
}

// Wraps one TNGE sub-chunk, holding the given text, in a LIST/INFO chunk.
std::vector<RiffChunk> TngeChunks(const std::string& json) {
  return {MakeChunk("LIST", ListInfo({{"TNGE", TngeBody(json)}}))};
}

// The TNGE texts stored in a LIST/INFO chunk, in order.
std::vector<std::string> TngeTexts(const std::vector<RiffChunk>& chunks) {
  std::vector<std::string> texts;
  const RiffChunk* list = FindListInfo(chunks);
  // No LIST/INFO chunk gives an empty list.
  if (!list) return texts;
  // The offset starts at 4 to skip the list type. Each sub-chunk has an 8-byte header (id, then a
  // 32-bit little-endian size). The walk stops once fewer than 8 bytes remain.
  for (size_t off = 4; off + 8 <= list->data.size();) {
    const uint32_t size = ReadLE32(list->data.data() + off + 4);
    if (std::memcmp(list->data.data() + off, "TNGE", 4) == 0) {
      EXPECT_EQ(list->data[off + 8 + size - 1], 0) << "TNGE text ends with a 0 byte";
      // The last byte of the body is the terminating 0 and is left out of the text.
      texts.emplace_back(reinterpret_cast<const char*>(list->data.data() + off + 8), size - 1);
    }
    // Odd sizes carry one pad byte; for example, size 5 moves the offset by 8 + 5 + 1 = 14.
    off += 8 + size + (size & 1);
  }
  return texts;
}

InstrumentData TwoRegions() {
  InstrumentData d;
  d.hasInstrument = true;
  // Listed in reverse start order so that sorting shows. The fields run start, end, loop start,
  // loop end, low key, high key, root note, as the worked example's JSON bears out.
  d.regions = {{22050, 44100, 30000, 44000, 60, 127, 72}, {0, 22050, -1, -1, 0, 60, 60}};
  return d;
}

// The exact expected text: the settings first, then multi mode and the regions sorted by start.
constexpr const char* kWorkedExample =
    R"({"sound.playmode":"key","sound.rootnote":60,"sound.pitch":0,"sound.pan":0,"sound.amplitude":100,)"
    R"("envelope.attack":0,"envelope.release":0,"time.mode":"off","sample.mode":"multi","regions":[)"
    R"({"sample.start":0,"sample.end":22050,"sample.lokey":0,"sample.hikey":60,"sound.rootnote":60,)"
    R"("sound.loopstart":-1,"sound.loopend":-1},{"sample.start":22050,"sample.end":44100,"sample.lokey":60,)"
    R"("sample.hikey":127,"sound.rootnote":72,"sound.loopstart":30000,"sound.loopend":44000}]})";

// ------------------------------------------------------------- JSON text --

TEST(InstrumentJsonTest, WorkedExampleByteForByte) {
  InstrumentData d = TwoRegions();
  std::vector<RiffChunk> chunks;
  // Writing sorts the document's own regions in place; a null log is accepted.
  WriteInstrumentChunk(chunks, d, nullptr);
  EXPECT_EQ(d.regions[0].startSample, 0);  // sorted on the way out
  EXPECT_THAT(TngeTexts(chunks), ElementsAre(kWorkedExample));
}

TEST(InstrumentJsonTest, SingleRegionTravelsAsGlobalLoopWithSingleMode) {
  InstrumentData d;
  d.hasInstrument = true;
  d.regions = {{0, 1000, 100, 900}};
  // With one region, its loop becomes the global sound.loopstart/loopend keys at the front, and no
  // regions array is written.
  EXPECT_THAT(BuildInstrumentJson(d), StartsWith(R"({"sound.loopstart":100,"sound.loopend":900,"sound.playmode":)"));
  EXPECT_THAT(BuildInstrumentJson(d), HasSubstr(R"("sample.mode":"single")"));
  EXPECT_THAT(BuildInstrumentJson(d), Not(HasSubstr("regions")));

  // Without a loop, or with half of one (a file can hold a region with one
  // loop point): a reader forms the global loop only from both points, so
  // one alone is not written and the text reads back as written.
  for (const Region& sole : {Region{0, 1000}, Region{0, 1000, kNoLoop, 900}, Region{0, 1000, 100, kNoLoop}}) {
    d.regions = {sole};
    EXPECT_EQ(BuildInstrumentJson(d),
              R"({"sound.playmode":"key","sound.rootnote":60,"sound.pitch":0,"sound.pan":0,"sound.amplitude":100,)"
              R"("envelope.attack":0,"envelope.release":0,"time.mode":"off","sample.mode":"single"})")
        << sole.loopStart << " " << sole.loopEnd;
  }
}

// The tempo is written only in loop play mode, right after the amplitude, in the shortest form
// that reads back the same. Whole numbers keep ".0".
TEST(InstrumentJsonTest, TempoOnlyInLoopModeInShortestForm) {
  InstrumentData d = TwoRegions();
  d.params.playMode = "loop";
  d.params.bpm = 93.5f;
  EXPECT_THAT(BuildInstrumentJson(d), HasSubstr(R"("sound.amplitude":100,"sound.bpm":93.5,"envelope.attack":0)"));
  d.params.bpm = 120.0f;
  EXPECT_THAT(BuildInstrumentJson(d), HasSubstr(R"("sound.bpm":120.0,)"));
  // 93.3f is not exact in binary, yet it is printed as 93.3.
  d.params.bpm = 93.3f;  // no float noise such as 93.30000305175781
  EXPECT_THAT(BuildInstrumentJson(d), HasSubstr(R"("sound.bpm":93.3,)"));
  d.params.playMode = "key";
  EXPECT_THAT(BuildInstrumentJson(d), Not(HasSubstr("sound.bpm")));
}

// A region whose end is 0 is left out. Once both are left out, the regions array goes too.
TEST(InstrumentJsonTest, RegionsWithZeroEndAreLeftOut) {
  InstrumentData d = TwoRegions();
  d.regions[0].endSample = 0;
  EXPECT_THAT(BuildInstrumentJson(d), HasSubstr(R"("regions":[{"sample.start":0,"sample.end":22050,)"));
  d.regions[1].endSample = 0;
  EXPECT_THAT(BuildInstrumentJson(d), Not(HasSubstr("regions")));
}

// Sorted first, so the region at 0 is region 0 and the rebased order is known.
TEST(InstrumentJsonTest, SelectionExportRebasesTheRegionsInside) {
  InstrumentData d = TwoRegions();
  SortRegions(d.regions);
  d.params.sampleMode = "multi";
  // Selection 20000..40000 cuts both regions; the second's loop start is
  // inside, its loop end past the selection.
  const std::string json = BuildSelectionInstrumentJson(d, 20000, 40000);
  EXPECT_THAT(json, StartsWith(R"({"sound.playmode":"key","sound.rootnote":60,"sound.pitch":0,"sound.pan":0,)"
                               R"("sound.amplitude":100,"sound.bpm":120.0,"envelope.attack":0,)"));
  EXPECT_THAT(json, HasSubstr(R"("sample.mode":"multi","regions":[{"sample.start":0,"sample.end":2050,)"));
  EXPECT_THAT(json, HasSubstr(R"({"sample.start":2050,"sample.end":20000,"sample.lokey":60,"sample.hikey":127,)"
                              R"("sound.rootnote":72,"sound.loopstart":10000,"sound.loopend":20000})"));

  // One kept region: loop keys after the settings, and still a regions
  // array. Loop points before the selection move to its start.
  const std::string one = BuildSelectionInstrumentJson(d, 31000, 32000);
  EXPECT_THAT(one, HasSubstr(R"("sample.mode":"multi","sound.loopstart":0,"sound.loopend":1000,"regions":[)"));
}

// --------------------------------------------------------------- reading --

TEST(ParseInstrumentChunkTest, ReadsTheWorkedExampleBack) {
  MemoryLog log;
  InstrumentData d;
  ParseInstrumentChunk(TngeChunks(kWorkedExample), 44100, d, &log);
  ASSERT_TRUE(d.hasInstrument);
  ASSERT_EQ(d.regions.size(), 2u);
  // The second region in start order, read back with every field intact.
  EXPECT_EQ(d.regions[1], (Region{22050, 44100, 30000, 44000, 60, 127, 72}));
  EXPECT_THAT(log.Lines(), ElementsAre("Successfully parsed 'TNGE' instrument data with 2 regions."));
}

TEST(ParseInstrumentChunkTest, WithoutListInfoThereIsNoInstrumentAndNoLog) {
  MemoryLog log;
  InstrumentData d;
  d.hasInstrument = true;
  // One LIST has type "adtl" and the other chunk's id is "LIS" with a 0 byte, so neither is
  // LIST/INFO. The data is reset to its defaults although hasInstrument was set, and nothing is
  // logged.
  ParseInstrumentChunk({MakeChunk("LIST", Text("adtl")), MakeChunk("LIS", Text("INFO"))}, 100, d, &log);
  EXPECT_EQ(d, InstrumentData{});
  EXPECT_TRUE(log.Lines().empty());
}

TEST(ParseInstrumentChunkTest, GlobalLoopWithoutRegionsBecomesOneRegion) {
  InstrumentData d;
  ParseInstrumentChunk(TngeChunks(R"({"sound.loopstart":1000,"sound.loopend":5000,"sound.rootnote":50})"), 10000, d,
                       nullptr);
  // With no regions, the global loop makes one region over the whole audio (0..10000 frames) with
  // keys 0..127 and the given root.
  EXPECT_THAT(d.regions, ElementsAre(Region{0, 10000, 1000, 5000, 0, 127, 50}));
}

// Single mode makes one region from 0 to the frame count, or to the regions array's end if one is
// given. Half a loop gives -1/-1 and the default root is 60. Multi mode with no regions makes
// none.
TEST(ParseInstrumentChunkTest, TheSingleSampleFormBecomesOneRegionOverTheAudio) {
  const struct {
    const char* json;
    std::vector<Region> regions;
  } cases[] = {
      {R"({"sample.mode":"single","sound.rootnote":50})", {Region{0, 10000, -1, -1, 0, 127, 50}}},
      {R"({"sample.mode":"single","sound.loopstart":300})", {Region{0, 10000, -1, -1, 0, 127, 60}}},  // half a loop
      {R"({"sample.mode":"single","regions":[{"sample.end":20}]})", {Region{0, 20, -1, -1, 0, 127, 60}}},
      {R"({"sample.mode":"multi","sound.rootnote":50})", {}},
  };
  for (const auto& c : cases) {
    InstrumentData d;
    ParseInstrumentChunk(TngeChunks(c.json), 10000, d, nullptr);
    EXPECT_EQ(d.regions, c.regions) << c.json;
  }
  // Without audio there is nothing for the region to span.
  InstrumentData d;
  // A frame count of 0 leaves nothing for the region to span.
  ParseInstrumentChunk(TngeChunks(R"({"sample.mode":"single"})"), 0, d, nullptr);
  EXPECT_TRUE(d.regions.empty());
}

TEST(ParseInstrumentChunkTest, SyntaxErrorsAreLoggedAndTheFileOpensAsPlainAudio) {
  MemoryLog log;
  InstrumentData d;
  // Text cut off after a comma is a syntax error: one error line is logged and there is no
  // instrument.
  ParseInstrumentChunk(TngeChunks("{\"sound.rootnote\": 61,"), 100, d, &log);
  EXPECT_FALSE(d.hasInstrument);
  EXPECT_THAT(log.Lines(), ElementsAre(StartsWith("Error parsing TNGE chunk: ")));
}

TEST(ParseInstrumentChunkTest, SeveralTngeChunksOverwriteSettingsAndAppendRegions) {
  const auto chunks = std::vector<RiffChunk>{MakeChunk(
      "LIST", ListInfo({{"TNGE", TngeBody(R"({"sound.pan":5,"regions":[{"sample.end":10}]})")},
                        {"INAM", Text("abc")},
                        {"TNGE", TngeBody("not json")},
                        {"TNGE", Text(R"({"sound.pitch":2,"regions":[{"sample.end":20}]})")}}))};  // no 0 byte
  MemoryLog log;
  InstrumentData d;
  ParseInstrumentChunk(chunks, 100, d, &log);
  // Each object resets the settings to their defaults before applying its own keys, so only the
  // later pitch survives while the regions accumulate.
  EXPECT_EQ(d.params.pan, 0);  // the later object overwrites with its defaults
  EXPECT_EQ(d.params.pitch, 2);
  ASSERT_EQ(d.regions.size(), 2u);
  EXPECT_EQ(d.regions[1].endSample, 20);
  // Three lines, one for each TNGE sub-chunk, including the error for "not json".
  EXPECT_EQ(log.Lines().size(), 3u);
}

TEST(ParseInstrumentChunkTest, AFileOfManyTngeChunksIsReadWholeButLoggedInAFewLines) {
  // Each of them is read; the log (the window's pane) gets a run of the same
  // line once with its count, not a hundred thousand lines.
  std::vector<std::pair<std::string, Bytes>> subs(100000, {"TNGE", TngeBody(R"({"sound.pitch":3})")});
  // The last object differs only in pitch; its log line is the same, so all 100000 lines collapse
  // into two.
  subs.back().second = TngeBody(R"({"sound.pitch":7})");
  MemoryLog log;
  InstrumentData d;
  ParseInstrumentChunk({MakeChunk("LIST", ListInfo(subs))}, 100, d, &log);
  EXPECT_EQ(d.params.pitch, 7);  // the last one was read too
  EXPECT_THAT(log.Lines(), ElementsAre("Successfully parsed 'TNGE' instrument data with 0 regions.",
                                       "(the same line 99999 more times)"));
}

TEST(ParseInstrumentChunkTest, WrongTypesAndRangesAreSkippedNeverThrown) {
  const struct {
    const char* json;
    const char* check;
  } cases[] = {
      {R"({"sound.rootnote":"C4"})", "root"},
      {R"({"sound.rootnote":1e20})", "root"},
      {R"({"sound.rootnote":4294967356})", "root"},
      {R"({"sound.loopstart":true,"sound.loopend":5})", "loop"},
      {R"({"sound.loopstart":1e300,"sound.loopend":5})", "loop"},
      {R"({"sound.loopstart":18446744073709551615,"sound.loopend":5})", "loop"},
      {R"({"sound.bpm":1e300})", "bpm"},
      {R"({"sound.bpm":"fast"})", "bpm"},
      {R"({"sound.playmode":3})", "mode"},
      {R"({"sound.bars":99999999999})", "bars"},
      {R"({"regions":[5,{"sample.end":"x"}]})", "regions"},
      {R"([1,2])", "top"},
      {R"("text")", "top"},
  };
  for (const auto& c : cases) {
    MemoryLog log;
    InstrumentData d;
    ASSERT_NO_THROW(ParseInstrumentChunk(TngeChunks(c.json), 100, d, &log)) << c.json;
    EXPECT_FALSE(log.Lines().empty()) << c.json;
    EXPECT_EQ(d.params.rootNote, 60) << c.json;
    EXPECT_EQ(d.params.bpm, 120.0f) << c.json;
    EXPECT_EQ(d.params.playMode, "key") << c.json;
    EXPECT_EQ(d.params.bars, 1) << c.json;
    if (std::string(c.check) == "loop") {
      EXPECT_EQ(d.params.loopStart, -1);
    }
    if (std::string(c.check) == "regions") {
      // The non-object 5 is skipped; the object with a text sample.end is kept, with its end at
      // the default 0.
      ASSERT_EQ(d.regions.size(), 1u);  // the non-object is skipped, the bad key defaulted
      EXPECT_EQ(d.regions[0].endSample, 0);
    }
    if (std::string(c.check) == "top") {
      EXPECT_FALSE(d.hasInstrument);
    }
  }
}

TEST(ParseInstrumentChunkTest, AMillionBadRegionsAreSummedUpNotLoggedOneByOne) {
  // 1 MB of instrument data, as much as is parsed: 500,000 regions that are
  // not objects.
  std::string json = R"({"regions":[)";
  // Two bytes for each element after the first keeps the text near 1 MB, within
  // kMaxInstrumentTextBytes, as asserted below.
  for (int i = 0; i < 500000; ++i) json += i ? ",1" : "1";
  json += "]}";
  ASSERT_LE(json.size(), kMaxInstrumentTextBytes);
  MemoryLog log;
  InstrumentData d;
  const auto chunks = TngeChunks(json);
  ParseInstrumentChunk(chunks, 100, d, &log);
  EXPECT_TRUE(d.regions.empty());
  // Ten single warnings, then one summary of the other 499990, then the success line.
  ASSERT_EQ(log.Lines().size(), 12u);
  EXPECT_EQ(log.Lines()[0], "Warning: TNGE region 1 is not an object; skipped.");
  EXPECT_EQ(log.Lines()[9], "Warning: TNGE region 10 is not an object; skipped.");
  EXPECT_EQ(log.Lines()[10], "... and 499990 more like it");
  EXPECT_EQ(log.Lines()[11], "Successfully parsed 'TNGE' instrument data with 0 regions.");
}

TEST(ParseInstrumentChunkTest, ReadingStopsAfterAThousandRegions) {
  std::string json = R"({"regions":[)";
  // Every region carries a bad lokey, so each one read logs a warning.
  for (int i = 0; i < 1500; ++i) {
    json += (i ? "," : "") + std::string(R"({"sample.start":)") + std::to_string(i * 10) + R"(,"sample.end":)" +
            std::to_string(i * 10 + 10) + R"(,"sample.lokey":"x"})";
  }
  json += "]}";
  MemoryLog log;
  InstrumentData d;
  ParseInstrumentChunk(TngeChunks(json), 15000, d, &log);
  ASSERT_EQ(d.regions.size(), kMaxRegionsRead);
  // The 1000th region read has index 999, so its end is 999 * 10 + 10 = 10000.
  EXPECT_EQ(d.regions.back().endSample, 10000);
  // Ten lines of the bad key, the stop, and the sum of the other 990 bad keys.
  EXPECT_THAT(log.Lines(), Contains("Warning: TNGE holds more than 1000 regions; only the first 1000 are read."));
  EXPECT_THAT(log.Lines(), Contains("... and 990 more like it"));
  // Ten warnings, the stop line, the summary of the other 990 and the success line make 13.
  EXPECT_EQ(log.Lines().size(), 13u);
}

TEST(ParseInstrumentChunkTest, AcceptsFractionsAndBooleansWhereAllowed) {
  InstrumentData d;
  ParseInstrumentChunk(
      TngeChunks(R"({"sound.rootnote":61.9,"sound.pan":-3.7,"sound.pitch":true,"sound.bpm":false,"sound.loopstart":7.9,"sound.loopend":9})"),
      100, d, nullptr);
  // Fractions are cut toward zero (61.9 to 61, -3.7 to -3), and true reads as 1.
  EXPECT_EQ(d.params.rootNote, 61);
  EXPECT_EQ(d.params.pan, -3);
  EXPECT_EQ(d.params.pitch, 1);
  EXPECT_EQ(d.params.bpm, 1.0f);  // false reads as 0, the tempo is at least 1
  EXPECT_EQ(d.params.loopStart, 7);
}

// The root is clamped to 0..127 and the tempo to 1..9999, with one warning that names the value
// used. The bounds themselves pass without a warning. Cases that set only the tempo keep the
// default root of 60.
TEST(ParseInstrumentChunkTest, RootAndTempoOutsideTheirRangesAreClampedWithAWarning) {
  const struct {
    const char* json;
    int32_t root;
    float bpm;
    const char* warning;  // nullptr: none
  } cases[] = {
      {R"({"sound.rootnote":2147483647})", 127, 120.0f,
       R"(Warning: TNGE "sound.rootnote" 2147483647 is outside 0..127; 127 is used.)"},
      {R"({"sound.rootnote":-40})", 0, 120.0f, R"(Warning: TNGE "sound.rootnote" -40 is outside 0..127; 0 is used.)"},
      {R"({"sound.bpm":1e38})", 60, 9999.0f, R"(Warning: TNGE "sound.bpm" 1e+38 is outside 1..9999; 9999 is used.)"},
      {R"({"sound.bpm":0.25})", 60, 1.0f, R"(Warning: TNGE "sound.bpm" 0.25 is outside 1..9999; 1 is used.)"},
      {R"({"sound.rootnote":127,"sound.bpm":9999})", 127, 9999.0f, nullptr},
      {R"({"sound.rootnote":0,"sound.bpm":1})", 0, 1.0f, nullptr},
  };
  for (const auto& c : cases) {
    MemoryLog log;
    InstrumentData d;
    ParseInstrumentChunk(TngeChunks(c.json), 100, d, &log);
    EXPECT_EQ(d.params.rootNote, c.root) << c.json;
    EXPECT_EQ(d.params.bpm, c.bpm) << c.json;
    if (c.warning) {
      EXPECT_THAT(log.Lines(), ElementsAre(c.warning, StartsWith("Successfully parsed"))) << c.json;
    } else {
      EXPECT_THAT(log.Lines(), ElementsAre(StartsWith("Successfully parsed"))) << c.json;
    }
  }
}

TEST(ParseInstrumentChunkTest, ALargeOrDeeplyNestedTextIsRefusedBeforeItIsParsed) {
  // A valid instrument whose unknown key "x" holds |levels| - 1 nested
  // arrays: |levels| levels with the object itself.
  auto nested = [](int levels) {
    // The |levels| - 1 arrays plus the object itself give |levels| levels of nesting.
    return R"({"sound.pan":1,"x":)" + std::string(static_cast<size_t>(levels - 1), '[') +
           std::string(static_cast<size_t>(levels - 1), ']') + "}";
  };
  // A valid instrument padded with blanks to |bytes| bytes.
  auto padded = [](size_t bytes) {
    std::string text = R"({"sound.pan":1})";
    // Inserts blanks after the opening brace, so |bytes| must be at least the text's own length.
    text.insert(1, bytes - text.size(), ' ');
    return text;
  };
  const struct {
    std::string text;
    bool parsed;
  } cases[] = {
      {nested(kMaxInstrumentTextDepth), true},
      {nested(kMaxInstrumentTextDepth + 1), false},
      {nested(100000), false},
      // Brackets inside strings, an escaped quote among them, are text.
      {R"({"sound.pan":1,"x":"\")" + std::string(1000, '[') + R"("})", true},
      {padded(kMaxInstrumentTextBytes), true},
      {padded(kMaxInstrumentTextBytes + 1), false},
      {padded(5000000), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.size());
    MemoryLog log;
    InstrumentData d;
    ParseInstrumentChunk(TngeChunks(c.text), 100, d, &log);
    EXPECT_EQ(d.hasInstrument, c.parsed);
    // A refused text is never parsed, so pan stays at its default of 0.
    EXPECT_EQ(d.params.pan, c.parsed ? 1 : 0);
    if (!c.parsed) {
      EXPECT_THAT(log.Lines(), ElementsAre(StartsWith("Error parsing TNGE chunk: ")));
    }
  }
}

TEST(ParseInstrumentChunkTest, SubChunksThatOverrunTheListEndTheWalk) {
  Bytes list = ListInfo({{"TNGE", TngeBody(R"({"sound.pan":1})")}});
  // Claims 1000 bytes but holds 2; the walk ends there, while the valid TNGE before it is still
  // read.
  const Bytes overrun = Cat({Text("TNGE"), LE32(1000), Text("{}")});
  list.insert(list.end(), overrun.begin(), overrun.end());
  InstrumentData d;
  ParseInstrumentChunk({MakeChunk("LIST", list)}, 100, d, nullptr);
  EXPECT_EQ(d.params.pan, 1);
}

TEST(SmplAndAcidReadTest, UnityNoteIsClampedAndBecomesTheRootWithoutInstrumentData) {
  const struct {
    uint32_t unity;
    int expected;
  } cases[] = {{200, 127}, {0xFFFFFFFB, 0}, {64, 64}};
  for (const auto& c : cases) {
    MemoryLog log;
    InstrumentData d;
    ReadSmplChunk({MakeChunk("smpl", SmplBody(c.unity))}, d, &log);
    EXPECT_EQ(d.params.smplUnityNote, c.expected);
    EXPECT_EQ(d.params.rootNote, c.expected);
  }
  MemoryLog log;
  InstrumentData d;
  d.hasInstrument = true;
  d.params.rootNote = 50;
  // With instrument data present, the root from TNGE (50) is kept; the log names the note, 64 as
  // E4.
  ReadSmplChunk({MakeChunk("smpl", SmplBody(64))}, d, &log);
  EXPECT_EQ(d.params.rootNote, 50);
  EXPECT_THAT(log.Lines(), ElementsAre("'smpl' chunk: dwMIDIUnityNote = 64 (E4)"));

  log.Clear();
  // A missing smpl chunk or a 15-byte one sets the unity note back to -1, after the earlier read
  // gave 64.
  ReadSmplChunk({}, d, &log);
  ReadSmplChunk({MakeChunk("smpl", Bytes(15, 0))}, d, &log);
  EXPECT_EQ(d.params.smplUnityNote, -1);
  EXPECT_THAT(log.Lines(), ElementsAre("No 'smpl' chunk found in this WAV file.", "'smpl' chunk skipped"));
}

TEST(SmplAndAcidReadTest, AcidTempoOnlyReplacesTheDefaultTempo) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    float tngeBpm;
    float acidBpm;
    int32_t acidBeats;
    float bpm;
    int32_t beats;
  } cases[] = {
      {120, 95, 8, 95, 8},   {100, 95, 8, 100, 8},  {120, 20000, 8, 120, 8},
      {120, 0.5f, 0, 120, 4}, {120, nan, -2, 120, 4}, {120, 120, 4, 120, 4},
  };
  for (const auto& c : cases) {
    MemoryLog log;
    InstrumentData d;
    d.params.bpm = c.tngeBpm;
    ReadAcidChunk({MakeChunk("acid", AcidBody(60, static_cast<uint32_t>(c.acidBeats), c.acidBpm))}, d, &log);
    EXPECT_EQ(d.params.bpm, c.bpm) << c.acidBpm;
    EXPECT_EQ(d.params.beats, c.beats);
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_THAT(log.Lines()[0], StartsWith("BPM = "));
  }
  MemoryLog log;
  InstrumentData d;
  d.params.beats = 9;
  // A 23-byte acid chunk is too small: it is skipped and the beats return to 4 from 9.
  ReadAcidChunk({MakeChunk("acid", Bytes(23, 0))}, d, &log);
  EXPECT_EQ(d.params.beats, 4);
  EXPECT_THAT(log.Lines(), ElementsAre("'acid' chunk too small, skipped"));
}

// --------------------------------------------------------------- writing --

TEST(WriteInstrumentChunkTest, CreatesListInfoAtTheEndWhenMissing) {
  MemoryLog log;
  InstrumentData d = TwoRegions();
  std::vector<RiffChunk> chunks = {MakeChunk("smpl", SmplBody(60))};
  // With no LIST chunk, a new one is appended after the existing smpl, and its size field matches
  // its data.
  WriteInstrumentChunk(chunks, d, &log);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_TRUE(chunks[1].Is("LIST"));
  EXPECT_EQ(chunks[1].size, chunks[1].data.size());
  EXPECT_THAT(log.Lines(), ElementsAre("No LIST INFO chunk found. Creating new one.", "Adding TNGE chunk."));

  // Without instrument data nothing is written.
  std::vector<RiffChunk> none;
  InstrumentData plain;
  // Without instrument data, none of the three writers adds a chunk.
  WriteInstrumentChunk(none, plain, &log);
  UpdateSmplChunk(none, plain, 44100, &log);
  UpdateAcidChunk(none, plain, &log);
  EXPECT_TRUE(none.empty());
}

TEST(WriteInstrumentChunkTest, WithoutInstrumentDataTheChunksHoldNoTnge) {
  // A TNGE an earlier save (or the file) left, beside another program's smpl.
  std::vector<RiffChunk> chunks = {MakeChunk("LIST", ListInfo({{"INAM", Text("take")}, {"TNGE", TngeBody("{}")}})),
                                   MakeChunk("smpl", SmplBody(60))};
  const RiffChunk smpl = chunks[1];
  InstrumentData plain;
  MemoryLog log;
  // With no instrument, the whole LIST/INFO is dropped, INAM included, and only smpl is left.
  WriteInstrumentChunk(chunks, plain, &log);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0], smpl);
  EXPECT_THAT(log.Lines(), ElementsAre("Removed the TNGE instrument data: the document holds no instrument."));
}

TEST(WriteInstrumentChunkTest, KeepsOtherSubChunksAndReplacesTngeInPlace) {
  MemoryLog log;
  InstrumentData d = TwoRegions();
  std::vector<RiffChunk> chunks = {
      MakeChunk("LIST", ListInfo({{"INAM", Text("abc")}, {"TNGE", TngeBody("{}")}, {"ICMT", Text("zz")}}))};
  // An existing TNGE is replaced where it stands, between INAM and ICMT, with nothing logged.
  WriteInstrumentChunk(chunks, d, &log);
  EXPECT_TRUE(log.Lines().empty());
  const Bytes expected = ListInfo({{"INAM", Text("abc")}, {"TNGE", TngeBody(kWorkedExample)}, {"ICMT", Text("zz")}});
  EXPECT_EQ(chunks[0].data, expected);
}

TEST(WriteInstrumentChunkTest, OddTextIsPaddedAndCounted) {
  InstrumentData d = TwoRegions();
  d.regions.pop_back();  // single region: shorter text
  const std::string json = BuildInstrumentJson(d);
  std::vector<RiffChunk> chunks = {MakeChunk("LIST", Text("INFO"))};
  WriteInstrumentChunk(chunks, d, nullptr);
  // Offset 8 is the TNGE size field (4 bytes of list type, then 4 of id); the size counts the text
  // plus its terminating 0.
  const uint32_t size = ReadLE32(chunks[0].data.data() + 8);
  EXPECT_EQ(size, json.size() + 1);
  // The 4-byte list type plus the 8-byte header make 12, plus one pad byte when the size is odd.
  EXPECT_EQ(chunks[0].data.size(), 12 + size + (size & 1));
  EXPECT_EQ(chunks[0].size, chunks[0].data.size());
  // Whichever parity this text has, the other one is one character away.
  d.params.playMode = "keys";
  WriteInstrumentChunk(chunks, d, nullptr);
  const uint32_t size2 = ReadLE32(chunks[0].data.data() + 8);
  EXPECT_EQ(chunks[0].data.size(), 12 + size2 + (size2 & 1));
  EXPECT_NE(size & 1, size2 & 1);
}

TEST(WriteInstrumentChunkTest, OverrunningSubChunksAreDroppedAndDuplicateTngeCollapsed) {
  Bytes list = ListInfo({{"INAM", Text("ab")}, {"TNGE", TngeBody("{}")}, {"TNGE", TngeBody("{}")}});
  const Bytes overrun = Cat({Text("ICMT"), LE32(99), Text("xy")});
  list.insert(list.end(), overrun.begin(), overrun.end());
  std::vector<RiffChunk> chunks = {MakeChunk("LIST", list)};
  InstrumentData d = TwoRegions();
  WriteInstrumentChunk(chunks, d, nullptr);
  // The overrunning ICMT is dropped, and the two TNGE sub-chunks become one that holds the new
  // text.
  EXPECT_EQ(chunks[0].data, ListInfo({{"INAM", Text("ab")}, {"TNGE", TngeBody(kWorkedExample)}}));

  // Reading the result back gives the regions once, not twice.
  InstrumentData back;
  ParseInstrumentChunk(chunks, 44100, back, nullptr);
  EXPECT_EQ(back.regions.size(), 2u);
}

TEST(WriteInstrumentChunkTest, SelectionExportWritesWithoutLogging) {
  InstrumentData d = TwoRegions();
  std::vector<RiffChunk> chunks;
  // The selection form takes no log; like the selection JSON, it writes the tempo in key mode.
  WriteInstrumentChunkFor(d, 0, 44100, chunks);
  ASSERT_EQ(TngeTexts(chunks).size(), 1u);
  EXPECT_THAT(TngeTexts(chunks)[0], HasSubstr("\"sound.bpm\":120.0"));
}

TEST(UpdateSmplChunkTest, CreatesWithSamplePeriodOrUpdatesTheUnityNote) {
  const struct {
    uint32_t rate;
    uint32_t period;
  } cases[] = {{44100, 22675}, {48000, 20833}, {0, 0}};
  for (const auto& c : cases) {
    MemoryLog log;
    InstrumentData d;
    d.hasInstrument = true;
    d.params.rootNote = 62;
    std::vector<RiffChunk> chunks;
    UpdateSmplChunk(chunks, d, c.rate, &log);
    ASSERT_EQ(chunks.size(), 1u);
    Bytes expected(36, 0);
    WriteLE32(expected.data() + 8, c.period);
    WriteLE32(expected.data() + 12, 62);
    EXPECT_EQ(chunks[0].data, expected);
    EXPECT_EQ(chunks[0].size, 36u);
    EXPECT_THAT(log.Lines(), ElementsAre("No smpl chunk found. Creating new one.",
                                         "Created new smpl chunk with dwMIDIUnityNote = 62 (D4)"));
  }

  MemoryLog log;
  InstrumentData d;
  d.hasInstrument = true;
  d.params.rootNote = 48;
  Bytes withLoops = Cat({SmplBody(60, 1234), Bytes(24, 9)});
  std::vector<RiffChunk> chunks = {MakeChunk("smpl", withLoops), MakeChunk("smpl", SmplBody(1))};
  // Only the first smpl chunk is updated, and in it only the unity note; its loop data and period
  // stay as they were.
  UpdateSmplChunk(chunks, d, 44100, &log);
  WriteLE32(withLoops.data() + 12, 48);
  EXPECT_EQ(chunks[0].data, withLoops);  // only the unity note changes
  EXPECT_EQ(ReadLE32(chunks[1].data.data() + 12), 1u);
  EXPECT_THAT(log.Lines(), ElementsAre("Updated smpl chunk: dwMIDIUnityNote = 48 (C3)"));

  log.Clear();
  chunks = {MakeChunk("smpl", Bytes(12, 0))};
  // A 12-byte smpl chunk is left unchanged and the failure is logged.
  UpdateSmplChunk(chunks, d, 44100, &log);
  EXPECT_EQ(chunks[0].data, Bytes(12, 0));
  EXPECT_THAT(log.Lines(), ElementsAre("Cannot update smpl chunk: size too small"));
}

TEST(UpdateAcidChunkTest, CreatesForLoopsOrOtherTemposAndUpdatesExisting) {
  MemoryLog log;
  InstrumentData d;
  d.hasInstrument = true;
  std::vector<RiffChunk> chunks;
  // Key mode at the default 120 needs no acid chunk.
  UpdateAcidChunk(chunks, d, &log);  // key mode at 120: nothing
  EXPECT_TRUE(chunks.empty());

  d.params.playMode = "loop";
  d.params.bpm = 93.5f;
  d.params.beats = 8;
  d.params.rootNote = 57;
  UpdateAcidChunk(chunks, d, &log);
  ASSERT_EQ(chunks.size(), 1u);
  // Loop mode makes a new chunk with the document's tempo, beats and root, and flags 0x02.
  EXPECT_EQ(chunks[0].data, AcidBody(57, 8, 93.5f, 0x02));  // a loop, its root note set
  EXPECT_THAT(log.Lines(), ElementsAre("No acid chunk found. Creating new one for loop mode.",
                                       "Created new acid chunk: BPM = 93.50, Beats = 8, RootNote = 57"));

  log.Clear();
  d.params.playMode = "key";
  d.params.bpm = 100.0f;
  // The meter and the other flags are kept; a key-mode instrument is no
  // one-shot, and its root note is set.
  chunks = {MakeChunk("acid", AcidBody(1, 2, 3.0f, 0x11))};
  UpdateAcidChunk(chunks, d, &log);
  // An existing chunk's flags go from 0x11 to 0x12 in key mode and to 0x13 in oneshot mode below,
  // while its other fields take the document's values.
  EXPECT_EQ(chunks[0].data, AcidBody(57, 8, 100.0f, 0x12));
  EXPECT_THAT(log.Lines(), ElementsAre("Updated acid chunk: BPM = 100.00, Beats = 8, RootNote = 57"));

  d.params.playMode = "oneshot";
  UpdateAcidChunk(chunks, d, &log);
  EXPECT_EQ(chunks[0].data, AcidBody(57, 8, 100.0f, 0x13));

  log.Clear();
  chunks = {MakeChunk("acid", Bytes(20, 0))};
  // A 20-byte acid chunk is too small to update; it is logged and left as is.
  UpdateAcidChunk(chunks, d, &log);
  EXPECT_THAT(log.Lines(), ElementsAre("Cannot update acid chunk: size too small"));

  log.Clear();
  chunks.clear();
  d.params.playMode = "key";
  d.params.bpm = 120.0f;
  UpdateAcidChunk(chunks, d, &log);
  EXPECT_TRUE(chunks.empty());
}

// ------------------------------------------------------------ round trip --

TEST(InstrumentRoundTripTest, TngeWinsOverSmplForTheRootAndAcidForTheTempo) {
  InstrumentData saved;
  saved.hasInstrument = true;
  saved.params.playMode = "loop";
  saved.params.rootNote = 45;
  saved.params.bpm = 87.25f;
  saved.params.beats = 16;
  saved.regions = {{0, 1000, 10, 900, 0, 60, 45}, {1000, 2000, -1, -1, 61, 127, 70}};
  // The smpl and acid chunks already hold other values (99, 140) that the three writers must
  // overwrite.
  std::vector<RiffChunk> chunks = {MakeChunk("smpl", SmplBody(99)), MakeChunk("acid", AcidBody(99, 1, 140.0f))};
  WriteInstrumentChunk(chunks, saved, nullptr);
  UpdateSmplChunk(chunks, saved, 44100, nullptr);
  UpdateAcidChunk(chunks, saved, nullptr);

  InstrumentData back;
  // 2000 frames matches the end of the last region, so the regions read back unchanged.
  ParseInstrumentChunk(chunks, 2000, back, nullptr);
  ReadSmplChunk(chunks, back, nullptr);
  ReadAcidChunk(chunks, back, nullptr);
  EXPECT_EQ(back.regions, saved.regions);
  EXPECT_EQ(back.params.rootNote, 45);
  EXPECT_EQ(back.params.smplUnityNote, 45);
  // The tempo read from acid equals TNGE's because UpdateAcidChunk wrote the same value.
  EXPECT_EQ(back.params.bpm, 87.25f);
  EXPECT_EQ(back.params.beats, 16);
  EXPECT_EQ(back.params.playMode, "loop");
}

}  // namespace
}  // namespace zandrel
