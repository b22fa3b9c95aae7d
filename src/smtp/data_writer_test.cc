#include "smtp/data_writer.h"

#include <gtest/gtest.h>

#include "smtp/session.h"
#include "tests/fakes/scripted_connection.h"

namespace parcelo::smtp {
namespace {

// Opens a data phase against a scripted server, writes `pieces`, closes it;
// the server answers the end of the data with `verdict`.
struct DataPhase {
  explicit DataPhase(std::vector<std::string> pieces,
                     std::string verdict = "250 queued") {
    conn = std::make_unique<testing::ScriptedConnection>(
        "220 hi", std::vector<std::string>{"354 go", verdict});
    Session session(std::make_unique<testing::BorrowedConnection>(conn.get()),
                    "localhost", false, SessionOptions());
    EXPECT_FALSE(session.Greet());
    DataWriter* w = nullptr;
    EXPECT_FALSE(session.Data(&w));
    writes_before = conn->writes();
    for (const std::string& p : pieces) EXPECT_FALSE(w->Write(p));
    close_error = w->Close();
  }
  std::unique_ptr<testing::ScriptedConnection> conn;
  int writes_before = 0;
  Error close_error;
};

TEST(DataWriterTest, Transparency) {
  struct Case {
    std::vector<std::string> pieces;
    std::string wire;  // what reaches the server before the final "."
  } cases[] = {
      {{}, "\r\n"},
      {{"a"}, "a\r\n"},
      {{"a\r\n"}, "a\r\n"},
      {{"a\n"}, "a\r\n"},
      {{"a\r"}, "a\r\n"},
      {{".x\n..y\r\nz.\n."}, "..x\r\n...y\r\nz.\r\n..\r\n"},
      {{"a\r", "\nb"}, "a\r\nb\r\n"},
      {{"a\n", ".b"}, "a\r\n..b\r\n"},
      // A bare CR is a line break too: no bare CR ever reaches the wire.
      {{"a\r.b\n"}, "a\r\n..b\r\n"},
      {{"a\r\r\n"}, "a\r\n\r\n"},
      {{"a\r", "\r", "\n"}, "a\r\n\r\n"},
      {{"Subject: x\rBcc: y"}, "Subject: x\r\nBcc: y\r\n"},
      {{"\r"}, "\r\n"},
  };
  for (const Case& c : cases) {
    DataPhase d(c.pieces);
    EXPECT_FALSE(d.close_error);
    EXPECT_EQ(d.conn->data(), c.wire) << ::testing::PrintToString(c.pieces);
  }
}

TEST(DataWriterTest, SendsLargePieces) {
  std::string line(76, 'A');
  line += "\r\n";
  std::vector<std::string> pieces;
  for (int i = 0; i < 4096; ++i) pieces.push_back(line);  // 312 KiB
  DataPhase d(pieces);
  EXPECT_FALSE(d.close_error);
  EXPECT_LE(d.conn->writes() - d.writes_before, 6);
  EXPECT_EQ(d.conn->data().size(), 4096 * line.size());
}

TEST(DataWriterTest, CloseReadsTheVerdict) {
  DataPhase d({"x"}, "451 4.3.0 try later");
  EXPECT_EQ(d.close_error.message(), "451 4.3.0 try later");
}

}  // namespace
}  // namespace parcelo::smtp
