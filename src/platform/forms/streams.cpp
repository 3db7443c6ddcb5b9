/*
 * Implements binary stream input and output over a block of memory or a POSIX file descriptor. The
 * base class builds its helpers on the virtual Read, Write and Seek: typed reads and writes go
 * through ReadBuffer and WriteBuffer, which turn a short transfer into EStreamError. Numbers are
 * assembled byte by byte, lowest first, so the stored form doesn't depend on the host's byte
 * order. Each stream has one position shared by reading and writing, so callers must seek between
 * the two when they want different places.
 */
#include "platform/forms/streams.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Measures by seeking to the end and then returns to the saved position, so the stream must be
// seekable.
int64_t TStream::Size() {
    int64_t pos = Seek(0, soCurrent);
    int64_t end = Seek(0, soEnd);
    Seek(pos, soBeginning);
    return end;
}

void TStream::SetSize(int64_t) { throw EStreamError("Stream cannot change its size"); }

void TStream::ReadBuffer(void* buffer, int64_t count) {
    if (count < 0) throw EStreamError("Stream read error");
    if (count == 0) return;
    if (Read(buffer, count) != count) throw EStreamError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
    if (count < 0) throw EStreamError("Stream write error");
    if (count == 0) return;
    if (Write(buffer, count) != count) throw EStreamError("Stream write error");
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    // The buffer is capped at 1 MiB (1 << 20): copying 2.5 MiB takes rounds of 1, 1 and 0.5 MiB.
    // An empty source leaves count at 0 and the loop is skipped.
    std::vector<uint8_t> buf(static_cast<size_t>(std::min<int64_t>(count, 1 << 20)));
    int64_t left = count;
    while (left > 0) {
        int64_t n = std::min<int64_t>(left, static_cast<int64_t>(buf.size()));
        source.ReadBuffer(buf.data(), n);
        WriteBuffer(buf.data(), n);
        left -= n;
    }
    return count;
}

uint8_t TStream::ReadU8() {
    uint8_t v;
    ReadBuffer(&v, 1);
    return v;
}

