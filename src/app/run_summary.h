#ifndef PARCELO_APP_RUN_SUMMARY_H_
#define PARCELO_APP_RUN_SUMMARY_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_config.h"
#include "app/run_report.h"

namespace parcelo::app {

// The closing line of a run: what was sent, how and through whom, and
// where the files went; or why nothing was sent.
std::string SummaryLine(const RunReport& report, const appConfig& config);

// The closing line of a rehearsal that found nothing to stop a run.
std::string RehearsalSummaryLine(const RunReport& report,
                                 const smtp::Mail& mail);

// A rehearsal's line for mail `k` (from 1) of the plan in `delivery`,
// which holds the files `names` (quoted).
std::string RehearsedMailLine(int k, const std::vector<std::string>& names,
                              const smtp::Delivery& delivery);

// "512 bytes", "5.9 KiB", "1.2 MiB".
std::string FormatBytes(std::uint64_t bytes);

// "1 file", "3 files".
std::string Counted(std::uint64_t n, std::string_view noun);

// The filter as the operator wrote it, in double quotes; quoted with
// escapes when it holds a quote or a character that does not print.
std::string QuotePattern(std::string_view pattern);

}  // namespace parcelo::app

#endif  // PARCELO_APP_RUN_SUMMARY_H_
