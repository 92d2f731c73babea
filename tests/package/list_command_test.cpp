// `ztrx list`: run through the command table, as the program runs it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "tests/package/test_support.h"
#include "tools/ztrx/command.h"

namespace ztrx {
namespace {

using fixtures::Bytes;
using fixtures::Span;
using writer::Instruction;

// Fixture giving each test its own temporary directory, with the list command's standard output
// and error captured in string streams.
class ListCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directory name joins the process id and the test's name, so tests and concurrent runs
    // neither share nor remove one another's files.
    directory_ = std::filesystem::temp_directory_path() /
                 ("ztrx-list-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(directory_);
  }
  // remove_all deletes the directory together with every file the test wrote into it.
  void TearDown() override { std::filesystem::remove_all(directory_); }

  // Writes the bytes under the test's directory and returns the full path, which is what the
  // command is given.
  std::string Write(const std::string& name, const Bytes& bytes) {
    std::string path = (directory_ / name).string();
    writer::WriteFileBytes(path, Span(bytes));
    return path;
  }

  // Clears both streams first so each call's checks see only that call's output, then prepends
  // "list" so cli::Run dispatches through the command table as for the program's own arguments;
  // returns the exit code.
  int List(const cli::Arguments& args) {
    out_.str("");
    err_.str("");
    cli::Arguments full = {"list"};
    full.insert(full.end(), args.begin(), args.end());
    return cli::Run(full, out_, err_);
  }

  // One entry of each kind the listing shows: a whole file, a delta from the same name, and a
  // delta from another name whose name holds a backslash, non-ASCII bytes and quotes, so escaping
  // in both output forms is exercised.
  static Bytes SampleContent() {
    Bytes old(100, 'o');
    return writer::ContentBuilder()
        .AddWholeFile("VERSION", writer::AsSpan("2.0"))
        .AddDeltaFromSame("app.exe", Span(old), {Instruction::CopyForward(100, 0)})
        .AddDeltaFromOther("sub\\\xCD\xEE\xE2\xFB\xE9 \"q\".dll", "app.exe", Span(old), {Instruction::Insert("new")})
        .Take();
  }

  std::filesystem::path directory_;
  std::ostringstream out_;
  std::ostringstream err_;
};

// With a package appended after a PE image, the reported offset is the image's size and
// unpacked_size is the content's size.
TEST_F(ListCommandTest, InstallerAsJson) {
  Bytes image = writer::MinimalPeImage({{".text", 0, 0x600}, {".data", 0, 0x200}});
  std::string path = Write("setup.exe", writer::AppendPackage(Span(image), Span(writer::CompressedPackage(
                                                                                  Span(SampleContent())))));
  // ASSERT stops the test on a non-zero exit and prints the error text to show why.
  ASSERT_EQ(0, List({"--json", path})) << err_.str();
  EXPECT_EQ(
      "{\"offset\": " + std::to_string(image.size()) + ", \"method\": 1, \"unpacked_size\": " +
          std::to_string(SampleContent().size()) +
          ", \"entries\": ["
          "{\"kind\": \"whole\", \"name\": \"VERSION\", \"old_name\": null, \"old_size\": null, \"data_length\": 3}, "
          "{\"kind\": \"delta-same\", \"name\": \"app.exe\", \"old_name\": null, \"old_size\": 100, "
          "\"data_length\": 3}, "
          "{\"kind\": \"delta-other\", \"name\": \"sub\\\\Новый \\\"q\\\".dll\", \"old_name\": \"app.exe\", "
          "\"old_size\": 100, \"data_length\": 4}]}\n",
      out_.str());
  EXPECT_EQ("", err_.str());
}

// A bare stored package starts at offset 0; the text form is a fixed-width table, and a
// delta-other row ends with "<- " and its old name.
TEST_F(ListCommandTest, BarePackageAsText) {
  std::string path = Write("update.pkg", writer::StoredPackage(Span(SampleContent())));
  ASSERT_EQ(0, List({path})) << err_.str();
  EXPECT_EQ(
      "offset         0\n"
      "method         0 (stored)\n"
      "unpacked size  " +
          std::to_string(SampleContent().size()) +
          "\n"
          "entries        3\n"
          "\n"
          "KIND                DATA    OLD-SIZE  NAME\n"
          "whole                  3           -  VERSION\n"
          "delta-same             3         100  app.exe\n"
          "delta-other            4         100  sub\\Новый \"q\".dll  <- app.exe\n",
      out_.str());
}

// An empty file and a compressed package of empty content both list with no entries, differing
// only in method.
TEST_F(ListCommandTest, EmptyPackages) {
  ASSERT_EQ(0, List({"--json", Write("empty.pkg", {})}));
  EXPECT_EQ("{\"offset\": 0, \"method\": 0, \"unpacked_size\": 0, \"entries\": []}\n", out_.str());
  ASSERT_EQ(0, List({"--json", Write("empty1.pkg", writer::CompressedPackage({}))}));
  EXPECT_EQ("{\"offset\": 0, \"method\": 1, \"unpacked_size\": 0, \"entries\": []}\n", out_.str());
}

TEST_F(ListCommandTest, DamagedPackagesExitNonZero) {
  Bytes content = SampleContent();
  Bytes cut_entry = content;
  // Dropping the last byte cuts the third entry short, so it runs past the content's end.
  cut_entry.pop_back();
  Bytes bad_name = writer::ContentBuilder().AddWholeFile("..\\evil.exe", writer::AsSpan("x")).Take();
  Bytes compressed = writer::CompressedPackage(Span(content));
  Bytes image = writer::MinimalPeImage({{".text", 0, 0x400}});
  const struct {
    const char* what;
    Bytes file;
    const char* error;
  } cases[] = {
      {"entry past the content's end", writer::StoredPackage(Span(cut_entry)), "entry 3 at content offset"},
      {"unknown kind", writer::StoredPackage(Span(Bytes{7, 0, 0, 0, '?', 'a', 0})), "unknown entry kind"},
      {"path rule", writer::StoredPackage(Span(bad_name)), "path rule"},
      {"unknown method", Bytes{2, 0, 0, 0}, "unknown compression method 2"},
      {"truncated block", Bytes(compressed.begin(), compressed.end() - 1), "cannot be produced"},
      {"no package appended", image, "no package appended"},
      {"MZ without PE headers", Bytes{'M', 'Z', 0, 0}, "PE headers"},
  };
  // Each damaged file must exit 1 in both forms with the expected error text, and the JSON form
  // must print nothing to standard output.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case reuses one file name, overwriting the previous case's file.
    std::string path = Write("damaged.bin", c.file);
    EXPECT_EQ(1, List({path}));
    EXPECT_NE(std::string::npos, err_.str().find(c.error)) << err_.str();
    EXPECT_EQ(1, List({"--json", path}));
    EXPECT_EQ("", out_.str());
  }
}

// Usage errors (no path, an unknown option, two paths) exit 2, help exits 0 on standard output,
// and an unopenable file exits 1.
TEST_F(ListCommandTest, UsageErrorsAndHelp) {
  EXPECT_EQ(2, List({}));
  EXPECT_NE(std::string::npos, err_.str().find("usage: ztrx list"));
  EXPECT_EQ(2, List({"--frobnicate", "x"}));
  EXPECT_EQ(2, List({"a", "b"}));
  EXPECT_EQ(0, List({"--help"}));
  EXPECT_NE(std::string::npos, out_.str().find("--json"));
  EXPECT_EQ(1, List({(directory_ / "missing.exe").string()}));
  EXPECT_NE(std::string::npos, err_.str().find("cannot open"));
}

}  // namespace
}  // namespace ztrx
