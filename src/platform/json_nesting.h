// A bound on how deeply a JSON text nests, checked before it is parsed.
//
// A JSON parser's memory and stack grow with the nesting, so a text of a few
// megabytes of "[" from a file or a device could take gigabytes before the
// parser notices anything wrong. The check reads the text once, keeps no
// state beyond a counter, and stops as soon as the bound is passed.
#pragma once

#include <string_view>

namespace zandrel {

// Whether no array or object in |text| opens deeper than |maxDepth|.
// Brackets inside strings do not count; a stray closer never takes the
// count below zero, so it cannot buy room for deeper nesting further on.
bool JsonNestingWithin(std::string_view text, int maxDepth);

}  // namespace zandrel
