/*
 * Reads the XML text of an MPC program into AkaiProgram records, turns a parsed program into
 * import regions, and writes a record back as program text, all with tinyxml2 and in memory. On
 * reading, LoadProgram walks MPCVObject/Program and fills each field through small Read helpers: a
 * missing element keeps the record's default, while an element whose text does not scan takes the
 * helper's fallback value. The pad notes come from a JSON text inside ProgramPads and are matched
 * to instruments by number, so they are read after the instrument list. On writing, TreeWriter
 * appends elements in call order, passes every text through XmlText, and always writes four layers
 * and full 128-entry pad maps.
 */
#include "kits/akai_program.h"

#include <tinyxml2.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>

#include "kits/kit_text.h"
#include "platform/text_format.h"

namespace zandrel {
namespace {

using tinyxml2::XMLDocument;
using tinyxml2::XMLElement;
using tinyxml2::XMLNode;

// A null |parent| gives null, so lookups below an element that is not there just find nothing.
const XMLElement* Child(const XMLElement* parent, const char* name) {
  return parent ? parent->FirstChildElement(name) : nullptr;
}

// The text of an element: its first child that is not a comment, when that is
// text. tinyxml2's GetText() looks at the very first child only and so misses
// the text after a comment.
std::string ElementText(const XMLElement* element) {
  // When the first non-comment child is not text (an element, say), the result is empty rather
  // than any deeper text.
  if (!element) return {};
  for (const XMLNode* node = element->FirstChild(); node; node = node->NextSibling()) {
    if (node->ToComment()) continue;
    if (const tinyxml2::XMLText* text = node->ToText()) return text->Value() ? text->Value() : "";
    return {};
  }
  return {};
}

// The same characters as isspace() in the "C" locale, without depending on the process locale.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Integer text as the XML library reads it: leading white space, a "0x"
// prefix for hexadecimal, else an optional sign and decimal digits, anything
// after them ignored. Long digit runs saturate.
bool ToInt(std::string_view text, int32_t& value) {
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  // The hexadecimal branch takes no sign; "-0x10" goes to the decimal branch.
  if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    i += 2;
    uint64_t v = 0;
    const size_t start = i;
    for (; i < text.size(); ++i) {
      const char c = text[i];
      int digit;
      if (c >= '0' && c <= '9') digit = c - '0';
      else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      else break;
      // Clamped at every digit so that a long run cannot overflow; the value is then taken as 32
      // bits, so "0xFFFFFFFF" reads as -1.
      v = std::min<uint64_t>(v * 16 + static_cast<uint64_t>(digit), 0xFFFFFFFFull);
    }
    // "0x" with no hex digit after it is no number.
    if (i == start) return false;
    value = static_cast<int32_t>(static_cast<uint32_t>(v));
    return true;
  }
  int64_t v = 0;
  if (!ParseSaturatedInt(text.substr(i), v)) return false;
  value = static_cast<int32_t>(v);
  return true;
}

// Float text: leading white space, an optional sign, then a decimal number
// ("inf" and "nan" included), anything after it ignored.
bool ToFloat(std::string_view text, float& value) {
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  bool negative = false;
  // from_chars takes no leading '+', so the sign is taken here and applied afterwards.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // A second sign, as in "+-1", fails rather than reaching from_chars.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) return false;
  float v = 0.0f;
  // from_chars works without regard to the locale, so "0.5" reads the same under any locale.
  const auto [end, ec] = std::from_chars(text.data() + i, text.data() + text.size(), v);
  if (ec != std::errc() || end == text.data() + i) return false;
  value = negative ? -v : v;
  return true;
}

void ReadString(const XMLElement* parent, const char* name, std::string& field) {
  if (const XMLElement* e = Child(parent, name)) field = ElementText(e);
}

// |ifEmpty| may differ from the record's default: a layer without a Volume element keeps 1.0, but
// an empty <Volume/> gives 0.0.
void ReadFloat(const XMLElement* parent, const char* name, float& field, float ifEmpty) {
  const XMLElement* e = Child(parent, name);
  if (!e) return;
  float v;
  field = ToFloat(ElementText(e), v) ? v : ifEmpty;
}

void ReadInt(const XMLElement* parent, const char* name, int32_t& field, int32_t ifEmpty) {
  const XMLElement* e = Child(parent, name);
  if (!e) return;
  int32_t v;
  field = ToInt(ElementText(e), v) ? v : ifEmpty;
}

void ReadBool(const XMLElement* parent, const char* name, bool& field) {
  // The field's current value is the fallback, so a missing or empty element keeps the record's
  // default.
  field = CAKAIParse::ParseXmlBool(Child(parent, name), field);
}

int32_t NumberAttribute(const XMLElement* element) {
  const char* text = element->Attribute("number");
  int32_t v = 0;
  // No attribute, or text that does not scan, gives 0.
  return text && ToInt(text, v) ? v : 0;
}

void ReadLayer(const XMLElement* e, AkaiLayer& layer) {
  ReadBool(e, "Active", layer.active);
  ReadString(e, "SampleName", layer.sampleName);
  ReadString(e, "SampleFile", layer.sampleFile);
  ReadFloat(e, "Volume", layer.volume, 0.0f);
  ReadFloat(e, "Pan", layer.pan, 0.0f);
  ReadFloat(e, "Pitch", layer.pitch, 0.0f);
  ReadInt(e, "TuneCoarse", layer.tuneCoarse, 0);
  ReadInt(e, "TuneFine", layer.tuneFine, 0);
  ReadInt(e, "VelStart", layer.velStart, 0);
  ReadInt(e, "VelEnd", layer.velEnd, 0);
  ReadInt(e, "SampleStart", layer.sampleStart, 0);
  ReadInt(e, "SampleEnd", layer.sampleEnd, 0);
  ReadBool(e, "Loop", layer.loop);
  ReadInt(e, "LoopStart", layer.loopStart, 0);
  ReadInt(e, "LoopEnd", layer.loopEnd, 0);
  ReadInt(e, "LoopTune", layer.loopTune, 0);
  ReadInt(e, "RootNote", layer.rootNote, 0);
  ReadBool(e, "KeyTrack", layer.keyTrack);
  ReadInt(e, "SliceStart", layer.sliceStart, 0);
  ReadInt(e, "SliceEnd", layer.sliceEnd, 0);
  ReadInt(e, "SliceLoop", layer.sliceLoop, 0);
  ReadInt(e, "SliceLoopStart", layer.sliceLoopStart, 0);
}

void ReadInstrument(const XMLElement* e, AkaiInstrument& in) {
  in.number = NumberAttribute(e);
  ReadFloat(e, "Volume", in.volume, 1.0f);
  ReadFloat(e, "Pan", in.pan, 0.5f);
  ReadBool(e, "Mute", in.mute);
  ReadInt(e, "MuteGroup", in.muteGroup, 0);
  ReadBool(e, "OneShot", in.oneShot);
  ReadBool(e, "Mono", in.mono);
  ReadInt(e, "Polyphony", in.polyphony, 1);
  ReadInt(e, "LowNote", in.lowNote, 0);
  ReadInt(e, "HighNote", in.highNote, 127);
  ReadBool(e, "WarpEnable", in.warpEnable);
  ReadFloat(e, "WarpTempo", in.warpTempo, 0.0f);
  ReadBool(e, "BpmLock", in.bpmLock);
  ReadInt(e, "StretchPercentage", in.stretchPercentage, 0);
  ReadInt(e, "FilterType", in.filterType, 0);
  ReadFloat(e, "Cutoff", in.cutoff, 1.0f);
  ReadFloat(e, "Resonance", in.resonance, 0.0f);
  ReadFloat(e, "FilterEnvAmt", in.filterEnvAmt, 0.0f);
  // The file holds a number; 0.7 gives true, while 0, a negative value or text that does not scan
  // gives false.
  if (const XMLElement* k = Child(e, "FilterKeytrack")) {
    float v;
    in.filterKeytrack = ToFloat(ElementText(k), v) && v > 0.0f;
  }
  ReadFloat(e, "FilterAttack", in.filterAttack, 0.0f);
  ReadFloat(e, "FilterDecay", in.filterDecay, 0.0f);
  ReadFloat(e, "FilterSustain", in.filterSustain, 0.0f);
  ReadFloat(e, "FilterRelease", in.filterRelease, 0.0f);
  ReadFloat(e, "FilterHold", in.filterHold, 0.0f);
  ReadFloat(e, "VolumeAttack", in.volumeAttack, 0.0f);
  ReadFloat(e, "VolumeDecay", in.volumeDecay, 0.0f);
  ReadFloat(e, "VolumeSustain", in.volumeSustain, 0.0f);
  ReadFloat(e, "VolumeRelease", in.volumeRelease, 0.0f);
  ReadFloat(e, "VolumeHold", in.volumeHold, 0.0f);
  ReadBool(e, "VolumeDecayType", in.volumeDecayType);
  ReadBool(e, "VolumeADEnvelope", in.volumeADEnvelope);
  if (const XMLElement* lfo = Child(e, "LFO")) {
    // Cleared so that an LFO element with no Type leaves the type empty, which the writer turns
    // into "Sine".
    in.lfoType.clear();
    ReadString(lfo, "Type", in.lfoType);
    ReadFloat(lfo, "Rate", in.lfoRate, 0.0f);
    ReadInt(lfo, "Sync", in.lfoSync, 0);
    ReadBool(lfo, "Reset", in.lfoReset);
  }
  ReadFloat(e, "LfoPitch", in.lfoPitch, 0.0f);
  ReadFloat(e, "LfoCutoff", in.lfoCutoff, 0.0f);
  ReadFloat(e, "LfoVolume", in.lfoVolume, 0.0f);
  ReadFloat(e, "LfoPan", in.lfoPan, 0.0f);
  if (const XMLElement* layers = Child(e, "Layers")) {
    // Every Layer element is kept, however many there are; only the writer limits them to four.
    for (const XMLElement* l = layers->FirstChildElement("Layer"); l; l = l->NextSiblingElement("Layer")) {
      AkaiLayer layer;
      ReadLayer(l, layer);
      in.layers.push_back(std::move(layer));
    }
  }
}

void ReadMap(const XMLElement* program, const char* mapName, const char* entryName, const char* valueName,
             std::map<int32_t, int32_t>& map) {
  const XMLElement* m = Child(program, mapName);
  if (!m) return;
  for (const XMLElement* p = m->FirstChildElement(entryName); p; p = p->NextSiblingElement(entryName)) {
    const XMLElement* value = Child(p, valueName);
    // An entry without its value element adds nothing; one whose value does not scan maps to 0. A
    // pad number met twice keeps the later value, and an entry with no number attribute lands on
    // key 0.
    if (!value) continue;
    int32_t v = 0;
    if (!ToInt(ElementText(value), v)) v = 0;
    map[NumberAttribute(p)] = v;
  }
}

// ------------------------------------------------------------- writing --

const char* BoolText(bool b) { return b ? "True" : "False"; }

// |text| as XML 1.0 character data in UTF-8: a byte that starts no valid
// UTF-8 sequence, and a character XML does not allow (control characters
// other than tab, line feed and carriage return; U+FFFE and U+FFFF), become
// U+FFFD. Titles come from file names, which may hold any bytes.
std::string XmlText(std::string_view text) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(text.size());
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  for (size_t i = 0; i < text.size();) {
    const uint8_t b = byte(i);
    if (b < 0x80) {
      // DEL (0x7F) passes unchanged, as XML 1.0 allows it.
      if (b < 0x20 && b != '\t' && b != '\n' && b != '\r') out += kReplacement;
      else out += static_cast<char>(b);
      ++i;
      continue;
    }
    size_t length = 0;
    uint32_t cp = 0;
    // Lead bytes 0x80..0xC1 and 0xF5..0xFF leave length 0; these are continuation bytes, the
    // overlong two-byte leads and leads past U+10FFFF, and each becomes U+FFFD.
    if (b >= 0xC2 && b <= 0xDF) length = 2, cp = b & 0x1Fu;
    else if (b >= 0xE0 && b <= 0xEF) length = 3, cp = b & 0x0Fu;
    else if (b >= 0xF0 && b <= 0xF4) length = 4, cp = b & 0x07u;
    // A sequence cut off by the end of the text fails here too.
    bool valid = length != 0 && i + length <= text.size();
    for (size_t k = 1; valid && k < length; ++k) {
      valid = (byte(i + k) & 0xC0u) == 0x80u;
      cp = (cp << 6) | (byte(i + k) & 0x3Fu);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are no UTF-8.
    if (valid && ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
                  (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF))
      valid = false;
    // Only the lead byte is replaced; the following bytes are looked at again one by one. For
    // "\xE0\x80\x80", which decodes to an overlong 0, that gives three U+FFFD.
    if (!valid) {
      out += kReplacement;
      ++i;
      continue;
    }
    out.append(text.substr(i, length));
    i += length;
  }
  return out;
}

// Builds elements in |doc|, which owns them; each call appends at the end of its parent, so the
// order of calls is the order in the file.
class TreeWriter {
 public:
  explicit TreeWriter(XMLDocument& doc) : doc_(doc) {}

