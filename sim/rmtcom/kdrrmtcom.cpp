// KdrRmtCom: the remote COM port server of the tests as a program. It prints
// "listening on ADDRESS:PORT" once it listens, then serves until it is
// ended (SIGINT, SIGTERM) or, with --once, until its first client leaves.
#include "rmtcomproxy.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace
{

// Written only by onSignal and read by main's wait loop; volatile sig_atomic_t lets the handler
// store it safely while main polls.
volatile sig_atomic_t ending = 0;

void onSignal(int)
{
    ending = 1;
}

int usage(const char* program)
{
    fprintf(stderr,
            "usage: %s [--port N] [--bind ADDRESS] [--local PATH|unix:PATH] [--echo] [--once]\n"
            "          [--segment N] [--bad-lengths] [--junk] [--status-on-line]\n"
            "          [--error-on-open CODE:TEXT] [--frame-max N]\n",
            program);
    return 2;
}

// Accepts only a whole decimal number no greater than max, rejecting empty text, trailing
// characters and range errors; for example, "65536" with a max of 65535 fails and leaves *value
// unchanged.
bool number(const char* text, unsigned long max, unsigned long* value)
{
    char* end = nullptr;
    errno = 0;
    unsigned long v = strtoul(text, &end, 10);
    if (errno || !end || *end || end == text || v > max)
        return false;
    *value = v;
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    RmtComOptions o;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        bool hasValue = i + 1 < argc;
        unsigned long v = 0;
        // A flag whose value is missing or fails number() falls through to the last else, so
        // "--port x" prints usage and exits with 2.
        if (a == "--port" && hasValue && number(argv[i + 1], 65535, &v)) {
            o.port = static_cast<uint16_t>(v);
            i++;
        } else if (a == "--bind" && hasValue) {
            o.bindAddress = argv[++i];
        } else if (a == "--local" && hasValue) {
            o.local = argv[++i];
        } else if (a == "--segment" && hasValue && number(argv[i + 1], 65535, &v)) {
            o.segment = v;
            i++;
        } else if (a == "--frame-max" && hasValue && number(argv[i + 1], 65535, &v) && v > 0) {
            o.dataFrameMax = v;
            i++;
        } else if (a == "--error-on-open" && hasValue) {
            // Only the part before the first colon must be a number; the text may be empty or hold
            // more colons, so "5:busy:now" gives code 5 and text "busy:now".
            std::string spec = argv[++i];
            size_t colon = spec.find(':');
            if (colon == std::string::npos ||
                !number(spec.substr(0, colon).c_str(), 0xFFFFFFFFul, &v))
                return usage(argv[0]);
            o.errorOnOpen = true;
            o.openErrorCode = static_cast<uint32_t>(v);
            o.openErrorText = spec.substr(colon + 1);
        } else if (a == "--echo") {
            o.echo = true;
        } else if (a == "--once") {
            o.once = true;
        } else if (a == "--bad-lengths") {
            o.badLengths = true;
        } else if (a == "--junk") {
            o.junk = true;
        } else if (a == "--status-on-line") {
            o.statusOnLine = true;
        } else {
            return usage(argv[0]);
        }
    }
    // Ignoring SIGPIPE keeps a write to a closed local socket from ending the process.
    signal(SIGPIPE, SIG_IGN);
    // Zero-initialised, so the mask is empty and no flags such as SA_RESTART are set.
    struct sigaction sa {
    };
    sa.sa_handler = onSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    RmtComProxy proxy(o);
    std::string why;
    if (!proxy.Start(&why)) {
        fprintf(stderr, "KdrRmtCom: cannot listen on %s:%u: %s\n", o.bindAddress.c_str(),
                static_cast<unsigned>(o.port), why.c_str());
        return 1;
    }
    // Port() is printed instead of o.port, so with --port 0 the line shows the port the system
    // chose; flushing lets a reader on a pipe see it at once.
    printf("listening on %s:%u\n", o.bindAddress.c_str(), static_cast<unsigned>(proxy.Port()));
    fflush(stdout);
    // Checks every 20 ms; Finished is true only once a client has come and gone, so --once waits
    // for a first client.
    while (!ending && !(o.once && proxy.Finished()))
        usleep(20000);
    proxy.Stop();
    return 0;
}
