// The toolkit-free machinery under every configurator dialog and property
// sheet: the fields of a page with their enable and show states, the sheet
// frame (pages made when first shown, the changed mark, Apply, Cancel turned
// into Close), the commit that a confirmation builds, and the one writer
// that takes it to the files.
//
// A commit is the ordered list of edits (file, section, key, value) of every
// page that was made, checked as a whole before anything is written: a
// refused value writes nothing and keeps the dialog open on its page. The
// writer groups the edits by file and applies each file's edits in one batch
// (one read, one rename). A remote session replaces the writer with one that
// takes the edits to the recorder.
//
// Message boxes go through a Prompter, which the Qt layer implements with
// QMessageBox and the tests with a recorder of what was asked.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cfg {

enum class Icon { kNone, kInformation, kWarning, kError };

struct Message {
  std::string text;
  std::string caption;
  Icon icon = Icon::kNone;
};

// One key to write. file is a name as the profile functions take it.
struct Edit {
  std::string file;
  std::string section;
  std::string key;
  std::string value;
  bool operator==(const Edit&) const = default;
};

struct Commit {
  std::vector<Edit> edits;
  // Shown after a successful write (the caution about long alarm times).
  std::vector<Message> notices;
  // The first refused value; nothing is written when set.
  std::optional<Message> refusal;
  int refusedPage = -1;

  void Add(std::string file, std::string section, std::string key, std::string value) {
    edits.push_back({std::move(file), std::move(section), std::move(key), std::move(value)});
  }
  void Refuse(Message m) {
    if (!refusal) refusal = std::move(m);
  }
  // The value a key will have once the commit is written: its last edit, or
  // the file's value, or def.
  std::string Pending(std::string_view file, std::string_view section, std::string_view key,
                      std::string_view def) const;
};

// Message boxes.
class Prompter {
 public:
  virtual ~Prompter() = default;
  virtual void Show(const Message& m) = 0;
  // A question with Yes and No; true for Yes.
  virtual bool Confirm(const Message& m) = 0;
};

// The prompter of the program (the Qt layer sets it); a silent one that
// answers No until then.
Prompter& CurrentPrompter();
void SetPrompter(Prompter* p);

// --- Writing ---

struct WriteResult {
  bool ok = true;
  Message failure;  // when !ok
};

// Takes a commit's edits to their files. The default writes them locally;
// a remote session sets its own. {} restores the local writer.
using CommitWriter = std::function<WriteResult(const std::vector<Edit>&)>;
void SetCommitWriter(CommitWriter writer);
WriteResult WriteEdits(const std::vector<Edit>& edits);
// The local writer: one WritePrivateProfileBatch per file, in the order the
// files first appear; stops at the first file that fails with "The settings
// could not be saved in %s." ("Error").
WriteResult WriteEditsLocally(const std::vector<Edit>& edits);

// A write a dialog makes at once, before OK (Update, Save, a radio button
// that stores its choice): the checks and messages of OK without closing.
// A refusal, a declined question about an unreadable file or a failed write
// shows its message and writes nothing; true when the edits were written.
bool WriteNow(const Commit& c, Prompter& prompter);

// Refreshes the files a dialog is about to show (a remote session fetches
// them again); the default does nothing. False, with a message, when they
// could not be had: the dialog does not open.
using FileRefresher = std::function<bool(const std::vector<std::string>& files, Message* failure)>;
void SetFileRefresher(FileRefresher refresher);
bool RefreshFiles(const std::vector<std::string>& files, Message* failure);

// The files of a dialog that are no readable settings file (no permission,
// a folder, NUL bytes), one message each; the dialog shows them on opening.
std::vector<Message> UnreadableFileMessages(const std::vector<std::string>& files);
// Asks before a write goes to such a file; false when the user declines.
bool ConfirmUnreadableFiles(const std::vector<Edit>& edits, Prompter& prompter);

// --- Fields and pages ---

enum class FieldKind {
  kCheck,     // check box
  kRadio,     // radio button; the fields of one group exclude each other
  kNumber,    // text field for a number (checked on commit)
  kText,      // text field
  kPassword,  // masked text field
  kList,      // drop-down list; selection -1 is none
  kLabel,     // fixed text
  kOutput,    // read-only text the page computes
  kCombo,     // drop-down list with an edit field: text is what it shows,
              // selection the entry picked (-1 once the user types)
  kButton,    // push button: a click runs the page's rule for it
};

