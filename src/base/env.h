#ifndef PARCELO_BASE_ENV_H_
#define PARCELO_BASE_ENV_H_

#include "base/clock.h"
#include "base/file_system.h"
#include "base/interrupt.h"
#include "base/random_source.h"

namespace parcelo {

// The outside world as the program reaches it: files, the time, chance
// and the operator's signals. The real ones by default; a test puts in the
// fake whose fault it wants.
struct Env {
  FileSystem* fs = &DiskFileSystem();
  Clock clock = SystemClock();
  RandomSource* random = &SystemRandom();
  Interrupts* interrupts = &ProcessInterrupts();
};

}  // namespace parcelo

#endif  // PARCELO_BASE_ENV_H_
