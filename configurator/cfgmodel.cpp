/*
 * Implements the fields, pages and sheets behind the dialogs and carries their edits to the
 * settings files. User actions change a field, mark the page changed and run the page's rules;
 * nothing reaches a file until Apply or WriteNow. Both stop at a refusal, ask about unreadable
 * files and then hand the edits to the installed writer, or to the local one if none is set.
 * Prompter, writer and refresher live in one shared state for the whole program.
 */
#include "configurator/cfgmodel.h"

#include <algorithm>

#include "platform/profile.h"
#include "platform/text.h"

namespace cfg {

namespace {

// Answering No means that without a real prompter an unreadable file is not overwritten.
class SilentPrompter : public Prompter {
 public:
  void Show(const Message&) override {}
  bool Confirm(const Message&) override { return false; }
};

struct ModelState {
  SilentPrompter silent;
  // Not owned: whoever sets it must keep it alive until it is replaced or set to null, which
  // brings back the silent one.
  Prompter* prompter = nullptr;
  CommitWriter writer;
  FileRefresher refresher;
};

// Created on first use, so it is ready even when called during the start-up of other static
// objects.
ModelState& S() {
  static ModelState s;
  return s;
}

// A missing file does not count as unreadable, so it brings up neither a warning nor a question.
bool Unreadable(plat::ProfileFileState st) {
  return st != plat::ProfileFileState::kMissing && st != plat::ProfileFileState::kSettings;
}

}  // namespace

std::string Commit::Pending(std::string_view file, std::string_view section, std::string_view key,
                            std::string_view def) const {
  // Searches backwards so the last edit of a key wins: a "NO" from CollectFirst followed by a
  // page's "YES" yields "YES". File names must match exactly, while section and key ignore case.
  for (auto it = edits.rbegin(); it != edits.rend(); ++it)
    if (it->file == file && plat::EqualNoCase(it->section, section) && plat::EqualNoCase(it->key, key))
      return it->value;
  return GetPrivateProfileString(section, key, def, file);
}

Prompter& CurrentPrompter() { return S().prompter ? *S().prompter : S().silent; }
void SetPrompter(Prompter* p) { S().prompter = p; }

void SetCommitWriter(CommitWriter writer) { S().writer = std::move(writer); }

WriteResult WriteEdits(const std::vector<Edit>& edits) {
  return S().writer ? S().writer(edits) : WriteEditsLocally(edits);
}

WriteResult WriteEditsLocally(const std::vector<Edit>& edits) {
  std::vector<std::string> files;
  for (const Edit& e : edits)
    if (std::find(files.begin(), files.end(), e.file) == files.end()) files.push_back(e.file);
  for (const std::string& file : files) {
    // Keeps the edits of one file in commit order, so a later edit of the same key still comes
    // later in the batch.
    std::vector<plat::ProfileEdit> batch;
    for (const Edit& e : edits)
      if (e.file == file) batch.push_back({e.section, e.key, e.value});
    // Each file is a batch of its own; those before the failing one have already been written.
    if (!WritePrivateProfileBatch(file, batch))
      return {false, {plat::Format("The settings could not be saved in %s.", file.c_str()), "Error",
                      Icon::kError}};
  }
  return {};
}

bool WriteNow(const Commit& c, Prompter& prompter) {
  if (c.refusal) {
    prompter.Show(*c.refusal);
    return false;
  }
  // Nothing to write counts as success and skips the notices.
  if (c.edits.empty()) return true;
  if (!ConfirmUnreadableFiles(c.edits, prompter)) return false;
  const WriteResult w = WriteEdits(c.edits);
  if (!w.ok) {
    prompter.Show(w.failure);
    return false;
  }
  for (const Message& m : c.notices) prompter.Show(m);
  return true;
}

void SetFileRefresher(FileRefresher refresher) { S().refresher = std::move(refresher); }

bool RefreshFiles(const std::vector<std::string>& files, Message* failure) {
  return S().refresher ? S().refresher(files, failure) : true;
}

std::vector<Message> UnreadableFileMessages(const std::vector<std::string>& files) {
  std::vector<Message> out;
  for (const std::string& f : files) {
    const plat::ProfileFileState st = plat::QueryProfileFile(f);
    if (Unreadable(st))
      out.push_back({plat::Format("The settings file %s cannot be read (%s). The values shown are "
                                  "defaults; nothing is saved there unless you confirm it.",
                                  f.c_str(), plat::ProfileFileStateText(st)),
                     "Warning", Icon::kWarning});
  }
  return out;
}

bool ConfirmUnreadableFiles(const std::vector<Edit>& edits, Prompter& prompter) {
  // Remembers the files already handled, so the user gets at most one question per file however
  // many edits it has.
  std::vector<std::string> asked;
  for (const Edit& e : edits) {
    if (std::find(asked.begin(), asked.end(), e.file) != asked.end()) continue;
    asked.push_back(e.file);
    const plat::ProfileFileState st = plat::QueryProfileFile(e.file);
    if (!Unreadable(st)) continue;
    if (!prompter.Confirm({plat::Format("The settings file %s cannot be read (%s). Save the "
                                        "changes into it anyway?",
                                        e.file.c_str(), plat::ProfileFileStateText(st)),
                           "Warning", Icon::kWarning}))
      return false;
  }
  return true;
}

// --- Numbers and texts ---

std::optional<int> ParseNumber(std::string_view text, bool allowSign) {
  const std::string_view t = plat::TrimBlanks(text);
  size_t i = 0;
  bool negative = false;
  if (allowSign && i < t.size() && (t[i] == '-' || t[i] == '+')) negative = t[i++] == '-';
  // Nine digits at most keeps the result within int (999999999). Leading zeros count, so ten
  // digits are refused even for a small number, and a lone sign has no digits and is refused too.
  const size_t digits = t.size() - i;
  if (digits == 0 || digits > 9) return std::nullopt;
  int n = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return std::nullopt;
    n = n * 10 + (t[i] - '0');
  }
  return negative ? -n : n;
}

