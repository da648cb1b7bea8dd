// Replays the inputs in fuzz/regressions/ (each one failed a fuzz target once)
// through all three programs, with the kill switch off and on. Each must end with
// status 0, at most one truncation line and that one last, output that ends at a
// line end, and the side files of its program. Every input has a one-line reason
// file beside it (NAME.4ds, NAME.reason).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "harness.h"

using namespace drxtest;
namespace fs = std::filesystem;

namespace {

constexpr char kTruncation[] = "# **ERROR** unexpected end of file @ ";

std::vector<fs::path> regression_inputs() {
  std::vector<fs::path> list;
  for (const fs::directory_entry& e : fs::directory_iterator(DRX_SOURCE_DIR "/fuzz/regressions")) {
    if (e.path().extension() == ".4ds") list.push_back(e.path());
  }
  std::sort(list.begin(), list.end());
  return list;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(Regression, EveryInputHasAReason) {
  const std::vector<fs::path> inputs = regression_inputs();
  ASSERT_FALSE(inputs.empty());
  for (const fs::path& in : inputs) {
    fs::path reason = in;
    reason.replace_extension(".reason");
    const std::string text = slurp(reason);
    EXPECT_FALSE(text.empty()) << reason;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << reason << ": one line";
  }
}

TEST(Regression, ReplayThroughAllPrograms) {
  for (const fs::path& in : regression_inputs()) {
    const std::string bytes = slurp(in);
    const std::vector<std::uint8_t> scene(bytes.begin(), bytes.end());
    for (Prog prog : {Prog::kVrml, Prog::kObj, Prog::kHack}) {
      for (bool kill : {false, true}) {
        SCOPED_TRACE(in.filename().string() + " prog " + std::to_string(static_cast<int>(prog)) +
                     (kill ? " kill" : ""));
        const Result r = convert(prog, scene, kill);
        EXPECT_EQ(r.status, 0);
        ASSERT_FALSE(r.out.empty());
        EXPECT_EQ(r.out.back(), '\n');
        const std::size_t t = r.out.find(kTruncation);
        if (t != std::string::npos) {
          EXPECT_EQ(r.out.find('\n', t), r.out.size() - 1) << "text after the truncation line";
        }
        // A table limit ends the run before the side files.
        const bool limit = r.out.find("*** ERROR *** MAX") != std::string::npos;
        if (prog == Prog::kHack) {
          EXPECT_TRUE(r.files.empty());
        } else if (!limit) {
          EXPECT_EQ(r.files.count("drxcp.bat"), 1u);
          EXPECT_EQ(r.files.count("drxls.mtl"), prog == Prog::kObj ? 1u : 0u);
        }
      }
    }
  }
}
