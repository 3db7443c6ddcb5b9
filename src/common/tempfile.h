// TVLFileBuffer: the temporary file store behind file-backed bitmaps.
//
// A store owns at most one temporary file. The file is created exclusively
// (O_EXCL, mode 0600) in the TempDirectory setting or the system temporary
// directory and unlinked right after it is opened, so it vanishes with the
// process whatever happens; its name is kept only for messages.
//
// Regions of the file are handed out as heap buffers (Fetch) and written back
// on release when the access includes write. Buffers stay valid until they
// are released, the store is re-created or destroyed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TVLFileBuffer {
  public:
    TVLFileBuffer() = default;
    ~TVLFileBuffer();
    TVLFileBuffer(const TVLFileBuffer&) = delete;
    TVLFileBuffer& operator=(const TVLFileBuffer&) = delete;

    // Closes any previous file and creates a new one of `length` bytes named
    // <dir>/<prefix>-XXXXXXXX.tmp. False (with LastError set to "Unable to
    // create " + name) when that fails.
    bool Create(const std::string& prefix, int64_t length);
    // Releases every buffer and closes the file.
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    int64_t Length() const { return length_; }
    const std::string& FileName() const { return fileName_; }
    const std::string& LastError() const { return lastError_; }

    // A buffer of `length` bytes for the region at `offset`; filled from the
    // file when `read` is set, written back on release when `write` is set.
    // Null when the region lies outside the file.
    uint8_t* Fetch(int64_t offset, int64_t length, bool read, bool write);
    // Writes back (if fetched for writing) and frees one buffer.
    void Release(uint8_t* buffer);
    // Releases every outstanding buffer, last first.
    void ReleaseAll();
    int OutstandingCount() const { return static_cast<int>(regions_.size()); }

    // Direct block transfers, for file-to-file copies. False on I/O error.
    bool ReadAt(int64_t offset, void* dest, int64_t length) const;
    bool WriteAt(int64_t offset, const void* src, int64_t length);

  private:
    struct Region {
        int64_t offset;
        int64_t length;
        std::unique_ptr<uint8_t[]> buffer;
        bool write;
    };
    void ReleaseAt(size_t index);

    int fd_ = -1;
    int64_t length_ = 0;
    std::string fileName_;
    std::string lastError_;
    std::vector<Region> regions_;
};

// The directory temporary files go to: the TempDirectory setting, else
// $TMPDIR, else /tmp. Always ends with a slash.
std::string VLTempDirectory();

// Replaces the file `path` with `size` bytes of `data`, all or nothing. The
// bytes go to a temporary file created exclusively (O_EXCL with a random
// name, mode 0600, so a link planted at any name is never followed) in the
// target's own folder, are flushed, get the mode a new file would have, and
// the temporary file is then renamed over the target. False with `error` set
// when anything fails; the target is then untouched and no temporary file is
// left behind.
bool VLReplaceFile(const std::string& path, const void* data, size_t size, std::string& error);
