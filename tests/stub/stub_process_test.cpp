// The vornd-stub binary: start-up, refusals of bad input, signals.

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

#include "stub_harness.h"

namespace {

using namespace std::chrono_literals;
using stubtest::StubProcess;

TEST(StubProcess, BadRecordsFileExitsWith2BeforeBinding) {
  const std::string records = stubtest::unique_path(".json");
  std::ofstream(records) << R"({"names":{"good.vorn":{"records":[]},)"
                            R"("x.vorn":{"records":[{"type":"vornet","value":"v"}]}}})";
  const std::string socket = stubtest::unique_path(".sock");
  StubProcess stub({"-e", "ipc://" + socket, "-f", records});
  EXPECT_EQ(stub.WaitExit(20s), 2);
  EXPECT_NE(stub.Stderr().find(records + ": name \"x.vorn\", record 0: unknown type \"vornet\""), std::string::npos)
      << stub.Stderr();
  EXPECT_EQ(stub.Stdout(), "");
  EXPECT_FALSE(stubtest::path_exists(socket));
  std::remove(records.c_str());
}

TEST(StubProcess, BindFailureNamesTheEndpointAndExitsWith1) {
  // The unique directory is never created, so the bind has nowhere to put its socket file.
  const std::string endpoint = "ipc://" + stubtest::unique_path("-missing-dir/x.sock");
  StubProcess stub({"-e", endpoint, "-f", VORN_SAMPLE_RECORDS});
  EXPECT_EQ(stub.WaitExit(20s), 1);
  const std::string err = stub.Stderr();
  EXPECT_NE(err.find("vornd-stub: cannot bind " + endpoint), std::string::npos) << err;
  // One newline means the failure is reported as a single line, without usage text after it.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
}

TEST(StubProcess, HelpGoesToStdoutAndABadCommandLineExitsWith2) {
  StubProcess help({"-h"});
  EXPECT_EQ(help.WaitExit(20s), 0);
  EXPECT_EQ(help.Stdout().rfind("usage: vornd-stub -e ENDPOINT -f RECORDS.json", 0), 0u);
  // The endpoint is well formed but -f is absent, which is a command line error (2), not a bind
  // failure (1).
  StubProcess bad({"-e", "ipc:///tmp/unused.sock"});
  EXPECT_EQ(bad.WaitExit(20s), 2);
  EXPECT_NE(bad.Stderr().find("usage:"), std::string::npos);
}

TEST(StubProcess, StopsOnSigintOrSigtermWithStatus0AndRemovesItsSocket) {
  for (int signal : {SIGINT, SIGTERM}) {
    stubtest::RunningStub stub;
    ASSERT_TRUE(stub.ready) << stub.process.Stderr();
    // Without this check, a socket that never existed would pass the removal check below.
    EXPECT_TRUE(stubtest::path_exists(stub.socketPath));
    stub.process.Signal(signal);
    EXPECT_EQ(stub.process.WaitExit(20s), 0) << signal;
    EXPECT_FALSE(stubtest::path_exists(stub.socketPath)) << signal;
  }
}

TEST(StubProcess, TcpWildcardPortIsPrintedAsBound) {
  StubProcess stub({"-e", "tcp://127.0.0.1:*", "-f", VORN_SAMPLE_RECORDS, "-q"});
  // Waiting for the newline ensures the port number is completely written before it is parsed.
  ASSERT_TRUE(stub.WaitForOutput("\n", 20s)) << stub.Stderr();
  const std::string line = stub.Stdout();
  const std::string prefix = "vornd-stub: serving 8 names at tcp://127.0.0.1:";
  ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
  // stoi stops at the newline after the digits, and a "*" left in place of the port would make it
  // throw.
  EXPECT_GT(std::stoi(line.substr(prefix.size())), 0);
  stub.Signal(SIGTERM);
  EXPECT_EQ(stub.WaitExit(20s), 0);
}

}  // namespace
