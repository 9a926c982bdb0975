/*
 * Lays out a panel of knobs, selectors, section headers and label rows as a flowing grid, builds
 * KnobModels from registered parameters, and saves and loads their values as "label: value" lines.
 * Parameters live in params, with order keeping the sequence they were added in; built models live
 * in knobs under the same ids. The Set*Callback methods write to both maps, so a knob built later
 * and one already built get the callback alike. LayoutKnobPanel and MeasureKnobPanelHeight walk
 * kinds by the same rules, one placing cells and one returning the total height. Loading matches
 * lines to parameters by label and changes only knobs already built.
 */
#include "widgets/model/knob_panel_model.h"

#include <algorithm>
#include <cmath>

#include "platform/atomic_file.h"
#include "platform/text_format.h"
#include "widgets/model/text_lines.h"

namespace zandrel {
namespace {

// Cells are 100 wide at a 110 step, leaving a 10-pixel gap; rows are separated by kRowGap.
constexpr int kCellWidth = 100;
constexpr int kCellHeight = 120;
constexpr int kCellStep = 110;
constexpr int kRowGap = 10;
constexpr int kSectionHeight = 60;
constexpr int kSectionStep = 70;
constexpr int kLabelRowHeight = 15;
constexpr int kLabelRowStep = 25;

// Sections and label rows span the panel's width and break the row of cells.
bool IsFullWidth(int kind) { return kind == kKnobSection || kind == kKnobLabelRow; }

}  // namespace

float NormaliseToRange(double value, float minimum, float maximum) {
  const double d = static_cast<double>(maximum) - minimum;
  // A range narrower than 1e-6 gives 0 rather than dividing by almost nothing. The result is not
  // clamped: with minimum -12 and maximum 12, 0 gives 0.5 and 24 gives 1.5.
  if (std::fabs(d) < 0.000001) return 0.0f;
  return static_cast<float>((value - minimum) / d);
}

std::vector<PanelCell> LayoutKnobPanel(std::span<const std::pair<int, int>> idsAndKinds, int left, int top,
                                       int right) {
  std::vector<PanelCell> cells;
  int x = left;
  int y = top;
  int h = 0;
  for (const auto& [id, kind] : idsAndKinds) {
    if (IsFullWidth(kind)) {
      // A full-width item first closes a row that already holds cells.
      if (x > left) y += h + kRowGap;
      const int height = kind == kKnobSection ? kSectionHeight : kLabelRowHeight;
      cells.push_back({id, left, y, right, y + height});
      x = left;
      h = 0;
      // The step is the item's height plus 10, so the next item starts below a gap.
      y += kind == kKnobSection ? kSectionStep : kLabelRowStep;
    } else {
      // With left 0 and right 350, cells sit at x 0, 110 and 220; a fourth at 330 would end at
      // 430, so it wraps to y + 130.
      if (x + kCellWidth > right) {
        y += h + kRowGap;
        x = left;
        h = 0;
      }
      cells.push_back({id, x, y, x + kCellWidth, y + kCellHeight});
      x += kCellStep;
      h = std::max(h, kCellHeight);
    }
  }
  return cells;
}

int MeasureKnobPanelHeight(std::span<const int> kinds, int width) {
  int x = 0;
  int y = 0;
  int h = 0;
  for (int kind : kinds) {
    if (kind == kKnobSection) {
      if (x > 0) {
        y += h + kRowGap;
        h = 0;
      }
      x = 0;
      y += kSectionStep;
    } else if (kind == kKnobLabelRow) {
      if (x > 0) y += h + kRowGap;
      x = 0;
      h = 0;
      y += kLabelRowStep;
    } else {
      if (x + kCellWidth > width) {
        y += h + kRowGap;
        x = 0;
        h = 0;
      }
      x += kCellStep;
      h = std::max(h, kCellHeight);
    }
  }
  // An open row of cells adds its height: width 350 with five knobs gives rows of three and two, y
  // = 130, and a height of 250.
  return x > 0 ? y + h : y;
}

void KnobPanelModel::AddParam(int id, std::string label, std::string format, float minimum, float maximum,
                              float defaultValue, ColorRef colour) {
  params[id] = RotaryKnob(id, std::move(label), defaultValue, colour, std::move(format), minimum, maximum);
  order.push_back(id);
}

void KnobPanelModel::SetValueCallback(int id, std::function<void(float)> callback) {
  // Stored on the param for a knob built later and set on a knob already built.
  if (auto it = params.find(id); it != params.end()) it->second.valueCallback = callback;
  if (KnobModel* knob = FindKnob(id)) knob->valueCallback = callback;
}

void KnobPanelModel::SetSelectionCallback(int id, std::function<void(int)> callback) {
  if (auto it = params.find(id); it != params.end()) it->second.selectionCallback = callback;
  if (KnobModel* knob = FindKnob(id)) knob->selectionCallback = callback;
}

void KnobPanelModel::SetCommitCallback(int id, std::function<void()> callback) {
  // Sections and label rows take no commit callback.
  if (auto it = params.find(id); it != params.end() && !IsFullWidth(it->second.kind))
    it->second.commitCallback = callback;
  if (KnobModel* knob = FindKnob(id); knob && !IsFullWidth(knob->kind)) knob->commitCallback = callback;
}

std::vector<std::pair<int, int>> KnobPanelModel::IdsAndKinds() const {
  std::vector<std::pair<int, int>> out;
  for (int id : order) {
    auto it = params.find(id);
    if (it == params.end()) continue;
    const KnobParam& p = it->second;
    // A non-full-width param is reported as a selector when it has items and as a rotary
    // otherwise, whatever kind it stored.
    const int kind = IsFullWidth(p.kind) ? p.kind : (p.items.empty() ? kKnobRotary : kKnobSelector);
    out.emplace_back(id, kind);
  }
  return out;
}

std::vector<PanelCell> KnobPanelModel::Layout(int left, int top, int right) const {
  const auto entries = IdsAndKinds();
  return LayoutKnobPanel(entries, left, top, right);
}

std::shared_ptr<KnobModel> KnobPanelModel::CreateKnob(
    const KnobParam& p, ColorRef background, const std::function<void(const std::shared_ptr<KnobModel>&)>& attach) {
  auto knob = std::make_shared<KnobModel>();
  knob->label = p.label;
  knob->accentColour = p.colour;
  knob->backgroundColour = background;
  // Full-width items get their label and colours only, with no range or value.
  if (IsFullWidth(p.kind)) {
    knob->kind = p.kind;
    if (p.kind == kKnobLabelRow) knob->textColour = p.labelColour;
    if (attach) attach(knob);
    return knob;
  }
  knob->valueFormat = p.valueFormat;
  knob->minimum = p.minimum;
  knob->maximum = p.maximum;
  if (attach) attach(knob);
  if (p.items.empty()) {
    // The default is mapped through the range and clamped: minimum 0, maximum 200 and default 50
    // give 0.25.
    const float normalised = std::clamp(NormaliseToRange(p.defaultValue, p.minimum, p.maximum), 0.0f, 1.0f);
    knob->defaultValue = normalised;
    knob->SetNormalizedValue(normalised);
    // Only now, so that the initial value calls nothing.
    knob->valueCallback = p.valueCallback;
  } else {
    knob->kind = kKnobSelector;
    knob->items = p.items;
    knob->selectedIndex = 0;
    // Centre of the first item's share of the range: 0.125 with four items. Unlike a rotary's, a
    // selector's default is taken as already normalised.
    knob->value = 0.5f / static_cast<float>(p.items.size());
    knob->selectionCallback = p.selectionCallback;
    knob->defaultValue = std::clamp(p.defaultValue, 0.0f, 1.0f);
    knob->SetNormalizedValue(p.defaultValue);
  }
  knob->commitCallback = p.commitCallback;
  return knob;
}

KnobModel* KnobPanelModel::FindKnob(int id) const {
  auto it = knobs.find(id);
  return it == knobs.end() ? nullptr : it->second.get();
}

// An id with no built knob reads as 0.
float KnobPanelModel::GetValue(int id) const {
  const KnobModel* knob = FindKnob(id);
  return knob ? knob->GetValue() : 0.0f;
}

void KnobPanelModel::Clear() {
  knobs.clear();
  params.clear();
  order.clear();
}

// One line per built knob in order, leaving out sections and label rows: selectors write their
// item's label, rotaries GetValue with six decimals.
std::string KnobPanelModel::SaveText() const {
  std::string text;
  for (int id : order) {
    const KnobModel* knob = FindKnob(id);
    auto it = params.find(id);
    if (!knob || it == params.end() || IsFullWidth(it->second.kind)) continue;
    if (knob->kind == kKnobSelector)
      text += it->second.label + ": " + knob->GetSelectedLabel() + "\n";
    else
      text += it->second.label + ": " + Format("%.6f", static_cast<double>(knob->GetValue())) + "\n";
  }
  return text;
}

void KnobPanelModel::LoadText(std::string_view text) { ApplyText(text, false); }

void KnobPanelModel::LoadTextIgnoringCase(std::string_view text) { ApplyText(text, true); }

void KnobPanelModel::ApplyText(std::string_view text, bool ignoreCase) {
  // ASCII letters only: the process locale (a Turkish one folds "I" to a
  // dotless i, or not at all) must not decide whether a label matches.
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  // With ignoreCase off, labels must match exactly.
  const auto same = [ignoreCase, lower](std::string_view a, std::string_view b) {
    if (!ignoreCase) return a == b;
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [lower](char x, char y) { return lower(x) == lower(y); });
  };
  for (std::string_view line : SplitTextLines(text)) {
    line = TrimBlanks(line);
    const size_t colon = line.find(':');
    if (line.empty() || colon == std::string_view::npos) continue;
    const std::string_view name = TrimBlanks(line.substr(0, colon));
    const std::string_view valueText = TrimBlanks(line.substr(colon + 1));
    KnobModel* knob = nullptr;
    // A param whose label matches but has no built knob is passed over for the next match.
    for (const auto& [id, param] : params) {
      if (same(param.label, name) && (knob = FindKnob(id))) break;
    }
    if (!knob) continue;
    if (knob->kind == kKnobSelector) {
      // A stale preset naming an item that no longer exists leaves the
      // selector alone rather than walking it to the last item; the synth
      // settings files walk it there, as their format always did.
      bool found = false;
      for (size_t i = 0; i < knob->items.size(); ++i) {
        if (same(knob->items[i].label, valueText)) {
          knob->SetSelectedIndex(static_cast<int>(i));
          found = true;
          break;
        }
      }
      if (!found && ignoreCase && !knob->items.empty()) knob->SetSelectedIndex(static_cast<int>(knob->items.size()) - 1);
    } else if (IsFullWidth(knob->kind)) {
      continue;
    } else {
      // Refused numbers leave the knob alone; others are normalised by the knob's own range
      // without clamping: "2.5" with range 0..10 gives 0.25.
      const ParsedNumber parsed = ParseFileNumber(valueText);
      if (parsed.kind == ParsedNumber::kRefused) continue;
      knob->SetNormalizedValue(NormaliseToRange(parsed.value, knob->minimum, knob->maximum));
    }
  }
}

bool KnobPanelModel::SaveTextFile(const std::filesystem::path& path) const {
  // SaveText written whole through WriteFileAtomically.
  return WriteFileAtomically(path, SaveText(), nullptr);
}

bool KnobPanelModel::LoadTextFile(const std::filesystem::path& path) {
  std::string text;
  // False only when the file cannot be read; lines that match nothing are skipped, so true does
  // not mean any value changed.
  if (!ReadWholeFile(path, &text)) return false;
  LoadText(text);
  return true;
}

bool KnobPanelModel::LoadTextFileIgnoringCase(const std::filesystem::path& path) {
  std::string text;
  if (!ReadWholeFile(path, &text)) return false;
  LoadTextIgnoringCase(text);
  return true;
}

}  // namespace zandrel
