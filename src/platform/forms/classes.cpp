/*
 * Implements assignment between objects, the ownership tree of components, and a string list with
 * an object beside each string. An owner's list and each child's owner_ pointer change together,
 * so either side can be destroyed first. The string list edits its two vectors in step, and text
 * changes are reported through one notifier that stays silent during an update block.
 */
#include "platform/forms/classes.h"

#include <algorithm>
#include <cctype>

void ThrowListIndexError(int index) {
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
}

// ---- TPersistent --------------------------------------------------------------

void TPersistent::Assign(const TPersistent* Source) {
    if (Source) {
        Source->AssignTo(this);
        return;
    }
    throw EConvertError(std::string("Cannot assign a nil to a ") + ClassNameForError());
}

// Here this object is the source, since Assign has swapped the roles. A TStrings given a plain
// TComponent ends here with "Cannot assign a TComponent to a TStrings".
void TPersistent::AssignTo(TPersistent* Dest) const {
    throw EConvertError(std::string("Cannot assign a ") + ClassNameForError() + " to a " +
                        (Dest ? Dest->ClassNameForError() : "nil"));
}

// ---- TComponent ----------------------------------------------------------------

TComponent::TComponent(TComponent* AOwner) {
    if (AOwner) {
        // A component made while its owner is being loaded is part of the
        // same load and gets Loaded() with it.
        if (AOwner->state_.Contains(csLoading)) state_.Include(csLoading);
        if (AOwner->state_.Contains(csDesigning)) state_.Include(csDesigning);
        // The owner lists the component from here on, before the constructors of derived classes
        // have run.
        AOwner->InsertComponent(this);
    }
}

TComponent::~TComponent() {
    DestroyComponents();
    if (owner_) owner_->RemoveComponent(this);
}

void TComponent::DestroyComponents() {
    state_.Include(csDestroying);
    // Owned components go last-created first, so a component never outlives
    // one it was created after and may refer to.
    while (!components_.empty()) {
        // The child is unlinked before the delete, so its destructor does not reach back into this
        // list. The list is read afresh on each turn, so a destructor may also free a sibling.
        TComponent* c = components_.back();
        components_.pop_back();
        c->owner_ = nullptr;
        delete c;
    }
}

TComponent* TComponent::Components(int index) const {
    if (index < 0 || index >= ComponentCount()) ThrowListIndexError(index);
    return components_[static_cast<size_t>(index)];
}

int TComponent::ComponentIndex() const {
    if (!owner_) return -1;
    auto& v = owner_->components_;
    auto it = std::find(v.begin(), v.end(), this);
    return it == v.end() ? -1 : static_cast<int>(it - v.begin());
}

// Searches directly owned components only, ignoring case; the earliest in the list wins when names
// repeat. An empty name finds nothing, although unnamed components would match it.
TComponent* TComponent::FindComponent(const std::string& name) const {
    if (name.empty()) return nullptr;
    for (TComponent* c : components_) {
        if (c->name_.size() != name.size()) continue;
        bool same = true;
        for (size_t i = 0; i < name.size() && same; ++i)
            same = std::tolower(static_cast<unsigned char>(c->name_[i])) ==
                   std::tolower(static_cast<unsigned char>(name[i]));
        if (same) return c;
    }
    return nullptr;
}

// The loading and designing flags stay as they are; only the constructor takes them from an owner.
void TComponent::ChangeOwner(TComponent* newOwner) {
    if (newOwner == owner_) return;
    if (owner_) owner_->RemoveComponent(this);
    if (newOwner) newOwner->InsertComponent(this);
}

void TComponent::FinishLoading() {
    // Copy first: Loaded() may create or free components.
    std::vector<TComponent*> owned = components_;
    for (TComponent* c : owned) {
        // An earlier Loaded() may have freed this component, so the copied pointer is looked up in
        // the live list before it is used.
        if (std::find(components_.begin(), components_.end(), c) != components_.end())
            c->FinishLoading();
    }
    if (state_.Contains(csLoading)) {
        // Cleared before the call, so a repeated FinishLoading does not call Loaded() again, and
        // components that Loaded() creates with this owner do not start in the loading state.
        state_.Exclude(csLoading);
        Loaded();
    }
}

