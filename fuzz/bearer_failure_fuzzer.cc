// A server's report on a refused token, any bytes at all: one line of
// printable text that grows no faster than the report, never a crash.

#include <string>

#include "fuzz/fuzz_util.h"
#include "smtp/bearer_failure.h"

using namespace parcelo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string report(reinterpret_cast<const char*>(data), size);
  std::string out = smtp::DescribeBearerFailure(report);
  for (char c : out) {
    unsigned char u = static_cast<unsigned char>(c);
    fuzz::Check(u >= 0x20 && u != 0x7F, "control byte in the description");
  }
  // Each byte quoted takes at most ten characters (\U0010ffff for four).
  fuzz::Check(out.size() <= 10 * size + 32, "description outgrows the report");
  return 0;
}
