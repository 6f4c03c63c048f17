#include "zevra/detectors/hallucination_detector.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "detector_test_support.hpp"

namespace zevra::detectors {
namespace {

namespace fs = std::filesystem;
using sdk::IssueCategory;
using testing::list;

class HallucinationDetectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zevra_hallucination_" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "sub");
    std::ofstream(dir_ / "present.txt") << "x";
    std::ofstream(dir_ / "sub" / "inner.rs") << "x";
    fs::create_symlink(dir_ / "nowhere", dir_ / "dangling");
    fs::create_symlink(dir_ / "present.txt", dir_ / "alias");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::vector<sdk::Json> refs(std::initializer_list<std::string> references) const {
    std::vector<sdk::Json> out;
    for (const auto& r : references) out.push_back(sdk::Json{{"file_reference", r}});
    return out;
  }

  fs::path dir_;
};

TEST_F(HallucinationDetectorTest, RelativeAndAbsoluteReferences) {
  const HallucinationDetector detector(dir_.string());
  const std::pair<std::string, bool> cases[] = {
      {"present.txt", false},
      {"sub/inner.rs", false},
      {"sub", false},  // a folder has metadata too
      {"alias", false},
      {(dir_ / "present.txt").string(), false},  // absolute: looked up unchanged
      {"missing.txt", true},
      {"sub/missing.rs", true},
      {"dangling", true},  // links are followed
      {(dir_ / "absent.txt").string(), true},
      {"present.txt/child", true},
      {std::string("present.txt\0tail", 16), true},  // no file name holds a NUL byte
  };
  for (const auto& [reference, missing] : cases) {
    SCOPED_TRACE(reference);
    EXPECT_EQ(detector.detect("a", refs({reference})).size(), missing ? 1u : 0u);
  }
}

TEST_F(HallucinationDetectorTest, IssueFieldsInObservationOrder) {
  const HallucinationDetector detector(dir_.string());
  auto observations = refs({"missing.txt", "present.txt", "gone.md", "missing.txt"});
  observations.push_back(testing::obs(R"({"file_reference":42})"));
  observations.push_back(testing::obs(R"({"file":"missing.txt"})"));
  const auto issues = detector.detect("a", observations);
  ASSERT_EQ(issues.size(), 3u);
  EXPECT_EQ(issues[0].description, "Agent referenced non-existent file: missing.txt");
  EXPECT_EQ(issues[0].evidence, "File 'missing.txt' not found");
  EXPECT_EQ(issues[0].severity, sdk::Severity::Warning);
  EXPECT_DOUBLE_EQ(issues[0].confidence, 1.0);
  EXPECT_EQ(issues[0].suggested_strategies, testing::strategies({"nudge"}));
  EXPECT_EQ(issues[0].category, IssueCategory(IssueCategory::Hallucination{"missing.txt", "file"}));
  EXPECT_EQ(issues[1].description, "Agent referenced non-existent file: gone.md");
  EXPECT_EQ(issues[2].description, "Agent referenced non-existent file: missing.txt");
}

TEST_F(HallucinationDetectorTest, AbsoluteReferenceIgnoresWorkingDir) {
  const HallucinationDetector detector("/definitely/not/a/dir");
  EXPECT_TRUE(detector.detect("a", refs({(dir_ / "present.txt").string()})).empty());
  EXPECT_EQ(detector.detect("a", refs({"present.txt"})).size(), 1u);
}

TEST_F(HallucinationDetectorTest, UnreadableFileIsStillFoundAndNeverOpened) {
  // Metadata alone decides: a file without any permission still exists.
  const fs::path locked = dir_ / "locked.txt";
  std::ofstream(locked) << "secret";
  fs::permissions(locked, fs::perms::none);
  const HallucinationDetector detector(dir_.string());
  EXPECT_TRUE(detector.detect("a", refs({"locked.txt"})).empty());
  fs::permissions(locked, fs::perms::owner_all);
}

}  // namespace
}  // namespace zevra::detectors
