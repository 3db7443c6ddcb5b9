// The open dialog, driven as a person drives it: keys and clicks queued for
// its modal loop on the headless backend.
#include <filesystem>
#include <fstream>

#include "forms_fixture.h"

namespace fs = std::filesystem;

namespace {

// Captions and mask lists alternate, split by '|', with ';' between the masks of one list. The
// first pair holds seven masks, a number the OpenDialogMasks test counts on.
const char* kFilter =
    "Pictures and saved files|*.png;*.jpg;*.jpeg;*.bmp;*.vlraw;*.vlv;*.all|All files|*.*";

void Touch(const fs::path& p) {
    // The temporary stream is closed at the end of the statement, so the file is on disk before
    // the dialog reads the folder.
    std::ofstream(p) << "x";
}

// The dialog's list box (the modal form showing now).
TListBox* DialogList() {
    TCustomForm* f = Screen->ActiveForm();
    if (!f || !f->Modal()) return nullptr;
    for (int i = 0; i < f->ControlCount(); ++i)
        if (auto* l = dynamic_cast<TListBox*>(f->Controls(i))) return l;
    return nullptr;
}

std::vector<std::string> ItemsOf(const TListBox* l) {
    std::vector<std::string> v;
    for (int i = 0; i < l->Items()->Count(); ++i) v.push_back(l->Items()->Strings(i));
    return v;
}

// Gives each test its own folder tree on disk and a dialog that starts in it.
class OpenDialogTest : public FormsTest {
  protected:
    void SetUp() override {
        FormsTest::SetUp();
        // The test's name keeps the folders of different tests apart. The seed may repeat between
        // runs, so leftovers under the same path are removed before the tree is built.
        dir = fs::temp_directory_path() /
              ("vl_open_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
               "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir / "sub");
        // The names cover the listing rules: b.JPG needs a case-blind match, c.txt fits only the
        // second filter, and .hidden.png fits *.png but is expected in neither list.
        for (const char* n : {"a.png", "b.JPG", "c.txt", "d.vlv", "e.all", ".hidden.png"})
            Touch(dir / n);
        Touch(dir / "sub" / "inner.bmp");
        form->Show();
        dialog.SetFilter(kFilter);
        dialog.SetInitialDir(dir.string());
    }
    void TearDown() override {
        // The queue is static, so input a test left unused would otherwise be played into the next
        // test's dialog.
        TVLHeadless::ClearModalQueue();
        fs::remove_all(dir);
        FormsTest::TearDown();
    }
    fs::path dir;
    TOpenDialog dialog{nullptr};
};

} // namespace

TEST_F(OpenDialogTest, ListsFoldersThenMatchingFilesAndEscCancels) {
    std::vector<std::string> items;
    std::string where;
    // Queued steps run in order inside Execute(), so this one reads the list and the folder label
    // before the Esc below closes the dialog. The captured locals outlive that call.
    TVLHeadless::QueueModal([&] {
        if (TListBox* l = DialogList()) items = ItemsOf(l);
        TCustomForm* f = Screen->ActiveForm();
        for (int i = 0; i < f->ControlCount(); ++i)
            if (auto* label = dynamic_cast<TLabel*>(f->Controls(i)); label && where.empty())
                where = label->Caption();
    });
    TVLHeadless::QueueModalKey(VK_ESCAPE);
    // A cancelled dialog must leave the earlier file name alone.
    dialog.SetFileName("kept.png");
    EXPECT_FALSE(dialog.Execute());
    EXPECT_EQ(items, (std::vector<std::string>{"../", "sub/", "a.png", "b.JPG", "d.vlv", "e.all"}));
    EXPECT_EQ(dialog.FileName(), "kept.png");
    // The label shows the resolved path, so the expected one is resolved too; the temp directory
    // may itself be a symbolic link.
    EXPECT_EQ(where, "Folder: " + fs::weakly_canonical(dir).string());
    EXPECT_EQ(TVLHeadless::ModalQueueSize(), 0u);
    EXPECT_TRUE(TVLHeadless::ModalLog().empty()); // answered by the keys, not by default

    // The second filter lists every file.
    dialog.SetFilterIndex(2);
    TVLHeadless::QueueModal([&] { items = ItemsOf(DialogList()); });
    TVLHeadless::QueueModalKey(VK_ESCAPE);
    EXPECT_FALSE(dialog.Execute());
    // The six entries seen before plus c.txt; the hidden file stays out.
    EXPECT_EQ(items.size(), 7u);
}

TEST_F(OpenDialogTest, EnterOnATypedNameOpensFilesAndChangesFolders) {
    struct TCase {
        const char* name;
        std::vector<std::string> typed;
        std::string expected; // relative to dir; "" = cancelled
    };
    const std::string abs = (dir / "d.vlv").string();
    const char* home = std::getenv("HOME");
    // Copied because setenv may invalidate the pointer getenv returned.
    const std::string savedHome = home ? home : "";
    // Makes "~" stand for the test folder, so "~/sub/inner.bmp" names a file that exists.
    setenv("HOME", dir.c_str(), 1);
    for (const TCase& tc : {
             TCase{"file", {"a.png"}, "a.png"},
             TCase{"folder then file", {"sub", "inner.bmp"}, "sub/inner.bmp"},
             TCase{"folder path with slash", {"sub/", "..", "e.all"}, "e.all"},
             TCase{"absolute path", {abs}, "d.vlv"},
             TCase{"missing file stays open", {"nope.png"}, ""},
             TCase{"home folder", {"~/sub/inner.bmp"}, "sub/inner.bmp"},
         }) {
        SCOPED_TRACE(tc.name);
        // Each text is confirmed with Enter. In the third case "sub/" enters the folder, ".."
        // returns to dir, and "e.all" then opens from there.
        for (const std::string& t : tc.typed) {
            TVLHeadless::QueueModalText(t);
            TVLHeadless::QueueModalKey(VK_RETURN);
        }
        // Ends the dialog when the typed name did not; without it the missing-file case would have
        // no step that closes the dialog.
        TVLHeadless::QueueModalKey(VK_ESCAPE);
        dialog.SetFileName("");
        const bool ok = dialog.Execute();
        EXPECT_EQ(ok, !tc.expected.empty());
        if (ok) {
            EXPECT_EQ(fs::path(dialog.FileName()), (dir / tc.expected).lexically_normal());
            // The Esc meant for a dialog that ended is left unused.
            EXPECT_EQ(TVLHeadless::ModalQueueSize(), 1u);
        }
        // Drops the spare Esc, which would otherwise cancel the next case's dialog.
        TVLHeadless::ClearModalQueue();
    }
    // An ASSERT inside the loop would return before this and leave HOME pointing at a removed
    // folder for later tests.
    if (home)
        setenv("HOME", savedHome.c_str(), 1);
    else
        unsetenv("HOME");
}

TEST_F(OpenDialogTest, PickingFromTheListAndDoubleClickOpen) {
    // Arrow keys in the list copy the entry into the path field; Enter opens.
    TVLHeadless::QueueModalKey(VK_TAB); // path field -> list
    TVLHeadless::QueueModalKey(VK_HOME);
    for (int i = 0; i < 3; ++i) TVLHeadless::QueueModalKey(VK_DOWN); // ../ sub/ a.png b.JPG
    TVLHeadless::QueueModalKey(VK_RETURN);
    ASSERT_TRUE(dialog.Execute());
    EXPECT_EQ(fs::path(dialog.FileName()), dir / "b.JPG");

    // Up and Down in the path field walk the list too.
    for (uint16_t k : {VK_DOWN, VK_DOWN, VK_DOWN, VK_DOWN, VK_UP}) TVLHeadless::QueueModalKey(k);
    // With nothing selected at first, four Downs reach index 3 (b.JPG) and the Up goes back to
    // index 2 (a.png).
    TVLHeadless::QueueModalKey(VK_RETURN);
    ASSERT_TRUE(dialog.Execute());
    EXPECT_EQ(fs::path(dialog.FileName()), dir / "a.png");

    // The first double click only changes the folder, so the dialog stays open and the second
    // callback finds the list refilled with "../" and inner.bmp. That second click ends the
    // dialog, so no Esc is queued.
    TVLHeadless::QueueModal([] {
        TListBox* l = DialogList();
        const TRect r = l->ItemRect(1); // sub/
        TVLHeadless::DoubleClick(l, r.Left + 5, r.Top + 3);
    });
    TVLHeadless::QueueModal([] {
        TListBox* l = DialogList();
        const TRect r = l->ItemRect(1); // inner.bmp, below ../
        TVLHeadless::DoubleClick(l, r.Left + 5, r.Top + 3);
    });
    ASSERT_TRUE(dialog.Execute());
    EXPECT_EQ(fs::path(dialog.FileName()), dir / "sub" / "inner.bmp");
}

TEST_F(OpenDialogTest, WithoutInputTheDefaultCancelsAndTheHookAnswers) {
    EXPECT_FALSE(dialog.Execute());
    ASSERT_EQ(TVLHeadless::ModalLog().size(), 1u);
    EXPECT_NE(TVLHeadless::ModalLog()[0].find("Open: "), std::string::npos);

    // With a hook set, its return value decides the result: the folder arrives in r.text and the
    // chosen path goes out through r.fileName.
    std::string folderSeen;
    SetDialogHook([&](TVLDialogRequest& r) {
        if (r.kind != TVLDialogRequest::dkOpenFile) return mrCancel;
        folderSeen = r.text;
        *r.fileName = "/tmp/chosen.png";
        return mrOk;
    });
    EXPECT_TRUE(dialog.Execute());
    EXPECT_EQ(dialog.FileName(), "/tmp/chosen.png");
    EXPECT_EQ(fs::path(folderSeen), dir);
}

TEST_F(OpenDialogTest, AHugeFolderListsAtMostTheLimit) {
    const fs::path big = dir / "big";
    fs::create_directories(big);
    // The "<=" makes one file more than the limit, so the list has to be cut.
    for (int i = 0; i <= TOpenDialog::kMaxEntries; ++i)
        std::ofstream(big / (std::to_string(i) + ".png"));
    dialog.SetInitialDir(big.string());
    size_t count = 0;
    TVLHeadless::QueueModal([&] { count = ItemsOf(DialogList()).size(); });
    TVLHeadless::QueueModalKey(VK_ESCAPE);
    EXPECT_FALSE(dialog.Execute());
    EXPECT_EQ(count, static_cast<size_t>(TOpenDialog::kMaxEntries) + 1); // with "../"
}

TEST(OpenDialogMasks, FilterPairsAndWildcards) {
    TOpenDialog d(nullptr);
    d.SetFilter(kFilter);
    EXPECT_EQ(d.Masks().size(), 7u);
    d.SetFilterIndex(2);
    EXPECT_TRUE(d.Masks().empty()); // *.* lists everything
    d.SetFilterIndex(9);
    EXPECT_EQ(d.Masks().size(), 7u); // out of range: the first pair
    d.SetFilter("");
    EXPECT_TRUE(d.Masks().empty());
    struct TCase {
        const char* name;
        const char* mask;
        bool match;
    };
    // A mask must cover the whole name, which is why a.png.txt fails *.png. '?' takes exactly one
    // character, while '*' may take none, as for ".png"; in *.jp*g the second '*' takes the "e" of
    // photo.jpeg.
    for (const TCase& tc : {TCase{"a.png", "*.png", true}, TCase{"A.PNG", "*.png", true},
                            TCase{"a.png.txt", "*.png", false}, TCase{"ab.vlv", "a?.vlv", true},
                            TCase{"a.vlv", "a?.vlv", false}, TCase{".png", "*.png", true},
                            TCase{"photo.jpeg", "*.jp*g", true}, TCase{"x", "*", true}}) {
        SCOPED_TRACE(std::string(tc.name) + " " + tc.mask);
        EXPECT_EQ(TOpenDialog::MatchesMask(tc.name, tc.mask), tc.match);
    }
}