struct Field {
  int id = 0;
  FieldKind kind = FieldKind::kLabel;
  std::string label;
  int group = 0;          // radio group
  int column = 0;         // layout: the column of fields it is drawn in
  bool sameRow = false;   // layout: beside the field before it
  bool checked = false;
  std::string text;
  int selection = -1;
  std::vector<std::string> items;
  bool enabled = true;
  bool visible = true;
};

// Numbers as the dialogs take them: optional blanks around, an optional sign
// where allowed, 1 to 9 digits. nullopt for anything else (empty included).
std::optional<int> ParseNumber(std::string_view text, bool allowSign);
// A text the settings can hold: only Latin-1 characters (the fields hold
// UTF-8; the file gets the Latin-1 bytes) and at most maxChars of them.
// nullopt when a character lies outside Latin-1 or the text is too long.
std::optional<std::string> ToLatin1(std::string_view utf8, size_t maxChars);
// The UTF-8 form of a Latin-1 text read from a file.
std::string FromLatin1(std::string_view latin1);

class Page {
 public:
  explicit Page(std::string title) : title_(std::move(title)) {}
  virtual ~Page() = default;
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  const std::string& Title() const { return title_; }
  const std::vector<Field>& Fields() const { return fields_; }
  const Field& F(int id) const;
  bool Has(int id) const;

  // What the user does; each marks the page changed and runs its rules.
  void SetChecked(int id, bool on);
  void SetText(int id, std::string utf8);
  void Select(int id, int index);
  void Press(int id);

  bool Changed() const { return changed_; }
  void MarkUnchanged() { changed_ = false; }

  // The page became the active page of its sheet.
  virtual void Activated() {}
  // Checks every field and adds the page's edits in their order; a refused
  // value is set on the commit (its edits are then never written).
  virtual void Collect(Commit& out) const = 0;

 protected:
  Field& Add(int id, FieldKind kind, std::string label, int group = 0);
  Field& M(int id);
  // Runs after a user change of field id.
  virtual void OnChange(int /*id*/) {}

 private:
  std::string title_;
  std::vector<Field> fields_;
  bool changed_ = false;
};

// A property sheet, or a dialog (a sheet of one page without tabs).
class Sheet {
 public:
  explicit Sheet(std::string caption) : caption_(std::move(caption)) {}
  virtual ~Sheet() = default;
  Sheet(const Sheet&) = delete;
  Sheet& operator=(const Sheet&) = delete;

  const std::string& Caption() const { return caption_; }
  size_t PageCount() const { return titles_.size(); }
  const std::string& PageTitle(size_t i) const { return titles_[i]; }
  // The page, made (and loaded from the files) the first time it is asked for.
  Page& PageAt(size_t i);
  bool Created(size_t i) const { return i < pages_.size() && pages_[i] != nullptr; }
  // Apply is offered while a made page is changed.
  bool ApplyEnabled() const;
  // "Cancel", or "Close" once an apply has been written.
  std::string CancelText() const { return applied_ ? "Close" : "Cancel"; }
  bool Applied() const { return applied_; }

  // The files the sheet reads and writes.
  virtual std::vector<std::string> Files() const = 0;
  // The commit of every made page plus the sheet's own edits.
  Commit BuildCommit() const;

  struct ApplyOutcome {
    bool written = false;
    int page = -1;  // the page to show after a refusal
  };
  // OK and Apply: checks, asks about unreadable files, writes, then shows
  // the notices. A refusal or a failed write shows its message and writes
  // nothing.
  ApplyOutcome Apply(Prompter& prompter);

 protected:
  void AddPageTitle(std::string title) { titles_.push_back(std::move(title)); }
  virtual std::unique_ptr<Page> MakePage(size_t i) = 0;
  // Edits of the sheet itself that go before the pages' (what opening the
  // sheet would once have written at once).
  virtual void CollectFirst(Commit& /*out*/) const {}
  // Edits of the sheet itself, after the pages' (they may look at them).
  virtual void CollectSheet(Commit& /*out*/) const {}
  // After a successful write.
  virtual void AfterWrite() {}
  // The questions of a checked commit, asked before anything is written; it
  // may change the edits. False writes nothing and keeps the dialog open.
  virtual bool ConfirmCommit(Commit& /*c*/, Prompter& /*prompter*/) { return true; }
  // The last step before the edits are written, once every question has
  // been answered (a file the edits name is put in place). False, after
  // telling the user, writes nothing and keeps the dialog open.
  virtual bool BeforeWrite(const Commit& /*c*/, Prompter& /*prompter*/) { return true; }

 private:
  std::string caption_;
  std::vector<std::string> titles_;
  std::vector<std::unique_ptr<Page>> pages_;
  bool applied_ = false;
};

}  // namespace cfg
