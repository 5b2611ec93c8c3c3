// A folder of its own for each test: named after the program, the process and the test, so tests
// that run side by side never share one. The test makes and removes it.
#pragma once
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

inline std::filesystem::path testDir(const std::string& what) {
    return std::filesystem::temp_directory_path() / ("ostrin-" + what + "-" + std::to_string(getpid()) + "-" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
}
