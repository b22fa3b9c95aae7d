// The base64 line encoder fed any bytes in any pieces: lines of at most 76
// characters, each ended by CR LF, that decode to the input.

#include <string>

#include "base/writer.h"
#include "fuzz/fuzz_util.h"
#include "smtp/base64.h"
#include "smtp/base64_line_encoder.h"
#include "tests/fakes/string_writer.h"

using namespace parcelo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view all(reinterpret_cast<const char*>(data), size);
  StringWriter out;
  smtp::Base64LineEncoder encoder(&out);
  std::string input;
  for (std::string_view piece : fuzz::Pieces(all)) {
    fuzz::Check(!encoder.Write(piece), "write failed");
    input.append(piece);
  }
  fuzz::Check(!encoder.Close(), "close failed");
  const std::string& text = out.data();
  std::string joined;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    fuzz::Check(end != std::string::npos, "last line without CR LF");
    fuzz::Check(end - start <= 76, "line longer than 76");
    fuzz::Check(end - start == 76 || end + 2 == text.size(),
                "short line before the last");
    joined.append(text, start, end - start);
    start = end + 2;
  }
  std::string decoded;
  fuzz::Check(!smtp::Base64Decode(joined, &decoded), "does not decode");
  fuzz::Check(decoded == input, "decodes to something else");
  return 0;
}
