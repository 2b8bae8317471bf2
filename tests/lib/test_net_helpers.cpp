/*
 * Checks the network helpers: dotted IPv4 text to and from the stored 32-bit address, Winsock
 * error numbers to text, service names to ports, and URL resolution into a zTTcpAddr. Expected
 * addresses are built by Ip with the first octet in the lowest byte, and expected ports go through
 * Net, which swaps their two bytes. The NetUrl fixture installs fakeResolver before each test and
 * removes it afterwards, so host lookups stay inside the process and each one is counted in
 * lookUps. The last test installs no resolver, so OsResolveHost uses the system one.
 */
#include "znethelpers.h"

#include "netns_guard.h"
#include "oserror.h"
#include "osnet.h"
#include "zucontext.h"
#include "zutest.h"

#include <atomic>
#include <cstring>
#include <string>

namespace
{

// Copies exactly GetLen bytes, so the comparison does not depend on a terminator after the text.
std::string Std(const zString& s)
{
    return std::string(s.GetPtr(), s.GetLen());
}

// The first octet goes into the lowest byte: Ip(127, 0, 0, 1) is 0x0100007F, the same value the
// socket tests call LOOPBACK.
u32 Ip(u32 a, u32 b, u32 c, u32 d)
{
    return a | b << 8 | c << 16 | d << 24;
}

// Swaps the two bytes: Net(80) is 0x5000, which is what the helpers must return for port 80.
u16 Net(u16 port)
{
    return static_cast<u16>(port >> 8 | port << 8);
}

// The only names the tests resolve: unit7 is known, everything else fails
// as an unknown host would.
std::atomic<int> lookUps{0};
// Each call is counted, so a test can tell whether a name reached the resolver at all.
uint32_t fakeResolver(const char* host, uint32_t* ip)
{
    ++lookUps;
    if (strcmp(host, "unit7") == 0) {
        *ip = Ip(10, 1, 2, 3);
        return 0;
    }
    return OS_WSAHOST_NOT_FOUND;
}

class NetUrl : public testing::Test
{
protected:
    void SetUp() override
    {
        OsSetResolver(fakeResolver);
        // The counter is reset after the resolver is installed, so every test starts from zero
        // lookups.
        lookUps = 0;
    }
    // Clearing the resolver leaves later tests, such as the NetResolver one, on the system
    // resolver.
    void TearDown() override { OsSetResolver(nullptr); }
};

TEST(NetHelpers, IpTexts)
{
    EXPECT_EQ(Std(zIpToStr(Ip(127, 0, 0, 1))), "127.0.0.1");
    EXPECT_EQ(Std(zIpToStr(Ip(255, 254, 0, 10))), "255.254.0.10");
    EXPECT_EQ(Std(zIpToStr(0)), "0.0.0.0");

    struct Case {
        const char* text;
        u32 ip;
        const char* error;
    };
    const Case cases[] = {
        {"192.168.1.2", Ip(192, 168, 1, 2), ""},
        {" 192 . 168 . 1 . 2 ", Ip(192, 168, 1, 2), ""},
        {"0.0.0.0", 0, ""},
        {"255.255.255.255", 0xFFFFFFFF, ""},
        {"192.168.1", 0,
         "Bad IP address \"192.168.1\": 4 digits separated with'.' expected, 3. parts found"},
        {"1.2.3.4.5", 0,
         "Bad IP address \"1.2.3.4.5\": 4 digits separated with'.' expected, 5. parts found"},
        {"1.2.3.4.", 0,
         "Bad IP address \"1.2.3.4.\": 4 digits separated with'.' expected, 5. parts found"},
        {"1.2.3.4. ", 0,
         "Bad IP address \"1.2.3.4. \": 4 digits separated with'.' expected, 5. parts found"},
        {".1.2.3", 0, "IP address \".1.2.3\" contains bad numeric value(s)"},
        {"", 0, "Bad IP address \"\": 4 digits separated with'.' expected, 0. parts found"},
        {"1.2.3.256", 0, "IP address \"1.2.3.256\" contains bad numeric value(s)"},
        {"1.2.x.4", 0, "IP address \"1.2.x.4\" contains bad numeric value(s)"},
        {"1..3.4", 0, "IP address \"1..3.4\" contains bad numeric value(s)"},
        {"1.2.3.-4", 0, "IP address \"1.2.3.-4\" contains bad numeric value(s)"},
    };
    for (const Case& c : cases) {
        u32 ip = 0x5A5A5A5A;
        // With 1 as the third argument, bad text comes back as an error string; the death test
        // below shows that 0 ends the process instead. Spaces around the parts are accepted, and a
        // trailing dot counts as an empty fifth part.
        EXPECT_EQ(Std(zStrToIp(c.text, &ip, 1)), c.error) << c.text;
        if (*c.error == 0) {
            EXPECT_EQ(ip, c.ip) << c.text;
        }
    }
}

TEST(NetHelpersDeath, BadIpWithoutQuietIsFatal)
{
    u32 ip = 0;
    // When not quiet, a bad address ends the process with exit code 2 and a message with the Fatal
    // prefix.
    EXPECT_REPORT_EXIT(zStrToIp("1.2.3", &ip, 0), 2,
                       "\\*Fatal\\* - Bad IP address \"1.2.3\": 4 digits separated with'.' "
                       "expected, 3. parts found");
}

TEST(NetHelpers, ErrorTexts)
{
    // Known codes give their own text, 10009 shows up numbered as #9 with its symbolic name, codes
    // of the library's own range get a prefixed text, and anything else is undefined.
    EXPECT_EQ(Std(zWsaErrText(10060)), "Connection timed out.");
    EXPECT_EQ(Std(zWsaErrText(10009)), "Errror #9: WSAEBADF.");
    EXPECT_EQ(Std(zWsaErrText(11004)), "Valid name, no data record of requested type.");
    EXPECT_EQ(Std(zWsaErrText(12000)), "(ZUQ): Remote reply timeout.");
    EXPECT_EQ(Std(zWsaErrText(12345)), "Undefined error code 12345.");
    OsSetLastError(OS_WSAECONNREFUSED);
    // Code 0 means the last error, which was just set to connection refused.
    EXPECT_EQ(Std(zWsaErrText(0)), "Connection refused.");
    // After these calls the context must show the socket layer started exactly once, with its data
    // block present.
    EXPECT_EQ(zuContext->winsockStarted, 1u);
    EXPECT_NE(zuContext->wsaData, nullptr);
}

TEST(NetHelpers, ServicePorts)
{
    // Names match without regard to case, and digit strings are read as numbers; 65536 and an
    // unknown name both give 0xFFFFFFFF, and the last failure leaves 11004 as the last error.
    EXPECT_EQ(zServiceToPort("http"), Net(80));
    EXPECT_EQ(zServiceToPort("HTTP"), Net(80));
    EXPECT_EQ(zServiceToPort("23"), Net(23));
    EXPECT_EQ(zServiceToPort("65535"), Net(65535));
    EXPECT_EQ(zServiceToPort("65536"), 0xFFFFFFFFu);
    EXPECT_EQ(zServiceToPort("abc"), 0xFFFFFFFFu);
    EXPECT_EQ(OsGetLastError(), 11004u);
}

TEST_F(NetUrl, ResolveUrl)
{
    struct Case {
        const char* url;
        u16 defaultPort;
        u32 ip;
        u16 port;       // host order
        u16 schemePort; // host order
        const char* host;
        const char* path;
        // How often the fake resolver must be asked: dotted addresses never reach it.
        int lookUps;
    };
    const Case cases[] = {
        {"10.0.0.5", 0, Ip(10, 0, 0, 5), 0, 0, "10.0.0.5", "", 0},
        {"10.0.0.5", 4023, Ip(10, 0, 0, 5), 4023, 0, "10.0.0.5", "", 0},
        {"unit7", 4023, Ip(10, 1, 2, 3), 4023, 0, "unit7", "", 1},
        {"unit7:23", 4023, Ip(10, 1, 2, 3), 23, 0, "unit7", "", 1},
        {"http://unit7/cfg", 0, Ip(10, 1, 2, 3), 80, 80, "unit7", "cfg", 1},
        {"http://unit7:8080/a/b", 0, Ip(10, 1, 2, 3), 8080, 80, "unit7", "a/b", 1},
        {"127.0.0.1:20069/x", 0, Ip(127, 0, 0, 1), 20069, 0, "127.0.0.1", "x", 0},
    };
    for (const Case& c : cases) {
        zTTcpAddr a;
        lookUps = 0;
        // An empty string means success; a then holds the address, both ports in network order,
        // the host, and the path without its leading slash.
        EXPECT_EQ(Std(zResolveUrl(c.url, c.defaultPort, &a)), "") << c.url;
        EXPECT_EQ(a.ip, c.ip) << c.url;
        EXPECT_EQ(a.port, Net(c.port)) << c.url;
        EXPECT_EQ(a.schemePort, Net(c.schemePort)) << c.url;
        EXPECT_EQ(Std(a.host), c.host) << c.url;
        EXPECT_EQ(Std(a.path), c.path) << c.url;
        EXPECT_EQ(lookUps, c.lookUps) << c.url;
    }

    struct Failure {
        const char* url;
        const char* error;
        int lookUps;
    };
    // Bad dotted forms fall through to a name lookup, which is why they cost one lookup and report
    // Host not found; a bad port or scheme fails before any lookup.
    const Failure failures[] = {
        {"1.2.3.256", "Could not resolve remote server name \"1.2.3.256\" -- Host not found.", 1},
        {"1.2.3.4.5", "Could not resolve remote server name \"1.2.3.4.5\" -- Host not found.", 1},
        {"nosuchunit", "Could not resolve remote server name \"nosuchunit\" -- Host not found.", 1},
        {"unit7:abc",
         "Could not resolve port name 'abc' -- Valid name, no data record of requested type.", 0},
        {"nosuchscheme://unit7",
         "Could not resolve resource prefix 'nosuchscheme://' -- Valid "
         "name, no data record of requested type.",
         0},
    };
    for (const Failure& f : failures) {
        zTTcpAddr a;
        lookUps = 0;
        EXPECT_EQ(Std(zResolveUrl(f.url, 0, &a)), f.error) << f.url;
        EXPECT_EQ(lookUps, f.lookUps) << f.url;
    }
}

TEST(NetResolver, DottedAddressesNeedNoInterfaceButLoopback)
{
    // The system's resolver, inside the namespace: a dotted address is
    // converted without asking anyone, also with only loopback up.
    uint32_t ip = 0;
    ASSERT_TRUE(OsResolveHost("127.0.0.1", &ip));
    EXPECT_EQ(ip, Ip(127, 0, 0, 1));
    ASSERT_TRUE(OsResolveHost("10.20.30.40", &ip));
    EXPECT_EQ(ip, Ip(10, 20, 30, 40));
}

} // namespace
