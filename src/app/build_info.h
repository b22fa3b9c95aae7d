#ifndef PARCELO_APP_BUILD_INFO_H_
#define PARCELO_APP_BUILD_INFO_H_

namespace parcelo::app {

// Fixed when the program is built: "<os>/<arch>", and the source revision
// with the UTC build date and time ("e006f8e.20200127.122259").
extern const char* const osarch;
extern const char* const version;

}  // namespace parcelo::app

#endif  // PARCELO_APP_BUILD_INFO_H_
