// The program KdrSim and its command line.
#include "simprocess.h"

#include <gtest/gtest.h>

namespace
{

// Each row starts KdrSim with one bad option. The program must exit with 1, its output must begin
// with "KdrSim: " followed by the row's message, and the usage text must appear.
TEST(KdrSim, OutOfRangeOptionsAreRefused)
{
    // 5000 characters, far past the limit of 64 the messages name.
    const std::string longText(5000, 'x');
    struct Row {
        std::vector<std::string> args;
        const char* message;
    };
    // Messages are compared as prefixes, so some rows give only the start, such as the range
    // without "not ...". A value too large to parse, or -1 for --seed, draws "a number must
    // follow" rather than a range message.
    const std::vector<Row> rows = {
        {{"--port", "-1"}, "--port takes 1 to 65535, not -1"},
        {{"--port", "70000"}, "--port takes 1 to 65535, not 70000"},
        {{"--port", "0"}, "--port takes 1 to 65535, not 0"},
        {{"--discovery-port", "65536"}, "--discovery-port takes 0 to 65535"},
        {{"--ports", "61"}, "--ports takes 1 to 60, not 61"},
        {{"--ports", "-1"}, "--ports takes 1 to 60, not -1"},
        {{"--serial", "4294967296"}, "--serial takes 0 to 4294967295"},
        {{"--serial", "-2"}, "--serial takes 0 to 4294967295, not -2"},
        {{"--loss", "1000001"}, "--loss takes 0 to 1000000"},
        {{"--step-ticks", "3000000000"}, "--step-ticks takes 0 to 2147483647"},
        {{"--image-offset", "-2147483649"}, "--image-offset takes -2147483648 to 2147483647"},
        {{"--error-class", "65536"}, "--error-class takes 0 to 65535"},
        {{"--seed", "-1"}, "a number must follow --seed"},
        {{"--port", "99999999999999999999"}, "a number must follow --port"},
        {{"--serial-text", longText}, "--serial-text takes at most 64. characters"},
        {{"--name", longText}, "--name takes at most 64. characters"},
        {{"--name", "KDR,X"}, "--name and --serial-text may hold neither ',' nor ':'"},
        {{"--address", "127.0.0"}, "--address takes an IPv4 address or none, not 127.0.0"},
        {{"--image-count-error", "2147483648"}, "--image-count-error takes -2147483648 to"},
        {{"--link-loss-ticks", "-1"}, "--link-loss-ticks takes 0 to 2147483647, not -1"},
        {{"--drop-link-after", "x"}, "a number must follow --drop-link-after"},
        {{"--ip-reply-length", "21"}, "--ip-reply-length takes 0 to 20, not 21"},
        {{"--console-text", "5"}, "--console-text takes 0 to 4, not 5"},
        {{"--password-file", "/nonexistent/pw"}, "--password-file: cannot open /nonexistent/pw"},
    };
    for (const Row& r : rows) {
        SimProcess p(r.args);
        ASSERT_TRUE(p.Started());
        // Wait(false) lets the program end by itself within 10 s. A hang yields -1 and fails the
        // row.
        EXPECT_EQ(p.Wait(false), 1) << r.message;
        // Wait already read the pipe to its end, so this returns the collected text.
        const std::string& out = p.Output();
        const std::string want = std::string("KdrSim: ") + r.message;
        // Compares only the first want.size() bytes; on a mismatch, up to 200 bytes of output are
        // shown.
        EXPECT_EQ(out.compare(0, want.size(), want), 0) << out.substr(0, 200);
        EXPECT_NE(out.find("Usage: KdrSim"), std::string::npos);
    }
}

} // namespace