  XMLElement* Element(XMLNode* parent, const char* name) {
    XMLElement* e = doc_.NewElement(name);
    parent->InsertEndChild(e);
    return e;
  }
  XMLElement* Text(XMLNode* parent, const char* name, const std::string& text) {
    XMLElement* e = Element(parent, name);
    // Every text goes through XmlText, so titles made from arbitrary file-name bytes still give
    // well-formed XML.
    e->SetText(XmlText(text).c_str());
    return e;
  }
  // "%f" writes six decimals: 0.5 becomes "0.500000".
  void Float(XMLNode* parent, const char* name, double v) { Text(parent, name, Format("%f", v)); }
  void Int(XMLNode* parent, const char* name, int32_t v) { Text(parent, name, Format("%d", v)); }
  void Bool(XMLNode* parent, const char* name, bool v) { Text(parent, name, BoolText(v)); }
  static void NumberAttribute(XMLElement* e, int32_t number) { e->SetAttribute("number", Format("%d", number).c_str()); }

 private:
  XMLDocument& doc_;
};

// The order differs from ReadLayer's, which finds children by name and so does not depend on it.
void WriteLayer(TreeWriter& w, XMLElement* e, const AkaiLayer& l) {
  w.Bool(e, "Active", l.active);
  w.Float(e, "Volume", l.volume);
  w.Float(e, "Pan", l.pan);
  w.Float(e, "Pitch", l.pitch);
  w.Int(e, "TuneCoarse", l.tuneCoarse);
  w.Int(e, "TuneFine", l.tuneFine);
  w.Int(e, "VelStart", l.velStart);
  w.Int(e, "VelEnd", l.velEnd);
  w.Int(e, "SampleStart", l.sampleStart);
  w.Int(e, "SampleEnd", l.sampleEnd);
  w.Bool(e, "Loop", l.loop);
  w.Int(e, "LoopStart", l.loopStart);
  w.Int(e, "LoopEnd", l.loopEnd);
  w.Int(e, "LoopTune", l.loopTune);
  w.Int(e, "RootNote", l.rootNote);
  w.Bool(e, "KeyTrack", l.keyTrack);
  w.Text(e, "SampleName", l.sampleName);
  w.Text(e, "SampleFile", l.sampleFile);
  w.Int(e, "SliceStart", l.sliceStart);
  w.Int(e, "SliceEnd", l.sliceEnd);
  w.Int(e, "SliceLoopStart", l.sliceLoopStart);
  w.Int(e, "SliceLoop", l.sliceLoop);
}

void WriteInstrument(TreeWriter& w, XMLElement* e, const AkaiInstrument& in) {
  w.Float(e, "Volume", in.volume);
  w.Float(e, "Pan", in.pan);
  w.Bool(e, "Mute", in.mute);
  w.Int(e, "MuteGroup", in.muteGroup);
  w.Bool(e, "Mono", in.mono);
  w.Int(e, "Polyphony", in.polyphony);
  w.Bool(e, "OneShot", in.oneShot);
  w.Int(e, "LowNote", in.lowNote);
  w.Int(e, "HighNote", in.highNote);
  w.Int(e, "FilterType", in.filterType);
  w.Float(e, "Cutoff", in.cutoff);
  w.Float(e, "Resonance", in.resonance);
  w.Float(e, "FilterEnvAmt", in.filterEnvAmt);
  // Written as 1.0 or 0.0, which ReadInstrument turns back into true or false by comparing with 0.
  w.Float(e, "FilterKeytrack", in.filterKeytrack ? 1.0 : 0.0);
  w.Float(e, "FilterAttack", in.filterAttack);
  w.Float(e, "FilterDecay", in.filterDecay);
  w.Float(e, "FilterSustain", in.filterSustain);
  w.Float(e, "FilterRelease", in.filterRelease);
  w.Float(e, "FilterHold", in.filterHold);
  w.Float(e, "VolumeAttack", in.volumeAttack);
  w.Float(e, "VolumeDecay", in.volumeDecay);
  w.Float(e, "VolumeSustain", in.volumeSustain);
  w.Float(e, "VolumeRelease", in.volumeRelease);
  w.Float(e, "VolumeHold", in.volumeHold);
  w.Bool(e, "VolumeDecayType", in.volumeDecayType);
  w.Bool(e, "VolumeADEnvelope", in.volumeADEnvelope);
  XMLElement* lfo = w.Element(e, "LFO");
  w.Text(lfo, "Type", in.lfoType.empty() ? std::string("Sine") : in.lfoType);
  w.Float(lfo, "Rate", in.lfoRate);
  w.Int(lfo, "Sync", in.lfoSync);
  w.Bool(lfo, "Reset", in.lfoReset);
  w.Float(e, "LfoPitch", in.lfoPitch);
  w.Float(e, "LfoCutoff", in.lfoCutoff);
  w.Float(e, "LfoVolume", in.lfoVolume);
  w.Float(e, "LfoPan", in.lfoPan);
  w.Float(e, "WarpTempo", in.warpTempo);
  w.Bool(e, "BpmLock", in.bpmLock);
  w.Bool(e, "WarpEnable", in.warpEnable);
  w.Int(e, "StretchPercentage", in.stretchPercentage);
  XMLElement* layers = w.Element(e, "Layers");
  // The device expects exactly four layers; missing ones are inactive
  // placeholders and layers beyond the fourth are dropped.
  for (int i = 0; i < 4; ++i) {
    XMLElement* layer = w.Element(layers, "Layer");
    TreeWriter::NumberAttribute(layer, i + 1);
    if (static_cast<size_t>(i) < in.layers.size()) {
      WriteLayer(w, layer, in.layers[static_cast<size_t>(i)]);
    } else {
      w.Bool(layer, "Active", false);
      w.Float(layer, "Volume", 1.0);
      w.Float(layer, "Pan", 0.5);
      w.Int(layer, "VelStart", 0);
      w.Int(layer, "VelEnd", 127);
      w.Text(layer, "SampleName", "");
    }
  }
}

}  // namespace

