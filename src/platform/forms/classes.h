// TObject, TPersistent, TComponent and TStrings: the framework's object
// model.
//
// A component may have an owner; the owner keeps a list of the components it
// owns and destroys them (last created first) in its own destructor. A
// component destroyed on its own first leaves its owner's list, so nothing is
// freed twice. ComponentState tells a component whether it is being loaded
// (created while its form is built by TApplication::CreateForm), designed or
// destroyed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/tset.h"
#include "common/vl_exception.h"

class TObject {
  public:
    virtual ~TObject() = default;
};

class EConvertError : public EVLException {
  public:
    using EVLException::EVLException;
};

class EListError : public EVLException {
  public:
    using EVLException::EVLException;
};

// "List index out of bounds (%d)", the framework's list index error.
[[noreturn]] void ThrowListIndexError(int index);

class TPersistent : public TObject {
  public:
    // Copies Source into this object. The default hands the work to
    // Source->AssignTo(this); when neither side knows the other kind it
    // throws EConvertError ("Cannot assign a X to a Y").
    virtual void Assign(const TPersistent* Source);

  protected:
    virtual void AssignTo(TPersistent* Dest) const;
    // A short class name for the assignment error text.
    virtual const char* ClassNameForError() const { return "TPersistent"; }
};

using TNotifyEvent = std::function<void(TObject* Sender)>;

enum TComponentStateItem { csLoading = 0, csReading, csWriting, csDestroying, csDesigning };
using TComponentState = TSet<TComponentStateItem>;

class TComponent : public TPersistent {
  public:
    explicit TComponent(TComponent* AOwner);
    ~TComponent() override;
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    TComponent* Owner() const { return owner_; }
    int ComponentCount() const { return static_cast<int>(components_.size()); }
    TComponent* Components(int index) const;
    // Index in the owner's list, -1 without owner.
    int ComponentIndex() const;
    TComponent* FindComponent(const std::string& name) const;

    const std::string& Name() const { return name_; }
    void SetName(const std::string& name) { name_ = name; }
    intptr_t Tag() const { return tag_; }
    void SetTag(intptr_t v) { tag_ = v; }
    TComponentState ComponentState() const { return state_; }

    // Moves this component to another owner (nullptr: none).
    void ChangeOwner(TComponent* newOwner);

    // Ends the loading state of this component and of everything it owns,
    // calling Loaded() on each, owned components first.
    void FinishLoading();

  protected:
    // Called once after the component was created as part of a form being
    // built; the form's settings are all in place by then.
    virtual void Loaded() {}
    void SetDesigning(bool on);
    // Frees the owned components now (last created first); a destructor that
    // wants its parts gone while it is still whole calls this first.
    void DestroyComponents();
    void IncludeState(TComponentStateItem s) { state_.Include(s); }
    void ExcludeState(TComponentStateItem s) { state_.Exclude(s); }
    const char* ClassNameForError() const override { return "TComponent"; }

  private:
    void InsertComponent(TComponent* c);
    void RemoveComponent(TComponent* c);

    TComponent* owner_ = nullptr;
    std::vector<TComponent*> components_;
    std::string name_;
    intptr_t tag_ = 0;
    TComponentState state_;
};

// A list of 8-bit strings (system code page) with an object per string.
// Lists that back a control (a list box's Items) notify it through OnChange.
class TStrings : public TPersistent {
  public:
    TStrings() = default;
    TStrings(const TStrings& o) : items_(o.items_), objects_(o.objects_) {}
    TStrings& operator=(const TStrings& o);

    int Count() const { return static_cast<int>(items_.size()); }
    // Index errors throw EListError "List index out of bounds (%d)".
    const std::string& Strings(int index) const;
    void SetStrings(int index, const std::string& s);
    const std::string& operator[](int index) const { return Strings(index); }
    TObject* Objects(int index) const;
    void SetObjects(int index, TObject* obj);

    int Add(const std::string& s);
    int AddObject(const std::string& s, TObject* obj);
    void Insert(int index, const std::string& s);
    void Delete(int index);
    void Clear();
    int IndexOf(const std::string& s) const;
    void BeginUpdate() { ++updateCount_; }
    void EndUpdate();

    // Lines joined with CR LF; SetText splits on CR LF, LF or CR.
    std::string Text() const;
    void SetText(const std::string& text);

    void Assign(const TPersistent* Source) override;

    TNotifyEvent OnChange;

  protected:
    const char* ClassNameForError() const override { return "TStrings"; }

  private:
    void Changed();
    std::vector<std::string> items_;
    std::vector<TObject*> objects_;
    int updateCount_ = 0;
};

using TStringList = TStrings;
