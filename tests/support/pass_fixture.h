#ifndef PARCELO_TESTS_SUPPORT_PASS_FIXTURE_H_
#define PARCELO_TESTS_SUPPORT_PASS_FIXTURE_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "tests/fakes/fake_client.h"
#include "tests/fakes/fixed_time_zone.h"
#include "tests/fakes/string_writer.h"
#include "tests/support/temp_dir.h"

namespace parcelo::testing {

// A pass over "out" in a fresh folder, with a sender that records what it
// was given and a log kept in memory; the test sets the clock.
class PassFixture : public ::testing::Test {
 protected:
  PassFixture() {
    app_.env.zone = &utc_;
    app_.stdout_writer = &out_;
    app_.console = Console::kPlain;
    app_.initLogger();
    app_.log->SetMinLevel(log::LevelDebug);
    auto fake = std::make_unique<FakeClient>();
    client_ = fake.get();
    app_.smtp = std::move(fake);
    app_.config.Files.Source = dir_ / "out";
    std::filesystem::create_directories(dir_ / "out");
  }

  // Files in the source folder, each holding its own name.
  void Files(std::initializer_list<const char*> names) {
    for (const char* n : names) dir_.Write(std::string("out/") + n, n);
  }

  // The log without time stamps, with the temporary folder written as $T.
  std::vector<std::string> Log() const {
    std::vector<std::string> lines;
    std::string all = out_.data();
    size_t pos = 0;
    while (pos < all.size()) {
      size_t nl = all.find('\n', pos);
      std::string line = all.substr(pos, nl - pos);
      pos = nl + 1;
      line = line.substr(line.find(']') + 1);
      for (size_t p; (p = line.find(dir_.path())) != std::string::npos;) {
        line.replace(p, dir_.path().size(), "$T");
      }
      lines.push_back(line);
    }
    return lines;
  }

  // Every file below the temporary folder, relative to it.
  std::vector<std::string> Tree() const {
    namespace fs = std::filesystem;
    std::vector<std::string> paths;
    for (const auto& e : fs::recursive_directory_iterator(dir_.path())) {
      if (!e.is_directory() || fs::is_empty(e.path())) {
        paths.push_back(fs::relative(e.path(), dir_.path()).string());
      }
    }
    std::sort(paths.begin(), paths.end());
    return paths;
  }

  // The names of the files the sender was given, in order.
  std::vector<std::string> SentNames() const {
    std::vector<std::string> names;
    for (const auto& a : client_->attachments) {
      names.push_back(std::filesystem::path(a.path).filename().string());
    }
    return names;
  }

  TempDir dir_;
  FixedTimeZone utc_;
  StringWriter out_;
  app::appState app_;
  FakeClient* client_;
};

}  // namespace parcelo::testing

#endif  // PARCELO_TESTS_SUPPORT_PASS_FIXTURE_H_