// Works in 64 bits so that callers can add 1 to an int32 note without overflowing before the
// clamp.
int32_t MidiNote(int64_t note) { return static_cast<int32_t>(std::clamp<int64_t>(note, 0, 127)); }

// Examples: RootNote 61 gives 60, RootNote 1 gives 0, RootNote 200 is clamped to 127.
int32_t MidiRootNote(int32_t programRootNote) { return programRootNote < 1 ? 60 : MidiNote(int64_t{programRootNote} - 1); }

// ProgramRootNote(-1) gives 0, which MidiRootNote reads back as middle C rather than as note 0.
int32_t ProgramRootNote(int32_t midiNote) { return MidiNote(int64_t{midiNote} + 1); }

bool CAKAIParse::ParseXmlBool(const XMLElement* element, bool fallback) {
  if (!element) return fallback;
  const std::string text = ElementText(element);
  if (text.empty()) return fallback;
  // Comparison is case-sensitive: "TRUE" or "yes" give false, not the fallback.
  return text == "True" || text == "true" || text == "1";
}

bool CAKAIParse::LoadProgram(std::string_view text, AkaiProgram& program, std::string& error) const {
  XMLDocument doc;
  const tinyxml2::XMLError result = doc.Parse(text.data(), text.size());
  // An empty text is refused even when the parser reports success, with the empty-document error
  // code in the message.
  if (result != tinyxml2::XML_SUCCESS || text.empty()) {
    const int id = text.empty() && result == tinyxml2::XML_SUCCESS ? tinyxml2::XML_ERROR_EMPTY_DOCUMENT : result;
    const char* description = doc.ErrorStr();
    error = Format("TinyXML2 Parse Error (ID: %d): %s", id, description ? description : "");
    return false;
  }
  const XMLElement* root = doc.FirstChildElement("MPCVObject");
  if (!root) {
    error = "Invalid Format: Missing <MPCVObject> tag.";
    return false;
  }
  // The Version block is optional; without it applicationVersion stays as the caller left it.
  if (const XMLElement* version = Child(root, "Version")) ReadString(version, "Application_Version", program.applicationVersion);
  const XMLElement* p = Child(root, "Program");
  if (!p) {
    error = "Invalid Format: Missing <Program> tag.";
    return false;
  }
  const char* type = p->Attribute("type");
  // A program with no type attribute is "Unknown", which IsDrum treats as a keygroup program.
  program.type = type ? type : "Unknown";
  program.programName = ElementText(Child(p, "Name"));
  ReadFloat(p, "Volume", program.programVolume, 1.0f);
  for (int i = 0; i < 4; ++i) {
    AkaiInsert& insert = program.inserts[static_cast<size_t>(i)];
    if (const XMLElement* e = Child(p, Format("Insert%d", i + 1).c_str())) {
      ReadString(e, "Name", insert.name);
      ReadString(e, "Data", insert.data);
    }
    // Set for each of the four slots, so a missing InsertEnable element switches that insert off.
    insert.enable = ParseXmlBool(Child(p, Format("InsertEnable%d", i + 1).c_str()), false);
  }
  if (const XMLElement* list = Child(p, "Instruments")) {
    for (const XMLElement* e = list->FirstChildElement("Instrument"); e; e = e->NextSiblingElement("Instrument")) {
      AkaiInstrument instrument;
      ReadInstrument(e, instrument);
      program.instruments.push_back(std::move(instrument));
    }
  }
  // Must follow the instrument list: ParseProgramPads writes into the instruments whose numbers it
  // matches.
  if (const XMLElement* pads = Child(p, "ProgramPads")) ParseProgramPads(ElementText(pads), program);
  ReadMap(p, "PadNoteMap", "PadNote", "Note", program.padNoteMap);
  ReadMap(p, "PadGroupMap", "PadGroup", "Group", program.padGroupMap);
  ReadFloat(p, "KeygroupMasterTranspose", program.keygroupMasterTranspose, 0.5f);
  ReadInt(p, "KeygroupNumKeygroups", program.keygroupNumKeygroups, 0);
  ReadFloat(p, "KeygroupPitchBendRange", program.keygroupPitchBendRange, 0.0f);
  ReadFloat(p, "KeygroupWheelToLfo", program.keygroupWheelToLfo, 0.0f);
  ReadFloat(p, "KeygroupAftertouchToFilter", program.keygroupAftertouchToFilter, 0.0f);
  // Reached only when the file had MPCVObject and Program; none of the field readers can fail.
  program.valid = true;
  return true;
}

