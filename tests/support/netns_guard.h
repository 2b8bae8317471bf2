// Tests that use the network include this header: before any test runs it
// checks that the process sits in a private network namespace with nothing
// but loopback (tests/netns/run-in-netns.sh makes one), and otherwise fails
// the whole binary with a clear message before anything is sent.
#pragma once

#include <gtest/gtest.h>

#include <string>

// True when loopback is the only interface and it is up; why names what is
// wrong otherwise.
bool KdrInPrivateNetns(std::string* why);

class KdrNetnsEnvironment : public ::testing::Environment
{
public:
    void SetUp() override;
};

inline ::testing::Environment* const kdrNetnsEnvironment =
    ::testing::AddGlobalTestEnvironment(new KdrNetnsEnvironment);
