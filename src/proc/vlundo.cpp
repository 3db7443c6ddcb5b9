/*
 * Keeps undo steps in order and turns the layers of a view into a run of length-prefixed byte
 * records and back. For writing, the TVLUndoTarget is asked layer by layer for its state; the
 * fields are gathered in memory so that the length is known before the record goes to the stream,
 * and pixels follow directly from the bitmap. Reading walks the snapshot record by record and
 * hands the result over only after the last record has passed its checks. The records carry no
 * field tags, so the write order and the read order in ReadState have to change together.
 */
#include "proc/vlundo.h"

#include <cmath>
#include <cstring>

#include "platform/forms/streams.h"

// Both are defined here because TVLUndoStep owns a TMemoryStream, which the header only declares;
// deleting it needs the full type from streams.h.
TVLUndoStep::TVLUndoStep() = default;
TVLUndoStep::~TVLUndoStep() = default;

// ---------------------------------------------------------------------------
// TVLUndoStore

std::shared_ptr<TVLUndoStep> TVLUndoStore::At(int Index) const {
    if (Index < 0 || Index >= Count()) return nullptr;
    // Turns the public index into a slot of the oldest-first list: with 5 steps, index 0 is slot 4
    // and index 4 is slot 0.
    return steps_[size_t(Count() - Index - 1)];
}

// Compares addresses, so a step held by a caller is found again after others were added or removed
// and its index moved. The result suits RemoveFrom, not At, which counts from the other end.
int TVLUndoStore::PositionOf(const TVLUndoStep* Step) const {
    for (size_t i = 0; i < steps_.size(); ++i)
        if (steps_[i].get() == Step) return static_cast<int>(i);
    return -1;
}

void TVLUndoStore::Push(std::shared_ptr<TVLUndoStep> Step, int Limit) {
    // At a limit of 3 with 3 steps kept, the oldest goes and the count is 3 again after the
    // append. For a limit of 0 or less the emptiness test ends the loop, and the new step is still
    // added.
    if (!Step) return;
    while (!steps_.empty() && Count() >= Limit) steps_.erase(steps_.begin());
    steps_.push_back(std::move(Step));
}

void TVLUndoStore::RemoveAt(int Index) {
    if (Index < 0 || Index >= Count()) return;
    steps_.erase(steps_.begin() + (Count() - Index - 1));
}

void TVLUndoStore::RemoveFrom(int Position) {
    if (Position < 0 || Position >= Count()) return;
    // With 5 steps, position 3 drops slots 3 and 4, the two newest. A step that a caller still
    // holds through its shared pointer lives on.
    steps_.erase(steps_.begin() + Position, steps_.end());
}

// ---------------------------------------------------------------------------
// Layer records

namespace {

// Limits no layer of a view reaches; a record beyond them is damaged.
constexpr double kMaxPosition = double(1 << 28);
constexpr double kMaxDisplaySize = double(1 << 24);

// Builds one record's fields in memory, little-endian, field by field; the
// record then goes to the stream in one write with its length in front.
class RecordWriter {
  public:
    template <typename T>
    void Put(T v) {
        // Reals are taken by their bit pattern and then shifted out low byte first, so the stored
        // order does not depend on the machine: the 32-bit value 0x01020304 becomes 04 03 02 01.
        uint64_t u = 0;
        if constexpr (sizeof(T) == 8) {
            std::memcpy(&u, &v, 8);
        } else if constexpr (sizeof(T) == 4) {
            uint32_t w;
            std::memcpy(&w, &v, 4);
            u = w;
        } else {
            u = uint64_t(v);
        }
        for (size_t i = 0; i < sizeof(T); ++i) bytes_.push_back(uint8_t(u >> (8 * i)));
    }
    void Bytes(const void* data, size_t n) {
        const auto* p = static_cast<const uint8_t*>(data);
        bytes_.insert(bytes_.end(), p, p + n);
    }
    void Counted(const void* data, size_t n) {
        Put(uint32_t(n));
        Bytes(data, n);
    }
    std::vector<uint8_t>& Data() { return bytes_; }