// Components already owned keep their own flag.
void TComponent::SetDesigning(bool on) {
    if (on)
        state_.Include(csDesigning);
    else
        state_.Exclude(csDesigning);
}

void TComponent::InsertComponent(TComponent* c) {
    components_.push_back(c);
    c->owner_ = this;
}

void TComponent::RemoveComponent(TComponent* c) {
    auto it = std::find(components_.begin(), components_.end(), c);
    if (it != components_.end()) components_.erase(it);
    c->owner_ = nullptr;
}

// ---- TStrings -------------------------------------------------------------------

TStrings& TStrings::operator=(const TStrings& o) {
    if (this != &o) {
        items_ = o.items_;
        objects_ = o.objects_;
        Changed();
    }
    return *this;
}

const std::string& TStrings::Strings(int index) const {
    if (index < 0 || index >= Count()) ThrowListIndexError(index);
    return items_[static_cast<size_t>(index)];
}

void TStrings::SetStrings(int index, const std::string& s) {
    if (index < 0 || index >= Count()) ThrowListIndexError(index);
    items_[static_cast<size_t>(index)] = s;
    Changed();
}

TObject* TStrings::Objects(int index) const {
    if (index < 0 || index >= Count()) ThrowListIndexError(index);
    return objects_[static_cast<size_t>(index)];
}

// The list stores the pointer without owning it, and changing it raises no OnChange.
void TStrings::SetObjects(int index, TObject* obj) {
    if (index < 0 || index >= Count()) ThrowListIndexError(index);
    objects_[static_cast<size_t>(index)] = obj;
}

int TStrings::Add(const std::string& s) {
    return AddObject(s, nullptr);
}

int TStrings::AddObject(const std::string& s, TObject* obj) {
    items_.push_back(s);
    objects_.push_back(obj);
    Changed();
    return Count() - 1;
}

void TStrings::Insert(int index, const std::string& s) {
    // An index equal to Count() is allowed here and appends.
    if (index < 0 || index > Count()) ThrowListIndexError(index);
    items_.insert(items_.begin() + index, s);
    objects_.insert(objects_.begin() + index, nullptr);
    Changed();
}

void TStrings::Delete(int index) {
    if (index < 0 || index >= Count()) ThrowListIndexError(index);
    items_.erase(items_.begin() + index);
    objects_.erase(objects_.begin() + index);
    Changed();
}

void TStrings::Clear() {
    if (items_.empty()) return;
    items_.clear();
    objects_.clear();
    Changed();
}

int TStrings::IndexOf(const std::string& s) const {
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i] == s) return static_cast<int>(i);
    return -1;
}

// With two nested BeginUpdate calls the first EndUpdate takes the count from 2 to 1 silently and
// the second notifies, even if nothing was edited. A call without a matching BeginUpdate is
// ignored.
void TStrings::EndUpdate() {
    if (updateCount_ > 0 && --updateCount_ == 0) Changed();
}

// The last line also gets a CR LF: "a" and "b" give "a\r\nb\r\n", which SetText turns back into
// the same two lines.
std::string TStrings::Text() const {
    std::string out;
    for (const auto& s : items_) {
        out += s;
        out += "\r\n";
    }
    return out;
}

// "a\r\n\r\nb" gives "a", an empty line and "b"; a line break at the very end adds no further
// line. The update block makes the whole change one notification.
void TStrings::SetText(const std::string& text) {
    BeginUpdate();
    items_.clear();
    objects_.clear();
    size_t i = 0;
    while (i < text.size()) {
        size_t j = i;
        while (j < text.size() && text[j] != '\r' && text[j] != '\n') ++j;
        items_.push_back(text.substr(i, j - i));
        objects_.push_back(nullptr);
        // Testing CR and then LF takes a CR LF pair as one break, and either alone as one too.
        if (j < text.size() && text[j] == '\r') ++j;
        if (j < text.size() && text[j] == '\n') ++j;
        i = j;
    }
    EndUpdate();
}

// A null Source also fails the cast and reaches the inherited method, which throws EConvertError.
void TStrings::Assign(const TPersistent* Source) {
    if (auto* s = dynamic_cast<const TStrings*>(Source)) {
        *this = *s;
        return;
    }
    TPersistent::Assign(Source);
}

void TStrings::Changed() {
    if (updateCount_ == 0 && OnChange) OnChange(this);
}