void CAKAIParse::ParseProgramPads(std::string_view text, AkaiProgram& program) {
  // Shorter than the quoted "pads" key itself, the text cannot hold it.
  if (text.size() < 6) return;
  const size_t key = text.find("\"pads\"");
  if (key == std::string_view::npos) return;
  const size_t open = text.find('{', key);
  if (open == std::string_view::npos) return;
  size_t close = std::string_view::npos;
  // Plain brace counting from the first '{' after the key; braces inside JSON strings are counted
  // as well.
  int depth = 0;
  for (size_t i = open; i < text.size(); ++i) {
    if (text[i] == '{') ++depth;
    if (text[i] == '}' && --depth == 0) {
      close = i;
      break;
    }
  }
  if (close == std::string_view::npos) return;
  const std::string_view block = text.substr(open, close - open + 1);
  for (int j = 0; j < 128; ++j) {
    // The closing quote keeps "value1" from matching "value10" or "value127".
    const std::string name = Format("\"value%d\"", j);
    const size_t at = block.find(name);
    if (at == std::string_view::npos) continue;
    const size_t colon = block.find(':', at);
    if (colon == std::string_view::npos) continue;
    int64_t note = 0;
    // The first "valueJ" key in the block is used; one whose number does not scan is skipped.
    if (!ParseSaturatedInt(block.substr(colon + 1), note, /*skipSpace=*/true)) continue;
    for (AkaiInstrument& in : program.instruments) {
      // Key valueJ belongs to the instrument numbered J + 1, and only the first instrument with
      // that number receives it.
      if (in.number == j + 1) {
        in.padNote = static_cast<int32_t>(note);
        break;
      }
    }
  }
}

