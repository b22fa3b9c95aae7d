#ifndef PARCELO_BASE_ENV_H_
#define PARCELO_BASE_ENV_H_

#include "base/clock.h"
#include "base/file_system.h"
#include "base/interrupt.h"
#include "base/random_source.h"
#include "base/time_zone.h"

namespace parcelo {

// The outside world as the program reaches it: files, the time and its
// zone, chance and the operator's signals. The real ones by default; a test
// puts in the fake whose fault it wants.
struct Env {
  FileSystem* fs = &DiskFileSystem();
  Clock clock = SystemClock();
  const TimeZone* zone = &SystemTimeZone();
  RandomSource* random = &SystemRandom();
  Interrupts* interrupts = &ProcessInterrupts();
};

}  // namespace parcelo

#endif  // PARCELO_BASE_ENV_H_
