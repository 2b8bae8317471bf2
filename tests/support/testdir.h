// A fresh folder for one test, removed with everything in it afterwards.
#pragma once

#include <string>

class TestDir
{
public:
    explicit TestDir(const char* prefix);
    ~TestDir();
    TestDir(const TestDir&) = delete;
    TestDir& operator=(const TestDir&) = delete;

    const std::string& Path() const { return path_; }

private:
    std::string path_;
};
