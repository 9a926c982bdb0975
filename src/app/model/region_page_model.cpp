/*
 * Converts a Region into the Region page's text fields and back, keeping a working copy in
 * editRegion that only ApplyEdits rewrites from the texts. ShowRegion and ShowSelection fill the
 * fields and decide again whether "Apply to Region Loop" blinks. The loop, remove and picker
 * operations change the fields or the copy, then go through ApplyEdits, which parses every
 * editable field again and rewrites the key texts. Clear returns the page to the no-region state.
 */
#include "app/model/region_page_model.h"

#include "app/model/page_text.h"
#include "document/note_names.h"
#include "platform/text_format.h"
#include "view/model/view_geometry.h"

namespace zandrel {
namespace {

constexpr const char* kNone = "---";

// The cast to long long keeps %lld correct on platforms where int64_t is long.
std::string FrameText(int64_t frame) { return Format("%lld", static_cast<long long>(frame)); }

// A loop point of the region: "---" for none, as the selection fields.
std::string LoopPointText(int64_t frame) { return frame < 0 ? kNone : FrameText(frame); }

// Empty text or "---" gives -1, the page's value for no point; any other text goes to
// ParseInteger.
int64_t SelectionPoint(const std::string& text) {
  if (text.empty() || text == kNone) return -1;
  return ParseInteger(text);
}

// A key field: a note name, else a decimal integer; outside 0..127 the
// previous key stays.
int32_t ReadKey(const std::string& text, int32_t previous) {
  // A note name is tried first; a negative result means the text was no note name, so it is parsed
  // as an integer. A value such as 200 then fails the 0..127 check and previous is returned.
  int64_t key = ParseNoteName(text);
  if (key < 0) key = ParseInteger(text);
  return key >= 0 && key <= 127 ? static_cast<int32_t>(key) : previous;
}

// Indexed by |which| in the same order as KeyOf (0 low, 1 high, 2 root), so each field stays
// paired with its key.
constexpr RegionField kKeyFields[3] = {kRegionLowKey, kRegionHighKey, kRegionRootKey};

int32_t& KeyOf(Region& r, int which) { return which == 0 ? r.loKey : which == 1 ? r.hiKey : r.rootNote; }

}  // namespace

ColorRef RegionPageColour(int index) { return ColorrefFromArgb(RegionColor(index)); }

RegionTints RegionColourTints(ColorRef c) {
  // Worked values: channel 255 gives light 255*0.4+153 = 255 and dark 153; channel 0 gives light
  // 153 and dark 0.
  auto light = [](int v) { return static_cast<int>(v * 0.4 + 153); };
  auto dark = [](int v) { return static_cast<int>(v * 0.6); };
  return {MakeColorRef(light(RedOf(c)), light(GreenOf(c)), light(BlueOf(c))),
          MakeColorRef(dark(RedOf(c)), dark(GreenOf(c)), dark(BlueOf(c)))};
}

bool ApplyLoopShouldBlink(const Region& r, int64_t a, int64_t b) {
  // Example: region 100..500 with loop 200..300 and no selection (-1, -1): no point is outside,
  // the bounds differ and the loop differs, so it blinks. With no loop, -1/-1 matches the loop and
  // it does not.
  const bool outside = (a != -1 && a < r.startSample) || (b != -1 && b > r.endSample);
  if (a == r.startSample && b == r.endSample) return false;
  if (outside) return false;
  if (a == r.loopStart && b == r.loopEnd) return false;
  return true;
}

RegionPageModel::RegionPageModel() = default;

void RegionPageModel::ShowRegion(const Region& region, int index) {
  regionControlsEnabled = true;
  fields[kRegionStart] = FrameText(region.startSample);
  fields[kRegionEnd] = FrameText(region.endSample);
  fields[kRegionLoopStart] = LoopPointText(region.loopStart);
  fields[kRegionLoopEnd] = LoopPointText(region.loopEnd);
  fields[kRegionLowKey] = NoteNameOrDashes(region.loKey);
  fields[kRegionHighKey] = NoteNameOrDashes(region.hiKey);
  fields[kRegionRootKey] = NoteNameOrDashes(region.rootNote);
  fields[kRegionName] = Format("Region %d", index + 1);
  updateBlinking = false;

  // Indexes outside 0..9999, -1 included, keep the colours of the region shown before.
  if (index >= 0 && index <= 9999) {
    regionColour = RegionPageColour(index);
    const RegionTints tints = RegionColourTints(regionColour);
    // The name field takes the dark tint and the root field the light tint; the Apply button's
    // scheme uses the light tint too.
    nameColours = {true, tints.dark, 0xFFFFFF};
    rootColours = {true, tints.light, 0x000000};
    applyLoopScheme = {tints.light, 1.1, 0.96};
  }
  // The copy is replaced before the blink is decided, because ApplyLoopShouldBlink compares
  // against editRegion. The selection is read back from Loop IN/OUT, which this call leaves as
  // they were.
  editRegion = region;
  shownIndex = index;
  DecideApplyLoopBlinking(ShownLoopIn(), ShownLoopOut());
}

void RegionPageModel::ShowSelection(int64_t a, int64_t b) {
  fields[kRegionLoopIn] = a < 0 ? kNone : FrameText(a);
  fields[kRegionLoopOut] = b < 0 ? kNone : FrameText(b);
  DecideApplyLoopBlinking(a, b);
}

void RegionPageModel::Clear() {
  regionControlsEnabled = false;
  for (RegionField f : {kRegionStart, kRegionEnd, kRegionLoopStart, kRegionLoopEnd, kRegionLowKey, kRegionHighKey,
                        kRegionRootKey, kRegionLoopIn, kRegionLoopOut})
    fields[f] = kNone;
  fields[kRegionName] = "No Region Selected";
  applyLoopBlinking = false;
  updateBlinking = false;
  // Same values as editRegion's default initializer.
  editRegion = Region{0, 0, kNoLoop, kNoLoop, 0, 127, 60};
  shownIndex = -1;
}

void RegionPageModel::ApplyEdits() {
  // Text that is no number reads as 0 here, and nothing is range-checked; the frame checks the
  // values against the audio.
  editRegion.startSample = ParseInteger(fields[kRegionStart]);
  editRegion.endSample = ParseInteger(fields[kRegionEnd]);
  // "---" (or nothing) is no loop.
  editRegion.loopStart = SelectionPoint(fields[kRegionLoopStart]);
  editRegion.loopEnd = SelectionPoint(fields[kRegionLoopEnd]);
  for (int which = 0; which < 3; ++which) {
    int32_t& key = KeyOf(editRegion, which);
    key = ReadKey(fields[kKeyFields[which]], key);
    // Writing the stored key back shows its normalized name, and shows the old key again when the
    // typed text was rejected.
    fields[kKeyFields[which]] = NoteNameOrDashes(key);
  }
  applyLoopBlinking = false;
  updateBlinking = false;
}

void RegionPageModel::ApplyToRegionLoop(int64_t loopIn, int64_t loopOut) {
  // Half a selection is no loop: both points go, never just one.
  if (loopIn < 0 || loopOut < 0) loopIn = loopOut = kNoLoop;
  fields[kRegionLoopStart] = LoopPointText(loopIn);
  fields[kRegionLoopEnd] = LoopPointText(loopOut);
  ApplyEdits();
}

void RegionPageModel::RemoveLoop() {
  fields[kRegionLoopStart] = kNone;
  fields[kRegionLoopEnd] = kNone;
  applyLoopBlinking = false;
  ApplyEdits();
}

NotePickerRequest RegionPageModel::PickerRequest(int which) const {
  return {editRegion.loKey, editRegion.hiKey, editRegion.rootNote, which, regionColour, 0};
}

bool RegionPageModel::PickNote(int which, int note) {
  // A rejected pick changes nothing: no field, no key and no blink state.
  if (which < 0 || which > 2 || note < 0 || note > 127) return false;
  KeyOf(editRegion, which) = note;
  fields[kKeyFields[which]] = NoteNameOrDashes(note);
  ApplyEdits();
  return true;
}

// Reads the field text back rather than a stored number, so "---" or empty gives -1.
int64_t RegionPageModel::ShownLoopIn() const { return SelectionPoint(fields[kRegionLoopIn]); }
int64_t RegionPageModel::ShownLoopOut() const { return SelectionPoint(fields[kRegionLoopOut]); }

void RegionPageModel::DecideApplyLoopBlinking(int64_t a, int64_t b) {
  applyLoopBlinking = ApplyLoopShouldBlink(editRegion, a, b);
}

}  // namespace zandrel
