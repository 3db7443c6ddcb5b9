/*
 * Checks that typed values survive a round trip through memory and file streams, and that typed
 * reads past the end, bad seeks and failed opens throw.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

#include "platform/forms/streams.h"

TEST(MemoryStream, TypedRoundTripIsLittleEndian) {
    TMemoryStream s;
    s.WriteU16(0x1234);
    s.WriteI32(-2);
    s.WriteF64(1.5);
    s.WriteU64(0x0102030405060708ull);
    // The low byte of 0x1234 comes first.
    EXPECT_EQ(s.Data()[0], 0x34);
    EXPECT_EQ(s.Data()[1], 0x12);
    s.SetPosition(0);
    EXPECT_EQ(s.ReadU16(), 0x1234);
    EXPECT_EQ(s.ReadI32(), -2);
    EXPECT_EQ(s.ReadF64(), 1.5);
    EXPECT_EQ(s.ReadU64(), 0x0102030405060708ull);
    EXPECT_EQ(s.Remaining(), 0);
}

TEST(MemoryStream, ShortReadIsAnError) {
    TMemoryStream s;
    s.WriteU8(1);
    s.WriteU8(2);
    s.WriteU8(3);
    s.SetPosition(0);
    EXPECT_THROW(s.ReadU32(), EStreamError);
    // Set afresh, so the result does not depend on where the failed read stopped.
    s.SetPosition(2);
    uint8_t buf[4];
    // Unlike the typed reads, Read returns the count it got.
    EXPECT_EQ(s.Read(buf, 4), 1);
    EXPECT_THROW(s.Seek(-1, soBeginning), EStreamError);
}

TEST(FileStream, RoundTripAndMissingFile) {
    char path[] = "/tmp/vlstreamXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // Only the unique name is needed.
    close(fd);
    {
        TFileStream f(path, fmCreate);
        f.WriteI64(-5);
        f.WriteF32(2.25f);
    }
    {
        TFileStream f(path, fmOpenRead);
        // Eight bytes plus four; the writer's scope has ended, closing the file.
        EXPECT_EQ(f.Size(), 12);
        EXPECT_EQ(f.ReadI64(), -5);
        EXPECT_EQ(f.ReadF32(), 2.25f);
        EXPECT_THROW(f.ReadU8(), EStreamError);
    }
    std::remove(path);
    EXPECT_THROW(TFileStream("/nonexistent/dir/x", fmOpenRead), EFOpenError);
}
