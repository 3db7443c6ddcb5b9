/*
 * Lends out regions of an unlinked temporary file as heap buffers, and separately replaces a whole
 * file by writing a sibling and renaming it. Create must succeed before Fetch, ReadAt or WriteAt
 * do anything; each checks its region against the length given to Create. Fetch records a buffer
 * in regions_, and Release, ReleaseAll, Close or Create takes it out again, writing it back first
 * when it was fetched for writing. VLReplaceFile shares no state with the store.
 */
#include "common/tempfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "common/settings.h"

std::string VLTempDirectory() {
    std::string dir = VLSettings().TempDirectory;
    if (dir.empty()) {
        const char* env = std::getenv("TMPDIR");
        dir = (env && *env) ? env : "/tmp";
    }
    if (dir.back() != '/') dir += '/';
    return dir;
}

TVLFileBuffer::~TVLFileBuffer() {
    Close();
}

void TVLFileBuffer::Close() {
    // Must come before the descriptor is closed: write-back goes through WriteAt, which refuses
    // when fd_ is negative and needs length_ for its range check.
    ReleaseAll();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    length_ = 0;
    fileName_.clear();
}

bool TVLFileBuffer::Create(const std::string& prefix, int64_t length) {
    Close();
    lastError_.clear();
    if (length < 0) {
        lastError_ = "Unable to create temporary file of negative length";
        return false;
    }
    const std::string dir = VLTempDirectory();
    std::random_device rd;
    std::mt19937 gen(rd());
    std::uniform_int_distribution<uint32_t> dist(0, 2147483646u);
    std::string name;
    int fd = -1;
    // An exclusive create never opens a file somebody else made; a name that
    // is taken is simply drawn again.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%08X", dist(gen));
        name = dir + prefix + "-" + hex + ".tmp";
        fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        // Only a taken name is worth another draw; another error, such as a missing folder, would
        // just repeat.
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        lastError_ = "Unable to create " + name;
        return false;
    }
    // Deleting the name at once makes the file vanish when it is closed,
    // also when the process dies.
    ::unlink(name.c_str());
    // The new file is empty; this gives it its full length, so a region that was never written
    // reads back as zeros.
    if (::ftruncate(fd, static_cast<off_t>(length)) != 0) {
        ::close(fd);
        lastError_ = "Unable to create " + name;
        return false;
    }
    fd_ = fd;
    length_ = length;
    fileName_ = name;
    return true;
}

bool TVLFileBuffer::ReadAt(int64_t offset, void* dest, int64_t length) const {
    // Compares with length_ - offset because offset + length could overflow. With length_ 100 and
    // offset 90, length 10 passes and 11 fails.
    if (fd_ < 0 || offset < 0 || length < 0 || offset > length_ || length > length_ - offset)
        return false;
    auto* p = static_cast<uint8_t*>(dest);
    while (length > 0) {
        ssize_t n = ::pread(fd_, p, static_cast<size_t>(length), static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        offset += n;
        length -= n;
    }
    return true;
}

bool TVLFileBuffer::WriteAt(int64_t offset, const void* src, int64_t length) {
    if (fd_ < 0 || offset < 0 || length < 0 || offset > length_ || length > length_ - offset)
        return false;
    auto* p = static_cast<const uint8_t*>(src);
    while (length > 0) {
        ssize_t n = ::pwrite(fd_, p, static_cast<size_t>(length), static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        offset += n;
        length -= n;
    }
    return true;
}

uint8_t* TVLFileBuffer::Fetch(int64_t offset, int64_t length, bool read, bool write) {
    // Unlike in ReadAt and WriteAt, a length of zero is refused, so a non-null result has at least
    // one byte.
    if (fd_ < 0 || offset < 0 || length <= 0 || offset > length_ || length > length_ - offset)
        return nullptr;
    std::unique_ptr<uint8_t[]> buf(new uint8_t[static_cast<size_t>(length)]);
    if (read) {
        if (!ReadAt(offset, buf.get(), length)) std::memset(buf.get(), 0, size_t(length));
    }
    // Taken before the move below, which empties buf; the heap block itself stays put, also when
    // regions_ later reallocates.
    uint8_t* p = buf.get();
    regions_.push_back(Region{offset, length, std::move(buf), write});
    return p;
}

void TVLFileBuffer::ReleaseAt(size_t index) {
    Region& r = regions_[index];
    if (r.write) WriteAt(r.offset, r.buffer.get(), r.length);
    regions_.erase(regions_.begin() + static_cast<std::ptrdiff_t>(index));
}

void TVLFileBuffer::Release(uint8_t* buffer) {
    if (!buffer) return;
    for (size_t i = regions_.size(); i-- > 0;) {
        if (regions_[i].buffer.get() == buffer) {
            ReleaseAt(i);
            return;
        }
    }
}

void TVLFileBuffer::ReleaseAll() {
    while (!regions_.empty()) ReleaseAt(regions_.size() - 1);
}

bool VLReplaceFile(const std::string& path, const void* data, size_t size, std::string& error) {
    // The folder keeps its slash: "a/b.txt" gives dir "a/" and base "b.txt", while a bare "b.txt"
    // gives an empty dir and so a temporary file in the current directory. Staying in the target's
    // folder matters because rename cannot cross file systems.
    const size_t slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::random_device rd;
    std::mt19937_64 gen((uint64_t(rd()) << 32) ^ rd() ^ uint64_t(::getpid()));
    std::string tmp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        char hex[24];
        std::snprintf(hex, sizeof hex, "%016llX", static_cast<unsigned long long>(gen()));
        tmp = dir + "." + base + "." + hex + ".tmp";
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        error = std::string("cannot create a temporary file beside it: ") + std::strerror(errno);
        return false;
    }
    auto fail = [&](const char* what) {
        // Builds the message before close and unlink, which may change errno.
        error = std::string(what) + ": " + std::strerror(errno);
        ::close(fd);
        ::unlink(tmp.c_str());
        return false;
    };
    const auto* p = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, p + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail("cannot write");
        done += static_cast<size_t>(n);
    }
    // A new file's usual mode (0666 less the umask), not the 0600 of the
    // exclusive creation.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(fd, 0666 & ~mask) != 0) return fail("cannot set the file mode");
    // The data is flushed before the rename, or a crash could leave the target's name on
    // incomplete contents.
    if (::fsync(fd) != 0) return fail("cannot write");
    if (::close(fd) != 0) {
        ::unlink(tmp.c_str());
        error = std::string("cannot write: ") + std::strerror(errno);
        return false;
    }
    // The rename swaps the target in one step, so opening path finds either the old file or the
    // complete new one.
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        error = std::string("cannot replace it: ") + std::strerror(errno);
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}
