// The WebSocket show feed through the real binary with a client no one here
// wrote: Debian's python3-websockets, which pings the server every half
// second and drops a connection whose pong does not come within 1.5 s, as
// browser libraries do.

#include "e2e/show_feed.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "e2e/harness.hpp"
#include "support/command_output.hpp"

namespace tiberlin::e2e {
namespace {

// The script's standard output and error, then "exit=" and its status.
std::string run_python(const std::string& script_path) {
    return testing::command_output("timeout 60 /usr/bin/python3 " + script_path + " 2>&1; echo exit=$?");
}

TEST(ShowFeed, AClientThatPingsKeepsReceivingSnapshotsAndClosesCleanly) {
    if (std::system("/usr/bin/python3 -c 'import websockets' >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "python3-websockets (listed in scripts/install-deps) is not installed";
    }
    EngineProcess engine;
    const std::uint16_t port = feed_port(engine);
    ASSERT_NE(port, 0);
    const auto script = engine.root() / "feed_client.py";
    std::ofstream(script) << "import asyncio, json, time, websockets\n"
                             "async def main():\n"
                             "    async with websockets.connect('ws://127.0.0.1:"
                          << port
                          << "/', ping_interval=0.5, ping_timeout=1.5) as ws:\n"
                             "        end = time.monotonic() + 10\n"
                             "        count = 0\n"
                             "        while time.monotonic() < end:\n"
                             "            json.loads(await asyncio.wait_for(ws.recv(), 5))\n"
                             "            count += 1\n"
                             "        print('snapshots', 'many' if count >= 20 else count, flush=True)\n"
                             "    print('closed', ws.close_code, flush=True)\n"
                             "asyncio.run(main())\n";
    EXPECT_EQ(run_python(script.string()), "snapshots many\nclosed 1000\nexit=0\n");
    EXPECT_EQ(engine.close_and_wait(), 0);
}

}  // namespace
}  // namespace tiberlin::e2e
