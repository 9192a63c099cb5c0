// The fixture of the tests of a system's own Env (env_posix_test.cpp, env_win32_test.cpp and the
// contract test): each test runs in a fresh directory, which is its current directory, with
// helpers that plant and read files behind the Env's back. The system's fixture makes the
// directory and the Env in its SetUp (enter(), then env_).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>

#include "platform/os/env.h"

namespace platform {

class EnvScratchDirTest : public ::testing::Test {
 protected:
  // Makes `dir`, which exists and is empty, the current directory for the test.
  void enter(const std::filesystem::path& dir) {
    dir_ = dir;
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }

  void TearDown() override {
    env_.reset();              // its handles closed before the directory goes
    if (dir_.empty()) return;  // never entered (a fake's test)
    std::filesystem::current_path(old_);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  static void put(const std::string& name, const std::string& text) {
    std::ofstream(name, std::ios::binary) << text;
  }
  static std::string get(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  Rc open(const std::string& name, OpenFlags flags, uint32_t size, FileHandle* h) {
    return env_->open(name, flags, size, {}, h);
  }

  std::filesystem::path dir_, old_;
  std::unique_ptr<Env> env_;
};

}  // namespace platform