std::vector<AkaiImportRegion> CAKAIParse::ProgramToImportRegions(const AkaiProgram& program) {
  std::vector<AkaiImportRegion> regions;
  const bool drum = program.IsDrum();
  for (const AkaiInstrument& in : program.instruments) {
    std::vector<const AkaiLayer*> candidates;
    for (const AkaiLayer& l : in.layers)
      if (l.active && !l.sampleName.empty()) candidates.push_back(&l);
    if (candidates.empty()) continue;

    // The layer a middle velocity (64) plays, else the one nearest to it.
    const AkaiLayer* chosen = nullptr;
    for (const AkaiLayer* l : candidates) {
      if (l->velStart <= 64 && 64 <= l->velEnd) {
        chosen = l;
        break;
      }
    }
    // Ties go to the earlier layer, since only a strictly smaller distance replaces the choice.
    // With layers 0..40 and 90..127 the distances are 24 and 26, so the first is chosen.
    if (!chosen) {
      int64_t best = std::numeric_limits<int64_t>::max();
      for (const AkaiLayer* l : candidates) {
        const int64_t distance = l->velStart > 64 ? int64_t{l->velStart} - 64 : 64 - int64_t{l->velEnd};
        if (distance < best) {
          best = distance;
          chosen = l;
        }
      }
    }

    AkaiImportRegion r;
    r.sampleStart = chosen->sampleStart;
    r.sampleEnd = chosen->sampleEnd;
    // The slice loop wins over the older Loop fields; with neither, the region keeps -1, -1 and
    // has no loop.
    if (chosen->sliceLoop != 0) {
      r.loopStart = chosen->sliceLoopStart;
      r.loopEnd = chosen->sliceEnd;
    } else if (chosen->loop) {
      r.loopStart = chosen->loopStart;
      r.loopEnd = chosen->loopEnd;
    }
    r.sampleName = chosen->sampleName;
    // A drum pad becomes a one-key region on its PadNoteMap note, which is also its root; a pad
    // missing from the map plays middle C.
    if (drum) {
      const auto it = program.padNoteMap.find(in.number);
      const int32_t note = it != program.padNoteMap.end() ? MidiNote(it->second) : 60;
      r.lowNote = r.highNote = r.rootNote = note;
    } else {
      r.lowNote = MidiNote(in.lowNote);
      r.highNote = MidiNote(in.highNote);
      r.rootNote = MidiRootNote(chosen->rootNote);
    }
    regions.push_back(std::move(r));
  }
  return regions;
}

