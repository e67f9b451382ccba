// kelvo-render's command line on any arguments: a refusal is one line
// without control characters; an accepted line names an output of a known
// format and applies to the start-up state without undefined behaviour.
// The input is the arguments, separated by zero bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "batch/batch_options.h"
#include "panel/core/text_format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args{"kelvo-render"};
  std::string arg;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(arg);
      arg.clear();
    } else {
      arg += static_cast<char>(data[i]);
    }
  }
  if (!arg.empty()) args.push_back(arg);
  if (args.size() > 64) return 0;
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);

  BatchOptions opt;
  std::string error;
  if (!parse_batch_args(static_cast<int>(args.size()), argv.data(), opt, error)) {
    if (error.empty() || escape_controls(error) != error) std::abort();
    return 0;
  }
  if (opt.help) return 0;
  if (opt.output.empty() || picture_format(opt.output).empty()) std::abort();
  if (opt.threads < 0) std::abort();
  FractalState s;
  batch_start_state(s);
  apply_batch_options(s, opt);
  if (s.WIDTH_BM < 1 || s.HEIGTH_BM < 1 || s.maxcol != s.WIDTH_BM || s.maxrow != s.HEIGTH_BM) std::abort();
  return 0;
}