  private:
    std::vector<uint8_t> bytes_;
};

// Reads little-endian fields from a byte range; every read checks what is
// left first, so nothing is ever read past the range.
class RecordReader {
  public:
    RecordReader(const uint8_t* p, int64_t n) : p_(p), n_(n) {}
    int64_t Left() const { return n_ - pos_; }
    int64_t Pos() const { return pos_; }
    bool Skip(int64_t k) {
        if (k < 0 || k > Left()) return false;
        pos_ += k;
        return true;
    }
    bool Bytes(void* dest, int64_t k) {
        // A refused read moves nothing and leaves dest as it was.
        if (k < 0 || k > Left()) return false;
        if (k) std::memcpy(dest, p_ + pos_, size_t(k));
        pos_ += k;
        return true;
    }
    template <typename T>
    bool Get(T& v) {
        uint8_t b[sizeof(T)];
        if (!Bytes(b, sizeof(T))) return false;
        uint64_t u = 0;
        for (size_t i = 0; i < sizeof(T); ++i) u |= uint64_t(b[i]) << (8 * i);
        if constexpr (sizeof(T) == 8) {
            std::memcpy(&v, &u, 8);
        } else if constexpr (sizeof(T) == 4) {
            const uint32_t w = uint32_t(u);
            std::memcpy(&v, &w, 4);
        } else {
            v = static_cast<T>(u);
        }
        return true;
    }
    bool Flag(bool& v) {
        uint8_t b = 0;
        if (!Get(b)) return false;
        v = b != 0;
        return true;
    }
    const uint8_t* Here() const { return p_ + pos_; }

  private:
    const uint8_t* p_;
    int64_t n_;
    int64_t pos_ = 0;
};

bool ReadState(RecordReader& r, TVLUndoLayerState& s) {
    bool ok = r.Get(s.PositionX) && r.Get(s.PositionY) && r.Get(s.DisplayWidth) &&
              r.Get(s.DisplayHeight) && r.Get(s.Rotation) && r.Get(s.RotationCenterX) &&
              r.Get(s.RotationCenterY) && r.Get(s.Opacity) && r.Get(s.MagnifierRate) &&
              r.Get(s.Alpha) && r.Get(s.EdgeSoftening) && r.Get(s.GroupIndex) &&
              r.Flag(s.Visible) && r.Flag(s.ShowFrame) && r.Flag(s.ClipToBackground) &&
              r.Flag(s.Locked) && r.Flag(s.Selectable) && r.Flag(s.Selected) && r.Flag(s.IsMask) &&
              r.Flag(s.DimOutside) && r.Flag(s.UseOwnFilter) && r.Flag(s.MagnifierEnabled) &&
              r.Get(s.MagnifierShape) && r.Get(s.MagnifierSource) && r.Get(s.BlendOperation);
    uint8_t filter = 0;
    ok = ok && r.Get(filter);
    if (!ok) return false;
    if (filter > rfWICFant) return false;
    s.ResampleFilter = TResampleFilter(filter);
    // This test has to come before the range checks: a NaN makes each of their comparisons false
    // and would pass them.
    for (double d : {s.PositionX, s.PositionY, s.DisplayWidth, s.DisplayHeight, s.Rotation,
                     s.RotationCenterX, s.RotationCenterY, s.Opacity, s.MagnifierRate})
        if (!std::isfinite(d)) return false;
    if (std::fabs(s.PositionX) > kMaxPosition || std::fabs(s.PositionY) > kMaxPosition)
        return false;
    if (s.DisplayWidth < 0 || s.DisplayWidth > kMaxDisplaySize || s.DisplayHeight < 0 ||
        s.DisplayHeight > kMaxDisplaySize)
        return false;
    if (s.Alpha < 0 || s.Alpha > 255) return false;

    uint32_t n = 0;
    // The count is compared as a 64-bit number before any memory is taken, so a damaged count such
    // as 0xFFFFFFFF fails here instead of turning negative or reading past the record.
    if (!r.Get(n) || int64_t(n) > r.Left()) return false;
    s.Name.assign(reinterpret_cast<const char*>(r.Here()), n);
    r.Skip(n);
    uint32_t m = 0;
    if (!r.Get(m) || int64_t(m) > r.Left()) return false;
    s.UserData.assign(r.Here(), r.Here() + m);
    r.Skip(m);
    return true;
}

} // namespace