std::string CAKAIParse::BuildProgramPadsJson(const AkaiProgram& program) {
  std::string json =
      "{\n"
      "    \"ProgramPads\": {\n"
      "        \"Universal\": {\n"
      " \"value0\": true\n"
      " },\n"
      "        \"Type\": {\n"
      " \"value0\": 1\n"
      " },\n"
      "        \"universalPad\": 32512,\n"
      "        \"pads\": {\n";
  // Pad p takes the pad note of instrument number p + 1, the reverse of ParseProgramPads;
  // instrument 3 with padNote 40 gives "value2": 40, and a pad with no instrument or no note gives
  // 0.
  for (int pad = 0; pad < 128; ++pad) {
    int32_t note = 0;
    for (const AkaiInstrument& in : program.instruments) {
      if (in.number == pad + 1 && in.padNote != -1) {
        note = in.padNote;
        break;
      }
    }
    // Every entry but value127 ends with a comma, so the object stays valid JSON.
    json += Format("            \"value%d\": %d%s\n", pad, note, pad < 127 ? "," : "");
  }
  json +=
      "        },\n"
      "        \"UnusedPads\": {\n"
      " \"value0\": 1\n"
      " }\n"
      "    }\n"
      "}";
  return json;
}

bool CAKAIParse::GenerateProgramXml(const AkaiProgram& program, std::string& text) const {
  XMLDocument doc;
  TreeWriter w(doc);
  doc.InsertEndChild(doc.NewDeclaration());
  XMLElement* root = w.Element(&doc, "MPCVObject");

  XMLElement* version = w.Element(root, "Version");
  w.Text(version, "File_Version", "2.1");
  w.Text(version, "Application", "MPC-V");
  w.Text(version, "Application_Version",
         program.applicationVersion.empty() ? std::string("2.8.1.12") : program.applicationVersion);
  w.Text(version, "Platform", "Windows");

  XMLElement* p = w.Element(root, "Program");
  // SetAttribute does not pass through TreeWriter, so the type is made XML-safe here.
  p->SetAttribute("type", XmlText(program.type).c_str());
  w.Text(p, "ProgramName", program.programName);
  w.Text(p, "ProgramPads", BuildProgramPadsJson(program));
  for (int i = 0; i < 4; ++i) {
    const AkaiInsert& insert = program.inserts[static_cast<size_t>(i)];
    XMLElement* e = w.Element(p, Format("Insert%d", i + 1).c_str());
    w.Text(e, "Name", insert.name);
    // An empty Data is left out; reading such a file back keeps data empty, as before.
    if (!insert.data.empty()) w.Text(e, "Data", insert.data);
    // Each InsertEnableN element follows its InsertN element directly under Program.
    w.Bool(p, Format("InsertEnable%d", i + 1).c_str(), insert.enable);
  }
  w.Float(p, "Volume", program.programVolume);
  w.Bool(p, "Mute", false);
  w.Bool(p, "Solo", false);
  w.Float(p, "Pan", 0.5);

  XMLElement* instruments = w.Element(p, "Instruments");
  for (const AkaiInstrument& in : program.instruments) {
    XMLElement* e = w.Element(instruments, "Instrument");
    TreeWriter::NumberAttribute(e, in.number);
    WriteInstrument(w, e, in);
  }

  const bool drum = program.IsDrum();
  XMLElement* noteMap = w.Element(p, "PadNoteMap");
  // All 128 pads are written whatever the map holds. An unmapped pad gets a default note: drum pad
  // 1 gives 36 and pad 128 gives 163, keygroup pad 1 gives 0.
  for (int32_t number = 1; number <= 128; ++number) {
    XMLElement* pad = w.Element(noteMap, "PadNote");
    TreeWriter::NumberAttribute(pad, number);
    const auto it = program.padNoteMap.find(number);
    w.Int(pad, "Note", it != program.padNoteMap.end() ? it->second : (drum ? number + 35 : number - 1));
  }
  XMLElement* groupMap = w.Element(p, "PadGroupMap");
  for (int32_t number = 1; number <= 128; ++number) {
    XMLElement* pad = w.Element(groupMap, "PadGroup");
    TreeWriter::NumberAttribute(pad, number);
    const auto it = program.padGroupMap.find(number);
    w.Int(pad, "Group", it != program.padGroupMap.end() ? it->second : 0);
  }
  w.Float(p, "KeygroupMasterTranspose", program.keygroupMasterTranspose);
  w.Int(p, "KeygroupNumKeygroups", program.keygroupNumKeygroups);
  w.Float(p, "KeygroupPitchBendRange", program.keygroupPitchBendRange);
  w.Float(p, "KeygroupWheelToLfo", program.keygroupWheelToLfo);
  w.Float(p, "KeygroupAftertouchToFilter", program.keygroupAftertouchToFilter);

  tinyxml2::XMLPrinter printer;
  doc.Print(&printer);
  // CStrSize() counts the terminating null, so one is taken off; max with 0 keeps a size of 0 from
  // turning negative.
  text.assign(printer.CStr(), static_cast<size_t>(std::max(printer.CStrSize() - 1, 0)));
  return true;
}

}  // namespace zandrel