uint16_t TStream::ReadU16() {
    uint8_t b[2];
    ReadBuffer(b, 2);
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

uint32_t TStream::ReadU32() {
    uint8_t b[4];
    ReadBuffer(b, 4);
    // Widening before the shift matters: a plain uint8_t promotes to signed int, and a top byte of
    // 0x80 or more would reach the sign bit.
    return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
}

uint64_t TStream::ReadU64() {
    // Separate statements fix the order, low half first; operands of a single | expression could
    // be evaluated in either order.
    uint64_t lo = ReadU32();
    uint64_t hi = ReadU32();
    return lo | (hi << 32);
}

float TStream::ReadF32() {
    uint32_t u = ReadU32();
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

double TStream::ReadF64() {
    uint64_t u = ReadU64();
    double d;
    std::memcpy(&d, &u, 8);
    return d;
}

void TStream::WriteU16(uint16_t v) {
    uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
    WriteBuffer(b, 2);
}

void TStream::WriteU32(uint32_t v) {
    uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    WriteBuffer(b, 4);
}

void TStream::WriteU64(uint64_t v) {
    WriteU32(static_cast<uint32_t>(v));
    WriteU32(static_cast<uint32_t>(v >> 32));
}

void TStream::WriteF32(float v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    WriteU32(u);
}

void TStream::WriteF64(double v) {
    uint64_t u;
    std::memcpy(&u, &v, 8);
    WriteU64(u);
}

// ---------------------------------------------------------------------------

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
    // Seek allows a position past the end, so this also keeps Size() - pos_ from going negative
    // below.
    if (count <= 0 || pos_ >= Size()) return 0;
    int64_t n = std::min(count, Size() - pos_);
    std::memcpy(buffer, data_.data() + pos_, static_cast<size_t>(n));
    pos_ += n;
    return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
    if (count <= 0) return 0;
    int64_t end = pos_ + count;
    // Writing past the end fills the gap with zeros: with 4 bytes held and pos_ at 10, writing 2
    // gives size 12 and bytes 4 to 9 zero.
    if (end > Size()) data_.resize(static_cast<size_t>(end));
    std::memcpy(data_.data() + pos_, buffer, static_cast<size_t>(count));
    pos_ = end;
    return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
    int64_t base = origin == soBeginning ? 0 : (origin == soCurrent ? pos_ : Size());
    int64_t p = base + offset;
    if (p < 0) throw EStreamError("Invalid stream position");
    pos_ = p;
    return pos_;
}

void TMemoryStream::SetSize(int64_t newSize) {
    if (newSize < 0) throw EStreamError("Invalid stream size");
    data_.resize(static_cast<size_t>(newSize));
    // Shrinking pulls the position back to the new end; growing leaves it alone and adds zero
    // bytes.
    if (pos_ > newSize) pos_ = newSize;
}

void TMemoryStream::LoadFromStream(TStream& s) {
    s.SetPosition(0);
    int64_t n = s.Size();
    data_.resize(static_cast<size_t>(n));
    s.ReadBuffer(data_.data(), n);
    pos_ = 0;
}

// Saves the whole block whatever pos_ is, starting at the target's current position.
void TMemoryStream::SaveToStream(TStream& s) { s.WriteBuffer(data_.data(), Size()); }

void TMemoryStream::LoadFromFile(const std::string& fileName) {
    TFileStream f(fileName, fmOpenRead);
    LoadFromStream(f);
}

void TMemoryStream::SaveToFile(const std::string& fileName) {
    TFileStream f(fileName, fmCreate);
    SaveToStream(f);
}

// ---------------------------------------------------------------------------

TFileStream::TFileStream(const std::string& fileName, unsigned mode) : fileName_(fileName) {
    int flags;
    // fmCreate must be compared whole and first: 0xFF00 & 3 is 0, which would otherwise select
    // read-only.
    if (mode == fmCreate) flags = O_RDWR | O_CREAT | O_TRUNC;
    else if ((mode & 3) == fmOpenWrite) flags = O_WRONLY;
    else if ((mode & 3) == fmOpenReadWrite) flags = O_RDWR;
    else flags = O_RDONLY;
    fd_ = ::open(fileName.c_str(), flags | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        // Taken at once, because later calls may overwrite errno.
        std::string why = std::strerror(errno);
        if (mode == fmCreate) throw EFOpenError("Cannot create file \"" + fileName + "\". " + why);
        throw EFOpenError("Cannot open file \"" + fileName + "\". " + why);
    }
}

TFileStream::~TFileStream() {
    if (fd_ >= 0) ::close(fd_);
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
    int64_t done = 0;
    auto* p = static_cast<uint8_t*>(buffer);
    while (done < count) {
        ssize_t n = ::read(fd_, p + done, static_cast<size_t>(count - done));
        // A signal interrupted the call before any byte moved, so it is retried. End of file or
        // another error ends the loop, and the caller gets the count so far.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    return done;
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
    int64_t done = 0;
    auto* p = static_cast<const uint8_t*>(buffer);
    while (done < count) {
        ssize_t n = ::write(fd_, p + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    return done;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
    int whence = origin == soBeginning ? SEEK_SET : (origin == soCurrent ? SEEK_CUR : SEEK_END);
    off_t r = ::lseek(fd_, static_cast<off_t>(offset), whence);
    if (r < 0) throw EStreamError("Invalid stream position");
    return r;
}

void TFileStream::SetSize(int64_t newSize) {
    // ftruncate doesn't move the file offset, so after shrinking the position can lie past the
    // end, unlike in TMemoryStream.
    if (::ftruncate(fd_, static_cast<off_t>(newSize)) != 0) throw EStreamError("Stream write error");
}
