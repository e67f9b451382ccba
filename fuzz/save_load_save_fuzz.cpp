// Save, load, save on any bytes the parameter reader takes: the text saved
// from a loaded file loads to a state that saves the very same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "panel/core/param_file.h"

namespace {

// The text a save writes after loading `text`; empty when it is refused.
std::string saved_after_load(std::string_view text) {
  const ParamParse p = parse_param_text(text);
  if (!p.ok) return {};
  FractalState s;
  apply_param_values(s, p.values);
  return param_file_text(s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string first = saved_after_load(std::string_view(reinterpret_cast<const char*>(data), size));
  if (first.empty() || overlong_line(first)) return 0;  // refused, or a value too large to be saved
  const std::string second = saved_after_load(first);
  if (second != first) std::abort();
  return 0;
}