void VLWriteLayerRecords(TVLUndoTarget& Target, TStream& Stream, bool CurrentPixels) {
    const int count = Target.UndoLayerCount();
    const int current = Target.UndoCurrentLayer();
    RecordWriter w;
    for (int i = 0; i < count; ++i) {
        TVLUndoLayerState s;
        Target.UndoGetLayerState(i, s);
        const TVLUndoLayerId id = Target.UndoLayerId(i);
        TVLBitmap* b = (CurrentPixels && i == current) ? Target.UndoLayerBitmap(i) : nullptr;
        // An empty bitmap has no raw form; its record carries no pixels.
        const bool pixels = b && !b->IsEmpty();
        w.Data().clear();
        w.Bytes(id.data(), id.size());
        for (double d : {s.PositionX, s.PositionY, s.DisplayWidth, s.DisplayHeight, s.Rotation,
                         s.RotationCenterX, s.RotationCenterY, s.Opacity, s.MagnifierRate})
            w.Put(d);
        w.Put(s.Alpha);
        w.Put(s.EdgeSoftening);
        w.Put(s.GroupIndex);
        for (bool f : {s.Visible, s.ShowFrame, s.ClipToBackground, s.Locked, s.Selectable,
                       s.Selected, s.IsMask, s.DimOutside, s.UseOwnFilter, s.MagnifierEnabled})
            w.Put(uint8_t(f ? 1 : 0));
        w.Put(s.MagnifierShape);
        w.Put(s.MagnifierSource);
        w.Put(s.BlendOperation);
        w.Put(uint8_t(s.ResampleFilter));
        w.Counted(s.Name.data(), s.Name.size());
        w.Counted(s.UserData.data(), s.UserData.size());
        w.Put(uint8_t(pixels ? 1 : 0));
        const int64_t raw = pixels ? b->RawStreamSize() : 0;
        // The 4 is the length field itself. A layer with a 5-byte name, no user data and no pixels
        // gives 4 + 128 = 132, which is the smallest record of 127 plus the name.
        const int64_t len = 4 + int64_t(w.Data().size()) + raw;
        if (len > INT32_MAX) throw EVLException("Layer too large for an undo step");
        Stream.WriteI32(int32_t(len));
        Stream.WriteBuffer(w.Data().data(), int64_t(w.Data().size()));
        if (pixels) {
            const int64_t start = Stream.Position();
            b->SaveRawToStream(Stream);
            // The length went out ahead of the pixels, so a different pixel size would make the
            // reader look for the next record in the wrong place.
            if (Stream.Position() - start != raw)
                throw EVLException("Layer pixels changed size while saved for undo");
        }
    }
}

bool VLReadLayerRecords(TMemoryStream& Stream, std::vector<TVLUndoLayerRecord>& Records) {
    Records.clear();
    std::vector<TVLUndoLayerRecord> out;
    const uint8_t* base = Stream.Memory();
    const int64_t size = Stream.Size();
    int64_t pos = 0;
    while (pos < size) {
        // The record's own length must cover at least its fixed fields and
        // fit in what is left of the snapshot.
        RecordReader head(base + pos, size - pos);
        int32_t len = 0;
        // The lower bound also makes pos advance in each round, so a length of 0 or less cannot
        // keep the loop running.
        if (!head.Get(len) || len < kVLUndoLayerMinRecord || len > size - pos) return false;
        // Limiting the reader to this one record keeps a damaged name or data count from running
        // into the next one.
        RecordReader r(base + pos + 4, int64_t(len) - 4);
        TVLUndoLayerRecord rec;
        if (!r.Bytes(rec.Id.data(), int64_t(rec.Id.size())) || !ReadState(r, rec.State))
            return false;
        bool pixels = false;
        if (!r.Flag(pixels)) return false;
        if (pixels) {
            auto b = std::make_unique<TVLBitmap>();
            b->SetLocation(vlMemory);
            int64_t offset = 0;
            if (!b->LoadRawFromStream(r.Here(), &offset, r.Left(), nullptr)) return false;
            if (!r.Skip(offset)) return false;
            rec.Pixels = std::move(b);
        }
        if (r.Left() != 0) return false; // the record's fields must end where its length says
        out.push_back(std::move(rec));
        pos += len;
    }
    Records = std::move(out);
    return true;
}
