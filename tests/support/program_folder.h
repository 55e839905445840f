// A test of the ostrel-render program in a temporary folder of its own: runs
// the program there with shell words, keeps what it printed, and writes the
// 8-bit RGBA PNG inputs the tests feed it.
#pragma once

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace ostrel::test {

class ProgramFolder : public ::testing::Test {
 protected:
  explicit ProgramFolder(const std::string& prefix)
      : dir(std::filesystem::temp_directory_path() / (prefix + std::to_string(std::random_device{}()))) {
    std::filesystem::create_directories(dir);
  }
  ~ProgramFolder() override {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // Runs the program with `args` (shell words) in the folder, keeping stdout
  // in `out` and stderr in `err`; returns the exit status (-1: no exit).
  int run(const std::string& args) {
    const std::string command = "cd '" + dir.string() + "' && '" + OSTREL_RENDER_PROGRAM + "' " + args + " >'" +
                                (dir / ".stdout").string() + "' 2>'" + (dir / ".stderr").string() + "'";
    const int status = std::system(command.c_str());
    out = slurp(dir / ".stdout");
    err = slurp(dir / ".stderr");
    std::filesystem::remove(dir / ".stdout");
    std::filesystem::remove(dir / ".stderr");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  static std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::string path(const std::string& name) const { return (dir / name).string(); }

  // A w x h 8-bit RGBA PNG (straight alpha) of the given bytes.
  void write_png(const std::string& name, int w, int h, const std::vector<unsigned char>& px) {
    OIIO::ImageSpec spec(w, h, 4, OIIO::TypeDesc::UINT8);
    spec.alpha_channel = 3;
    spec.attribute("oiio:UnassociatedAlpha", 1);
    auto file = OIIO::ImageOutput::create(path(name));
    ASSERT_TRUE(file && file->open(path(name), spec) && file->write_image(OIIO::TypeDesc::UINT8, px.data()) &&
                file->close());
  }
  // A w x h 8-bit RGBA PNG whose pixel i is (i + shift, 3i, 7i, 255 - i) modulo 256.
  void write_varied_png(const std::string& name, int w, int h, int shift = 0) {
    std::vector<unsigned char> px;
    for (int i = 0; i < w * h; ++i) {
      px.push_back(static_cast<unsigned char>(i + shift));
      px.push_back(static_cast<unsigned char>(3 * i));
      px.push_back(static_cast<unsigned char>(7 * i));
      px.push_back(static_cast<unsigned char>(255 - i));
    }
    write_png(name, w, h, px);
  }

  std::filesystem::path dir;
  std::string out;
  std::string err;
};

}  // namespace ostrel::test
