// The parameter-file reader on any bytes: it refuses or gives values that
// apply, and a file written from the applied state reads back the same.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "panel/core/param_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const ParamParse p = parse_param_text(text);
  if (!p.ok) {
    if (p.error.empty()) std::abort();
    return 0;
  }
  FractalState s;
  apply_param_values(s, p.values);
  if (s.jul_save != s.jul || s.minx_new != s.minx || s.maxy_save != s.maxy) std::abort();
  const std::string again = param_file_text(s);
  if (overlong_line(again)) return 0;  // a value too large to be saved
  const ParamParse q = parse_param_text(again);
  if (!q.ok) std::abort();
  const ParamValues& a = p.values;
  const ParamValues& b = q.values;
  if (a.formula != b.formula || a.filter != b.filter || a.maxit != b.maxit || a.bailout != b.bailout ||
      a.nRedStart != b.nRedStart || a.nGrnStart != b.nGrnStart || a.nBluStart != b.nBluStart ||
      a.redStep != b.redStep || a.grnStep != b.grnStep || a.bluStep != b.bluStep ||
      a.pallete_type != b.pallete_type || a.jul != b.jul || a.bInvert != b.bInvert || a.m_lower != b.m_lower ||
      a.m_upper != b.m_upper)
    std::abort();
  return 0;
}