std::optional<std::string> ToLatin1(std::string_view utf8, size_t maxChars) {
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
    } else if ((c == 0xC2 || c == 0xC3) && i + 1 < utf8.size() &&
               (static_cast<unsigned char>(utf8[i + 1]) & 0xC0) == 0x80) {
      // The lead bytes C2 and C3 cover the upper half of Latin-1. C3 A9 gives 0xC0 | 0x29 = 0xE9;
      // other lead bytes or a cut-off pair return nullopt.
      out.push_back(static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F)));
      i += 2;
    } else {
      return std::nullopt;
    }
  }
  // Measured after decoding, so the limit is in characters and not in UTF-8 bytes.
  if (out.size() > maxChars) return std::nullopt;
  return out;
}

std::string FromLatin1(std::string_view latin1) {
  std::string out;
  for (const char ch : latin1) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out.push_back(ch);
    } else {
      // The reverse of ToLatin1: 0xE9 becomes C3 A9.
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// --- Page ---

const Field& Page::F(int id) const {
  for (const Field& f : fields_)
    if (f.id == id) return f;
  // An unknown id reads as a blank field: unchecked, no text, selection -1.
  static const Field none;
  return none;
}

bool Page::Has(int id) const {
  return std::any_of(fields_.begin(), fields_.end(), [id](const Field& f) { return f.id == id; });
}

Field& Page::M(int id) {
  for (Field& f : fields_)
    if (f.id == id) return f;
  static Field scratch;
  // Reset on each call, so a write to an unknown id is dropped and cannot show up in the next
  // lookup.
  scratch = Field();
  return scratch;
}

Field& Page::Add(int id, FieldKind kind, std::string label, int group) {
  Field f;
  f.id = id;
  f.kind = kind;
  f.label = std::move(label);
  f.group = group;
  fields_.push_back(std::move(f));
  // Valid only until the next Add, which may move the vector's storage.
  return fields_.back();
}

void Page::SetChecked(int id, bool on) {
  Field& f = M(id);
  if (f.kind == FieldKind::kRadio && on) {
    // Clears the whole radio group, this button included; the line after the block then sets it.
    // OnChange therefore sees the group in its final state.
    for (Field& g : fields_)
      if (g.kind == FieldKind::kRadio && g.group == f.group) g.checked = false;
  }
  M(id).checked = on;
  changed_ = true;
  OnChange(id);
}

void Page::SetText(int id, std::string utf8) {
  Field& f = M(id);
  f.text = std::move(utf8);
  // Typed text no longer stands for a list entry.
  if (f.kind == FieldKind::kCombo) f.selection = -1;
  changed_ = true;
  OnChange(id);
}

void Page::Select(int id, int index) {
  Field& f = M(id);
  // An index outside the list selects none.
  f.selection = index >= 0 && index < static_cast<int>(f.items.size()) ? index : -1;
  if (f.kind == FieldKind::kCombo && f.selection >= 0) f.text = f.items[static_cast<size_t>(f.selection)];
  changed_ = true;
  OnChange(id);
}

void Page::Press(int id) {
  M(id);  // the button exists
  changed_ = true;
  OnChange(id);
}

// --- Sheet ---

Page& Sheet::PageAt(size_t i) {
  // Pages are made on demand and then kept, so edits survive switching tabs. The index must be
  // below PageCount; it is not checked here.
  if (pages_.size() < titles_.size()) pages_.resize(titles_.size());
  if (!pages_[i]) pages_[i] = MakePage(i);
  return *pages_[i];
}

bool Sheet::ApplyEnabled() const {
  return std::any_of(pages_.begin(), pages_.end(), [](const auto& p) { return p && p->Changed(); });
}

Commit Sheet::BuildCommit() const {
  Commit c;
  CollectFirst(c);
  for (size_t i = 0; i < pages_.size(); ++i) {
    // A page that was not opened adds no edits, so its keys stay as they are in the file.
    if (!pages_[i]) continue;
    pages_[i]->Collect(c);
    if (c.refusal) {
      c.refusedPage = static_cast<int>(i);
      return c;
    }
  }
  CollectSheet(c);
  return c;
}

Sheet::ApplyOutcome Sheet::Apply(Prompter& prompter) {
  Commit c = BuildCommit();
  if (c.refusal) {
    prompter.Show(*c.refusal);
    return {false, c.refusedPage};
  }
  // Comes before the unreadable-file question because it may change the edits, and that question
  // must cover the final list of files.
  if (!ConfirmCommit(c, prompter)) return {false, -1};
  if (!ConfirmUnreadableFiles(c.edits, prompter)) return {false, -1};
  if (!BeforeWrite(c, prompter)) return {false, -1};
  const WriteResult w = WriteEdits(c.edits);
  if (!w.ok) {
    prompter.Show(w.failure);
    return {false, -1};
  }
  // Reached only after a successful write; a failed one leaves the pages marked as changed so
  // Apply stays available.
  for (auto& p : pages_)
    if (p) p->MarkUnchanged();
  // Set before AfterWrite, so that hook and later commits see the sheet as applied; the camera
  // sheet uses this to send its switch-off edits just once.
  applied_ = true;
  AfterWrite();
  for (const Message& m : c.notices) prompter.Show(m);
  return {true, -1};
}

}  // namespace cfg
