/*
 * Checks that a memory stream acts like a file: writes set its size, Seek moves the read position,
 * and reads stop at the end. A default Stream reads nothing, has size zero and exposes no buffer.
 */
#include <gtest/gtest.h>

#include "platform/stream.h"

namespace ztrx {
namespace {

TEST(MemoryStreamTest, WritesReadsAndSeeksLikeAFile) {
  Stream stream = CreateMemoryStream();
  ASSERT_EQ(5, stream.Write("hello", 5));
  EXPECT_EQ(5u, stream.GetSize());
  EXPECT_EQ(1, stream.Seek(1, SeekOrigin::Begin));
  char out[8] = {};
  EXPECT_EQ(4, stream.Read(out, 8));
  EXPECT_STREQ("ello", out);
  EXPECT_EQ(0, stream.Read(out, 8));
  // A negative count reads nothing rather than failing.
  EXPECT_EQ(0, stream.Read(out, -1));
  EXPECT_EQ(-1, stream.Seek(-1, SeekOrigin::Begin));
  ASSERT_NE(nullptr, MemoryStreamBuffer(stream));
  EXPECT_EQ(5u, MemoryStreamBuffer(stream)->size());
}

TEST(MemoryStreamTest, NoStreamDeliversNothing) {
  Stream none;
  char out[4];
  EXPECT_EQ(0, none.Read(out, 4));
  EXPECT_EQ(0u, none.GetSize());
  EXPECT_EQ(nullptr, MemoryStreamBuffer(none));
}

}  // namespace
}  // namespace ztrx
