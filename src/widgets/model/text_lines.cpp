/*
 * Provides small, independent text helpers: trimming, line splitting, locale-independent number
 * reading through std::from_chars, formatting of one double, and whole-file reading.
 * ParseFileNumber trims with TrimBlanks before it reads. FormatOneValue passes a printf format to
 * the variadic formatter only after IsOneDoubleFormat shows that it takes exactly one double.
 */
#include "widgets/model/text_lines.h"

#include <charconv>
#include <cmath>
#include <cstdarg>
#include <limits>
#include <optional>
#include <system_error>

#include "platform/regular_file.h"
#include "platform/text_format.h"

namespace zandrel {
namespace {

// These are the same six characters that isspace accepts in the "C" locale, but the test does not
// depend on the current locale.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// |word| must already be lower-case. Only |text| is folded, and only A-Z, so "NaN" and "INF" match
// "nan" and "inf".
bool StartsWithNoCase(std::string_view text, std::string_view word) {
  if (text.size() < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

// True when |format| holds exactly one conversion of a double and otherwise
// only "%%" escapes.
bool IsOneDoubleFormat(std::string_view format) {
  int conversions = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    // A '%' as the last character has no conversion after it, so the format is refused.
    if (++i >= format.size()) return false;
    if (format[i] == '%') continue;
    while (i < format.size() && std::string_view("-+ #0").find(format[i]) != std::string_view::npos) ++i;
    while (i < format.size() && format[i] >= '0' && format[i] <= '9') ++i;
    if (i < format.size() && format[i] == '.') {
      ++i;
      while (i < format.size() && format[i] >= '0' && format[i] <= '9') ++i;
    }
    if (i < format.size() && format[i] == 'l') ++i;  // "%lf" means the same double
    // Any other conversion, such as %d, %s or %n, would read an argument other than the one
    // double, so the whole format is refused.
    if (i >= format.size() || std::string_view("fFeEgGaA").find(format[i]) == std::string_view::npos) return false;
    ++conversions;
  }
  // Example: "%.1f dB" and "%5.2f%%" count one conversion and pass. "%f %f" counts two and fails,
  // and "100%%" counts none and fails.
  return conversions == 1;
}

// This is only reached from FormatOneValue, after IsOneDoubleFormat has accepted the format.
std::string FormatChecked(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = FormatV(format, args);
  va_end(args);
  return out;
}

}  // namespace

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// The results are views into |text|, so |text| must outlive them. Example: "a\r\nb\n" gives "a"
// and "b", "a\n\nb" gives "a", "" and "b", and an empty text gives no lines.
std::vector<std::string_view> SplitTextLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // |next| is taken before |end| is overwritten, so it steps past the LF, or to the end when
    // there is none.
    const size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // A CR just before the line end is dropped, so CRLF lines read like LF lines. A CR elsewhere
    // in the line stays.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = next;
  }
  return lines;
}

ParsedNumber ParseFileNumber(std::string_view text) {
  text = TrimBlanks(text);
  std::string_view digits = text;
  // from_chars takes a minus sign but no plus sign.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  std::string_view word = digits;
  if (!word.empty() && word.front() == '-') word.remove_prefix(1);
  // This check comes before from_chars, which would accept "nan" and "inf" and yield a non-finite
  // value. Either sign is caught, as in "-inf" or "+NaN".
  if (StartsWithNoCase(word, "nan") || StartsWithNoCase(word, "inf")) return {ParsedNumber::kRefused, 0.0};
  // Example: for "+-1", |digits| is "-1" while |text| starts with '+', so the result is
  // kNotANumber. If |digits| is not empty, |text| is not empty either.
  if (!digits.empty() && digits.front() == '-' && text.front() == '+') return {};  // "+-1" is no number
  double value = 0.0;
  // from_chars follows the "C" rules in any locale and stops at the first character it can't use,
  // so "2.5 dB" reads as 2.5.
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec == std::errc::invalid_argument) return {};
  // Example: "1e400" gives result_out_of_range and is refused, so the caller keeps its old value.
  if (ec == std::errc::result_out_of_range || !std::isfinite(value)) return {ParsedNumber::kRefused, 0.0};
  return {ParsedNumber::kNumber, value};
}

std::string FormatOneValue(std::string_view format, double value) {
  // An unaccepted format such as "%d dB" still shows the value, printed with "%g".
  if (!IsOneDoubleFormat(format)) return Format("%g", value);
  // A string_view need not end in a NUL, so the format is copied into a std::string to get a C
  // string.
  const std::string terminated(format);
  return FormatChecked(terminated.c_str(), value);
}

bool ReadWholeFile(const std::filesystem::path& path, std::string* text) {
  // Passing the largest size_t means this call sets no size limit of its own.
  std::optional<std::string> read = ReadRegularFileText(path, std::numeric_limits<size_t>::max());
  if (!read) return false;
  *text = std::move(*read);
  return true;
}

}  // namespace zandrel
