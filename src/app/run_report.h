#ifndef PARCELO_APP_RUN_REPORT_H_
#define PARCELO_APP_RUN_REPORT_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "smtp/delivery.h"

namespace parcelo::app {

// What one pass found and did, for its closing line and the status file.
struct RunReport {
  bool listed = false;      // the source folder was listed
  std::size_t entries = 0;  // every entry listed
  std::size_t matched = 0;  // entries that are no folder and match
  // Matching files that this run leaves for a later one, by reason.
  std::size_t left_young = 0;    // modified less than min_age_seconds ago
  std::size_t left_own = 0;      // the run's own files
  std::size_t left_budget = 0;   // over the open-file budget
  std::size_t left_written = 0;  // open for writing by another program
  std::size_t picked = 0;        // the files given to the sender
  std::uint64_t picked_bytes = 0;
  // Of the files the server took.
  std::size_t sent_files = 0;
  std::uint64_t sent_bytes = 0;
  int sent_mails = 0;
  int planned_mails = 0;
  std::size_t not_disposed = 0;  // sent but kept by a failed disposal
  std::string folder;            // where moved files went
  smtp::Delivery::Connection connection;
  double send_seconds = 0;

  std::size_t left() const { return left_young + left_budget + left_written; }
};

}  // namespace parcelo::app

#endif  // PARCELO_APP_RUN_REPORT_H_
