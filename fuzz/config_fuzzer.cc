// The configuration reader with any bytes: an error or records, never a
// crash, a hang or a leak.

#include <string_view>

#include "app/app_config.h"
#include "app/config_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  parcelo::app::appConfig config;
  std::string_view doc(reinterpret_cast<const char*>(data), size);
  if (!parcelo::app::DecodeConfig(doc, &config)) {
    const RE2* filter = nullptr;
    config.getFilesSourceRegex(&filter).Ignore();
    parcelo::app::CheckConfig(config).Ignore();
  }
  return 0;
}
